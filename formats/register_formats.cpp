// The built-in formats, registered in the table's order. Each format class
// adds its line here as it comes to exist.
#include "formats/bmp.h"
#include "formats/pnm.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "image/format_table.h"

namespace sw {

void RegisterStandardFormats() {
    RegisterPnmFormats();
    RegisterPngFormat();
    RegisterJpegFormats();
    RegisterBmpFormat();
}

}  // namespace sw
