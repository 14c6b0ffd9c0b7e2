// Metafiles and icons as images. Neither is in the format table: the EPS
// format plays its metafile previews through TMetaFileGraphic, and an image
// becomes the desktop's icon through TIconGraphic. Both draw their picture
// onto white.
#pragma once

#include <memory>

#include "image/dib_graphic.h"

namespace sw {

class TMetaFileGraphic : public TDibGraphic {
public:
    TMetaFileGraphic();

    const char* ClassName() const override { return "TMetaFileGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TMetaFileGraphic>(); }

    // An enhanced-metafile header, or the key of a placeable WMF; the
    // stream is put back where it was.
    bool HasFormatSignature(TStream& stream) override;
    // Plays the metafile from the stream's position to its end onto a
    // true-colour image of the metafile's pixel size filled with
    // BackgroundColor. Progress 0, 95, 100 %.
    void SingleLoadFromStream(TStream& stream, int imageToLoad) override;
    // Writes the image as an enhanced metafile. Progress 0, 5, 100 %.
    void SaveToStream(TStream& stream) override;

    TRgb BackgroundColor;
};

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
