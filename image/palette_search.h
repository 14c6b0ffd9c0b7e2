// Nearest palette entry by squared RGB distance, without looking at every
// entry: entries sorted along the channel in which the palette spreads most,
// searched outwards from the colour's own value until the distance along
// that channel alone exceeds the best found. Gives exactly what a linear
// search gives: the smallest distance, the lowest index among equals.
#pragma once

#include <cstdint>
#include <vector>

#include "image/colors.h"

namespace sw {

struct TMaxLogPalette;

class TPaletteSearch {
public:
    explicit TPaletteSearch(const TMaxLogPalette& palette);
    // Index of the nearest entry; 0 for an empty palette.
    uint16_t Nearest(TRgb color) const;

private:
    struct Entry {
        uint8_t Key, Red, Green, Blue;
        uint16_t Index;
    };
    std::vector<Entry> entries_;  // sorted by Key, then Index
    int axis_ = 1;                // 0 red, 1 green, 2 blue
    uint16_t first_[257] = {};    // first entry with Key >= v
};

// The linear search the sorted one must agree with: a strictly smaller
// distance replaces the best, distance 0 ends the search.
uint16_t NearestByLinearSearch(const TMaxLogPalette& palette, TRgb color);

}  // namespace sw
