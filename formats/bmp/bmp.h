// Windows and OS/2 bitmap files (BMP), read pixel for pixel: the picture
// keeps the depth and colour table it was stored with, run-length compressed
// or not. Written uncompressed, bottom-up, with the picture's own depth.
#pragma once

#include <memory>

#include "formats/bmp/dib.h"
#include "image/dib_graphic.h"
#include "image/exceptions.h"

namespace sw {

class TBmpGraphic : public TDibGraphic {
public:
    TBmpGraphic() = default;

    const char* ClassName() const override { return "TBmpGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TBmpGraphic>(); }

    // "BM"; the stream is put back where it was.
    bool HasFormatSignature(TStream& stream) override;
    // Reads the bitmap file that starts at the stream's position; raises
    // EInvalidGraphic "Bitmap image is not valid" for anything else.
    // imageToLoad is ignored (one picture per file).
    void SingleLoadFromStream(TStream& stream, int imageToLoad) override;
    // 1 bit with its two colours, 4 or 8 bits with the colour table (grey
    // pictures with their grey levels), 24 bits for true colour; the
    // resolution in pixels per metre.
    void SaveToStream(TStream& stream) override;
};

// Enters BMP into the format table.
void RegisterBmpFormat();

}  // namespace sw
