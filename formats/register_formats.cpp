// The built-in formats, registered in the table's order. Each format class
// adds its line here as it comes to exist.
#include "formats/register_formats.h"

#include "formats/bmp.h"
#include "formats/pnm.h"
#include "formats/pcx_dcx.h"
#include "formats/eps.h"
#include "formats/jpeg.h"
#include "formats/pdf_writer.h"
#include "formats/png.h"
#include "formats/tiff.h"
#include "image/format_table.h"

namespace sw {

void RegisterStandardFormats() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    RegisterPnmFormats();
    RegisterTiffFormats();
    RegisterPcxDcxFormats();
    RegisterPngFormat();
    RegisterJpegFormats();
    RegisterEpsFormat();
    RegisterPdfFormat();
    RegisterBmpFormat();
}

}  // namespace sw
