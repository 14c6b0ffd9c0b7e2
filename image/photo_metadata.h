// What a camera or an editor stores beside a photo's pixels: the Exif block
// (camera, date taken, GPS, the orientation a viewer turns the picture by),
// the ICC colour profile and the container's own blocks (XMP, IPTC,
// comments). A reader fills it; copies of the picture share it, so the
// stamped copy and the pristine one both carry it; a writer of the same
// family puts it back, a writer of another family takes the Exif block and
// the ICC profile only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sw {

struct TPhotoMetadata {
    // The format family whose reader filled this ("JPEG", "PNG"): blocks are
    // written again only by a writer of that family.
    std::string SourceFamily;
    // The picture's size as loaded: a writer that meets another size knows
    // the Exif's pixel dimensions are out of date.
    int Width = 0;
    int Height = 0;

    // The Exif block as a TIFF structure (without the "Exif\0\0" of a JPEG
    // segment); empty when there was none or it was damaged.
    std::vector<uint8_t> Exif;
    // How a viewer turns the stored pixels for display, 1..8 as Exif counts
    // it; 1 when there is no Exif or its value is not one of those.
    int Orientation = 1;
    // The whole ICC profile, put together from its pieces; empty when there
    // was none or its pieces did not fit together.
    std::vector<uint8_t> IccProfile;

    // A JPEG's other APPn and COM segments (XMP, IPTC, comments, makers'
    // blocks) in file order, without the marker and length.
    struct TJpegSegment {
        uint8_t Marker;
        std::vector<uint8_t> Data;
    };
    std::vector<TJpegSegment> JpegSegments;

    // The alpha of every pixel, top-down rows of Width bytes, when the
    // file's picture was not wholly opaque. The image model holds no alpha:
    // the reader blends the colours into black (premultiplies them), and a
    // writer whose format holds alpha puts the plane back with the colours
    // taken out of the blend again.
    std::vector<uint8_t> Alpha;
    // Whether the file's picture was coded without loss, so that a writer
    // that can do either keeps it so.
    bool Lossless = false;

    bool Empty() const { return Exif.empty() && IccProfile.empty() && JpegSegments.empty() && Alpha.empty(); }
};

// Whether the photo's ICC profile describes the colour space of a picture
// written in colour (RGB) or in grey: a CMYK photo is decoded to RGB, and
// its profile no longer applies.
inline bool IccProfileFits(const TPhotoMetadata& metadata, bool colour) {
    const std::vector<uint8_t>& p = metadata.IccProfile;
    if (p.size() < 20) return false;
    const std::string space(p.begin() + 16, p.begin() + 20);
    return space == (colour ? "RGB " : "GRAY");
}

}  // namespace sw
