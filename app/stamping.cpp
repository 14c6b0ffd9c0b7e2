#include "app/stamping.h"

#include <algorithm>
#include <cstdint>

#include "image/orientation.h"

namespace sw {

namespace {

// Absurd margins or widths must not overflow: the sums are taken in 64 bits
// and pinned to the int range, where drawing clips them away.
int Pin(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

std::optional<TRect> SignatureRect(int W, int H, int w, int h, int m, int position) {
    int64_t W_ = W, H_ = H, w_ = w, h_ = h, m_ = m;
    switch (position) {
        case spBottomRight: return TRect{Pin(W_ - w_), Pin(H_ - h_ - m_), Pin(W_ - m_), Pin(H_ - m_)};
        case spBottomLeft: return TRect{m, Pin(H_ - h_ - m_), w, Pin(H_ - m_)};
        case spTopRight: return TRect{Pin(W_ - w_ - m_), m, Pin(W_ - m_), Pin(m_ + h_)};
        case spTopLeft: return TRect{m, m, Pin(m_ + w_), Pin(m_ + h_)};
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

TStampResult DrawSignature(TDibGraphic& main, const TDibGraphic& pristine, TDibGraphic& signature, TDibGraphic& undo,
                           const TStampSettings& settings) {
    if (settings.WidthPercent.empty() || settings.Margin.empty()) return TStampResult::Skipped;
    main.Assign(&pristine);
    if (signature.Width() == 0) return TStampResult::Restored;
    static_cast<void>(StrToInt(settings.Margin));  // a bad margin fails before the snapshot
    undo.Assign(&main);
    if (auto rect = StampRect(main.Width(), main.Height(), signature, settings, main.Orientation())) {
        std::unique_ptr<TDibGraphic> turned = SignatureForOrientation(signature, main.Orientation());
        main.Canvas().StretchDraw(*rect, turned ? *turned : signature);
    }
    return TStampResult::Stamped;
}

std::optional<TRect> StampRect(int width, int height, const TDibGraphic& signature, const TStampSettings& settings,
                               int orientation) {
    int m = StrToInt(settings.Margin);
    int shownWidth, shownHeight;
    DisplayedSize(orientation, width, height, shownWidth, shownHeight);
    int w, h;
    SignatureSize(shownWidth, StrToInt(settings.WidthPercent), signature.Width(), signature.Height(), w, h);
    auto rect = SignatureRect(shownWidth, shownHeight, w, h, m, settings.Position);
    if (!rect) return rect;
    return DisplayedRectToStored(orientation, width, height, *rect);
}

std::unique_ptr<TDibGraphic> SignatureForOrientation(const TDibGraphic& signature, int orientation) {
    std::unique_ptr<TDibGraphic> turned = StoredForDisplay(signature, orientation);
    if (!turned) return turned;
    // The left-out colour is the signature's, wherever its pixel went.
    turned->TransparentPixel = tpUseTransparentColor;
    if (signature.Transparent()) turned->TransparentColor = ColorToRgb(signature.ResolveTransparentColor());
    turned->SetTransparent(signature.Transparent());
    return turned;
}

}  // namespace sw
