// The PCX codec's vector kernels (see pcx_simd.h). The run-length code
// and the buffers' slack are described in pcx_codec.cpp; the plain steps
// there are what each kernel must match byte for byte.
#include "formats/pcx/pcx_simd.h"

#if defined(SW_PCX_KERNELS)

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace sw {

namespace {
constexpr int kMaxRun = kPcxMaxRun;
}  // namespace

// --- Level Sse2 -----------------------------------------------------------------

// The plain decoder's step with plain bytes copied 16 at a time, up to the
// next run code, and short runs stored as one vector.
bool PcxDecodeSse2(const uint8_t*& in, const uint8_t* inEnd, uint8_t*& out, uint8_t* outEnd) {
    const __m128i top = _mm_set1_epi8(static_cast<char>(0xC0));
    while (out < outEnd && in < inEnd) {
        const uint8_t b = *in;
        if (b >= 0xC0) {
            if (inEnd - in < 2) break;
            const size_t count = b & 0x3F;
            if (count > size_t(outEnd - out)) return false;
            const uint8_t value = in[1];
            if (count <= 16)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_set1_epi8(static_cast<char>(value)));
            else
                std::memset(out, value, count);
            out += count;
            in += 2;
        } else if (inEnd - in < 16) {
            // Near the end of the input a whole vector may not be there.
            *out++ = b;
            ++in;
        } else {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            const unsigned codes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, top), top))) | 0x10000u;
            const size_t n = std::min({size_t(__builtin_ctz(codes)), size_t(inEnd - in), size_t(outEnd - out)});
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
            out += n;
            in += n;
        }
    }
    return true;
}

// --- Level Avx2 (SSSE3) ---------------------------------------------------------------

namespace {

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

}  // namespace

// Eight bytes at a time go out in one step up to the first that repeats its
// neighbour, bytes from 0xC0 up included (whole bright areas of a photo
// consist of them).
__attribute__((target("ssse3"))) uint8_t* PcxEncodeSsse3(const uint8_t* src, size_t n, uint8_t* out, const uint8_t*) {
    const __m128i top = _mm_set1_epi8(static_cast<char>(0xC0));
    size_t i = 0;
    while (i < n) {
        if (n - i < 8) {
            while (i < n) out = PcxCodeToken(src, n, i, out);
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
        out = PcxCodeToken(src, n, i, out);
    }
    return out;
}

// --- Level Avx512 -----------------------------------------------------------------
//
// Processors with 64-byte byte shuffles (compress, expand, two-table
// permutes) take 64 coded or plain bytes a step. The code below gives the
// same bytes as the plain code, byte for byte.

#define SW_PCX_WIDE __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt,lzcnt")))

namespace {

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

}  // namespace

// The decoder, 64 coded bytes a step. Bytes from 0xC0 up are run codes or
// the values after them, and which is which follows from the parity of
// each stretch of such bytes and whether the step before ended on a code.
// Each byte then stands for a number of copies of its token's value: a code
// for its count less one, its value byte for the last copy, a plain byte
// for itself; the copies come out of one byte shuffle and one compress per
// part of the step. The steps follow each other 64 bytes apart whatever
// the bytes say, so that the processor can load ahead. Long runs go out one
// at a time; near the end of the row or of the input the 16-byte code
// finishes, from the start of a token.
SW_PCX_WIDE bool PcxDecodeAvx512(const uint8_t*& inRef, const uint8_t* inEnd, uint8_t*& outRef, uint8_t* outEnd) {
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
                // the row (the 16-byte code then says so).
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
    return PcxDecodeSse2(inRef, inEnd, outRef, outEnd);
}

// Red, green and blue planes of `width` bytes into blue, green, red
// pixels; the planes stay readable 64 bytes past the width, the pixels are
// written up to their end and no further. With `stream` the pixels go to
// memory past the caches (whole aligned lines, shifted into place), which
// spares reading every line before it is written: for pictures too large
// for the caches anyway.
SW_PCX_WIDE void PcxJoinPlanesAvx512(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* dest, size_t width,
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
SW_PCX_WIDE void PcxSplitPlanesAvx512(const uint8_t* src, size_t width, uint8_t* r, uint8_t* g, uint8_t* b) {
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

// The encoder, 64 bytes a step: the runs of a step are found from the mask
// of bytes equal to their neighbours, their lengths from the positions of
// their starts; each start becomes a code (when it needs one) and a value,
// put in place by one two-table shuffle and one compress per half. A step
// ends before a run that goes on past it, so that every run is whole; a
// run that fills a whole step goes out 63 bytes at a time. `src` must stay
// readable 65 bytes past n. Memory from `ahead` on, as much as the plane,
// is asked for early, one line a step: the next row of the picture, which
// lies backwards in memory, where the processor's own guesses do not
// reach; asked for while coding, it arrives without a wait.
SW_PCX_WIDE uint8_t* PcxEncodeAvx512(const uint8_t* src, size_t n, uint8_t* out, const uint8_t* ahead) {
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
                    // it, so that the next step starts with the whole run.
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

void PcxEndStreaming() { _mm_sfence(); }

}  // namespace sw

#endif
