// Encapsulated PostScript: the preview picture of a file with the binary
// preview header (TIFF first, else the Windows metafile). The PostScript
// itself is not interpreted, and nothing is written.
#pragma once

#include <memory>

#include "image/dib_graphic.h"
#include "image/format_table.h"

namespace sw {

class TEPSGraphic : public TDibGraphic {
public:
    TEPSGraphic() = default;

    const char* ClassName() const override { return "TEPSGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TEPSGraphic>(); }

    // The bytes C5 D0 D3 C6; the stream is put back where it was.
    bool HasFormatSignature(TStream& stream) override;
    // EPS is read-only: GraphicClassWrites (image/format_table.h) is false.
    bool WritesFiles() const override { return false; }
    // Loads the preview of the file that starts at position 0 of the
    // stream; imageToLoad is ignored. A file without a binary preview
    // raises EInvalidGraphic "EPS file does not have a preview"; a header or
    // preview cut short by the end of the file raises the stream's read
    // error. On any error the image keeps what it held.
    void SingleLoadFromStream(TStream& stream, int imageToLoad) override;
};

// Enters EPS into the format table.
void RegisterEpsFormat();

}  // namespace sw
