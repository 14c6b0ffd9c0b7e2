/*
 * Scales a picture to Width by Height pixels, in the source's format or in DestFormat. The result
 * image is created first, because both scaling paths write straight into its rows. Averaged rows
 * arrive as three-byte pixels and are copied or converted; the nearest-pixel path picks source
 * columns and rows through two index tables and translates the values it reads.
 */
#include "image/resize_transform.h"

#include <cstring>

#include "image/area_scaler.h"

namespace sw {

void TResizeTransform::ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest) {
    StartProgress();
    const TImageFormat format = OverrideDestFormat ? DestFormat : source.ImageFormat();
    // The source's palette goes with its own format; any other format takes
    // its standard palette.
    const bool sameFormat = format == source.ImageFormat() && !source.IsEmpty();
    const TMaxLogPalette* palette = sameFormat && format != ifTrueColor ? &source.Palette() : nullptr;
    dest.NewImage(Width, Height, format, palette, source.XDotsPerInch(), source.YDotsPerInch());
    Progress(50, 100);
    // An empty source has no pixels to read, but dest already has the requested size and format.
    if (source.IsEmpty()) {
        Progress(100, 100);
        return;
    }

    // Fetched after NewImage, which sets the format and palette they work with.
    const TSetPixelProc set = dest.SetPixelProc();
    TRgbToPaletteConverter* converter = dest.RgbToPaletteConverter();
    // The value dest stores for a colour.
    auto valueOf = [&](TRgb c) {
        return format == ifTrueColor ? static_cast<int>(c.Value() & 0xFFFFFF) : int{converter->GetIndex(c)};
    };

    if (UsesAreaAveraging(source)) {
        AreaAverage(source, Width, Height, [&](int y, const uint8_t* bgr) {
            uint8_t* out = dest.GetScanLine(y);
            if (format == ifTrueColor) {
                std::memcpy(out, bgr, size_t(Width) * 3);
                return;
            }
            for (int x = 0; x < Width; ++x, bgr += 3) set(out, x, valueOf(TRgb{bgr[0], bgr[1], bgr[2], 0}));
        });
    } else {
        const std::vector<int> xs = NearestIndexes(source.Width(), Width);
        const std::vector<int> ys = NearestIndexes(source.Height(), Height);
        const TGetPixelFunc get = source.GetPixelFunc();
        // Each source value maps to one result value: the value itself when
        // the formats match, else its colour (or nearest palette entry).
        auto map = [&](int v) -> int {
            // dest received the source's palette, so an index keeps its meaning; a colour search
            // could land on a different entry of equal colour.
            if (sameFormat) return v;
            if (source.ImageFormat() == ifTrueColor) return valueOf(TRgb::FromValue(static_cast<uint32_t>(v)));
            return valueOf(source.PaletteColor(v));
        };
        int lut[256];
        const bool useLut = source.ImageFormat() != ifTrueColor;
        // At most 256 colour conversions replace one per pixel: a 300 by 200 result would need
        // 60000.
        if (useLut)
            for (int i = 0; i < 256; ++i) lut[i] = map(i);
        for (int y = 0; y < Height; ++y) {
            const uint8_t* in = source.ConstScanLine(ys[y]);
            uint8_t* out = dest.GetScanLine(y);
            for (int x = 0; x < Width; ++x) {
                const int v = get(in, xs[x]);
                set(out, x, useLut ? lut[v & 0xFF] : map(v));
            }
        }
    }
    Progress(100, 100);
}

}  // namespace sw
