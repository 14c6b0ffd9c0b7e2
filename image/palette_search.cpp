/*
 * Finds the palette entry nearest to a colour, by a cached candidate list per colour cell or by
 * plain linear search. Nearest maps the colour to its cell, has FillCell build the list on the
 * first request, then compares only the listed entries. The lists lie one after another in
 * candidates_, with a start and a count per cell. Since a lookup can extend them, one object must
 * not serve several threads at once without a lock.
 */
#include "image/palette_search.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace sw {

namespace {

constexpr int kCellBits = 3;  // 8 levels of each channel per cell
constexpr int kCellSide = 1 << kCellBits;

// Packs the top five bits of each channel into 15 bits: (200, 100, 50) gives levels 25, 12 and 6,
// hence cell 25600 + 384 + 6 = 25990.
int CellOf(TRgb c) { return (c.Red >> kCellBits) << 10 | (c.Green >> kCellBits) << 5 | (c.Blue >> kCellBits); }

// Squared distances from v to the nearest and farthest point of [lo, lo + 7].
int NearSquare(int v, int lo) {
    const int hi = lo + kCellSide - 1;
    const int d = v < lo ? lo - v : v > hi ? v - hi : 0;
    return d * d;
}
int FarSquare(int v, int lo) {
    const int hi = lo + kCellSide - 1;
    // The farthest point is one of the two ends. For v = 20 and the range 24..31 this gives 11
    // squared = 121, while NearSquare gives 4 squared = 16.
    const int d = std::max(std::abs(v - lo), std::abs(v - hi));
    return d * d;
}

}  // namespace

TPaletteSearch::TPaletteSearch(const TMaxLogPalette& palette) {
    // At most 256 entries, so that they fit the arrays and each index fits the one byte it has in
    // candidates_.
    count_ = std::min<int>(palette.palNumEntries, 256);
    for (int i = 0; i < count_; ++i) {
        red_[i] = palette.palPalEntry[i].peRed;
        green_[i] = palette.palPalEntry[i].peGreen;
        blue_[i] = palette.palPalEntry[i].peBlue;
    }
    cellStart_.assign(size_t{1} << 15, -1);
    cellCount_.assign(size_t{1} << 15, 0);
}

void TPaletteSearch::FillCell(int cell) {
    const int r0 = (cell >> 10) << kCellBits, g0 = ((cell >> 5) & 31) << kCellBits, b0 = (cell & 31) << kCellBits;
    int near[256];
    int bound = std::numeric_limits<int>::max();
    for (int i = 0; i < count_; ++i) {
        near[i] = NearSquare(red_[i], r0) + NearSquare(green_[i], g0) + NearSquare(blue_[i], b0);
        // Some entry lies within bound of every colour in the cell, so one whose near distance
        // exceeds it cannot win. In cell 0 black has a far distance of 3 * 49 = 147, and white, at
        // least 3 * 248 * 248 = 184512 away, is dropped. Entries exactly at the bound stay, as
        // they may tie with a lower index.
        bound = std::min(bound, FarSquare(red_[i], r0) + FarSquare(green_[i], g0) + FarSquare(blue_[i], b0));
    }
    cellStart_[cell] = static_cast<int32_t>(candidates_.size());
    for (int i = 0; i < count_; ++i)
        if (near[i] <= bound) candidates_.push_back(static_cast<uint8_t>(i));
    cellCount_[cell] = static_cast<uint16_t>(candidates_.size() - static_cast<size_t>(cellStart_[cell]));
}

uint16_t TPaletteSearch::Nearest(TRgb color) {
    if (count_ == 0) return 0;
    const int cell = CellOf(color);
    if (cellStart_[cell] < 0) FillCell(cell);
    // Taken only after FillCell, whose push_back may move the vector's storage.
    const uint8_t* c = candidates_.data() + cellStart_[cell];
    const int n = cellCount_[cell];
    int best = std::numeric_limits<int>::max();
    uint16_t bestIndex = 0;
    for (int k = 0; k < n; ++k) {
        const int i = c[k];
        const int dr = int(color.Red) - red_[i], dg = int(color.Green) - green_[i], db = int(color.Blue) - blue_[i];
        const int d = dr * dr + dg * dg + db * db;
        // Strictly smaller, with candidates in rising index order, so the lowest index wins a tie
        // as in the linear search.
        if (d < best) {
            best = d;
            bestIndex = static_cast<uint16_t>(i);
            if (d == 0) break;
        }
    }
    return bestIndex;
}

uint16_t NearestByLinearSearch(const TMaxLogPalette& palette, TRgb color) {
    uint16_t best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    const int count = std::min<int>(palette.palNumEntries, 256);
    for (int i = 0; i < count; ++i) {
        const TPaletteEntry& e = palette.palPalEntry[i];
        const int dr = int(color.Red) - e.peRed, dg = int(color.Green) - e.peGreen, db = int(color.Blue) - e.peBlue;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<uint16_t>(i);
            if (d == 0) break;
        }
    }
    return best;
}

}  // namespace sw
