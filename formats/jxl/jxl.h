// JPEG XL files through libjxl. A file that holds a recompressed JPEG reads
// as that JPEG: the JPEG is rebuilt bit for bit and read by the JPEG
// reader, with its metadata and orientation.
#pragma once

#include <memory>

#include "formats/jpeg/jpeg.h"
#include "image/dib_graphic.h"
#include "image/exceptions.h"

namespace sw {

SW_DECLARE_EXCEPTION(EJxlError, Exception);

class TJxlGraphic : public TDibGraphic {
public:
    const char* ClassName() const override { return "TJxlGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TJxlGraphic>(); }

    // A bare codestream (FF 0A) or the container's signature box.
    bool HasFormatSignature(TStream& stream) override;
    // The picture as shown (its orientation applied by the decoder), with
    // alpha, Exif block and ICC profile in Metadata.
    void SingleLoadFromStream(TStream& stream, int imageToLoad) override;
    // Lossy at the distance cjxl gives SaveQuality, or lossless when
    // SaveLossless is set, the picture came from a lossless file or it is a
    // palette picture; with alpha, Exif block and ICC profile.
    void SaveToStream(TStream& stream) override;

    TJpegQuality SaveQuality = TJpegGraphic::kDefaultQuality;
    bool SaveLossless = false;
};

void RegisterJxlFormat();

}  // namespace sw
