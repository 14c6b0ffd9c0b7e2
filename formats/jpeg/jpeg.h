// JPEG files (JFIF and Exif) through the system's libjpeg.
#pragma once

#include <cstdint>
#include <memory>

#include "image/dib_graphic.h"
#include "image/exceptions.h"

namespace sw {

// The format's own refusals. Errors of the JPEG library itself are raised as
// the general Exception with the library's message.
SW_DECLARE_EXCEPTION(EJpegError, Exception);

using TJpegQuality = uint8_t;  // 1..100

class TJpegGraphic : public TDibGraphic {
public:
    TJpegGraphic();

    const char* ClassName() const override { return "TJpegGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TJpegGraphic>(); }

    // True for a JFIF (APP0) or Exif (APP1) start; the position is restored.
    bool HasFormatSignature(TStream& stream) override;
    // Decodes the JPEG that starts at the current position; imageToLoad is
    // ignored, a JPEG holds one picture.
    void SingleLoadFromStream(TStream& stream, int imageToLoad) override;
    // Writes an ifGray256 or ifTrueColor picture as a JFIF file.
    void SaveToStream(TStream& stream) override;

    // Used only when saving. The lossy writers of other formats take the
    // same default, so that a photo costs alike in each.
    static constexpr TJpegQuality kDefaultQuality = 80;
    TJpegQuality SaveQuality = kDefaultQuality;
    bool SaveProgressive = false;
    bool OptimizedHuffmanCodes = false;
};

void RegisterJpegFormats();

}  // namespace sw
