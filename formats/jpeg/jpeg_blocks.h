// A JPEG's coded blocks, read and written without libjpeg: the header walk
// that tells whether a file is one baseline Huffman scan, a Huffman decoder
// that walks the scan MCU by MCU (keeping only what is asked for), and an
// encoder that codes blocks with a file's own tables. Stamping a photo
// without re-encoding it copies every other block's bits as they stand, and
// these are the pieces it needs to find and rebuild the few it changes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sw {
class TStream;
}

namespace sw::jpegblocks {

// One block of DCT coefficients in natural (row-major) order.
using TBlock = std::array<int16_t, 64>;

// The zig-zag position of each natural-order coefficient, and back.
extern const std::array<uint8_t, 64> kNaturalOrder;  // zig-zag index -> natural index

struct THuffmanTable {
    bool Present = false;
    std::array<uint8_t, 17> Bits{};  // Bits[n]: how many codes are n bits long
    std::vector<uint8_t> Values;
    // Decoding: the first kLookBits bits of the stream index Look, whose
    // entry is (length << 8) | symbol, 0 for a longer code.
    static constexpr int kLookBits = 10;
    std::array<uint16_t, 1 << kLookBits> Look{};
    std::array<int32_t, 18> MaxCode{};
    std::array<int32_t, 18> ValueOffset{};
    // AC scanning: for codes whose length plus the value bits fit in
    // kLookBits, the whole symbol at once: (bits << 8) | zig-zag advance,
    // advance 0 for the end of block; 0 when it does not fit.
    std::array<uint16_t, 1 << kLookBits> Skip{};
    // Encoding: the code and its length for each symbol; length 0 when the
    // table has no code for it.
    std::array<uint16_t, 256> Code{};
    std::array<uint8_t, 256> Length{};
};

struct TComponent {
    uint8_t Id = 0;
    uint8_t H = 1, V = 1;  // sampling factors
    uint8_t QuantTable = 0;
    uint8_t DcTable = 0, AcTable = 0;  // from the scan
    int WidthInBlocks = 0, HeightInBlocks = 0;
};

// What a walk of a JPEG's markers found: the frame, its tables, the scan's
// MCU grid and where its coded data lie.
struct TLayout {
    int Width = 0, Height = 0;
    int FrameMarker = 0;  // 0xC0..0xCF
    int Precision = 8;
    std::vector<TComponent> Components;               // in frame order
    std::array<std::array<uint16_t, 64>, 4> Quant{};  // natural order
    std::array<bool, 4> QuantPresent{};
    std::array<THuffmanTable, 4> Dc, Ac;
    int RestartInterval = 0;
    int AdobeTransform = -1;  // -1 without an Adobe segment
    bool JfifSeen = false;
    // The first JFIF segment's density: unit (0 aspect, 1 inch, 2 cm), x, y.
    int JfifUnits = 0;
    unsigned JfifX = 0, JfifY = 0;
    // The MCU grid of the scan: one block per MCU for one component.
    int McuWidth = 8, McuHeight = 8, McusX = 0, McusY = 0;
    int BlocksPerMcu = 0;
    // Byte offsets: the first byte after the SOS segment, the marker that
    // ends the scan's data, and the end of the file's JPEG (after EOI).
    size_t ScanData = 0, ScanEnd = 0, End = 0;
    // Where each restart marker stands, in order.
    std::vector<size_t> Restarts;
    // Why the block path cannot take the file (empty when it can):
    // anything but one baseline or extended Huffman scan of 8-bit grey or
    // YCbCr/RGB data holding every component.
    std::string Refusal;
    // The frame can be read at all (a frame header and dimensions).
    bool FrameSeen = false;

    // Whether three components code R, G and B rather than YCbCr, as
    // libjpeg decides it: a JFIF segment says YCbCr, then an Adobe
    // segment's transform, then the components' ids.
    bool RgbCoded() const {
        if (Components.size() != 3 || JfifSeen) return false;
        if (AdobeTransform >= 0) return AdobeTransform == 0;
        return Components[0].Id == 'R' && Components[1].Id == 'G' && Components[2].Id == 'B';
    }
};

// Walks the markers of the JPEG in [data, data + size). Never throws: a
// file it cannot follow comes back with Refusal set.
TLayout ReadLayout(const uint8_t* data, size_t size);

// The MCU grid and each component's size in blocks, from the frame's size
// and the components' sampling factors.
void SetMcuGeometry(TLayout& layout);

// Fills the decoding and encoding tables of a table read from a DHT
// segment; false when the lengths do not make a prefix code.
bool BuildHuffmanTable(THuffmanTable& table);

// Eight bytes from p as one big-endian word.
inline uint64_t LoadBe64(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return __builtin_bswap64(w);
}

// Whether any byte of w is 0xFF: one that would need stuffing, or be read
// as a marker.
inline bool HasFF(uint64_t w) {
    const uint64_t inverted = ~w;
    return ((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) != 0;
}

// A bit reader over one stretch of entropy-coded data (stuffed 0xFF 0x00
// pairs read as 0xFF); past the end it reads zeros and notes it.
class TBitReader {
public:
    TBitReader(const uint8_t* begin, const uint8_t* end) : p_(begin), end_(end), begin_(begin) {}
    // Position in data bits from the start (stuffing not counted).
    uint64_t BitPosition() const { return dataBytes_ * 8 - static_cast<uint64_t>(bits_); }
    // Whether the bits taken so far run past the stretch's real data.
    bool Overrun() const { return BitPosition() > realBytes_ * 8; }
    // The byte offset from `begin` of the data byte `index` (counted
    // without stuffing); valid for bytes the reader has passed.
    size_t StuffedOffset(uint64_t dataByteIndex) const;

    // Tops the buffer up to at least 32 bits (it holds up to 64): enough
    // for a code and its value bits.
    void Fill() {
        if (bits_ >= 32) return;
        // Mostly eight bytes hold no 0xFF: as many as fit go in at once.
        if (end_ - p_ >= 8) {
            const uint64_t w = LoadBe64(p_);
            if (!HasFF(w)) {
                const int n = (64 - bits_) >> 3;
                const int newBits = bits_ + 8 * n;
                const uint64_t mask = newBits >= 64 ? ~0ull : ~(~0ull >> newBits);
                buf_ |= (w >> bits_) & mask;
                bits_ = newBits;
                p_ += n;
                dataBytes_ += static_cast<uint64_t>(n);
                realBytes_ += static_cast<uint64_t>(n);
                return;
            }
        }
        FillSlow();
    }
    uint32_t Peek(int n) const { return static_cast<uint32_t>(buf_ >> (64 - n)); }
    inline void Drop(int n) {
        buf_ <<= n;
        bits_ -= n;
    }
    // A Huffman symbol of `table`; -1 for a code the table does not hold.
    int DecodeSymbol(const THuffmanTable& table);
    // `n` bits as the signed value they code (n <= 16).
    int Receive(int n);

private:
    void FillSlow();

    const uint8_t* p_;
    const uint8_t* end_;
    const uint8_t* begin_;
    uint64_t buf_ = 0;
    int bits_ = 0;
    uint64_t dataBytes_ = 0;
    uint64_t realBytes_ = 0;
    std::vector<uint64_t> stuffed_;  // data-byte indices of 0xFF bytes
};

// Collects entropy-coded bytes, stuffing every 0xFF; with a sink, hands
// them on to it a megabyte at a time.
class TBitWriter {
public:
    explicit TBitWriter(std::vector<uint8_t>& out, TStream* sink = nullptr) : out_(out), sink_(sink) {}
    // Hands what is collected to the sink.
    void Flush();
    void Put(uint32_t code, int length);
    // 64 bits at once.
    void PutWord(uint64_t w);
    // The bits written so far past the last whole byte.
    int Phase() const { return bits_; }
    // Pads the last byte with 1-bits.
    void PadToByte();
    // Appends bytes of stuffed data as they stand; only at a byte boundary.
    void AppendStuffed(const uint8_t* data, size_t size);
    std::vector<uint8_t>& Out() { return out_; }

private:
    void FlushWhenFull() {
        if (sink_ && out_.size() >= kFlushBytes) Flush();
    }
    static constexpr size_t kFlushBytes = 1 << 20;

    std::vector<uint8_t>& out_;
    TStream* sink_;
    uint64_t acc_ = 0;
    int bits_ = 0;
};

// Copies the data bits [fromBit, toBit) of the stuffed stretch `reader` was
// built over to `writer`; toBit UINT64_MAX copies to the stretch's end.
void CopyBits(const TBitReader& reader, const uint8_t* begin, const uint8_t* end, uint64_t fromBit, uint64_t toBit,
              TBitWriter& writer);

// Codes one block; `pred` is the component's DC predictor, updated. False
// when the tables hold no code for a symbol the block needs.
bool EncodeBlock(TBitWriter& writer, const TBlock& block, int& pred, const THuffmanTable& dc, const THuffmanTable& ac);

// Decodes one block into `block` (natural order, not dequantised) or,
// with `block` null, only walks over it; false on a code the tables lack.
bool DecodeBlock(TBitReader& reader, TBlock* block, int& pred, const THuffmanTable& dc, const THuffmanTable& ac);

// The blocks of one MCU, component by component in the order of the
// scan, each component's V x H blocks row by row.
using TMcu = std::vector<TBlock>;

}  // namespace sw::jpegblocks
