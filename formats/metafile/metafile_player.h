// Windows metafiles on this desktop: what kind a file is, its size in
// pixels, and playing it (placeable and plain WMF in wmf_player, EMF in
// emf_player, both over the libraries of metafile_libraries). Writing is
// emf_writer's.
#pragma once

#include <cstdint>
#include <vector>

#include "image/dib_graphic.h"

namespace sw {

enum TMetafileKind { mkNone, mkPlaceableWmf, mkPlainWmf, mkEnhanced };

// What the first bytes say: an EMF header (record type 1 with " EMF" at
// byte 40), the placeable key D7 CD C6 9A, or a plain WMF header.
TMetafileKind DetectMetafile(const uint8_t* data, size_t size);

// A metafile held in memory, sized as the desktop shows it.
class TMetafilePicture {
public:
    // Raises EInvalidGraphic "Metafile is not valid" for data that is no
    // metafile, whose size in pixels is empty or absurd, or whose WMF
    // header claims a record larger than the file; "Metafile is too large,
    // W x H pixels" for a picture of more than
    // TImageLimits::MetafilePixelBytes in true colour.
    explicit TMetafilePicture(std::vector<uint8_t> data);

    TMetafileKind Kind() const { return kind_; }
    // Pixel size at the screen resolution: a placeable WMF by its bounding
    // box and units per inch, an EMF by its frame (hundredths of a
    // millimetre); a plain WMF has no physical size, its logical units are
    // pixels and its window (or else what it draws) is the picture.
    int Width() const { return width_; }
    int Height() const { return height_; }

    // Makes `image` a true-colour picture of Width() x Height() filled with
    // `background` and plays the metafile onto it. Raises EInvalidGraphic
    // "Metafile is not valid" when the library refuses the data.
    void Play(TDibGraphic& image, TRgb background) const;

private:
    std::vector<uint8_t> data_;
    TMetafileKind kind_ = mkNone;
    int width_ = 0;
    int height_ = 0;
    // The logical rectangle that fills the picture, when known.
    bool haveArea_ = false;
    double area_[4] = {};
};

}  // namespace sw
