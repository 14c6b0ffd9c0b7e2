// Rotation by any angle: the three quarter turns copy pixels exactly, every
// other angle maps each result pixel to its nearest source pixel.
#pragma once

#include "image/image_transform.h"

namespace sw {

class TRotateTransform : public TImageTransform {
public:
    const char* ClassName() const override { return "TRotateTransform"; }
    void ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest) override;

    // The angle as a whole number of degrees 0..359 when it is within 0.005
    // of one after rounding to three decimals, else -1.
    static int WholeAngle(double angle);

    // Clockwise, in degrees.
    double Angle = 90;
    // Colour of the corners a free rotation does not cover.
    TRgb BackgroundColor = TRgb::FromValue(0x00FFFFFF);

private:
    void Rotate90(const TDibGraphic& source, TDibGraphic& dest);
    void Rotate180(const TDibGraphic& source, TDibGraphic& dest);
    void Rotate270(const TDibGraphic& source, TDibGraphic& dest);
    void RotateFree(const TDibGraphic& source, TDibGraphic& dest);
    void QuarterTurn(const TDibGraphic& source, TDibGraphic& dest, bool clockwise);
};

}  // namespace sw
