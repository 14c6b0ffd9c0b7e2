#include "image/area_scaler.h"

#include <algorithm>

namespace sw {

namespace {

// Source column (or row) ranges: result pixel d covers [Start[d], End[d]),
// never empty, so an enlargement repeats source pixels.
struct TSpans {
    std::vector<int> Start, End;
};

TSpans MakeSpans(int source, int result) {
    TSpans spans;
    spans.Start.resize(static_cast<size_t>(result));
    spans.End.resize(static_cast<size_t>(result));
    for (int d = 0; d < result; ++d) {
        int s0 = static_cast<int>(int64_t{d} * source / result);
        int s1 = static_cast<int>(int64_t{d + 1} * source / result);
        spans.Start[d] = std::min(s0, source - 1);
        spans.End[d] = std::max(s1, spans.Start[d] + 1);
    }
    return spans;
}

// Rounded division by n as a multiplication: exact for every x up to
// 256 * n while n stays below 65536 (the error x / 2^40 stays under 1 / n);
// larger areas divide.
class TRoundedDivider {
public:
    uint8_t Divide(uint64_t sum, uint64_t n) {
        if (n != n_) {
            n_ = n;
            multiplier_ = n < 65536 ? (uint64_t{1} << 40) / n + 1 : 0;
        }
        const uint64_t x = sum + n / 2;
        return static_cast<uint8_t>(multiplier_ ? (x * multiplier_) >> 40 : x / n);
    }

private:
    uint64_t n_ = 0;
    uint64_t multiplier_ = 0;
};

// Column sums of the rows one result row covers, in a straight pass over
// each source row that the compiler turns into wide additions; 16-bit sums
// while up to 257 rows of 255 fit.
template <typename TSum>
void AreaAverageWith(const TDibGraphic& source, const TSpans& xs, const TSpans& ys, int width, int height,
                     const std::function<void(int, const uint8_t*)>& emit) {
    const size_t rowBytes = size_t(source.Width()) * 3;
    std::vector<TSum> sums(rowBytes);
    std::vector<uint8_t> out(size_t(width) * 3);
    TRoundedDivider divider;
    // Rows lie bottom-up in memory: walking the picture from its last row
    // up reads the pixels as one ascending stream.
    for (int dy = height - 1; dy >= 0; --dy) {
        const int y0 = ys.Start[dy], y1 = ys.End[dy];
        {
            const uint8_t* row = source.ConstScanLine(y1 - 1);
            TSum* acc = sums.data();
            for (size_t i = 0; i < rowBytes; ++i) acc[i] = row[i];
        }
        for (int y = y1 - 2; y >= y0; --y) {
            const uint8_t* row = source.ConstScanLine(y);
            TSum* acc = sums.data();
            for (size_t i = 0; i < rowBytes; ++i) acc[i] = static_cast<TSum>(acc[i] + row[i]);
        }
        const uint64_t rows = static_cast<uint64_t>(y1 - y0);
        for (int dx = 0; dx < width; ++dx) {
            const int x0 = xs.Start[dx], x1 = xs.End[dx];
            uint64_t b = 0, g = 0, r = 0;
            for (const TSum* p = sums.data() + 3 * x0; p != sums.data() + 3 * x1; p += 3) {
                b += p[0];
                g += p[1];
                r += p[2];
            }
            const uint64_t n = rows * static_cast<uint64_t>(x1 - x0);
            out[3 * size_t(dx)] = divider.Divide(b, n);
            out[3 * size_t(dx) + 1] = divider.Divide(g, n);
            out[3 * size_t(dx) + 2] = divider.Divide(r, n);
        }
        emit(dy, out.data());
    }
}

}  // namespace

bool UsesAreaAveraging(const TDibGraphic& source) {
    return source.ImageFormat() == ifTrueColor && int64_t{source.Width()} * source.Height() > 1024;
}

std::vector<int> NearestIndexes(int source, int result) {
    std::vector<int> index(static_cast<size_t>(std::max(result, 0)));
    for (int d = 0; d < result; ++d)
        index[d] = std::min(source - 1, static_cast<int>((int64_t{2} * d + 1) * source / (int64_t{2} * result)));
    return index;
}

void AreaAverage(const TDibGraphic& source, int width, int height,
                 const std::function<void(int y, const uint8_t* bgr)>& row) {
    if (source.IsEmpty() || source.ImageFormat() != ifTrueColor || width <= 0 || height <= 0) return;
    const TSpans xs = MakeSpans(source.Width(), width);
    const TSpans ys = MakeSpans(source.Height(), height);
    int maxRows = 0;
    for (int dy = 0; dy < height; ++dy) maxRows = std::max(maxRows, ys.End[dy] - ys.Start[dy]);
    if (maxRows <= 257)
        AreaAverageWith<uint16_t>(source, xs, ys, width, height, row);
    else
        AreaAverageWith<uint32_t>(source, xs, ys, width, height, row);
}

}  // namespace sw
