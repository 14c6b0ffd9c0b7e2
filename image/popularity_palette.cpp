#include "image/popularity_palette.h"

#include <algorithm>
#include <vector>

#include "image/format_table.h"

namespace sw {

namespace {

struct TCandidate {
    uint8_t Blue, Green, Red;
};

int Distance(const TCandidate& a, const TCandidate& b) {
    const int dr = int(a.Red) - b.Red, dg = int(a.Green) - b.Green, db = int(a.Blue) - b.Blue;
    return dr * dr + dg * dg + db * db;
}

int Key(uint8_t red, uint8_t green, uint8_t blue) { return (red >> 3) + 32 * (green >> 3) + 1024 * (blue >> 3); }

// 15-bit colour keys counted in saturating 16-bit counters; returns the
// number of distinct keys.
int CountKeys(const TDibGraphic& image, std::vector<uint16_t>& counts) {
    int distinct = 0;
    auto count = [&](int key) {
        uint16_t& c = counts[static_cast<size_t>(key)];
        if (c < 65535 && ++c == 1) ++distinct;
    };
    const int w = image.Width(), h = image.Height();
    if (image.ImageFormat() == ifTrueColor) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* p = image.ConstScanLine(y);
            for (int x = 0; x < w; ++x, p += 3) count(Key(p[2], p[1], p[0]));
        }
    } else {
        int keys[256];
        for (int i = 0; i < 256; ++i) {
            const TRgb c = image.PaletteColor(i);
            keys[i] = Key(c.Red, c.Green, c.Blue);
        }
        const TGetPixelFunc get = image.GetPixelFunc();
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = image.ConstScanLine(y);
            for (int x = 0; x < w; ++x) count(keys[get(row, x) & 0xFF]);
        }
    }
    return distinct;
}

}  // namespace

void BuildPopularityPalette(const TDibGraphic& image, TMaxLogPalette& palette, int maxColors, uint8_t lastPercent,
                            const TOrmelinProgressEvent& event) {
    const int n = std::clamp(maxColors, 0, 256);

    std::vector<uint16_t> counts(32768, 0);
    const int distinct = image.IsEmpty() ? 0 : CountKeys(image, counts);

    // Rare colours are left out, the more so the more colours there are.
    const int threshold = distinct < 1250 ? 2 : distinct < 2500 ? 5 : distinct < 5000 ? 10 : distinct < 10000 ? 15 : 20;
    std::vector<TCandidate> candidates;
    for (int key = 0; key < 32768; ++key)
        if (counts[static_cast<size_t>(key)] > threshold)
            candidates.push_back(
                TCandidate{uint8_t((key >> 10) * 8), uint8_t(((key >> 5) & 31) * 8), uint8_t((key & 31) * 8)});
    const int k = static_cast<int>(candidates.size());

    if (k > n) {
        // Position 0 takes the candidate nearest to white; every further
        // position the one least crowded by those chosen so far, scored as
        // the sum of 2^30 div distance to each. Scores grow as colours are
        // chosen, so each is kept and added to instead of summed afresh;
        // anything at 2^30 or more can never win and stays there.
        constexpr int64_t kCrowded = int64_t{1} << 30;
        std::vector<int64_t> scores(static_cast<size_t>(k), 0);
        for (int i = 0; i < n; ++i) {
            lastPercent = ReportProgress(nullptr, i, 0, n, lastPercent, event);
            int chosen = i;
            if (i == 0) {
                const TCandidate white{255, 255, 255};
                int best = Distance(candidates[0], white);
                for (int c = 1; c < k; ++c) {
                    const int d = Distance(candidates[static_cast<size_t>(c)], white);
                    if (d < best) {
                        best = d;
                        chosen = c;
                    }
                }
            } else {
                int64_t best = kCrowded;
                for (int c = i; c < k; ++c)
                    if (scores[static_cast<size_t>(c)] < best) {
                        best = scores[static_cast<size_t>(c)];
                        chosen = c;
                    }
            }
            std::swap(candidates[static_cast<size_t>(i)], candidates[static_cast<size_t>(chosen)]);
            std::swap(scores[static_cast<size_t>(i)], scores[static_cast<size_t>(chosen)]);
            const TCandidate& picked = candidates[static_cast<size_t>(i)];
            for (int c = i + 1; c < k; ++c) {
                int64_t& score = scores[static_cast<size_t>(c)];
                if (score >= kCrowded) continue;
                const int d = Distance(candidates[static_cast<size_t>(c)], picked);
                score = d == 0 ? kCrowded : std::min(kCrowded, score + kCrowded / d);
            }
        }
    }

    palette = TMaxLogPalette{};
    palette.palVersion = 0x300;
    palette.palNumEntries = static_cast<uint16_t>(n);
    for (int l = 0; l < std::min(k, n); ++l) {
        const TCandidate& c = candidates[static_cast<size_t>(l)];
        palette.palPalEntry[l] = TPaletteEntry{c.Red, c.Green, c.Blue, 0};
    }
}

}  // namespace sw
