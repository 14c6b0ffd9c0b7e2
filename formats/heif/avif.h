// AVIF files (HEIF with AV1 pictures) through libheif.
#pragma once

#include <memory>

#include "formats/heif/heif_io.h"
#include "formats/jpeg/jpeg.h"
#include "image/dib_graphic.h"

namespace sw {

class TAvifGraphic : public TDibGraphic {
public:
    const char* ClassName() const override { return "TAvifGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TAvifGraphic>(); }

    // An ISO box file of brand "avif" or "avis"; the position is restored.
    bool HasFormatSignature(TStream& stream) override;
    // The primary picture as shown, with alpha, Exif block and ICC profile.
    void SingleLoadFromStream(TStream& stream, int imageToLoad) override;
    void SaveToStream(TStream& stream) override;

    TJpegQuality SaveQuality = TJpegGraphic::kDefaultQuality;
};

void RegisterAvifFormat();

}  // namespace sw
