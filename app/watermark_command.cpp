#include "app/watermark_command.h"

#include "image/format_table.h"
#include "image/watermark_transform.h"

namespace sw {

void AddWatermark(TAppCore& core, const std::string& fileName) {
    std::unique_ptr<TDibGraphic> watermark = CreateGraphicForFile(fileName);
    watermark->LoadFromFile(fileName);
    watermark->TransparentPixel = tpTopLeft;
    watermark->SetTransparent(true);

    TDibGraphic& picture = core.ImageScrollBox.Graphic();
    TWatermarkTransform transform;
    transform.Watermark = watermark.get();
    // Centred; the division truncates toward zero, also for a watermark
    // larger than the picture.
    transform.Position.X = (picture.Width() - watermark->Width()) / 2;
    transform.Position.Y = (picture.Height() - watermark->Height()) / 2;
    transform.Opacity = static_cast<uint8_t>(StrToInt(core.edtOpacity.Text));

    core.FUndoGraphic.Assign(&picture);
    transform.Apply(picture);
    // The view's display copy is made from the picture on every redraw.
    core.ImageScrollBox.Redraw();
}

}  // namespace sw
