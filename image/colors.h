// Colour values: TRgb is a DIB pixel (blue, green, red, filler, read as
// 0x00RRGGBB); TColor is the class library's colour value (0x00BBGGRR).
#pragma once

#include <cstdint>

namespace sw {

struct TRgb {
    uint8_t Blue = 0, Green = 0, Red = 0, Filler = 0;

    constexpr uint32_t Value() const {
        return uint32_t{Blue} | uint32_t{Green} << 8 | uint32_t{Red} << 16 | uint32_t{Filler} << 24;
    }
    static constexpr TRgb FromValue(uint32_t v) {
        return TRgb{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    }
    friend constexpr bool operator==(const TRgb& a, const TRgb& b) { return a.Value() == b.Value(); }
};

// A palette of up to 256 entries, laid out as the system keeps it.
struct TPaletteEntry {
    uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
};
struct TMaxLogPalette {
    uint16_t palVersion = 0;
    uint16_t palNumEntries = 0;
    TPaletteEntry palPalEntry[256];
};
static_assert(sizeof(TMaxLogPalette) == 4 + 256 * 4);

constexpr TRgb MakeRgb(uint8_t red, uint8_t green, uint8_t blue) { return TRgb{blue, green, red, 0}; }

// The grey level of a colour (weights 77, 151 and 28 in 256ths), exact for
// greys.
constexpr uint8_t GreyLevel(TRgb c) { return static_cast<uint8_t>((77u * c.Red + 151u * c.Green + 28u * c.Blue) >> 8); }

using TColor = int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clNone = 0x1FFFFFFF;

// Exchanges red and blue: TRgb value <-> class-library colour.
constexpr TColor RgbToColor(TRgb rgb) {
    return static_cast<TColor>(uint32_t{rgb.Red} | uint32_t{rgb.Green} << 8 | uint32_t{rgb.Blue} << 16);
}
constexpr TRgb ColorToRgb(TColor color) {
    auto c = static_cast<uint32_t>(color);
    return MakeRgb(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16));
}

}  // namespace sw
