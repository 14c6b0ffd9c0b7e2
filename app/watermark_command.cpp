#include "app/watermark_command.h"

#include <algorithm>

#include "image/format_table.h"
#include "image/watermark_transform.h"

namespace sw {

namespace {

// The transform blends every pixel of the watermark; where the watermark
// shows its transparent colour (a logo's background) the picture takes back
// what it had, so that the background leaves no box behind.
void RestoreUnderTransparentColor(const TDibGraphic& watermark, TWatermarkTransform::TPosition at,
                                  const TDibGraphic& before, TDibGraphic& picture) {
    if (!watermark.Transparent() || watermark.IsEmpty()) return;
    const TRgb key = ColorToRgb(watermark.ResolveTransparentColor());
    const int left = std::max(at.X, 0), top = std::max(at.Y, 0);
    const int right = static_cast<int>(std::min<int64_t>(int64_t{at.X} + watermark.Width(), picture.Width()));
    const int bottom = static_cast<int>(std::min<int64_t>(int64_t{at.Y} + watermark.Height(), picture.Height()));
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (watermark.GetRGB(x - at.X, y - at.Y) == key) picture.SetRGB(x, y, before.GetRGB(x, y));
}

}  // namespace

std::unique_ptr<TDibGraphic> LoadWatermark(const std::string& fileName) {
    std::unique_ptr<TDibGraphic> watermark = CreateGraphicForFile(fileName);
    watermark->LoadFromFile(fileName);
    watermark->TransparentPixel = tpTopLeft;
    watermark->SetTransparent(true);
    return watermark;
}

void AddWatermark(TAppCore& core, const std::string& fileName) { AddWatermark(core, *LoadWatermark(fileName)); }

void AddWatermark(TAppCore& core, const TDibGraphic& watermark) {
    TDibGraphic& picture = core.ImageScrollBox.Graphic();
    TWatermarkTransform transform;
    transform.Watermark = &watermark;
    // Centred; the division truncates toward zero, also for a watermark
    // larger than the picture.
    transform.Position.X = (picture.Width() - watermark.Width()) / 2;
    transform.Position.Y = (picture.Height() - watermark.Height()) / 2;
    transform.Opacity = static_cast<uint8_t>(StrToInt(core.edtOpacity.Text));

    core.FUndoGraphic.Assign(&picture);
    transform.Apply(picture);
    RestoreUnderTransparentColor(watermark, transform.Position, core.FUndoGraphic, picture);
    // The view's display copy is made from the picture on every redraw.
    core.ImageScrollBox.Redraw();
}

}  // namespace sw
