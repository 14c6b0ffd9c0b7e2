#include "app/stamping.h"

namespace sw {

std::optional<TRect> SignatureRect(int W, int H, int w, int h, int m, int position) {
    switch (position) {
        case spBottomRight: return TRect{W - w, H - h - m, W - m, H - m};
        case spBottomLeft: return TRect{m, H - h - m, w, H - m};
        case spTopRight: return TRect{W - w - m, m, W - m, m + h};
        case spTopLeft: return TRect{m, m, m + w, m + h};
    }
    // The position box is editable and the settings may hold -1: nothing
    // is drawn then.
    return std::nullopt;
}

void SignatureSize(int W, int percent, int sigWidth, int sigHeight, int& w, int& h) {
    w = sigWidth;
    h = sigHeight;
    if (percent != 0 && sigWidth != 0) {
        // 32-bit signed arithmetic, as the stored settings expect; wrap
        // rather than overflow into undefined behaviour.
        w = static_cast<int32_t>(static_cast<uint32_t>(W) * static_cast<uint32_t>(percent)) / 100;
        h = static_cast<int32_t>(static_cast<uint32_t>(sigHeight) * static_cast<uint32_t>(w)) / sigWidth;
    }
}

TStampResult DrawSignature(TDibGraphic& main, const TDibGraphic& pristine, TDibGraphic& signature,
                           TDibGraphic& undo, const TStampSettings& settings) {
    if (settings.WidthPercent.empty() || settings.Margin.empty()) return TStampResult::Skipped;
    main.Assign(&pristine);
    if (signature.Width() == 0) return TStampResult::Restored;
    int m = StrToInt(settings.Margin);
    undo.Assign(&main);
    int w, h;
    SignatureSize(main.Width(), StrToInt(settings.WidthPercent), signature.Width(), signature.Height(), w, h);
    if (auto rect = SignatureRect(main.Width(), main.Height(), w, h, m, settings.Position))
        main.Canvas().StretchDraw(*rect, signature);
    return TStampResult::Stamped;
}

}  // namespace sw
