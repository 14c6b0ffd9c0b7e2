/*
 * Changes part of a JPEG by giving PatchJpeg two callbacks: Place answers with the rectangle to
 * change, Draw fills in the pixels of a region. StampJpegBytes draws the signature itself, while
 * SaveJpegChanges finds where two pictures differ and copies those pixels over. The callbacks
 * share their function's locals by reference, so Draw relies on what Place has set.
 */
#include "app/keep_jpeg_quality.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "image/exceptions.h"
#include "image/file_names.h"

namespace sw {

bool IsJpegFileName(const std::string& name) {
    const std::string ext = UpperCase(ExtractFileExt(name));
    return ext == ".JPG" || ext == ".JPEG";
}

TJpegPatchResult StampJpegBytes(const uint8_t* photo, size_t size, TDibGraphic& signature,
                                const TStampSettings& settings) {
    std::optional<TRect> rect;
    std::unique_ptr<TDibGraphic> turned;
    TJpegPatch patch;
    patch.Place = [&](int width, int height, int orientation) {
        rect = StampRect(width, height, signature, settings, orientation);
        // No rectangle from StampRect becomes an empty one here, and `turned` stays null.
        if (!rect) return TRect{};
        turned = SignatureForOrientation(signature, orientation);
        return *rect;
    };
    patch.Draw = [&](TDibGraphic& region, int left, int top) {
        // From photo to region coordinates: a stamp at Left 100 in a region starting at 96 is
        // drawn at 4.
        const TRect at{rect->Left - left, rect->Top - top, rect->Right - left, rect->Bottom - top};
        region.Canvas().StretchDraw(at, turned ? *turned : signature);
    };
    return PatchJpeg(photo, size, patch);
}

TJpegPatchResult SaveJpegChanges(const uint8_t* photo, size_t size, const TDibGraphic& loaded,
                                 const TDibGraphic& changed, const TRect& allowed) {
    TJpegPatchResult none;
    none.Reason = "the picture changed beyond the signature";
    // The byte comparison below needs rows of equal length and whole-byte pixels.
    if (loaded.Width() != changed.Width() || loaded.Height() != changed.Height() ||
        loaded.ImageFormat() != changed.ImageFormat() ||
        (changed.ImageFormat() != ifTrueColor && changed.ImageFormat() != ifGray256))
        return none;
    const int bytes = changed.ImageFormat() == ifTrueColor ? 3 : 1;
    // Starts inside out, so the first differing row sets all four edges. Equal pictures leave
    // Right at 0, which skips the test against `allowed`.
    TRect diff{changed.Width(), changed.Height(), 0, 0};
    for (int y = 0; y < changed.Height(); ++y) {
        const uint8_t* a = loaded.ConstScanLine(y);
        const uint8_t* b = changed.ConstScanLine(y);
        const size_t n = static_cast<size_t>(changed.Width()) * bytes;
        if (std::memcmp(a, b, n) == 0) continue;
        // The row is known to differ, so both scans stop inside it.
        size_t first = 0, last = n - 1;
        while (a[first] == b[first]) ++first;
        while (a[last] == b[last]) --last;
        // Byte offsets become pixel columns, Right exclusive: at 3 bytes a pixel, a lone
        // difference at byte 7 gives Left 2 and Right 3.
        diff.Left = std::min(diff.Left, static_cast<int>(first) / bytes);
        diff.Right = std::max(diff.Right, static_cast<int>(last) / bytes + 1);
        diff.Top = std::min(diff.Top, y);
        diff.Bottom = std::max(diff.Bottom, y + 1);
    }
    if (diff.Right > diff.Left && (diff.Left < allowed.Left || diff.Top < allowed.Top || diff.Right > allowed.Right ||
                                   diff.Bottom > allowed.Bottom))
        return none;
    TJpegPatch patch;
    bool sizeMatches = true;
    patch.Place = [&](int width, int height, int) {
        // `diff` is in the loaded picture's coordinates, which fit the photo only at the same
        // width and height.
        sizeMatches = width == changed.Width() && height == changed.Height();
        return sizeMatches ? diff : TRect{};
    };
    patch.Draw = [&](TDibGraphic& region, int left, int top) {
        // Copies only the overlap of `diff` and the region; the region's other pixels stay as
        // decoded.
        for (int y = std::max(diff.Top, top); y < std::min(diff.Bottom, top + region.Height()); ++y) {
            const int x0 = std::max(diff.Left, left), x1 = std::min(diff.Right, left + region.Width());
            if (x1 > x0)
                std::memcpy(region.GetScanLine(y - top) + static_cast<size_t>(x0 - left) * bytes,
                            changed.ConstScanLine(y) + static_cast<size_t>(x0) * bytes,
                            static_cast<size_t>(x1 - x0) * bytes);
        }
    };
    TJpegPatchResult result = PatchJpeg(photo, size, patch);
    if (!sizeMatches) return none;
    return result;
}

}  // namespace sw
