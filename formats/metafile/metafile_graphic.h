// Metafiles as images. Not in the format table: the EPS format plays its
// metafile previews through TMetaFileGraphic, and the view plays WMF and EMF
// files through it. It draws the picture onto white.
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

}  // namespace sw
