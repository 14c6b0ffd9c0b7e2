#include "image/palette_search.h"

#include <algorithm>
#include <limits>

#include "image/dib_graphic.h"

namespace sw {

namespace {

uint8_t Channel(const TPaletteEntry& e, int axis) { return axis == 0 ? e.peRed : axis == 1 ? e.peGreen : e.peBlue; }
uint8_t Channel(TRgb c, int axis) { return axis == 0 ? c.Red : axis == 1 ? c.Green : c.Blue; }

}  // namespace

TPaletteSearch::TPaletteSearch(const TMaxLogPalette& palette) {
    const int count = std::min<int>(palette.palNumEntries, 256);
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min<int>(lo[a], Channel(palette.palPalEntry[i], a));
            hi[a] = std::max<int>(hi[a], Channel(palette.palPalEntry[i], a));
        }
    for (int a = 0; a < 3; ++a)
        if (hi[a] - lo[a] > hi[axis_] - lo[axis_]) axis_ = a;
    entries_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const TPaletteEntry& e = palette.palPalEntry[i];
        entries_.push_back(Entry{Channel(e, axis_), e.peRed, e.peGreen, e.peBlue, static_cast<uint16_t>(i)});
    }
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.Key < b.Key; });
    size_t p = 0;
    for (int v = 0; v <= 256; ++v) {
        while (p < entries_.size() && entries_[p].Key < v) ++p;
        first_[v] = static_cast<uint16_t>(p);
    }
}

uint16_t TPaletteSearch::Nearest(TRgb color) const {
    if (entries_.empty()) return 0;
    const int q = Channel(color, axis_);
    int best = std::numeric_limits<int>::max();
    uint16_t bestIndex = 0;
    auto consider = [&](const Entry& e) {
        const int dr = int(color.Red) - e.Red, dg = int(color.Green) - e.Green, db = int(color.Blue) - e.Blue;
        const int d = dr * dr + dg * dg + db * db;
        if (d < best || (d == best && e.Index < bestIndex)) {
            best = d;
            bestIndex = e.Index;
        }
    };
    // Outwards from q on both sides; a side ends once the distance along
    // the axis alone exceeds the best (equal still counts: a lower index at
    // the same distance wins).
    int up = first_[q], down = up - 1;
    const int n = static_cast<int>(entries_.size());
    while (up < n || down >= 0) {
        const int du = up < n ? entries_[up].Key - q : std::numeric_limits<int>::max();
        const int dd = down >= 0 ? q - entries_[down].Key : std::numeric_limits<int>::max();
        const bool goUp = du <= dd;
        const int along = goUp ? du : dd;
        if (int64_t{along} * along > best) break;  // the nearer side is already too far
        if (goUp)
            consider(entries_[up++]);
        else
            consider(entries_[down--]);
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
