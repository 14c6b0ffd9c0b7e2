// Icons as images. Not in the format table: an image becomes the desktop's
// icon through TIconGraphic. Icon entries in DIB form are read through the
// DIB module; the picture is drawn onto white.
#pragma once

#include <memory>

#include "image/dib_graphic.h"

namespace sw {

class TIconGraphic : public TDibGraphic {
public:
    // The desktop's standard icon size, which every saved icon has.
    static constexpr int kIconSize = 32;

    TIconGraphic();

    const char* ClassName() const override { return "TIconGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TIconGraphic>(); }

    // An icon directory whose first entry is 16, 32 or 64 pixels square;
    // the stream is put back where it was.
    bool HasFormatSignature(TStream& stream) override;
    // Reads the icon of the file nearest the standard size and draws it
    // onto a true-colour image of its size filled with BackgroundColor.
    // Progress 0, 95, 100 %.
    void SingleLoadFromStream(TStream& stream, int imageToLoad) override;
    // Writes a 32 x 32 icon, opaque everywhere: the image drawn at its own
    // size from the top-left corner onto white, so a larger image is cut
    // and a smaller one has white to its right and below. Progress 0, 10,
    // 100 %.
    void SaveToStream(TStream& stream) override;

    TRgb BackgroundColor;
};

}  // namespace sw
