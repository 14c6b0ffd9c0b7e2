// Cutting out a rectangle, and the black-and-white to grey reduction that
// smooths line art when it is shown smaller.
#pragma once

#include "image/image_transform.h"

namespace sw {

enum TCropMode : uint8_t { cmRemoveBorders, cmExtractRect };

class TCropTransform : public TImageTransform {
public:
    const char* ClassName() const override { return "TCropTransform"; }
    // Raises "Invalid crop parameters" for an empty area.
    void ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest) override;

    // cmExtractRect: columns Left..Right-1 and rows Top..Bottom-1.
    // cmRemoveBorders: the widths of the four borders to cut off.
    int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
    TCropMode CropMode = cmRemoveBorders;
};

class TAntiAliasTransform : public TImageTransform {
public:
    const char* ClassName() const override { return "TAntiAliasTransform"; }
    // Only black-and-white pictures change.
    void Apply(TDibGraphic& image) override;
    // A black-and-white source becomes 256 greys, each the share of white
    // in the box of source pixels it covers; any other source is copied.
    void ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest) override;

    // Size of the result; 0 takes the source's.
    int32_t Width = 0, Height = 0;
};

}  // namespace sw
