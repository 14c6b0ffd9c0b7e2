// The PCX run-length code: a byte with its two top bits set (0xC0 and up)
// repeats the byte after it (its low six bits) times; any other byte stands
// for itself. A row of the file holds each plane of one picture row in turn,
// BytesPerLine bytes each. Runs may cross planes within a row but never the
// end of a row.
//
// Both directions work a row at a time through small buffers with some
// slack behind them, so that the hot loops can move 16 or 64 bytes at once
// without checking every byte against the end. Processors with 64-byte
// byte shuffles run vector forms of the hot loops, chosen when the program
// runs; they write the same bytes as the portable ones.
#include "formats/pcx_codec.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SW_PCX_SSSE3 1
#define SW_PCX_AVX512 1
#endif

#include "image/dib_graphic.h"
#include "image/stream.h"

namespace sw {

namespace {

constexpr int kHeaderSize = 128;
constexpr int kPaletteSize = 1 + 256 * 3;  // marker 12 and the colours
constexpr uint8_t kPaletteMarker = 12;
constexpr int kMaxRun = 63;
// Room behind every buffer for whole 64-byte loads and stores.
constexpr size_t kSlack = 128;
// Chunks small enough to stay in the second-level cache.
constexpr size_t kInputChunk = 256 << 10;
constexpr size_t kOutputChunk = 256 << 10;

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void PutWord(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Bits per pixel in memory for a (bits per plane, planes) layout.
int LayoutBitCount(int bitsPerPlane, int planes) {
    switch (bitsPerPlane * 8 + planes) {
        case 1 * 8 + 1: return 1;
        case 1 * 8 + 2:
        case 1 * 8 + 3:
        case 1 * 8 + 4:
        case 2 * 8 + 1:
        case 4 * 8 + 1: return 4;
        case 8 * 8 + 1: return 8;
        case 8 * 8 + 3:
        case 8 * 8 + 4: return 24;
        default: return 0;
    }
}

// Where the coded rows end: before the trailing palette of 8-bit pictures.
int64_t DataEnd(const TPcxHeader& h) { return h.BitCount == 8 ? h.End - kPaletteSize : h.End; }

// Working memory each thread keeps from one picture to the next: fresh
// memory for every picture would cost page faults and zeroing every time.
class TScratch {
public:
    explicit TScratch(size_t size) {
        std::vector<std::vector<uint8_t>>& pool = Pool();
        // The smallest kept buffer that is large enough, else the largest.
        auto best = pool.end();
        for (auto it = pool.begin(); it != pool.end(); ++it) {
            const bool fits = it->size() >= size;
            if (best == pool.end() || (fits && (best->size() < size || it->size() < best->size())) ||
                (!fits && best->size() < size && it->size() > best->size()))
                best = it;
        }
        if (best != pool.end()) {
            buffer_ = std::move(*best);
            pool.erase(best);
        }
        if (buffer_.size() < size) buffer_.resize(size);
    }
    ~TScratch() {
        std::vector<std::vector<uint8_t>>& pool = Pool();
        if (pool.size() < kKept && buffer_.size() <= kLargest) pool.push_back(std::move(buffer_));
    }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;
    uint8_t* Data() { return buffer_.data(); }
    size_t Size() const { return buffer_.size(); }

private:
    static constexpr size_t kKept = 4;
    static constexpr size_t kLargest = 4 << 20;
    static std::vector<std::vector<uint8_t>>& Pool() {
        thread_local std::vector<std::vector<uint8_t>> pool;
        return pool;
    }
    std::vector<uint8_t> buffer_;
};

// --- Reading ------------------------------------------------------------------

// The coded bytes of a file, a large chunk at a time. Bytes past Tail stay
// readable (kSlack of them) so that a wide load near the end is safe. A
// memory stream is read in place: no copy, and nothing readable past Tail.
class TPcxInput {
public:
    TPcxInput(TStream& stream, int64_t start, int64_t end) : stream_(stream), left_(std::max<int64_t>(0, end - start)) {
        if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
            const int64_t size = static_cast<int64_t>(memory->Data().size());
            const int64_t from = std::min(start, size);
            const int64_t to = std::clamp(end, from, size);
            inPlace_ = memory->Data().data() + from;
            tail_ = inPlace_;
            left_ = to - from;
            stream_.Seek(to, SeekOrigin::Begin);
            return;
        }
        stream_.Seek(start, SeekOrigin::Begin);
        buffer_.emplace(static_cast<size_t>(std::min<int64_t>(left_, kInputChunk)) + kSlack);
        tail_ = buffer_->Data();
    }

    // Keeps the bytes not used yet and reads more after them; false when
    // nothing more could be read.
    bool Refill(const uint8_t*& in) {
        if (inPlace_) {
            const int64_t n = left_;
            left_ = 0;
            if (n == 0) return false;
            in = inPlace_;
            tail_ = inPlace_ + n;
            return true;
        }
        uint8_t* const buffer = buffer_->Data();
        size_t keep = static_cast<size_t>(tail_ - in);
        std::memmove(buffer, in, keep);
        size_t room = buffer_->Size() - kSlack - keep;
        int64_t n = left_ > 0 && room > 0 ? stream_.Read(buffer + keep, std::min<int64_t>(left_, room)) : 0;
        if (n < 0) n = 0;
        left_ -= n;
        in = buffer;
        tail_ = buffer + keep + n;
        return n > 0;
    }
    const uint8_t* Tail() const { return tail_; }

private:
    TStream& stream_;
    int64_t left_;
    std::optional<TScratch> buffer_;
    const uint8_t* inPlace_ = nullptr;
    const uint8_t* tail_ = nullptr;
};

// Decodes from [in, inEnd) into [out, outEnd) until the row is full or the
// input runs out (a run code whose value byte is not there yet waits for
// the next chunk). False when a run goes past the end of the row. Up to 16
// bytes behind outEnd may be touched; nothing from inEnd on.
bool DecodeSome(const uint8_t*& in, const uint8_t* inEnd, uint8_t*& out, uint8_t* outEnd) {
    while (out < outEnd && in < inEnd) {
        const uint8_t b = *in;
        if (b >= 0xC0) {
            if (inEnd - in < 2) break;
            const size_t count = b & 0x3F;
            if (count > size_t(outEnd - out)) return false;
            const uint8_t value = in[1];
#if defined(__SSE2__)
            if (count <= 16)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_set1_epi8(static_cast<char>(value)));
            else
                std::memset(out, value, count);
#else
            std::memset(out, value, count);
#endif
            out += count;
            in += 2;
        } else {
#if defined(__SSE2__)
            // Bytes below 0xC0 stand for themselves: copy all of them up to
            // the next run code in one go.
            if (inEnd - in < 16) {
                *out++ = b;
                ++in;
                continue;
            }
            const __m128i top = _mm_set1_epi8(static_cast<char>(0xC0));
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            const unsigned codes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, top), top))) | 0x10000u;
            size_t n = static_cast<size_t>(__builtin_ctz(codes));
            n = std::min({n, size_t(inEnd - in), size_t(outEnd - out)});
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
            out += n;
            in += n;
#else
            *out++ = b;
            ++in;
#endif
        }
    }
    return true;
}

// Nibble i of the result (from the top) holds bit 7 - i of the byte: one bit
// plane of eight pixels spread to eight 4-bit pixels.
constexpr std::array<uint32_t, 256> MakeSpreadTable() {
    std::array<uint32_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i)
            if (b & (0x80u >> i)) t[b] |= 1u << (28 - 4 * i);
    return t;
}
constexpr std::array<uint32_t, 256> kSpread = MakeSpreadTable();

// Four 2-bit pixels of a byte as four 4-bit pixels (two bytes, first pixel
// in the top nibble of the high byte).
constexpr std::array<uint16_t, 256> MakeWidenTable() {
    std::array<uint16_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        for (int i = 0; i < 4; ++i) t[b] |= uint16_t(((b >> (6 - 2 * i)) & 3u) << (12 - 4 * i));
    return t;
}
constexpr std::array<uint16_t, 256> kWiden = MakeWidenTable();

// Clears the bits of the last used byte that lie past the picture's width.
void MaskTail(uint8_t* row, int width, int bitCount) {
    const int bits = (width * bitCount) & 7;
    if (bits) row[(width * bitCount) / 8] &= static_cast<uint8_t>(0xFF << (8 - bits));
}

// One decoded file row (all planes) into one row of pixel memory.
void StoreRow(const TPcxHeader& h, const uint8_t* src, uint8_t* dest, uint8_t* spread) {
    const int w = h.Width;
    const size_t bpl = static_cast<size_t>(h.BytesPerLine);
    switch (h.BitsPerPlane * 8 + h.Planes) {
        case 1 * 8 + 1:
            std::memcpy(dest, src, (size_t(w) + 7) / 8);
            MaskTail(dest, w, 1);
            break;
        case 4 * 8 + 1:
            std::memcpy(dest, src, (size_t(w) + 1) / 2);
            MaskTail(dest, w, 4);
            break;
        case 8 * 8 + 1:
            std::memcpy(dest, src, size_t(w));
            break;
        case 2 * 8 + 1: {
            const size_t bytes = (size_t(w) + 1) / 2;
            for (size_t i = 0; i < bytes; ++i) {
                uint16_t pair = kWiden[src[i / 2]];
                dest[i] = static_cast<uint8_t>(i & 1 ? pair : pair >> 8);
            }
            MaskTail(dest, w, 4);
            break;
        }
        case 1 * 8 + 2:
        case 1 * 8 + 3:
        case 1 * 8 + 4: {
            // Plane k gives bit k of each pixel.
            const size_t groups = (size_t(w) + 7) / 8;
            uint8_t* out = spread;
            for (size_t i = 0; i < groups; ++i) {
                uint32_t v = 0;
                for (int k = 0; k < h.Planes; ++k) v |= kSpread[src[k * bpl + i]] << k;
                out[4 * i] = static_cast<uint8_t>(v >> 24);
                out[4 * i + 1] = static_cast<uint8_t>(v >> 16);
                out[4 * i + 2] = static_cast<uint8_t>(v >> 8);
                out[4 * i + 3] = static_cast<uint8_t>(v);
            }
            std::memcpy(dest, out, (size_t(w) + 1) / 2);
            MaskTail(dest, w, 4);
            break;
        }
        case 8 * 8 + 3: {
            // Red, green and blue planes into blue, green, red pixels.
            const uint8_t* r = src;
            const uint8_t* g = src + bpl;
            const uint8_t* b = src + 2 * bpl;
            for (int x = 0; x < w; ++x) {
                dest[3 * x] = b[x];
                dest[3 * x + 1] = g[x];
                dest[3 * x + 2] = r[x];
            }
            break;
        }
        default: {
            // A fourth plane scales the colour: scanners write an intensity
            // there, ImageMagick an alpha, which this lays over black.
            const uint8_t* r = src;
            const uint8_t* g = src + bpl;
            const uint8_t* b = src + 2 * bpl;
            const uint8_t* a = src + 3 * bpl;
            for (int x = 0; x < w; ++x) {
                dest[3 * x] = static_cast<uint8_t>(b[x] * a[x] / 255);
                dest[3 * x + 1] = static_cast<uint8_t>(g[x] * a[x] / 255);
                dest[3 * x + 2] = static_cast<uint8_t>(r[x] * a[x] / 255);
            }
            break;
        }
    }
}

// --- Writing ------------------------------------------------------------------

// Codes the token at src[i]: a run of the byte (at most 63), or the byte
// alone, behind a code of 1 when it could be taken for one. Moves i past it.
inline uint8_t* CodeToken(const uint8_t* src, size_t n, size_t& i, uint8_t* out) {
    const uint8_t b = src[i];
    size_t run = 1;
    while (run < kMaxRun && i + run < n && src[i + run] == b) ++run;
    if (run > 1 || b >= 0xC0) *out++ = static_cast<uint8_t>(0xC0 | run);
    *out++ = b;
    i += run;
    return out;
}

// Codes one plane of n bytes. `src` must stay readable 17 bytes past n.
uint8_t* EncodePlane(const uint8_t* src, size_t n, uint8_t* out) {
    size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        // A byte below 0xC0 that differs from the next one goes out as it
        // stands: copy all such bytes up to the next run or code-like byte.
        const __m128i top = _mm_set1_epi8(static_cast<char>(0xC0));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 1));
        const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, next), _mm_cmpeq_epi8(_mm_and_si128(v, top), top));
        const unsigned stops = unsigned(_mm_movemask_epi8(special)) | 0x10000u;
        const size_t plain = std::min(static_cast<size_t>(__builtin_ctz(stops)), n - i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        out += plain;
        i += plain;
        if (i == n || plain == 16) continue;
#endif
        out = CodeToken(src, n, i, out);
    }
    return out;
}

#if defined(SW_PCX_SSSE3)
// Eight bytes with a 0xC1 put before each that is 0xC0 or above, as one
// byte shuffle: for each pattern of such bytes, where each byte goes, and
// the codes to lay over the gaps.
struct TExpandTables {
    uint8_t Shuffle[256][16];
    uint8_t Codes[256][16];
    uint8_t Length[256];
};
constexpr TExpandTables MakeExpandTables() {
    TExpandTables t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned pos = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if (m & (1u << j)) {
                t.Shuffle[m][pos] = 0x80;  // a zero, under the code
                t.Codes[m][pos++] = 0xC1;
            }
            t.Shuffle[m][pos++] = static_cast<uint8_t>(j);
        }
        for (unsigned k = pos; k < 16; ++k) t.Shuffle[m][k] = 0x80;
        t.Length[m] = static_cast<uint8_t>(pos);
    }
    return t;
}
alignas(16) constexpr TExpandTables kExpand = MakeExpandTables();

// EncodePlane for processors with byte shuffles: eight bytes at a time go
// out in one step up to the first that repeats its neighbour, bytes from
// 0xC0 up included (whole bright areas of a photo consist of them).
__attribute__((target("ssse3"))) uint8_t* EncodePlaneShuffled(const uint8_t* src, size_t n, uint8_t* out) {
    const __m128i top = _mm_set1_epi8(static_cast<char>(0xC0));
    size_t i = 0;
    while (i < n) {
        if (n - i < 8) {
            out = EncodePlane(src + i, n - i, out);
            break;
        }
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 1));
        const unsigned repeats = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, next)));
        const unsigned high = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, top), top))) & 0xFF;
        const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kExpand.Shuffle[high]));
        const __m128i codes = _mm_load_si128(reinterpret_cast<const __m128i*>(kExpand.Codes[high]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_shuffle_epi8(v, shuffle), codes));
        // Keep what the bytes before the first repeat made of themselves.
        const unsigned single = static_cast<unsigned>(__builtin_ctz(repeats | 0x100u));
        out += kExpand.Length[high & ((1u << single) - 1)] - 8 + single;
        i += single;
        if (single == 8) continue;
        out = CodeToken(src, n, i, out);
    }
    return out;
}
#endif

#if defined(SW_PCX_AVX512)
// --- Wide vectors ----------------------------------------------------------------
//
// Processors with 64-byte byte shuffles (compress, expand, two-table
// permutes) take 64 coded or plain bytes a step. The code below gives the
// same bytes as the portable code above, byte for byte.

#define SW_PCX_WIDE __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt,lzcnt")))

struct TWideTables {
    // Byte j of Slot2[h] picks byte 32h + j/2, of Slot4[q] byte 16q + j/4:
    // every byte of a part of a vector repeated 2 or 4 times.
    uint8_t Slot2[2][64];
    uint8_t Slot4[4][64];
    uint8_t Rank4[64];  // j % 4
    uint8_t Next[64];   // j + 1: in two-table shuffles the next byte, from the second table for the last
    uint8_t Iota[64];
    // Code, value, code, value... from a vector of codes and one of values.
    uint8_t Pair[2][64];
    // Blue, green, red pixels from three planes (Bgr: blue and green, Red:
    // red where RedMask says), and the planes from three vectors of pixels
    // (Low: the first two, High: the third where HighMask says).
    uint8_t Bgr[3][64];
    uint8_t Red[3][64];
    uint64_t RedMask[3];
    uint8_t Low[3][64];
    uint8_t High[3][64];
    uint64_t HighMask[3];
};

constexpr TWideTables MakeWideTables() {
    TWideTables t{};
    for (unsigned j = 0; j < 64; ++j) {
        for (unsigned h = 0; h < 2; ++h) t.Slot2[h][j] = static_cast<uint8_t>(32 * h + j / 2);
        for (unsigned q = 0; q < 4; ++q) t.Slot4[q][j] = static_cast<uint8_t>(16 * q + j / 4);
        t.Rank4[j] = static_cast<uint8_t>(j % 4);
        t.Next[j] = static_cast<uint8_t>(j + 1);
        t.Iota[j] = static_cast<uint8_t>(j);
        for (unsigned h = 0; h < 2; ++h) t.Pair[h][j] = static_cast<uint8_t>((j % 2) * 64 + 32 * h + j / 2);
        for (unsigned k = 0; k < 3; ++k) {
            // Pixel memory byte 64k + j: pixel p, channel c (blue first).
            const unsigned p = (64 * k + j) / 3, c = (64 * k + j) % 3;
            t.Bgr[k][j] = static_cast<uint8_t>(c == 0 ? p : c == 1 ? 64 + p : 0);
            t.Red[k][j] = static_cast<uint8_t>(p);
            if (c == 2) t.RedMask[k] |= uint64_t{1} << j;
            // Plane k (blue, green, red), pixel j: pixel memory byte s.
            const unsigned s = 3 * j + k;
            t.Low[k][j] = static_cast<uint8_t>(s < 128 ? s : 0);
            t.High[k][j] = static_cast<uint8_t>(s % 64);
            if (s >= 128) t.HighMask[k] |= uint64_t{1} << j;
        }
    }
    return t;
}
alignas(64) constexpr TWideTables kWide = MakeWideTables();

SW_PCX_WIDE inline __m512i WideLoad(const uint8_t* table) { return _mm512_loadu_si512(table); }

// Byte shuffles spelled with a full mask: the plain forms start from an
// undefined vector, which GCC takes for an uninitialised one.
SW_PCX_WIDE inline __m512i AllBytes(__m512i index, __m512i v) {
    return _mm512_maskz_permutexvar_epi8(~uint64_t{0}, index, v);
}
SW_PCX_WIDE inline uint64_t SumBytes(__m512i v) {
    const __m512i sums = _mm512_sad_epu8(v, _mm512_setzero_si512());
    const __m256i half = _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xFF, sums, 0),
                                          _mm512_maskz_extracti64x4_epi64(0xFF, sums, 1));
    const __m128i quarter = _mm_add_epi64(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    return uint64_t(_mm_cvtsi128_si64(quarter)) + uint64_t(_mm_extract_epi64(quarter, 1));
}

// The low `n` bits set, n from 0 to 64.
SW_PCX_WIDE inline uint64_t LowBits(size_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// Which of the bytes from 0xC0 up (`high`) are run codes when the first
// starts a token: in each stretch of them every other one, from the first;
// the byte after an odd stretch is its last code's value.
SW_PCX_WIDE inline uint64_t Codes(uint64_t high) {
    constexpr uint64_t kEven = 0x5555555555555555ull;
    const uint64_t follows = high << 1;
    const uint64_t oddStarts = high & ~kEven & ~follows;
    const uint64_t values = (kEven ^ ((oddStarts + high) << 1)) & follows;
    return high & ~values;
}

// DecodeSome, 64 coded bytes a step. Bytes from 0xC0 up are run codes or
// the values after them, and which is which follows from the parity of
// each stretch of such bytes and whether the step before ended on a code.
// Each byte then stands for a number of copies of its token's value: a code
// for its count less one, its value byte for the last copy, a plain byte
// for itself; the copies come out of one byte shuffle and one compress per
// part of the step. The steps follow each other 64 bytes apart whatever
// the bytes say, so that the processor can load ahead. Long runs go out one
// at a time; near the end of the row or of the input the portable code
// finishes, from the start of a token.
SW_PCX_WIDE bool DecodeSomeWide(const uint8_t*& inRef, const uint8_t* inEnd, uint8_t*& outRef, uint8_t* outEnd) {
    constexpr uint64_t kEven = 0x5555555555555555ull;
    // A step yields at most 4 bytes per coded byte when no code counts more
    // than 5; with this much room left its total need not be known first.
    constexpr size_t kPlenty = 4 * 64;
    const __m512i top = _mm512_set1_epi8(static_cast<char>(0xC0));
    const __m512i one = _mm512_set1_epi8(1);
    // Local copies: stores through `out` could change the references.
    const uint8_t* in = inRef;
    uint8_t* out = outRef;
    // 1 when the byte at `in` is the value of the code before it, and
    // whether that code counts 0.
    uint64_t value = 0, silent = 0;
    // What a step's bytes are, worked out one step ahead so that the choice
    // between the paths below is known early: a wrong guess then costs
    // little more than refetching, not every step begun since.
    struct TKinds {
        uint64_t Leading, Base, Big, Escape, Three;
    };
    auto kindsOf = [&](__m512i x) SW_PCX_WIDE {
        TKinds k;
        const uint64_t high = _mm512_cmpge_epu8_mask(x, top);
        k.Leading = high & ~(high + 1);
        k.Base = Codes(high);
        const __m512i past = _mm512_sub_epi8(x, _mm512_set1_epi8(static_cast<char>(0xC1)));
        k.Big = _mm512_cmpgt_epu8_mask(past, _mm512_set1_epi8(2));
        k.Three = _mm512_cmpeq_epi8_mask(past, _mm512_set1_epi8(2));
        k.Escape = _mm512_cmpeq_epi8_mask(past, _mm512_setzero_si512());
        return k;
    };
    TKinds kinds{};
    if (inEnd - in >= 128) kinds = kindsOf(_mm512_loadu_si512(in));
    while (inEnd - in >= 128) {
        const size_t room = size_t(outEnd - out);
        // The coded bytes are asked for 16 lines early: the processor's
        // own guesses leave this loop waiting on memory now and then.
        _mm_prefetch(reinterpret_cast<const char*>(in + 1024), _MM_HINT_T0);
        const __m512i v = _mm512_loadu_si512(in);
        const __m512i after = _mm512_loadu_si512(in + 64);
        const TKinds now = kinds;
        kinds = kindsOf(after);
        // The codes as if the step started on a token; when its first byte
        // is the value of a code before, the stretch of such bytes at its
        // start changes parity, and nothing else: only that waits for the
        // step before.
        const uint64_t leading = now.Leading;
        const uint64_t base = now.Base;
        uint64_t codes = base ^ (leading & (0 - value));
        // Whether the next step starts on a value byte, worked out from
        // general registers only: through the mask registers, where `codes`
        // also goes, the round trip would hold up every step.
        uint64_t nextValue = (base >> 63) ^ ((leading >> 63) & value);
        __asm__("" : "+r"(nextValue));
        const uint64_t three = codes & now.Three;
        if (((codes & now.Big) | (three & (three - 1))) == 0) {
            // Every code counts 1 or 2, or one of them 3: most of a photo.
            // Each byte gives one copy (a code the first of its value),
            // except a code counting 1, which gives none. The third copy of
            // a run of 3 goes in after its first: the copies from that code
            // on are written again one place further on. Without such a
            // run the second store writes nothing that stays, which costs
            // less than a branch on it would.
            const uint64_t plain = ~((codes & now.Escape) | silent);
            const size_t n = size_t(_mm_popcnt_u64(plain));
            const __m512i token = _mm512_mask_permutex2var_epi8(v, codes, WideLoad(kWide.Next), after);
            if (room > 64 || (three == 0 && n <= room)) {
                const unsigned from = unsigned(_tzcnt_u64(three));
                const size_t at = size_t(_mm_popcnt_u64(_bzhi_u64(plain, from)));
                _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(plain, token));
                _mm512_storeu_si512(out + at + 1,
                                    _mm512_maskz_compress_epi8(plain & ~_bzhi_u64(~uint64_t{0}, from), token));
                out += n + (three != 0);
                in += 64;
                value = nextValue;
                silent = 0;
                continue;
            }
            if (three == 0) {
                // The row ends in this step, after the byte that gives its
                // last copy, unless that is a code whose run goes on past
                // the row (the portable code then says so).
                if (room == 0) break;
                const size_t last = size_t(_tzcnt_u64(_pdep_u64(uint64_t{1} << (room - 1), plain)));
                if ((codes >> last) & 1) break;
                _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(plain & LowBits(last + 1), token));
                out += room;
                in += last + 1;
                value = silent = 0;
                break;
            }
        }
        uint64_t empty = codes & _mm512_cmpeq_epi8_mask(v, top);
        uint64_t keep = ~uint64_t{0};
        size_t length = 64;
        if (const uint64_t longRuns = codes & _mm512_cmpgt_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(0xC5)))) {
            // Up to the first long run, which then goes out on its own.
            length = size_t(_tzcnt_u64(longRuns));
            if (length == 0) {
                const size_t count = in[0] & 0x3F;
                if (count > room) break;
                std::memset(out, in[1], count);
                out += count;
                in += 2;
                value = silent = 0;
                if (inEnd - in >= 128) kinds = kindsOf(_mm512_loadu_si512(in));
                continue;
            }
            keep = LowBits(length);
            codes &= keep;
            empty &= keep;
        }
        // Copies per byte; a code that counts 0 silences its value too.
        __m512i copies =
            _mm512_mask_mov_epi8(one, codes, _mm512_subs_epu8(_mm512_and_si512(v, _mm512_set1_epi8(0x3F)), one));
        copies = _mm512_maskz_mov_epi8(keep & ~(empty << 1) & ~silent, copies);
        if (room < kPlenty && SumBytes(copies) > room) break;
        const __m512i token = _mm512_mask_permutex2var_epi8(v, codes, WideLoad(kWide.Next), after);
        if ((codes & _mm512_cmpgt_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(0xC3)))) == 0) {
            // At most 2 copies a byte: two halves, two slots a byte.
            const uint64_t once = _mm512_cmpge_epu8_mask(copies, one);
            const uint64_t twice = _mm512_cmpgt_epu8_mask(copies, one);
            for (unsigned h = 0; h < 2 && 32 * h < length; ++h) {
                const uint64_t slots = _pdep_u64(once >> (32 * h), kEven) | _pdep_u64(twice >> (32 * h), ~kEven);
                const __m512i spread = AllBytes(WideLoad(kWide.Slot2[h]), token);
                _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(slots, spread));
                out += _mm_popcnt_u64(slots);
            }
        } else {
            const __m512i rank = WideLoad(kWide.Rank4);
            for (unsigned q = 0; q < 4 && 16 * q < length; ++q) {
                const __m512i slot = WideLoad(kWide.Slot4[q]);
                const uint64_t slots = _mm512_cmpgt_epu8_mask(AllBytes(slot, copies), rank);
                _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(slots, AllBytes(slot, token)));
                out += _mm_popcnt_u64(slots);
            }
        }
        in += length;
        value = nextValue & (length >> 6);
        silent = (empty >> 63) & (length >> 6);
        if (length < 64 && inEnd - in >= 128) kinds = kindsOf(_mm512_loadu_si512(in));
    }
    if (value) {
        // The last copy of a run begun in the step before. A code counting
        // 0 or 1 that comes just after the end of the row has given nothing
        // yet: it belongs to the next row, which starts on it.
        if (silent) {
            ++in;
        } else if (out < outEnd) {
            *out++ = *in++;
        } else if ((in[-1] & 0x3F) == 1) {
            --in;
        } else {
            return false;
        }
    }
    inRef = in;
    outRef = out;
    return DecodeSome(inRef, inEnd, outRef, outEnd);
}

// Red, green and blue planes of `width` bytes into blue, green, red
// pixels; the planes stay readable 64 bytes past the width, the pixels are
// written up to their end and no further. With `stream` the pixels go to
// memory past the caches (whole aligned lines, shifted into place), which
// spares reading every line before it is written: for pictures too large
// for the caches anyway.
SW_PCX_WIDE void JoinPlanesWide(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* dest, size_t width,
                                bool stream) {
    const size_t total = 3 * width;
    const size_t skew = stream ? reinterpret_cast<uintptr_t>(dest) & 63 : 0;
    uint8_t* const base = dest - skew;
    // Line k of memory from `base` takes the top `skew` bytes of pixel
    // vector k - 1 and the rest from vector k.
    const __m512i shift = _mm512_add_epi8(WideLoad(kWide.Iota), _mm512_set1_epi8(static_cast<char>(64 - skew)));
    __m512i previous = _mm512_setzero_si512();
    size_t line = 0;
    auto put = [&](__m512i pixels) SW_PCX_WIDE {
        const __m512i joined = skew ? _mm512_permutex2var_epi8(previous, shift, pixels) : pixels;
        previous = pixels;
        const size_t at = 64 * line++;
        const size_t from = at < skew ? skew - at : 0;
        const size_t to = std::min<size_t>(64, total + skew - at);
        // Stores under a mask are slow on some processors: only the ends
        // of the row take them.
        if (from != 0 || to != 64)
            _mm512_mask_storeu_epi8(base + at, LowBits(to) & ~LowBits(from), joined);
        else if (stream)
            _mm512_stream_si512(reinterpret_cast<__m512i*>(base + at), joined);
        else
            _mm512_storeu_si512(base + at, joined);
    };
    for (size_t x = 0; x < width; x += 64) {
        const __m512i rv = _mm512_loadu_si512(r + x), gv = _mm512_loadu_si512(g + x), bv = _mm512_loadu_si512(b + x);
        for (unsigned k = 0; k < 3 && 64 * line < total + skew; ++k) {
            const __m512i bg = _mm512_permutex2var_epi8(bv, WideLoad(kWide.Bgr[k]), gv);
            put(_mm512_mask_permutexvar_epi8(bg, kWide.RedMask[k], WideLoad(kWide.Red[k]), rv));
        }
    }
    if (64 * line < total + skew) put(_mm512_setzero_si512());
}

// The reverse: blue, green, red pixels into the three planes, each written
// up to `width` and no further; the pixels are read up to their end only.
SW_PCX_WIDE void SplitPlanesWide(const uint8_t* src, size_t width, uint8_t* r, uint8_t* g, uint8_t* b) {
    uint8_t* const planes[3] = {b, g, r};
    for (size_t x = 0; x < width; x += 64) {
        const size_t pixels = std::min<size_t>(64, width - x);
        const size_t bytes = 3 * pixels;
        const uint8_t* p = src + 3 * x;
        __m512i a0, a1, a2;
        if (pixels == 64) {
            a0 = _mm512_loadu_si512(p);
            a1 = _mm512_loadu_si512(p + 64);
            a2 = _mm512_loadu_si512(p + 128);
        } else {
            a0 = _mm512_maskz_loadu_epi8(LowBits(bytes), p);
            a1 = _mm512_maskz_loadu_epi8(bytes > 64 ? LowBits(bytes - 64) : 0, p + 64);
            a2 = _mm512_maskz_loadu_epi8(bytes > 128 ? LowBits(bytes - 128) : 0, p + 128);
        }
        for (unsigned k = 0; k < 3; ++k) {
            const __m512i low = _mm512_permutex2var_epi8(a0, WideLoad(kWide.Low[k]), a1);
            const __m512i plane = _mm512_mask_permutexvar_epi8(low, kWide.HighMask[k], WideLoad(kWide.High[k]), a2);
            // Under a mask only at the end: such stores are slow on some
            // processors.
            if (pixels == 64)
                _mm512_storeu_si512(planes[k] + x, plane);
            else
                _mm512_mask_storeu_epi8(planes[k] + x, LowBits(pixels), plane);
        }
    }
}

// EncodePlane, 64 bytes a step: the runs of a step are found from the mask
// of bytes equal to their neighbours, their lengths from the positions of
// their starts; each start becomes a code (when it needs one) and a value,
// put in place by one two-table shuffle and one compress per half. A step
// ends before a run that goes on past it, so that every run is whole; a
// run that fills a whole step goes out 63 bytes at a time. `src` must stay
// readable 65 bytes past n. Memory from `ahead` on, as much as the plane,
// is asked for early, one line a step: the next row of the picture, which
// lies backwards in memory, where the processor's own guesses do not
// reach; asked for while coding, it arrives without a wait.
SW_PCX_WIDE uint8_t* EncodePlaneWide(const uint8_t* src, size_t n, uint8_t* out, const uint8_t* ahead) {
    constexpr uint64_t kEven = 0x5555555555555555ull;
    const __m512i top = _mm512_set1_epi8(static_cast<char>(0xC0));
    const __m512i iota = WideLoad(kWide.Iota);
    // Codes and values of the runs starting in a step, one half at a time.
    auto put = [&](__m512i codes, __m512i v, uint64_t coded, uint64_t starts, size_t length) SW_PCX_WIDE {
        for (unsigned h = 0; h < 2 && 32 * h < length; ++h) {
            const uint64_t slots = _pdep_u64(coded >> (32 * h), kEven) | _pdep_u64(starts >> (32 * h), ~kEven);
            const __m512i pairs = _mm512_permutex2var_epi8(codes, WideLoad(kWide.Pair[h]), v);
            _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(slots, pairs));
            out += _mm_popcnt_u64(slots);
        }
    };
    size_t i = 0;
    // The next step's bytes and which of them equal their neighbour, read
    // one step ahead so that the choice of path is known early.
    __m512i nextBytes = _mm512_setzero_si512();
    uint64_t nextEqual = 0;
    bool ready = false;
    while (i < n) {
        if (n - i > 64) {
            // Most of a photo: no run longer than 4. A run's length at its
            // start is 1 plus 1 for each of the next 1 to 3 bytes that
            // equal their neighbour.
            if (ahead) _mm_prefetch(reinterpret_cast<const char*>(ahead + i), _MM_HINT_T0);
            if (!ready) {
                nextBytes = _mm512_loadu_si512(src + i);
                nextEqual = _mm512_cmpeq_epi8_mask(nextBytes, _mm512_loadu_si512(src + i + 1));
            }
            const __m512i v = nextBytes;
            const uint64_t equal = nextEqual;
            ready = n - i > 128;
            if (ready) {
                nextBytes = _mm512_loadu_si512(src + i + 64);
                nextEqual = _mm512_cmpeq_epi8_mask(nextBytes, _mm512_loadu_si512(src + i + 65));
            }
            const uint64_t three = equal & (equal >> 1), four = three & (equal >> 2);
            uint64_t starts = ~(equal << 1);
            if ((four & (equal >> 3)) == 0 && starts != 1) {
                const __m512i one = _mm512_set1_epi8(1);
                __m512i codes = _mm512_mask_add_epi8(_mm512_set1_epi8(static_cast<char>(0xC1)), equal,
                                                     _mm512_set1_epi8(static_cast<char>(0xC1)), one);
                codes = _mm512_mask_add_epi8(codes, three, codes, one);
                codes = _mm512_mask_add_epi8(codes, four, codes, one);
                if (equal >> 63) {
                    // The last run goes on into the next step: stop before
                    // it. (A path of its own: one that joined the whole
                    // step's measured 6 % slower.)
                    const size_t last = 63 - size_t(_lzcnt_u64(starts));
                    starts &= LowBits(last);
                    put(codes, v, starts & (equal | _mm512_cmpge_epu8_mask(v, top)), starts, last);
                    i += last;
                    ready = false;
                    continue;
                }
                put(codes, v, starts & (equal | _mm512_cmpge_epu8_mask(v, top)), starts, 64);
                i += 64;
                continue;
            }
        }
        ready = false;
        size_t length = std::min<size_t>(64, n - i);
        uint64_t keep = LowBits(length);
        const __m512i v = _mm512_loadu_si512(src + i);
        const uint64_t equal = _mm512_cmpeq_epi8_mask(v, _mm512_loadu_si512(src + i + 1));
        uint64_t starts = ~((equal & (keep >> 1)) << 1) & keep;
        if (length == 64 && (starts == 1 || (i + 64 < n && (equal >> 63)))) {
            // Cut before the run that goes on into the next step.
            const size_t last = 63 - size_t(_lzcnt_u64(starts));
            if (last == 0) {
                *out++ = static_cast<uint8_t>(0xC0 | kMaxRun);
                *out++ = src[i];
                i += kMaxRun;
                continue;
            }
            if (i + 64 < n && (equal >> 63)) {
                length = last;
                keep = LowBits(length);
                starts &= keep;
            }
        }
        // Run lengths at their starts: next start less this one.
        const __m512i first = _mm512_maskz_compress_epi8(starts, iota);
        const uint64_t runs = _mm_popcnt_u64(starts);
        const __m512i next = _mm512_mask_permutexvar_epi8(_mm512_set1_epi8(static_cast<char>(length)),
                                                          LowBits(runs - 1), WideLoad(kWide.Next), first);
        const __m512i lengths = _mm512_maskz_expand_epi8(starts, _mm512_sub_epi8(next, first));
        const uint64_t coded =
            starts & (_mm512_cmpgt_epu8_mask(lengths, _mm512_set1_epi8(1)) | _mm512_cmpge_epu8_mask(v, top));
        put(_mm512_or_si512(lengths, top), v, coded, starts, length);
        i += length;
    }
    return out;
}

bool HasWideVectors() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                            __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
                            __builtin_cpu_supports("popcnt");
    return has;
}
#else
bool HasWideVectors() { return false; }
#endif

std::atomic<bool> useWide{true};

bool Wide() { return useWide.load(std::memory_order_relaxed) && HasWideVectors(); }

using TEncodePlane = uint8_t* (*)(const uint8_t* src, size_t n, uint8_t* out);

TEncodePlane ChooseEncoder() {
#if defined(SW_PCX_SSSE3)
    if (__builtin_cpu_supports("ssse3")) return EncodePlaneShuffled;
#endif
    return EncodePlane;
}

// Collects coded rows and hands them to the stream a large block at a time.
class TPcxOutput {
public:
    // A small picture gets a buffer of its own size, not a whole chunk.
    TPcxOutput(TStream& stream, size_t rowWorstCase, size_t fileWorstCase)
        : stream_(stream),
          buffer_(std::max(std::min(kOutputChunk, fileWorstCase), rowWorstCase) + rowWorstCase + kSlack),
          data_(buffer_.Data()),
          size_(buffer_.Size()) {}

    // Room for one more coded row; false when the stream took less than given.
    bool MakeRoom(size_t rowWorstCase) {
        if (size_ - used_ - kSlack >= rowWorstCase) return true;
        return Flush();
    }
    bool Flush() {
        if (used_ == 0) return true;
        int64_t n = stream_.Write(data_, static_cast<int64_t>(used_));
        bool ok = n == static_cast<int64_t>(used_);
        used_ = 0;
        return ok;
    }
    uint8_t* Cursor() { return data_ + used_; }
    void Advance(uint8_t* to) { used_ = static_cast<size_t>(to - data_); }
    bool Put(const uint8_t* data, size_t count) {
        if (!MakeRoom(count)) return false;
        std::memcpy(Cursor(), data, count);
        used_ += count;
        return true;
    }

private:
    TStream& stream_;
    TScratch buffer_;
    uint8_t* const data_;
    const size_t size_;
    size_t used_ = 0;
};

}  // namespace

bool PcxUseWideVectors(bool use) {
    useWide.store(use, std::memory_order_relaxed);
    return HasWideVectors();
}

bool PcxReadHeader(TStream& stream, TPcxHeader& header) {
    TPcxHeader h;
    h.Start = stream.Position();
    h.End = stream.Size();
    uint8_t raw[kHeaderSize];
    if (stream.Read(raw, kHeaderSize) != kHeaderSize) return false;
    if (raw[0] != 0x0A || raw[2] != 1) return false;
    h.Version = raw[1];
    if (h.Version == 1 || h.Version > 5) return false;
    h.BitsPerPlane = raw[3];
    h.Planes = raw[65];
    h.BytesPerLine = Word(raw + 66);
    const int xmin = Word(raw + 4), ymin = Word(raw + 6), xmax = Word(raw + 8), ymax = Word(raw + 10);
    if (xmax < xmin || ymax < ymin) return false;
    h.Width = xmax - xmin + 1;
    h.Height = ymax - ymin + 1;
    h.XResolution = Word(raw + 12);
    h.YResolution = Word(raw + 14);
    std::memcpy(h.Colormap, raw + 16, sizeof h.Colormap);
    h.BitCount = LayoutBitCount(h.BitsPerPlane, h.Planes);
    if (h.Planes < 1) return false;
    if (h.BitsPerPlane != 1 && h.BitsPerPlane != 2 && h.BitsPerPlane != 4 && h.BitsPerPlane != 8) return false;
    if (uint64_t(h.BytesPerLine) * 8 < uint64_t(h.Width) * uint64_t(h.BitsPerPlane)) return false;

    // A token yields at most 63 bytes for two bytes, or one for one, so a
    // coded row takes at least 2 bytes per 63 of picture (a row of 64 bytes
    // of one colour takes 3): refuse a header that promises more than the
    // file can hold before anyone allocates for it.
    const uint64_t rowLength = uint64_t(h.BytesPerLine) * uint64_t(h.Planes);
    const uint64_t minimum = uint64_t(h.Height) * ((2 * rowLength + kMaxRun - 1) / kMaxRun);
    const int64_t available = DataEnd(h) - (h.Start + kHeaderSize);
    if (available < 0 || uint64_t(available) < minimum) return false;

    header = h;
    return true;
}

bool PcxReadPalette(TStream& stream, const TPcxHeader& header, uint8_t rgb[256 * 3]) {
    std::memset(rgb, 0, 256 * 3);
    switch (header.BitCount) {
        case 1:
            std::memset(rgb + 3, 0xFF, 3);
            return true;
        case 4: {
            std::memcpy(rgb, header.Colormap, sizeof header.Colormap);
            // Writers that leave the header palette empty mean the standard
            // EGA colours; all black would hide the picture.
            if (std::all_of(header.Colormap, header.Colormap + sizeof header.Colormap, [](uint8_t c) { return c == 0; })) {
                const TMaxLogPalette& standard = StandardPalette(ifColor16);
                for (int i = 0; i < 16; ++i) {
                    rgb[3 * i] = standard.palPalEntry[i].peRed;
                    rgb[3 * i + 1] = standard.palPalEntry[i].peGreen;
                    rgb[3 * i + 2] = standard.palPalEntry[i].peBlue;
                }
            }
            return true;
        }
        case 8: {
            if (header.End - header.Start < kHeaderSize + kPaletteSize) return false;
            uint8_t raw[kPaletteSize];
            stream.Seek(header.End - kPaletteSize, SeekOrigin::Begin);
            if (stream.Read(raw, kPaletteSize) != kPaletteSize || raw[0] != kPaletteMarker) return false;
            std::memcpy(rgb, raw + 1, 256 * 3);
            return true;
        }
        case 24: return true;
        default: return false;
    }
}

bool PcxReadData(TStream& stream, const TPcxHeader& h, uint8_t* bits, int scanLineSize,
                 const TPcxProgress& progress) {
    if (h.BitCount == 0) return false;
    const size_t rowLength = size_t(h.BytesPerLine) * size_t(h.Planes);
    TScratch rowBuffer(rowLength + kSlack), spreadBuffer(size_t(h.BytesPerLine) * 4 + kSlack);
    uint8_t* const row = rowBuffer.Data();
    uint8_t* const spread = spreadBuffer.Data();
    TPcxInput input(stream, h.Start + kHeaderSize, DataEnd(h));
    const uint8_t* in = input.Tail();
    input.Refill(in);
    bool (*decode)(const uint8_t*&, const uint8_t*, uint8_t*&, uint8_t*) = DecodeSome;
    bool joinWide = false;
#if defined(SW_PCX_AVX512)
    if (Wide()) {
        decode = DecodeSomeWide;
        joinWide = h.BitsPerPlane == 8 && h.Planes == 3;
    }
#endif
    // Pictures larger than this leave the caches behind them anyway.
    constexpr uint64_t kStreamAbove = 16 << 20;
    const bool streamRows = uint64_t(scanLineSize) * uint64_t(h.Height) > kStreamAbove;
    int lastPercent = -1;
    const bool ok = [&] {
        for (int y = 0; y < h.Height; ++y) {
            uint8_t* out = row;
            uint8_t* const outEnd = out + rowLength;
            for (;;) {
                if (!decode(in, input.Tail(), out, outEnd)) return false;
                if (out == outEnd) break;
                if (!input.Refill(in)) return false;
            }
            uint8_t* const dest = bits + size_t(h.Height - 1 - y) * size_t(scanLineSize);
#if defined(SW_PCX_AVX512)
            if (joinWide) {
                const size_t bpl = size_t(h.BytesPerLine);
                JoinPlanesWide(row, row + bpl, row + 2 * bpl, dest, size_t(h.Width), streamRows);
            } else {
                StoreRow(h, row, dest, spread);
            }
#else
            (void)joinWide;
            StoreRow(h, row, dest, spread);
#endif
            const int percent = static_cast<int>(int64_t(y + 1) * 100 / h.Height);
            if (percent != lastPercent && progress) progress(static_cast<uint8_t>(percent));
            lastPercent = percent;
        }
        return true;
    }();
#if defined(SW_PCX_AVX512)
    // Streamed stores are ordered with no others until fenced.
    if (joinWide && streamRows) _mm_sfence();
#endif
    return ok;
}

bool PcxWrite(TStream& stream, int width, int height, int bitCount, const uint8_t rgb[256 * 3], const uint8_t* bits,
              int scanLineSize, const TPcxProgress& progress) {
    if (width < 1 || height < 1 || width > 65536 || height > 65536) return false;
    int bitsPerPlane = bitCount, planes = 1;
    if (bitCount == 24) {
        bitsPerPlane = 8;
        planes = 3;
    } else if (bitCount != 1 && bitCount != 4 && bitCount != 8) {
        return false;
    }
    // Bytes per line even, as the format's description asks.
    const size_t used = (size_t(width) * size_t(bitsPerPlane) + 7) / 8;
    const size_t bpl = (used + 1) & ~size_t(1);
    if (bpl > 0xFFFF) return false;

    uint8_t header[kHeaderSize] = {};
    header[0] = 0x0A;
    header[1] = 5;
    header[2] = 1;
    header[3] = static_cast<uint8_t>(bitsPerPlane);
    PutWord(header + 8, unsigned(width - 1));
    PutWord(header + 10, unsigned(height - 1));
    std::memcpy(header + 16, rgb, 48);
    header[65] = static_cast<uint8_t>(planes);
    PutWord(header + 66, unsigned(bpl));
    PutWord(header + 68, 1);

    const size_t worstCase = 2 * bpl * size_t(planes);
    TPcxOutput output(stream, worstCase, kHeaderSize + worstCase * size_t(height) + kPaletteSize);
    if (!output.Put(header, kHeaderSize)) return false;

    TScratch planeBuffer(bpl * size_t(planes) + kSlack);
    uint8_t* const plane = planeBuffer.Data();
    const TEncodePlane encode = ChooseEncoder();
    const bool wide = Wide();
    int lastPercent = -1;
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = bits + size_t(height - 1 - y) * size_t(scanLineSize);
        if (bitCount == 24) {
            uint8_t* r = plane;
            uint8_t* g = r + bpl;
            uint8_t* b = g + bpl;
#if defined(SW_PCX_AVX512)
            if (wide) SplitPlanesWide(src, size_t(width), r, g, b);
#endif
            for (int x = 0; x < width && !wide; ++x) {
                b[x] = src[3 * x];
                g[x] = src[3 * x + 1];
                r[x] = src[3 * x + 2];
            }
            if (bpl > used) r[used] = g[used] = b[used] = 0;
        } else {
            std::memcpy(plane, src, used);
            if (bpl > used) plane[used] = 0;
            MaskTail(plane, width, bitCount);
        }
        if (!output.MakeRoom(worstCase)) return false;
        uint8_t* out = output.Cursor();
        const uint8_t* const next = y + 1 < height ? src - size_t(scanLineSize) : nullptr;
        for (int k = 0; k < planes; ++k) {
#if defined(SW_PCX_AVX512)
            if (wide) {
                out = EncodePlaneWide(plane + size_t(k) * bpl, bpl, out, next ? next + size_t(k) * bpl : nullptr);
                continue;
            }
#endif
            (void)next;
            out = encode(plane + size_t(k) * bpl, bpl, out);
        }
        output.Advance(out);
        const int percent = static_cast<int>(int64_t(y + 1) * 100 / height);
        if (percent != lastPercent && progress) progress(static_cast<uint8_t>(percent));
        lastPercent = percent;
    }
    if (bitCount == 8) {
        uint8_t trailer[kPaletteSize];
        trailer[0] = kPaletteMarker;
        std::memcpy(trailer + 1, rgb, 256 * 3);
        if (!output.Put(trailer, kPaletteSize)) return false;
    }
    return output.Flush();
}

}  // namespace sw
