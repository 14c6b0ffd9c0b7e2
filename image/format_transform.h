// Conversion between pixel formats: to true colour by palette look-up, to a
// palette format by nearest colour, optionally with a palette computed from
// the picture (16 and 256 colours) and with Floyd-Steinberg error diffusion.
#pragma once

#include <cstdint>
#include <functional>

#include "image/image_transform.h"

namespace sw {

class TImageFormatTransform : public TImageTransform {
public:
    const char* ClassName() const override { return "TImageFormatTransform"; }
    // Does nothing when the image already has the target format.
    void Apply(TDibGraphic& image) override;
    void ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest) override;

    // The target pixel format.
    TImageFormat ImageFormat = ifTrueColor;
    // The target palette for ifColor16 and ifColor256. Computed from the
    // picture when Quantize is set and kept afterwards, so a later
    // conversion without Quantize reuses it; the standard palette of the
    // format when it is empty.
    TMaxLogPalette Palette{};
    bool Quantize = true;
    // Error-diffuse towards any target but true colour.
    bool Dither = true;
    // How error diffusion finds a colour's nearest entry of the result's
    // palette: the result's own converter when empty. The benchmark sets a
    // plain linear search here, to time the converter against it.
    std::function<uint16_t(TRgb color)> NearestIndex;

private:
    void Diffuse(const TDibGraphic& source, TDibGraphic& dest);
    void PlainCopy(const TDibGraphic& source, TDibGraphic& dest);
};

}  // namespace sw
