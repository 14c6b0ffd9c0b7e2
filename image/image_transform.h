// Transforms turn one image into another (ApplyOnDest) or replace an image by
// its transformed self (Apply). They hold only their settings, never the
// images they are handed, and can be applied any number of times.
#pragma once

#include <cstdint>

#include "image/dib_graphic.h"

namespace sw {

class TImageTransform {
public:
    TImageTransform() = default;
    virtual ~TImageTransform() = default;
    TImageTransform(const TImageTransform&) = delete;
    TImageTransform& operator=(const TImageTransform&) = delete;

    // The class name used in messages.
    virtual const char* ClassName() const { return "TImageTransform"; }

    // Replaces `image` by its transformed self. When the result is empty the
    // image keeps its pixels.
    virtual void Apply(TDibGraphic& image);
    // Writes the transformed `source` into `dest`; `source` is not changed.
    // The base raises "Method "ApplyOnDest" not implemented for ... class".
    virtual void ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest);

    // Progress of ApplyOnDest: (this transform, whole percent).
    TOrmelinProgressEvent OnProgress;

protected:
    // Forgets what was reported and reports 0 %.
    void StartProgress();
    // Reports current against 0..max when the whole percentage changed.
    void Progress(int64_t current, int64_t max);
    // Dest's NewImage without clearing the pixels, for transforms that write
    // every pixel themselves.
    static void NewImageForOverwrite(TDibGraphic& dest, int width, int height, TImageFormat format,
                                     const TMaxLogPalette* palette, uint16_t xDotsPerInch, uint16_t yDotsPerInch);

    uint8_t FLastPercent = 255;
};

// The negative: complemented grey levels, palette colours or pixel colours,
// by the image's format. Works in place.
class TNegativeTransform : public TImageTransform {
public:
    const char* ClassName() const override { return "TNegativeTransform"; }
    void Apply(TDibGraphic& image) override;
    // Dest becomes a copy of source, which is then made negative.
    void ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest) override;
};

}  // namespace sw
