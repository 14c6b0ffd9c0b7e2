/*
 * Takes a baseline JPEG apart without leaving the compressed domain: ReadLayout turns the marker
 * segments into tables, geometry and scan offsets, or into a refusal that says why the file does
 * not qualify. Over the scan data, a bit reader feeds DecodeBlock, which either fills in a block's
 * coefficients or merely walks past them. EncodeBlock writes blocks back through a bit writer, and
 * CopyBits carries untouched stretches across without decoding them. Both directions share the
 * THuffmanTable that BuildHuffmanTable prepares, so a table has to be built before either uses it.
 * DC values are coded as differences, so the caller's running prediction has to pass through the
 * blocks in scan order.
 */
#include "formats/jpeg/jpeg_blocks.h"

#include <algorithm>
#include <cstring>

#include "image/byte_order.h"
#include "image/stream.h"

namespace sw::jpegblocks {

// Maps a position in the file's zigzag order to the row-by-row index in a block. Position 2, for
// instance, gives 8, the first coefficient of the second row.
const std::array<uint8_t, 64> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

// Rounds up for a >= 0 and b > 0: 17 samples in blocks of 8 give 24 / 8 = 3.
int CeilDiv(int a, int b) { return (a + b - 1) / b; }

// The number of bits of |v|: the size category both DC differences and AC
// values are coded in.
int Category(int v) {
    unsigned a = static_cast<unsigned>(v < 0 ? -v : v);
    // Zero is answered apart because __builtin_clz(0) is undefined. For v = -5 the magnitude 5 has
    // 29 leading zeros, so the category is 3.
    return a == 0 ? 0 : 32 - __builtin_clz(a);
}

// Reads the DHT segment's tables; false on a table that does not parse.
bool ReadHuffmanTables(TLayout& layout, const uint8_t* seg, size_t length) {
    size_t off = 0;
    // One segment may hold several tables back to back, each with a class and id byte, sixteen
    // counts and then the symbols.
    while (off < length) {
        if (length - off < 17) return false;
        const unsigned cls = seg[off] >> 4, id = seg[off] & 15;
        if (cls > 1 || id > 3) return false;
        THuffmanTable table;
        size_t count = 0;
        for (int n = 1; n <= 16; ++n) {
            table.Bits[n] = seg[off + n];
            count += table.Bits[n];
        }
        off += 17;
        // Symbols are single bytes, so more than 256 codes cannot be meaningful. The second test
        // keeps the copy below inside the segment.
        if (count > 256 || length - off < count) return false;
        table.Values.assign(seg + off, seg + off + count);
        off += count;
        // The table reaches the layout only once it is built, so a failed one leaves the earlier
        // table under that id in place. A good one replaces it.
        if (!BuildHuffmanTable(table)) return false;
        (cls == 0 ? layout.Dc : layout.Ac)[id] = std::move(table);
    }
    return true;
}

// Stores the quantisers in natural order, the same indexing as a decoded block, although the file
// lists them in zigzag order.
bool ReadQuantTables(TLayout& layout, const uint8_t* seg, size_t length) {
    size_t off = 0;
    while (off < length) {
        const unsigned precision = seg[off] >> 4, id = seg[off] & 15;
        if (precision > 1 || id > 3) return false;
        const size_t bytes = precision ? 128 : 64;
        // The loop condition guarantees at least one byte here, so taking off the precision and id
        // byte cannot wrap around.
        if (length - off - 1 < bytes) return false;
        for (int k = 0; k < 64; ++k)
            layout.Quant[id][kNaturalOrder[k]] =
                static_cast<uint16_t>(precision ? LoadBe16(seg + off + 1 + 2 * k) : seg[off + 1 + k]);
        layout.QuantPresent[id] = true;
        off += 1 + bytes;
    }
    return true;
}

// Returns null for the two sequential Huffman frames this code handles, otherwise the words that
// complete a refusal.
const char* FrameRefusal(int marker) {
    switch (marker) {
        case 0xC0:
        case 0xC1: return nullptr;
        case 0xC2: return "progressive";
        case 0xC9:
        case 0xCA: return "arithmetic-coded";
        default: return "lossless or hierarchical";
    }
}

// Finds where the scan's data end, noting each restart marker on the way.
// False when no marker ends them (a file cut short).
bool FindScanEnd(TLayout& layout, const uint8_t* data, size_t size) {
    size_t i = layout.ScanData;
    while (true) {
        const void* hit = std::memchr(data + i, 0xFF, size - i);
        if (!hit) return false;
        i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        if (i + 1 >= size) return false;
        const uint8_t next = data[i + 1];
        // An 0xFF data byte is followed by a stuffed zero, so this pair belongs to the data and
        // the search goes on.
        if (next == 0x00) {
            i += 2;
        } else if (next >= 0xD0 && next <= 0xD7) {
            // The offset noted is that of the marker's 0xFF. ReadLayout looks one byte further for
            // its number.
            layout.Restarts.push_back(i);
            i += 2;
        } else if (next == 0xFF) {
            // Fill bytes before a marker: the data end at the first of them.
            size_t j = i + 1;
            while (j + 1 < size && data[j + 1] == 0xFF) ++j;
            if (j + 1 >= size) return false;
            if (data[j + 1] >= 0xD0 && data[j + 1] <= 0xD7) {
                // The search continues to find the end, so the function can still return true with
                // a refusal set. Callers have to look at both.
                layout.Refusal = "fill bytes before a restart marker";
                layout.Restarts.push_back(i);
                i = j + 2;
                continue;
            }
            if (data[j + 1] == 0x00) {
                // ScanEnd and End are not set on this path. ReadLayout returns on the refusal
                // before it uses them.
                layout.Refusal = "damaged entropy-coded data";
                return true;
            }
            layout.ScanEnd = i;
            layout.End = j + 2;
            return true;
        } else {
            // ScanEnd excludes the marker while End lies just past its code byte, which makes
            // data[End - 1] the code itself.
            layout.ScanEnd = i;
            layout.End = i + 2;
            return true;
        }
    }
}

}  // namespace

// Derives block and MCU counts from the picture size and sampling factors. The component counts
// leave out MCU padding: at width 17 with factors 2 and 1, the first component has 3 blocks across
// and the second 2, while two 16-pixel MCUs span 4 and 2.
void SetMcuGeometry(TLayout& layout) {
    int hmax = 1, vmax = 1;
    for (const TComponent& c : layout.Components) {
        hmax = std::max<int>(hmax, c.H);
        vmax = std::max<int>(vmax, c.V);
    }
    for (TComponent& c : layout.Components) {
        c.WidthInBlocks = CeilDiv(CeilDiv(layout.Width * c.H, hmax), 8);
        c.HeightInBlocks = CeilDiv(CeilDiv(layout.Height * c.V, vmax), 8);
    }
    if (layout.Components.size() == 1) {
        // A scan of one component codes it block by block, whatever its
        // sampling factors say.
        TComponent& c = layout.Components[0];
        c.H = c.V = 1;
        layout.McuWidth = layout.McuHeight = 8;
        layout.McusX = c.WidthInBlocks;
        layout.McusY = c.HeightInBlocks;
        layout.BlocksPerMcu = 1;
        return;
    }
    layout.McuWidth = 8 * hmax;
    layout.McuHeight = 8 * vmax;
    layout.McusX = CeilDiv(layout.Width, layout.McuWidth);
    layout.McusY = CeilDiv(layout.Height, layout.McuHeight);
    layout.BlocksPerMcu = 0;
    for (const TComponent& c : layout.Components) layout.BlocksPerMcu += c.H * c.V;
}

// Derives the coding and decoding lookups from Bits and Values. Values must hold at least as many
// symbols as the counts add up to. Codes are canonical: they count upwards within a length and
// double when moving to the next.
bool BuildHuffmanTable(THuffmanTable& t) {
    t.Look.fill(0);
    t.Skip.fill(0);
    t.Length.fill(0);
    t.MaxCode.fill(-1);
    t.ValueOffset.fill(0);
    int32_t code = 0;
    size_t k = 0;
    int longest = 0;
    for (int len = 1; len <= 16; ++len)
        if (t.Bits[len]) longest = len;
    for (int len = 1; len <= longest; ++len) {
        const int count = t.Bits[len];
        // Lets a decoder find the symbol as offset plus code. With two 2-bit codes, the 3-bit ones
        // start at code 4 and symbol 2, so the offset is -2.
        if (count > 0) t.ValueOffset[len] = static_cast<int32_t>(k) - code;
        for (int i = 0; i < count; ++i, ++k, ++code) {
            // More codes than this length has room for would overrun the lookup table and make
            // codes ambiguous.
            if (code >= (1 << len)) return false;
            const uint8_t sym = t.Values[k];
            // A symbol listed twice keeps its first, shortest code for encoding, while decoding
            // accepts both.
            if (t.Length[sym] == 0) {
                t.Code[sym] = static_cast<uint16_t>(code);
                t.Length[sym] = static_cast<uint8_t>(len);
            }
            // A short code fills every index that begins with it, so one peek finds it whatever
            // bits follow. A code two bits shorter than kLookBits takes four entries. The length
            // in the high byte keeps a used entry from being zero.
            if (len <= THuffmanTable::kLookBits) {
                const int shift = THuffmanTable::kLookBits - len;
                for (int j = 0; j < (1 << shift); ++j)
                    t.Look[(code << shift) | j] = static_cast<uint16_t>(len << 8 | sym);
            }
        }
        // Lengths without codes keep -1, which no bit pattern can be less than or equal to.
        if (count > 0) t.MaxCode[len] = code - 1;
        // No code may be all 1-bits, as libjpeg insists too.
        if (code >= (1 << len)) return false;
        code <<= 1;
    }
    // Merges an AC code and its value bits into one step for the walking decoder. Symbol 0x21
    // under a 4-bit code becomes 5 bits to drop and 3 positions to advance: two zeros and the
    // value.
    for (size_t i = 0; i < t.Look.size(); ++i) {
        const uint16_t e = t.Look[i];
        if (!e) continue;
        const int len = e >> 8, sym = e & 0xFF, run = sym >> 4, size = sym & 15;
        int advance;
        if (size == 0) {
            // With no value bits, run 0 ends the block and run 15 stands for sixteen zeros. Other
            // runs leave the entry zero, which sends DecodeBlock to NextAc, where they are
            // rejected.
            if (run == 0)
                advance = 0;
            else if (run == 15)
                advance = 16;
            else
                continue;
        } else {
            advance = run + 1;
        }
        // Entries whose value bits would reach beyond the peeked window stay zero and take the
        // slower path.
        if (len + size <= THuffmanTable::kLookBits) t.Skip[i] = static_cast<uint16_t>((len + size) << 8 | advance);
    }
    t.Present = true;
    return true;
}

// Walks the segments up to the first scan header and judges the file there. An empty Refusal means
// that the whole layout is filled in and checked; with a refusal, it holds just what was read up
// to that point.
TLayout ReadLayout(const uint8_t* data, size_t size) {
    TLayout layout;
    auto refuse = [&layout](const char* why) {
        // The first reason wins, so one already set by FindScanEnd is not overwritten.
        if (layout.Refusal.empty()) layout.Refusal = why;
        return layout;
    };
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return refuse("not a JPEG file");
    size_t pos = 2;
    std::vector<uint8_t> scanIds;
    while (true) {
        if (pos >= size || data[pos] != 0xFF) return refuse("damaged header");
        while (pos < size && data[pos] == 0xFF) ++pos;
        if (pos >= size) return refuse("damaged header");
        const uint8_t m = data[pos++];
        // These markers stand alone, with no length field to read or skip.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
        if (m == 0xD8 || m == 0xD9) return refuse("no scan");
        if (size - pos < 2) return refuse("damaged header");
        const size_t len = LoadBe16(data + pos);
        // The length counts its own two bytes, hence the minimum of 2.
        if (len < 2 || size - pos < len) return refuse("damaged header");
        const uint8_t* seg = data + pos + 2;
        const size_t segLen = len - 2;
        // The frame headers fill this range except for 0xC4 (Huffman tables), 0xC8 (reserved) and
        // 0xCC (arithmetic conditioning).
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (layout.FrameSeen || segLen < 6) return refuse("damaged frame header");
            layout.FrameMarker = m;
            layout.Precision = seg[0];
            layout.Height = static_cast<int>(LoadBe16(seg + 1));
            layout.Width = static_cast<int>(LoadBe16(seg + 3));
            const size_t n = seg[5];
            if (n == 0 || segLen < 6 + 3 * n) return refuse("damaged frame header");
            for (size_t i = 0; i < n; ++i) {
                TComponent c;
                c.Id = seg[6 + 3 * i];
                c.H = seg[7 + 3 * i] >> 4;
                c.V = seg[7 + 3 * i] & 15;
                c.QuantTable = seg[8 + 3 * i];
                if (c.H < 1 || c.H > 4 || c.V < 1 || c.V > 4 || c.QuantTable > 3) return refuse("damaged frame header");
                layout.Components.push_back(c);
            }
            // A zero width or height leaves this false, and the scan header is then refused.
            layout.FrameSeen = layout.Width > 0 && layout.Height > 0;
        } else if (m == 0xC4) {
            if (!ReadHuffmanTables(layout, seg, segLen)) return refuse("damaged Huffman table");
        } else if (m == 0xDB) {
            if (!ReadQuantTables(layout, seg, segLen)) return refuse("damaged quantisation table");
        } else if (m == 0xDD) {
            if (segLen < 2) return refuse("damaged restart interval");
            layout.RestartInterval = static_cast<int>(LoadBe16(seg));
        } else if (m == 0xE0) {
            // The compared five bytes include the terminating zero. Only the first such segment
            // counts; its units byte follows the identifier and two version bytes.
            if (segLen >= 14 && std::memcmp(seg, "JFIF\0", 5) == 0 && !layout.JfifSeen) {
                layout.JfifSeen = true;
                layout.JfifUnits = seg[7];
                layout.JfifX = LoadBe16(seg + 8);
                layout.JfifY = LoadBe16(seg + 10);
            }
        } else if (m == 0xEE) {
            if (segLen >= 12 && std::memcmp(seg, "Adobe", 5) == 0) layout.AdobeTransform = seg[11];
        } else if (m == 0xDC) {
            return refuse("height given after the scan");
        } else if (m == 0xDA) {
            if (!layout.FrameSeen) return refuse("damaged frame header");
            if (segLen < 1) return refuse("damaged scan header");
            const size_t n = seg[0];
            // One count byte, two bytes per component and three closing parameters.
            if (segLen < 1 + 2 * n + 3) return refuse("damaged scan header");
            for (size_t i = 0; i < n; ++i) {
                const uint8_t id = seg[1 + 2 * i], tables = seg[2 + 2 * i];
                auto c = std::find_if(layout.Components.begin(), layout.Components.end(),
                                      [id](const TComponent& x) { return x.Id == id; });
                if (c == layout.Components.end()) return refuse("damaged scan header");
                c->DcTable = tables >> 4;
                c->AcTable = tables & 15;
                scanIds.push_back(id);
            }
            const uint8_t ss = seg[1 + 2 * n], se = seg[2 + 2 * n], ahl = seg[3 + 2 * n];
            layout.ScanData = pos + len;
            if (const char* why = FrameRefusal(layout.FrameMarker)) return refuse(why);
            if (layout.Precision != 8) return refuse("12-bit");
            if (layout.Components.size() != 1 && layout.Components.size() != 3)
                return refuse(layout.Components.size() == 4 ? "CMYK" : "of an unusual colour model");
            if (n != layout.Components.size()) return refuse("coded in several scans");
            // The selectors must follow the frame's own component order, which also rules out one
            // component being named twice.
            for (size_t i = 0; i < n; ++i)
                if (scanIds[i] != layout.Components[i].Id) return refuse("coded in several scans");
            // A sequential scan covers all coefficients, 0 to 63, at full precision.
            if (ss != 0 || se != 63 || ahl != 0) return refuse("damaged scan header");
            for (const TComponent& c : layout.Components) {
                // The table numbers come from four-bit fields, so the range tests must precede the
                // indexing.
                if (c.DcTable > 3 || c.AcTable > 3 || !layout.Dc[c.DcTable].Present || !layout.Ac[c.AcTable].Present ||
                    !layout.QuantPresent[c.QuantTable])
                    return refuse("missing a table");
            }
            SetMcuGeometry(layout);
            // Ten blocks is the format's limit for an interleaved MCU. Factors 2x2, 1x1 and 1x1
            // make 4 + 1 + 1 = 6.
            if (layout.BlocksPerMcu > 10) return refuse("damaged frame header");
            if (!FindScanEnd(layout, data, size)) return refuse("cut short");
            if (!layout.Refusal.empty()) return layout;
            // Anything but an end-of-image marker after the data means that more segments or scans
            // follow.
            if (layout.End > size || data[layout.End - 1] != 0xD9) return refuse("coded in several scans");
            const size_t mcus = size_t{static_cast<size_t>(layout.McusX)} * static_cast<size_t>(layout.McusY);
            if (layout.RestartInterval > 0) {
                // Markers stand between intervals, so there is one fewer of them: 100 MCUs at an
                // interval of 8 make 13 intervals and 12 markers.
                const size_t intervals = (mcus + layout.RestartInterval - 1) / layout.RestartInterval;
                if (layout.Restarts.size() + 1 != intervals) return refuse("damaged restart markers");
                // Restart numbers run from 0 to 7 and start over, so a lost or swapped marker
                // shows up here.
                for (size_t i = 0; i < layout.Restarts.size(); ++i)
                    if (data[layout.Restarts[i] + 1] != 0xD0 + i % 8) return refuse("damaged restart markers");
            } else if (!layout.Restarts.empty()) {
                return refuse("damaged restart markers");
            }
            return layout;
        }
        pos += len;
    }
}

// --- Bits in ---------------------------------------------------------------

void TBitReader::FillSlow() {
    // Tops the buffer up until fewer than 8 bits are free, so at least 57 are held. The next
    // unread bit is the highest one, and each new byte goes right below those already there.
    while (bits_ <= 56) {
        uint8_t b = 0;
        // Past the end, zero bytes are supplied. They count in dataBytes_ but not in realBytes_,
        // which tells real input from padding.
        if (p_ < end_) {
            b = *p_++;
            ++realBytes_;
            if (b == 0xFF) {
                // Noted by its index among the unstuffed bytes, in rising order, as the binary
                // search in StuffedOffset needs.
                stuffed_.push_back(dataBytes_);
                ++p_;  // the stuffed 0x00
            }
        }
        buf_ |= uint64_t{b} << (56 - bits_);
        bits_ += 8;
        ++dataBytes_;
    }
}

// Turns an index among unstuffed bytes into an offset in the file's bytes by adding one for each
// earlier 0xFF. With a single 0xFF at index 3, index 3 stays 3 and index 4 becomes 5. It knows
// just the bytes that the reader has already loaded.
size_t TBitReader::StuffedOffset(uint64_t dataByteIndex) const {
    const auto before = std::lower_bound(stuffed_.begin(), stuffed_.end(), dataByteIndex) - stuffed_.begin();
    return static_cast<size_t>(dataByteIndex) + static_cast<size_t>(before);
}

// Returns the symbol, or -1 when the bits match no code.
int TBitReader::DecodeSymbol(const THuffmanTable& t) {
    Fill();
    const uint16_t e = t.Look[Peek(THuffmanTable::kLookBits)];
    if (e) {
        Drop(e >> 8);
        return e & 0xFF;
    }
    const uint32_t code16 = Peek(16);
    // Shorter codes would have been found in Look, so the search starts one bit beyond it. The
    // first length whose prefix does not exceed MaxCode is the code's length.
    for (int len = THuffmanTable::kLookBits + 1; len <= 16; ++len) {
        const auto code = static_cast<int32_t>(code16 >> (16 - len));
        if (code <= t.MaxCode[len]) {
            Drop(len);
            const int32_t index = t.ValueOffset[len] + code;
            if (index < 0 || static_cast<size_t>(index) >= t.Values.size()) return -1;
            return t.Values[static_cast<size_t>(index)];
        }
    }
    return -1;
}

int TBitReader::Receive(int n) {
    if (n == 0) return 0;
    Fill();
    int v = static_cast<int>(Peek(n));
    Drop(n);
    // A leading 0 bit marks a negative value: the three bits 010 read as 2, and 2 - 7 = -5.
    if (v < (1 << (n - 1))) v -= (1 << n) - 1;
    return v;
}

namespace {

// The next AC symbol as its run of zeros and the size of its value; false
// for a code the table lacks or a symbol no 8-bit file holds.
bool NextAc(TBitReader& reader, const THuffmanTable& ac, int& run, int& size) {
    const int sym = reader.DecodeSymbol(ac);
    if (sym < 0) return false;
    run = sym >> 4;
    size = sym & 15;
    return size <= 10 && (size != 0 || run == 0 || run == 15);
}

}  // namespace

// Decodes one block, or with a null block just moves the reader past it. Either way pred takes in
// the DC difference, and it has already changed if an AC code then fails.
bool DecodeBlock(TBitReader& reader, TBlock* block, int& pred, const THuffmanTable& dc, const THuffmanTable& ac) {
    const int s = reader.DecodeSymbol(dc);
    if (s < 0 || s > 11) return false;
    pred += reader.Receive(s);
    int run, size;
    if (block) {
        block->fill(0);
        (*block)[0] = static_cast<int16_t>(pred);
        for (int k = 1; k < 64; ++k) {
            if (!NextAc(reader, ac, run, size)) return false;
            if (size == 0 && run == 0) break;  // the end of the block
            // The loop's own increment supplies the last step: sixteen zeros add 15 here, and a
            // run of 2 from position 5 stores at 7.
            k += size == 0 ? 15 : run;
            if (size == 0) continue;  // sixteen zeros
            // Rejects a run that leads past the last coefficient before it is used as an index.
            if (k > 63) return false;
            (*block)[kNaturalOrder[k]] = static_cast<int16_t>(reader.Receive(size));
        }
        return true;
    }
    // Only walked over: most symbols with their value bits in one look-up,
    // three of them (at most 30 bits) to a refill.
    for (int k = 1; k < 64;) {
        reader.Fill();
        uint16_t e = 0;
        for (int n = 0; n < 3; ++n) {
            e = ac.Skip[reader.Peek(THuffmanTable::kLookBits)];
            if (!e) break;
            reader.Drop(e >> 8);
            if ((e & 0xFF) == 0) return true;  // the end of the block
            k += e & 0xFF;
            if (k >= 64) return true;
        }
        // All three look-ups succeeded, so refill and go on. A zero entry instead falls through to
        // decode that one symbol the long way.
        if (e) continue;
        reader.Fill();
        if (!NextAc(reader, ac, run, size)) return false;
        if (size == 0 && run == 0) break;
        reader.Drop(size);
        // This loop has no increment of its own, so the full distance is added, unlike in the
        // storing loop.
        k += size == 0 ? 16 : run + 1;
    }
    return true;
}

// --- Bits out --------------------------------------------------------------

void TBitWriter::Put(uint32_t code, int length) {
    // The mask lets callers pass negative values whose low bits are what counts. Length has to
    // stay below 32.
    acc_ = (acc_ << length) | (code & ((1u << length) - 1u));
    bits_ += length;
    // Whole bytes leave from the top, so 0 to 7 bits wait for the next call. With 5 waiting,
    // adding 6 writes one byte and keeps 3.
    while (bits_ >= 8) {
        const auto b = static_cast<uint8_t>(acc_ >> (bits_ - 8));
        out_.push_back(b);
        if (b == 0xFF) out_.push_back(0);
        bits_ -= 8;
    }
    FlushWhenFull();
}

void TBitWriter::Flush() {
    // Without a sink the output simply gathers in out_. Bits short of a whole byte stay in the
    // accumulator either way.
    if (!sink_ || out_.empty()) return;
    sink_->WriteBuffer(out_.data(), static_cast<int64_t>(out_.size()));
    out_.clear();
}

void TBitWriter::PutWord(uint64_t w) {
    // Puts the waiting bits before the top of w. With 3 waiting, 61 bits of w go out and its low 3
    // wait in turn, so bits_ is unchanged. The zero case is apart because shifting by 64 is
    // undefined.
    const uint64_t word = bits_ ? (acc_ << (64 - bits_)) | (w >> bits_) : w;
    acc_ = w;
    // Tested after the shift, since joining neighbouring bytes can form an 0xFF that w did not
    // contain.
    if (!HasFF(word)) {
        const uint64_t be = __builtin_bswap64(word);
        const size_t at = out_.size();
        out_.resize(at + 8);
        std::memcpy(out_.data() + at, &be, 8);
    } else {
        for (int shift = 56; shift >= 0; shift -= 8) {
            const auto b = static_cast<uint8_t>(word >> shift);
            out_.push_back(b);
            if (b == 0xFF) out_.push_back(0);
        }
    }
    FlushWhenFull();
}

void TBitWriter::PadToByte() {
    // Fills up with 1-bits, as JPEG asks for before a marker: 5 waiting bits are followed by 111.
    if (bits_ > 0) Put((1u << (8 - bits_)) - 1u, 8 - bits_);
}

// Takes bytes that already carry their stuffing and bypasses the accumulator, so the writer must
// stand on a byte boundary.
void TBitWriter::AppendStuffed(const uint8_t* data, size_t size) {
    if (sink_ && size >= kFlushBytes) {
        // Large stretches go from the photo to the sink as they are.
        Flush();
        // The gathered output had to be flushed first, or these bytes would overtake it.
        sink_->WriteBuffer(data, static_cast<int64_t>(size));
        return;
    }
    out_.insert(out_.end(), data, data + size);
    FlushWhenFull();
}

// Copies bits fromBit up to but excluding toBit, counted in unstuffed data; UINT64_MAX as toBit
// means through to end. begin must be where the reader started, and the reader must already have
// loaded the data up to both positions, apart from the open end, because the offsets come from its
// list of stuffed bytes.
void CopyBits(const TBitReader& reader, const uint8_t* begin, const uint8_t* end, uint64_t fromBit, uint64_t toBit,
              TBitWriter& writer) {
    if (toBit != UINT64_MAX && toBit <= fromBit) return;
    size_t s = reader.StuffedOffset(fromBit / 8);
    const int skip = static_cast<int>(fromBit % 8);
    auto next = [&]() -> uint8_t {
        if (begin + s >= end) return 0;
        const uint8_t b = begin[s];
        s += b == 0xFF ? 2 : 1;
        return b;
    };
    // Both ends lie in one byte. Bits 10 to 13 give skip 2 and a length of 3, so the byte shifts
    // right by 3 and Put masks off the two leading bits.
    if (toBit != UINT64_MAX && fromBit / 8 == toBit / 8) {
        const int bits = static_cast<int>(toBit - fromBit);
        writer.Put(static_cast<uint32_t>(next() >> (8 - skip - bits)), bits);
        return;
    }
    if (skip) writer.Put(next(), 8 - skip);
    const size_t stop = toBit == UINT64_MAX ? static_cast<size_t>(end - begin) : reader.StuffedOffset(toBit / 8);
    // With source and writer both on a byte boundary, the bytes go over unchanged, stuffing
    // included.
    if (writer.Phase() == 0) {
        writer.AppendStuffed(begin + s, stop - s);
        s = stop;
    } else {
        // Shifted: eight bytes at a time where none needs unstuffing.
        while (s < stop) {
            if (stop - s >= 8) {
                const uint64_t w = LoadBe64(begin + s);
                // An 0xFF in the source has a stuffed zero behind it, which next() must drop
                // before the bits are shifted.
                if (!HasFF(w)) {
                    writer.PutWord(w);
                    s += 8;
                    continue;
                }
            }
            writer.Put(next(), 8);
        }
    }
    if (toBit != UINT64_MAX && toBit % 8) {
        const int bits = static_cast<int>(toBit % 8);
        writer.Put(static_cast<uint32_t>(next() >> (8 - bits)), bits);
    }
}

// The counterpart of DecodeBlock, with block[0] holding the full DC value. False means that a
// value is out of range or the table has no code for a symbol; after an AC failure, part of the
// block has already been written.
bool EncodeBlock(TBitWriter& writer, const TBlock& block, int& pred, const THuffmanTable& dc, const THuffmanTable& ac) {
    const int diff = block[0] - pred;
    const int s = Category(diff);
    if (s > 11 || dc.Length[s] == 0) return false;
    pred = block[0];
    writer.Put(dc.Code[s], dc.Length[s]);
    // Subtracting one gives the negative form that Receive undoes: -5 becomes -6, whose low three
    // bits are 010.
    if (s) writer.Put(static_cast<uint32_t>(diff < 0 ? diff - 1 : diff), s);
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int v = block[kNaturalOrder[k]];
        if (v == 0) {
            ++run;
            continue;
        }
        // A symbol's run field holds at most 15, so 0xF0 takes sixteen zeros at a time: a run of
        // 20 becomes one 0xF0 and a run of 4. This waits for a non-zero value, so trailing zeros
        // never produce it.
        while (run > 15) {
            if (ac.Length[0xF0] == 0) return false;
            writer.Put(ac.Code[0xF0], ac.Length[0xF0]);
            run -= 16;
        }
        const int size = Category(v);
        const int sym = run << 4 | size;
        if (size > 10 || ac.Length[sym] == 0) return false;
        writer.Put(ac.Code[sym], ac.Length[sym]);
        writer.Put(static_cast<uint32_t>(v < 0 ? v - 1 : v), size);
        run = 0;
    }
    // The end-of-block code is left out when the last coefficient is non-zero, since the decoder
    // stops by itself after position 63.
    if (run > 0) {
        if (ac.Length[0] == 0) return false;
        writer.Put(ac.Code[0], ac.Length[0]);
    }
    return true;
}

}  // namespace sw::jpegblocks
