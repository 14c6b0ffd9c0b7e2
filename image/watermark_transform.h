// Blends a watermark picture into an image with an opacity in percent.
#pragma once

#include "image/image_transform.h"

namespace sw {

class TWatermarkTransform : public TImageTransform {
public:
    const char* ClassName() const override { return "TWatermarkTransform"; }
    // Dest is the source with the watermark blended in where it overlaps;
    // without a watermark (or an empty one) a plain copy. An Opacity above
    // 100 is set to 100. Reports no progress.
    void ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest) override;

    struct TPosition {
        int32_t X = 0, Y = 0;
    };

    // Weight of the watermark in percent.
    uint8_t Opacity = 50;
    // Not owned.
    const TDibGraphic* Watermark = nullptr;
    // Where the watermark's top-left pixel lands; parts outside are cut off.
    TPosition Position;
};

// round(numerator / 100) to the nearest integer, ties to even.
int RoundPercent(int numerator);

}  // namespace sw
