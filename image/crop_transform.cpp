/*
 * Cuts a rectangle out of a picture, or shrinks a black-and-white picture to greys by averaging
 * boxes of pixels. Both transforms work from a source image into a separate destination, whose
 * NewImage call comes first because it sets the size, row layout and pixel writer used afterwards.
 * Rows are then read through the const accessors, so a source that shares its pixels goes on
 * sharing them.
 */
#include "image/crop_transform.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace sw {

void TCropTransform::ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest) {
    StartProgress();
    // 64-bit sums keep extreme border values from overflowing. With borders, a width of 100, Left
    // 10 and Right 20 give columns 10 to 79, so w is 70.
    int64_t left = Left, top = Top, right, bottom;
    if (CropMode == cmExtractRect) {
        right = Right;
        bottom = Bottom;
    } else {
        right = int64_t{source.Width()} - Right;
        bottom = int64_t{source.Height()} - Bottom;
    }
    if (top >= bottom || left >= right) throw EOrmelinError("Invalid crop parameters");
    // Negative borders and rectangles reaching past the picture are trimmed to its edges, never
    // padded.
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, source.Width());
    bottom = std::min<int64_t>(bottom, source.Height());
    // An area wholly outside the picture is as empty as one given empty.
    if (top >= bottom || left >= right) throw EOrmelinError("Invalid crop parameters");

    const int x0 = static_cast<int>(left), y0 = static_cast<int>(top);
    const int w = static_cast<int>(right - left), h = static_cast<int>(bottom - top);
    const TImageFormat format = source.ImageFormat();
    dest.NewImage(w, h, format, format == ifTrueColor ? nullptr : &source.Palette(), source.XDotsPerInch(),
                  source.YDotsPerInch());
    const int bits = ImageFormatBitCount(format);
    const TGetPixelFunc get = source.GetPixelFunc();
    const TSetPixelProc set = dest.SetPixelProc();
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = source.ConstScanLine(y0 + y);
        uint8_t* out = dest.GetScanLine(y);
        // Pixels of 8 or 24 bits start on a byte, so a row moves as one block. Smaller ones may
        // start mid-byte at x0 and are shifted one at a time; palette indices stay valid because
        // dest received the source's palette.
        if (bits >= 8)
            std::memcpy(out, in + size_t(x0) * (bits / 8), size_t(w) * (bits / 8));
        else
            for (int x = 0; x < w; ++x) set(out, x, get(in, x0 + x));
        Progress(y, h - 1);
    }
    Progress(100, 100);
}

void TAntiAliasTransform::Apply(TDibGraphic& image) {
    if (image.ImageFormat() != ifBlackWhite || image.IsEmpty()) return;
    TImageTransform::Apply(image);
}

void TAntiAliasTransform::ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest) {
    if (source.ImageFormat() != ifBlackWhite || source.IsEmpty()) {
        dest.Assign(&source);
        return;
    }
    StartProgress();
    const int sw = source.Width(), sh = source.Height();
    const int dw = Width > 0 ? Width : sw, dh = Height > 0 ? Height : sh;
    dest.NewImage(dw, dh, ifGray256, nullptr, source.XDotsPerInch(), source.YDotsPerInch());

    // Result column j covers source columns [xs[j], xs[j + 1]), at least
    // one, the last reaching the right edge; row i covers source rows ys[i]
    // to ys[i + 1] inclusive, the last ending on the bottom row.
    std::vector<int> xs(size_t(dw) + 1), ys(size_t(dh) + 1);
    // Ten columns reduced to four give the edges 0, 2, 5, 7 and 10.
    for (int j = 0; j < dw; ++j) xs[j] = static_cast<int>(int64_t{j} * sw / dw);
    xs[dw] = sw;
    for (int i = 0; i < dh; ++i) ys[i] = static_cast<int>(int64_t{i} * sh / dh);
    ys[dh] = sh - 1;

    // Black is the darker of the two entries (value 0 with the standard
    // palette).
    auto sum = [&](int i) {
        const TRgb c = source.PaletteColor(i);
        return c.Red + c.Green + c.Blue;
    };
    const int black = sum(0) <= sum(1) ? 0 : 1;
    // Black pixels per column over the rows of one result row.
    std::vector<int> blackInColumn(static_cast<size_t>(sw));
    for (int i = 0; i < dh; ++i) {
        std::fill(blackInColumn.begin(), blackInColumn.end(), 0);
        const int r0 = ys[i], r1 = std::max(ys[i + 1], r0);
        for (int y = r0; y <= r1; ++y) {
            const uint8_t* row = source.ConstScanLine(y);
            for (int x = 0; x < sw; ++x) blackInColumn[x] += ((row[x >> 3] >> (7 - (x & 7))) & 1) == black;
        }
        uint8_t* out = dest.GetScanLine(i);
        const int rows = r1 - r0 + 1;
        for (int j = 0; j < dw; ++j) {
            // When the result is wider than the source, neighbouring edges can be equal; the
            // maximum keeps the box one column wide, so n is never zero.
            const int c0 = xs[j], c1 = std::max(xs[j + 1], c0 + 1);
            int b = 0;
            for (int x = c0; x < c1; ++x) b += blackInColumn[x];
            const int n = rows * (c1 - c0);
            int v;
            // Boxes nearly all one colour snap to pure black or white, which keeps stray dots out.
            // With n = 24 the limit is 3: 2 black pixels give 255, 22 give 0, and 12 give 12 * 255
            // / 24 = 127.
            if (b == 0)
                v = 255;
            else if (b == n || n - b < n / 8)
                v = 0;
            else if (b < n / 8)
                v = 255;
            else
                v = (n - b) * 255 / n;
            out[j] = static_cast<uint8_t>(v);
        }
    }
    Progress(100, 100);
}

}  // namespace sw
