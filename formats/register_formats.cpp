// The built-in formats, registered in the table's order. Each format class
// adds its line here as it comes to exist.
#include "formats/pnm.h"
#include "formats/eps.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "formats/tiff.h"
#include "image/format_table.h"

namespace sw {

void RegisterStandardFormats() {
    RegisterPnmFormats();
    RegisterTiffFormats();
    RegisterPngFormat();
    RegisterJpegFormats();
    RegisterEpsFormat();
}

}  // namespace sw
