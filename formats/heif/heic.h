// HEIF files with HEVC pictures (HEIC, the photos of phones) through
// libheif. Written only where libheif can encode HEVC at run time; where it
// cannot, or STAMPWRIGHT_HEIC=jpeg is set, the program saves such photos as
// JPEG (HeicFallbackExtension).
#pragma once

#include <memory>

#include "formats/heif/heif_io.h"
#include "formats/jpeg/jpeg.h"
#include "image/dib_graphic.h"

namespace sw {

class THeicGraphic : public TDibGraphic {
public:
    const char* ClassName() const override { return "THeicGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<THeicGraphic>(); }
    bool WritesFiles() const override;

    // An ISO box file whose brand is one of HEIF's; the position is restored.
    bool HasFormatSignature(TStream& stream) override;
    // The primary picture as shown (the container's turns and mirrors
    // applied), with alpha, Exif block and ICC profile in Metadata.
    void SingleLoadFromStream(TStream& stream, int imageToLoad) override;
    void SaveToStream(TStream& stream) override;

    TJpegQuality SaveQuality = TJpegGraphic::kDefaultQuality;
};

// Whether HEIC files are written in this process: libheif has an HEVC
// encoder and STAMPWRIGHT_HEIC is not "jpeg".
bool HeicWritable();

void RegisterHeicFormats();

}  // namespace sw
