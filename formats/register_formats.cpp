// The built-in formats, registered in the table's order. Each format class
// adds its line here as it comes to exist.
#include "formats/register_formats.h"

#include "formats/bmp/bmp.h"
#include "formats/heif/avif.h"
#include "formats/heif/heic.h"
#include "formats/pnm/pnm.h"
#include "formats/pcx/pcx_dcx.h"
#include "formats/metafile/eps.h"
#include "formats/jpeg/jpeg.h"
#include "formats/jxl/jxl.h"
#include "formats/pdf/pdf_writer.h"
#include "formats/png/png.h"
#include "formats/tiff/tiff.h"
#include "formats/webp/webp.h"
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
    // The formats phones and the web make now, after the classic ones.
    RegisterWebPFormat();
    RegisterHeicFormats();
    RegisterAvifFormat();
    RegisterJxlFormat();
}

}  // namespace sw
