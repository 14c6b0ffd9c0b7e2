// The PCX run-length code: a byte with its two top bits set (0xC0 and up)
// repeats the byte after it (its low six bits) times; any other byte stands
// for itself. A row of the file holds each plane of one picture row in turn,
// BytesPerLine bytes each. Runs may cross planes within a row but never the
// end of a row.
//
// Both directions work a row at a time through small buffers with some
// slack behind them (kPcxSlack), so that the vector kernels of pcx_simd.cpp
// can move 16 or 64 bytes at once without checking every byte against the
// end. The plain steps below are the reference those kernels are held to;
// which of them runs follows SimdLevel().
#include "formats/pcx/pcx_codec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "formats/pcx/pcx_simd.h"
#include "image/dib_graphic.h"
#include "image/scratch_buffer.h"
#include "image/simd_level.h"
#include "image/stream.h"

namespace sw {

namespace {

constexpr int kHeaderSize = 128;
constexpr int kPaletteSize = 1 + 256 * 3;  // marker 12 and the colours
constexpr uint8_t kPaletteMarker = 12;
constexpr int kMaxRun = kPcxMaxRun;
constexpr size_t kSlack = kPcxSlack;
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
    std::optional<TScratchBuffer> buffer_;
    const uint8_t* inPlace_ = nullptr;
    const uint8_t* tail_ = nullptr;
};

// Decodes from [in, inEnd) into [out, outEnd) until the row is full or the
// input runs out (a run code whose value byte is not there yet waits for
// the next chunk). False when a run goes past the end of the row.
bool DecodePlain(const uint8_t*& in, const uint8_t* inEnd, uint8_t*& out, uint8_t* outEnd) {
    while (out < outEnd && in < inEnd) {
        const uint8_t b = *in;
        if (b < 0xC0) {
            *out++ = b;
            ++in;
            continue;
        }
        if (inEnd - in < 2) break;
        const size_t count = b & 0x3F;
        if (count > size_t(outEnd - out)) return false;
        std::fill_n(out, count, in[1]);
        out += count;
        in += 2;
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
        case 8 * 8 + 1: std::memcpy(dest, src, size_t(w)); break;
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

// Codes one plane of n bytes, a token at a time.
uint8_t* EncodePlain(const uint8_t* src, size_t n, uint8_t* out, const uint8_t*) {
    size_t i = 0;
    while (i < n) out = PcxCodeToken(src, n, i, out);
    return out;
}

// The steps the level in force runs: each kernel replaces its plain step
// at the levels it is built for. A level without a kernel of its own
// takes the one of the level below.
struct TPcxSteps {
    bool (*Decode)(const uint8_t*& in, const uint8_t* inEnd, uint8_t*& out, uint8_t* outEnd) = DecodePlain;
    uint8_t* (*Encode)(const uint8_t* src, size_t n, uint8_t* out, const uint8_t* ahead) = EncodePlain;
    // True colour only; the plain forms are in StoreRow and PcxWrite.
    void (*JoinPlanes)(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* dest, size_t width,
                       bool stream) = nullptr;
    void (*SplitPlanes)(const uint8_t* src, size_t width, uint8_t* r, uint8_t* g, uint8_t* b) = nullptr;
    // Orders the stores JoinPlanes streamed past the caches.
    void (*EndStreaming)() = nullptr;
};

TPcxSteps Steps() {
    TPcxSteps steps;
#if defined(SW_PCX_KERNELS)
    switch (SimdLevel()) {
        case TSimdLevel::Avx512:
            steps.Decode = PcxDecodeAvx512;
            steps.Encode = PcxEncodeAvx512;
            steps.JoinPlanes = PcxJoinPlanesAvx512;
            steps.SplitPlanes = PcxSplitPlanesAvx512;
            steps.EndStreaming = PcxEndStreaming;
            break;
        case TSimdLevel::Avx2:
            steps.Decode = PcxDecodeSse2;
            steps.Encode = PcxEncodeSsse3;
            break;
        case TSimdLevel::Sse2: steps.Decode = PcxDecodeSse2; break;
        case TSimdLevel::Plain: break;
    }
#endif
    return steps;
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
    TScratchBuffer buffer_;
    uint8_t* const data_;
    const size_t size_;
    size_t used_ = 0;
};

}  // namespace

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
        case 1: std::memset(rgb + 3, 0xFF, 3); return true;
        case 4: {
            std::memcpy(rgb, header.Colormap, sizeof header.Colormap);
            // Writers that leave the header palette empty mean the standard
            // EGA colours; all black would hide the picture.
            if (std::all_of(header.Colormap, header.Colormap + sizeof header.Colormap,
                            [](uint8_t c) { return c == 0; })) {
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

bool PcxReadData(TStream& stream, const TPcxHeader& h, uint8_t* bits, int scanLineSize, const TPcxProgress& progress) {
    if (h.BitCount == 0) return false;
    const size_t rowLength = size_t(h.BytesPerLine) * size_t(h.Planes);
    TScratchBuffer rowBuffer(rowLength + kSlack), spreadBuffer(size_t(h.BytesPerLine) * 4 + kSlack);
    uint8_t* const row = rowBuffer.Data();
    uint8_t* const spread = spreadBuffer.Data();
    TPcxInput input(stream, h.Start + kHeaderSize, DataEnd(h));
    const uint8_t* in = input.Tail();
    input.Refill(in);
    const TPcxSteps steps = Steps();
    const bool join = steps.JoinPlanes && h.BitsPerPlane == 8 && h.Planes == 3;
    // Pictures larger than this leave the caches behind them anyway.
    constexpr uint64_t kStreamAbove = 16 << 20;
    const bool streamRows = uint64_t(scanLineSize) * uint64_t(h.Height) > kStreamAbove;
    int lastPercent = -1;
    const bool ok = [&] {
        for (int y = 0; y < h.Height; ++y) {
            uint8_t* out = row;
            uint8_t* const outEnd = out + rowLength;
            for (;;) {
                if (!steps.Decode(in, input.Tail(), out, outEnd)) return false;
                if (out == outEnd) break;
                if (!input.Refill(in)) return false;
            }
            uint8_t* const dest = bits + size_t(h.Height - 1 - y) * size_t(scanLineSize);
            if (join) {
                const size_t bpl = size_t(h.BytesPerLine);
                steps.JoinPlanes(row, row + bpl, row + 2 * bpl, dest, size_t(h.Width), streamRows);
            } else {
                StoreRow(h, row, dest, spread);
            }
            const int percent = static_cast<int>(int64_t(y + 1) * 100 / h.Height);
            if (percent != lastPercent && progress) progress(static_cast<uint8_t>(percent));
            lastPercent = percent;
        }
        return true;
    }();
    if (join && streamRows && steps.EndStreaming) steps.EndStreaming();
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

    TScratchBuffer planeBuffer(bpl * size_t(planes) + kSlack);
    uint8_t* const plane = planeBuffer.Data();
    const TPcxSteps steps = Steps();
    int lastPercent = -1;
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = bits + size_t(height - 1 - y) * size_t(scanLineSize);
        if (bitCount == 24) {
            uint8_t* r = plane;
            uint8_t* g = r + bpl;
            uint8_t* b = g + bpl;
            if (steps.SplitPlanes) {
                steps.SplitPlanes(src, size_t(width), r, g, b);
            } else {
                for (int x = 0; x < width; ++x) {
                    b[x] = src[3 * x];
                    g[x] = src[3 * x + 1];
                    r[x] = src[3 * x + 2];
                }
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
        // The next row, which lies backwards in memory, where the
        // processor's own prefetching does not look: a kernel may ask for
        // it while it codes this one.
        for (int k = 0; k < planes; ++k)
            out = steps.Encode(plane + size_t(k) * bpl, bpl, out, next ? next + size_t(k) * bpl : nullptr);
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
