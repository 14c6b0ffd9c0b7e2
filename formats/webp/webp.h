// WebP files through libwebp: lossy, lossless and with alpha; of an
// animation, the first frame as it shows on the canvas.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/jpeg/jpeg.h"
#include "image/dib_graphic.h"
#include "image/exceptions.h"

namespace sw {

SW_DECLARE_EXCEPTION(EWebPError, Exception);

class TWebPGraphic : public TDibGraphic {
public:
    const char* ClassName() const override { return "TWebPGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TWebPGraphic>(); }

    // "RIFF", a size and "WEBP"; the position is restored.
    bool HasFormatSignature(TStream& stream) override;
    // Decodes the file from the current position to the stream's end. The
    // alpha of a picture that has some travels in Metadata, with the
    // colours blended into black; the Exif block and ICC profile too.
    void SingleLoadFromStream(TStream& stream, int imageToLoad) override;
    // Lossy at SaveQuality, or lossless when SaveLossless is set, the
    // picture came from a lossless file or it is a palette picture; with
    // the alpha, Exif block and ICC profile its metadata carries.
    void SaveToStream(TStream& stream) override;

    TJpegQuality SaveQuality = TJpegGraphic::kDefaultQuality;
    bool SaveLossless = false;
};

void RegisterWebPFormat();

}  // namespace sw
