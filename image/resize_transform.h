// Scaling to a given size: area averaging for large true-colour pictures,
// the nearest source pixel otherwise (the scaler the window's display copy
// uses too).
#pragma once

#include "image/image_transform.h"

namespace sw {

class TResizeTransform : public TImageTransform {
public:
    const char* ClassName() const override { return "TResizeTransform"; }
    void ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest) override;

    // Size of the result.
    int32_t Width = 300;
    int32_t Height = 200;
    // Use DestFormat instead of the source's format.
    bool OverrideDestFormat = false;
    TImageFormat DestFormat = ifTrueColor;
};

}  // namespace sw
