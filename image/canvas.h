// A drawing surface on an image's pixels: the few operations the program
// uses (pen and brush, FillRect, target of another picture's Draw).
#pragma once

#include <cstdint>

#include "image/colors.h"

namespace sw {

class TDibGraphic;

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    // 64-bit, so an extreme rectangle cannot overflow.
    int64_t Width() const { return int64_t{Right} - Left; }
    int64_t Height() const { return int64_t{Bottom} - Top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

enum TPenStyle { psSolid, psClear };
enum TBrushStyle { bsSolid, bsClear };

struct TPen {
    TColor Color = clBlack;
    TPenStyle Style = psSolid;
};
struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

// Something that can paint itself into a rectangle of a canvas.
class TDrawable {
public:
    virtual ~TDrawable() = default;
    virtual void DrawOn(class TCanvas& canvas, const TRect& rect) = 0;
};

class TCanvas {
public:
    explicit TCanvas(TDibGraphic* target) : target_(target) {}

    TPen Pen;
    TBrush Brush;

    // Fills columns Left..Right-1 and rows Top..Bottom-1 (clipped to the
    // picture) with the brush colour; a palette picture stores the nearest entry.
    void FillRect(const TRect& rect);
    // Lets `graphic` paint itself into `rect` (its Draw).
    void StretchDraw(const TRect& rect, TDibGraphic& graphic);
    void StretchDraw(const TRect& rect, TDrawable& graphic) { graphic.DrawOn(*this, rect); }

    TDibGraphic& Target() { return *target_; }

private:
    TDibGraphic* target_;
};

}  // namespace sw
