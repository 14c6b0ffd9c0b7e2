// Nearest palette entry by squared RGB distance, without looking at every
// entry for every colour: colour space is cut into 32 x 32 x 32 cells, and
// each cell, when first asked, lists the entries that can be nearest to any
// colour in it (every entry whose distance to the cell is not beyond the
// farthest distance of the best-placed entry). Searching that list in index
// order gives exactly what a linear search gives: the smallest distance,
// the lowest index among equals.
#pragma once

#include <cstdint>
#include <vector>

#include "image/colors.h"

namespace sw {

class TPaletteSearch {
public:
    explicit TPaletteSearch(const TMaxLogPalette& palette);
    // Index of the nearest entry; 0 for an empty palette.
    uint16_t Nearest(TRgb color);

private:
    void FillCell(int cell);

    int count_ = 0;
    uint8_t red_[256] = {}, green_[256] = {}, blue_[256] = {};
    std::vector<int32_t> cellStart_;  // -1 until the cell is first asked
    std::vector<uint16_t> cellCount_;
    std::vector<uint8_t> candidates_;
};

// The linear search the cells must agree with: a strictly smaller distance
// replaces the best, distance 0 ends the search.
uint16_t NearestByLinearSearch(const TMaxLogPalette& palette, TRgb color);

}  // namespace sw
