#include "image/format_transform.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/popularity_palette.h"

namespace sw {

void TImageFormatTransform::Apply(TDibGraphic& image) {
    if (image.ImageFormat() == ImageFormat && !image.IsEmpty()) return;
    TImageTransform::Apply(image);
}

void TImageFormatTransform::ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest) {
    StartProgress();
    if (source.IsEmpty()) {
        // Nothing to convert: an empty result, which Apply leaves alone.
        dest.Clear();
        Progress(100, 100);
        return;
    }

    const TMaxLogPalette* palette = nullptr;
    if (ImageFormat == ifColor16 || ImageFormat == ifColor256) {
        const int colors = ImageFormat == ifColor16 ? 16 : 256;
        if (Quantize) {
            // The quantizer's own percentage fills the first half when
            // dithering follows.
            const int64_t outOf = Dither ? 200 : 99;
            BuildPopularityPalette(source, Palette, colors, 255,
                                   [this, outOf](void*, uint8_t percent) { Progress(percent, outOf); });
        } else if (Palette.palNumEntries == 0) {
            Palette = StandardPalette(ImageFormat);
        }
        palette = &Palette;
    }

    const bool diffuse = Dither && ImageFormat != ifTrueColor;
    if (diffuse)
        dest.NewImage(source.Width(), source.Height(), ImageFormat, palette, source.XDotsPerInch(),
                      source.YDotsPerInch());
    else
        NewImageForOverwrite(dest, source.Width(), source.Height(), ImageFormat, palette, source.XDotsPerInch(),
                             source.YDotsPerInch());
    if (diffuse)
        Diffuse(source, dest);
    else
        PlainCopy(source, dest);
    Progress(100, 100);
}

namespace {

// Reads a source row as red, green and blue per pixel.
class TRowReader {
public:
    explicit TRowReader(const TDibGraphic& image) : image_(image), get_(image.GetPixelFunc()) {
        if (image.ImageFormat() != ifTrueColor)
            for (int i = 0; i < 256; ++i) lut_[i] = image.PaletteColor(i);
    }
    TRgb operator()(const uint8_t* row, int x) const {
        if (image_.ImageFormat() == ifTrueColor) return TRgb{row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
        return lut_[get_(row, x) & 0xFF];
    }

private:
    const TDibGraphic& image_;
    TGetPixelFunc get_;
    TRgb lut_[256];
};

int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

void TImageFormatTransform::PlainCopy(const TDibGraphic& source, TDibGraphic& dest) {
    const int w = source.Width(), h = source.Height();
    const TRowReader read(source);
    const TSetPixelProc set = dest.SetPixelProc();
    const bool toTrueColor = dest.ImageFormat() == ifTrueColor;
    if (source.ImageFormat() == ifTrueColor && toTrueColor) {
        const size_t bytes = size_t(w) * 3;
        for (int y = 0; y < h; ++y) std::memcpy(dest.GetScanLine(y), source.ConstScanLine(y), bytes);
        return;
    }
    TRgbToPaletteConverter* converter = dest.RgbToPaletteConverter();
    if (source.ImageFormat() != ifTrueColor) {
        // Each source value maps to one result value: look it up once.
        int lut[256];
        for (int i = 0; i < 256; ++i) {
            const TRgb c = source.PaletteColor(i);
            lut[i] = toTrueColor ? static_cast<int>(c.Value()) : converter->GetIndex(c);
        }
        const TGetPixelFunc get = source.GetPixelFunc();
        for (int y = 0; y < h; ++y) {
            const uint8_t* in = source.ConstScanLine(y);
            uint8_t* out = dest.GetScanLine(y);
            for (int x = 0; x < w; ++x) set(out, x, lut[get(in, x) & 0xFF]);
        }
        return;
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = source.ConstScanLine(y);
        uint8_t* out = dest.GetScanLine(y);
        for (int x = 0; x < w; ++x) set(out, x, converter->GetIndex(read(in, x)));
    }
}

// Floyd-Steinberg, left to right on every row, in integers: the error of
// each inner pixel goes 7/16 right, 3/16 down-left, 5/16 down and 1/16
// down-right, each share truncated and every sum clamped to 0..255, so only
// positive error reaches the next row. The first and last pixel of a row
// pass nothing on.
void TImageFormatTransform::Diffuse(const TDibGraphic& source, TDibGraphic& dest) {
    const int w = source.Width(), h = source.Height();
    const TRowReader read(source);
    std::vector<int> cur(size_t(w) * 3), next(size_t(w) * 3, 0);
    // What SetRGB and GetRGB on the result do, without the format test on
    // every pixel: the nearest entry (through the image's converter unless
    // NearestIndex is set), and the colour of the entry stored.
    TRgbToPaletteConverter* converter = dest.RgbToPaletteConverter();
    const TSetPixelProc set = dest.SetPixelProc();
    TRgb stored[256];
    for (int i = 0; i < 256; ++i) stored[i] = dest.PaletteColor(i);
    auto put = [&](uint8_t* row, int x) {
        const int* c = &cur[size_t(x) * 3];
        const TRgb color = MakeRgb(uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]));
        const uint16_t index = NearestIndex ? NearestIndex(color) : converter->GetIndex(color);
        set(row, x, index);
        return stored[index & 0xFF];
    };

    for (int y = 0; y < h; ++y) {
        const uint8_t* in = source.ConstScanLine(y);
        for (int x = 0; x < w; ++x) {
            const TRgb c = read(in, x);
            int* p = &cur[size_t(x) * 3];
            int* e = &next[size_t(x) * 3];
            p[0] = Clamp(e[0] + c.Red);
            p[1] = Clamp(e[1] + c.Green);
            p[2] = Clamp(e[2] + c.Blue);
            e[0] = e[1] = e[2] = 0;
        }
        uint8_t* out = dest.GetScanLine(y);
        put(out, 0);
        for (int x = 1; x < w - 1; ++x) {
            const TRgb d = put(out, x);
            const int got[3] = {d.Red, d.Green, d.Blue};
            int* p = &cur[size_t(x) * 3];
            int* below = &next[size_t(x) * 3];
            for (int ch = 0; ch < 3; ++ch) {
                const int err = p[ch] - got[ch];
                p[3 + ch] = Clamp(p[3 + ch] + 7 * err / 16);
                below[ch - 3] = Clamp(below[ch - 3] + 3 * err / 16);
                below[ch] = Clamp(below[ch] + 5 * err / 16);
                below[ch + 3] = Clamp(below[ch + 3] + err / 16);
            }
        }
        put(out, w - 1);
        if (Quantize)
            Progress((int64_t{h} - 1 + y) / 2, h - 1);
        else
            Progress(y, h - 1);
    }
}

}  // namespace sw
