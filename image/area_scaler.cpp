#include "image/area_scaler.h"

#include <algorithm>
#include <cstring>

#include "image/simd_kernels.h"
#include "image/simd_level.h"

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

// acc = the sum of n rows (n >= 1), byte by byte.
template <typename TSum>
void SumRowsPlain(const uint8_t* const* rows, int n, size_t bytes, TSum* acc) {
    for (size_t i = 0; i < bytes; ++i) acc[i] = rows[0][i];
    for (int k = 1; k < n; ++k)
        for (size_t i = 0; i < bytes; ++i) acc[i] = static_cast<TSum>(acc[i] + rows[k][i]);
}

template <typename TSum>
void SumRows(const uint8_t* const* rows, int n, size_t bytes, TSum* acc) {
    SumRowsPlain(rows, n, bytes, acc);
}

#if defined(SW_SIMD_KERNELS)
template <>
void SumRows<uint16_t>(const uint8_t* const* rows, int n, size_t bytes, uint16_t* acc) {
    if (SimdLevel() >= TSimdLevel::Avx512) {
        AreaSumRows16Avx512(rows, n, bytes, acc);
        return;
    }
    SumRowsPlain(rows, n, bytes, acc);
}
#endif

// Column sums of the rows one result row covers, in a straight pass over
// each source row that the compiler turns into wide additions; 16-bit sums
// while up to 257 rows of 255 fit.
template <typename TSum>
void AreaAverageWith(const TDibGraphic& source, const TSpans& xs, const TSpans& ys, int width, int height,
                     const std::function<void(int, const uint8_t*)>& emit) {
    const size_t rowBytes = size_t(source.Width()) * 3;
    std::vector<TSum> sums(rowBytes + 1);  // one more for the last pixel's 64-bit load
    int maxColumns = 0;
    for (int dx = 0; dx < width; ++dx) maxColumns = std::max(maxColumns, xs.End[dx] - xs.Start[dx]);
    std::vector<uint8_t> out(size_t(width) * 3);
    TRoundedDivider divider;
    std::vector<const uint8_t*> rowPointers;
    std::vector<uint64_t> reciprocal(static_cast<size_t>(width)), half(static_cast<size_t>(width));
    uint64_t reciprocalRows = 0;
    // Rows lie bottom-up in memory: walking the picture from its last row
    // up reads the pixels as one ascending stream.
    for (int dy = height - 1; dy >= 0; --dy) {
        const int y0 = ys.Start[dy], y1 = ys.End[dy];
        rowPointers.clear();
        for (int y = y1 - 1; y >= y0; --y) rowPointers.push_back(source.ConstScanLine(y));
        SumRows(rowPointers.data(), y1 - y0, rowBytes, sums.data());
        const uint64_t rows = static_cast<uint64_t>(y1 - y0);
        // While the row is summed across, the memory is idle: fetch the rows
        // of the next result row meanwhile, a couple of lines per pixel.
        const uint8_t* fetch = nullptr;
        const uint8_t* fetchEnd = nullptr;
        if (dy > 0) {
            fetch = source.ConstScanLine(ys.End[dy - 1] - 1);
            fetchEnd = source.ConstScanLine(ys.Start[dy - 1]) + rowBytes;
        }
        const size_t fetchStep = fetch ? (size_t(fetchEnd - fetch) / 64 + size_t(width) - 1) / size_t(width) * 64 : 0;
        auto fetchSome = [&] {
            for (size_t k = 0; k < fetchStep && fetch < fetchEnd; k += 64, fetch += 64) __builtin_prefetch(fetch);
        };
        if constexpr (sizeof(TSum) == 2) {
            if (rows * uint64_t(maxColumns) <= 257) {
                // The three 16-bit sums of a pixel added as one 64-bit word
                // (the fourth lane, the next pixel's blue, is ignored): no
                // lane can carry into the next while it holds at most 257
                // values of 255. Each division by the pixel count is a
                // multiplication, exact while sums stay below 2^17 and
                // counts at most 257.
                if (rows != reciprocalRows) {
                    reciprocalRows = rows;
                    for (int dx = 0; dx < width; ++dx) {
                        const uint64_t n = rows * static_cast<uint64_t>(xs.End[dx] - xs.Start[dx]);
                        reciprocal[dx] = (uint64_t{1} << 32) / n + 1;
                        half[dx] = n / 2;
                    }
                }
                for (int dx = 0; dx < width; ++dx) {
                    fetchSome();
                    const TSum* p = sums.data() + 3 * size_t(xs.Start[dx]);
                    const TSum* const end = sums.data() + 3 * size_t(xs.End[dx]);
                    uint64_t lanes = 0;
                    for (; p != end; p += 3) {
                        uint64_t v;
                        std::memcpy(&v, p, sizeof v);
                        lanes += v;
                    }
                    const uint64_t m = reciprocal[dx], h = half[dx];
                    out[3 * size_t(dx)] = static_cast<uint8_t>((((lanes & 0xFFFF) + h) * m) >> 32);
                    out[3 * size_t(dx) + 1] = static_cast<uint8_t>((((lanes >> 16 & 0xFFFF) + h) * m) >> 32);
                    out[3 * size_t(dx) + 2] = static_cast<uint8_t>((((lanes >> 32 & 0xFFFF) + h) * m) >> 32);
                }
                emit(dy, out.data());
                continue;
            }
        }
        for (int dx = 0; dx < width; ++dx) {
            fetchSome();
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
