#include "formats/jpeg/jpeg_patch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "formats/exif/exif.h"
#include "formats/jpeg/jpeg_blocks.h"
#include "formats/jpeg/jpeg_io.h"
#include "image/byte_order.h"
#include "image/dib_graphic.h"
#include "image/photo_metadata.h"
#include "image/stream.h"

namespace sw {

using namespace jpegblocks;

namespace {

void PutBe16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void PutSegment(std::vector<uint8_t>& out, uint8_t marker, const uint8_t* data, size_t length) {
    out.push_back(0xFF);
    out.push_back(marker);
    PutBe16(out, static_cast<unsigned>(length + 2));
    out.insert(out.end(), data, data + length);
}

bool Starts(const uint8_t* seg, size_t length, const char* id, size_t idLength) {
    return length >= idLength && std::memcmp(seg, id, idLength) == 0;
}

// An MCU rectangle, inclusive.
struct TMcuRect {
    int X0 = 0, Y0 = 0, X1 = -1, Y1 = -1;
    bool Empty() const { return X1 < X0 || Y1 < Y0; }
    bool Holds(int x, int y) const { return x >= X0 && x <= X1 && y >= Y0 && y <= Y1; }
    int Columns() const { return X1 - X0 + 1; }
    int Rows() const { return Y1 - Y0 + 1; }
};

// The picture a grid of MCUs covers, clipped to the photo.
TRect PixelsOf(const TLayout& l, const TMcuRect& r) {
    return TRect{r.X0 * l.McuWidth, r.Y0 * l.McuHeight, std::min(l.Width, (r.X1 + 1) * l.McuWidth),
                 std::min(l.Height, (r.Y1 + 1) * l.McuHeight)};
}

THuffmanTable FromLibrary(const JHUFF_TBL& t) {
    THuffmanTable h;
    size_t count = 0;
    for (int n = 1; n <= 16; ++n) {
        h.Bits[n] = t.bits[n];
        count += t.bits[n];
    }
    h.Values.assign(t.huffval, t.huffval + count);
    BuildHuffmanTable(h);
    return h;
}

// Decodes MCUs of one stretch of coded data in order, each block kept or
// walked over.
class TMcuDecoder {
public:
    TMcuDecoder(const TLayout& layout, const uint8_t* begin, const uint8_t* end)
        : layout_(layout), reader_(begin, end) {}
    bool Next(TMcu* mcu) {
        if (mcu) mcu->resize(static_cast<size_t>(layout_.BlocksPerMcu));
        size_t b = 0;
        for (size_t c = 0; c < layout_.Components.size(); ++c) {
            const TComponent& comp = layout_.Components[c];
            const THuffmanTable& dc = layout_.Dc[comp.DcTable];
            const THuffmanTable& ac = layout_.Ac[comp.AcTable];
            for (int i = 0; i < comp.H * comp.V; ++i, ++b)
                if (!DecodeBlock(reader_, mcu ? &(*mcu)[b] : nullptr, pred_[c], dc, ac)) return false;
        }
        return true;
    }
    const std::array<int, 4>& Predictors() const { return pred_; }
    TBitReader& Reader() { return reader_; }

private:
    const TLayout& layout_;
    TBitReader reader_;
    std::array<int, 4> pred_{};
};

bool EncodeMcu(const TLayout& l, TBitWriter& writer, const TMcu& mcu, std::array<int, 4>& pred,
               const THuffmanTable* dc = nullptr, const THuffmanTable* ac = nullptr) {
    size_t b = 0;
    for (size_t c = 0; c < l.Components.size(); ++c) {
        const TComponent& comp = l.Components[c];
        for (int i = 0; i < comp.H * comp.V; ++i, ++b)
            if (!EncodeBlock(writer, mcu[b], pred[c], dc ? *dc : l.Dc[comp.DcTable], ac ? *ac : l.Ac[comp.AcTable]))
                return false;
    }
    return true;
}

void PutHuffmanSegment(std::vector<uint8_t>& out, int tableClass, int id, const THuffmanTable& t) {
    std::vector<uint8_t> seg;
    seg.push_back(static_cast<uint8_t>(tableClass << 4 | id));
    seg.insert(seg.end(), t.Bits.begin() + 1, t.Bits.end());
    seg.insert(seg.end(), t.Values.begin(), t.Values.end());
    PutSegment(out, 0xC4, seg.data(), seg.size());
}

// A small JPEG of `mcus` (row by row, filling width x height) coded like the
// photo but with the standard Huffman tables, so that libjpeg decodes them
// to exactly the pixels it gives in the whole photo.
std::vector<uint8_t> SmallJpeg(const TLayout& l, int width, int height, const std::vector<const TMcu*>& mcus) {
    const jpegio::StandardTables& std = jpegio::StandardHuffmanTables();
    const THuffmanTable dc = FromLibrary(std.dc[0]), ac = FromLibrary(std.ac[0]);
    std::vector<uint8_t> out = {0xFF, 0xD8};
    if (l.JfifSeen) {
        static const uint8_t jfif[] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
        PutSegment(out, 0xE0, jfif, sizeof jfif);
    }
    if (l.AdobeTransform >= 0) {
        const uint8_t adobe[] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, static_cast<uint8_t>(l.AdobeTransform)};
        PutSegment(out, 0xEE, adobe, sizeof adobe);
    }
    for (int t = 0; t < 4; ++t) {
        if (!l.QuantPresent[t]) continue;
        const bool wide = std::any_of(l.Quant[t].begin(), l.Quant[t].end(), [](uint16_t q) { return q > 255; });
        std::vector<uint8_t> seg = {static_cast<uint8_t>((wide ? 0x10 : 0) | t)};
        for (int k = 0; k < 64; ++k) {
            const uint16_t q = l.Quant[t][kNaturalOrder[k]];
            if (wide) seg.push_back(static_cast<uint8_t>(q >> 8));
            seg.push_back(static_cast<uint8_t>(q));
        }
        PutSegment(out, 0xDB, seg.data(), seg.size());
    }
    std::vector<uint8_t> sof = {8};
    PutBe16(sof, static_cast<unsigned>(height));
    PutBe16(sof, static_cast<unsigned>(width));
    sof.push_back(static_cast<uint8_t>(l.Components.size()));
    for (const TComponent& c : l.Components) {
        sof.push_back(c.Id);
        sof.push_back(static_cast<uint8_t>(c.H << 4 | c.V));
        sof.push_back(c.QuantTable);
    }
    PutSegment(out, 0xC1, sof.data(), sof.size());
    PutHuffmanSegment(out, 0, 0, dc);
    PutHuffmanSegment(out, 1, 0, ac);
    std::vector<uint8_t> sos = {static_cast<uint8_t>(l.Components.size())};
    for (const TComponent& c : l.Components) {
        sos.push_back(c.Id);
        sos.push_back(0);
    }
    sos.insert(sos.end(), {0, 63, 0});
    PutSegment(out, 0xDA, sos.data(), sos.size());
    TBitWriter writer(out);
    std::array<int, 4> pred{};
    for (const TMcu* mcu : mcus) EncodeMcu(l, writer, *mcu, pred, &dc, &ac);
    writer.PadToByte();
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// The pixels libjpeg decodes from a small JPEG.
void DecodeInto(const std::vector<uint8_t>& jpeg, bool grey, TDibGraphic& picture) {
    TMemoryStream stream(jpeg);
    jpegio::Decompressor d;
    d.ReadHeader(stream);
    d.Start(grey ? JCS_GRAYSCALE : jpegio::kTrueColorSpace);
    const jpeg_decompress_struct& info = d.Info();
    picture.NewImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                     grey ? ifGray256 : ifTrueColor, nullptr, 0, 0);
    for (int y = 0; y < picture.Height(); ++y) {
        uint8_t* row = picture.GetScanLine(y);
        d.ReadRow(row);
#ifndef JCS_EXTENSIONS
        if (!grey) SwapRedBlue(row, static_cast<size_t>(picture.Width()) * 3);
#endif
    }
    d.Finish();
}

// Codes `area` of `picture` with the photo's tables and sampling and gives
// back its MCUs row by row.
std::vector<TMcu> CodeAgain(const TLayout& l, TDibGraphic& picture, const TRect& area) {
    jpegio::CodingLayout coding{};
    coding.components = static_cast<int>(l.Components.size());
    for (size_t i = 0; i < l.Components.size(); ++i) {
        coding.ids[i] = l.Components[i].Id;
        coding.h[i] = l.Components[i].H;
        coding.v[i] = l.Components[i].V;
        coding.quantTable[i] = l.Components[i].QuantTable;
    }
    for (int t = 0; t < 4; ++t) {
        coding.quantPresent[t] = l.QuantPresent[t];
        for (int k = 0; k < 64; ++k) coding.quant[t][k] = l.Quant[t][k];
    }
    const bool grey = l.Components.size() == 1;
    coding.rgb = l.RgbCoded() ? TRUE : FALSE;
    jpegio::EncodeSettings settings{};
    settings.width = static_cast<JDIMENSION>(area.Width());
    settings.height = static_cast<JDIMENSION>(area.Height());
    settings.components = grey ? 1 : 3;
    settings.colorSpace = grey ? JCS_GRAYSCALE : jpegio::kTrueColorSpace;
    settings.quality = 100;
    settings.layout = &coding;
    TMemoryStream stream;
    {
        jpegio::Compressor c;
        c.Start(stream, settings);
        const size_t bytesPerPixel = grey ? 1 : 3;
        std::vector<uint8_t> row(static_cast<size_t>(area.Width()) * bytesPerPixel);
        for (int y = area.Top; y < area.Bottom; ++y) {
            std::memcpy(row.data(), picture.ConstScanLine(y) + area.Left * bytesPerPixel, row.size());
#ifndef JCS_EXTENSIONS
            if (!grey) SwapRedBlue(row.data(), row.size());
#endif
            c.WriteRow(row.data());
        }
        c.Finish();
    }
    const std::vector<uint8_t>& bytes = stream.Data();
    const TLayout coded = ReadLayout(bytes.data(), bytes.size());
    if (!coded.Refusal.empty()) throw Exception("JPEG blocks coded again cannot be read: " + coded.Refusal);
    TMcuDecoder decoder(coded, bytes.data() + coded.ScanData, bytes.data() + coded.ScanEnd);
    std::vector<TMcu> mcus(static_cast<size_t>(coded.McusX) * static_cast<size_t>(coded.McusY));
    for (TMcu& mcu : mcus)
        if (!decoder.Next(&mcu)) throw Exception("JPEG blocks coded again cannot be read");
    return mcus;
}

// Where a kept MCU starts in its stretch of coded data, and the predictors
// there.
struct TMark {
    uint64_t StartBit = 0;
    std::array<int, 4> Predictors{};
};

// The JFIF density the JPEG writer gives the picture this photo loads as.
std::pair<uint16_t, uint16_t> DensityAsWritten(int units, unsigned x, unsigned y) {
    uint16_t dx = 0, dy = 0;
    if (units == 1) {
        dx = static_cast<uint16_t>(x);
        dy = static_cast<uint16_t>(y);
    } else if (units == 2) {
        dx = jpegio::DotsPerCmToDotsPerInch(x);
        dy = jpegio::DotsPerCmToDotsPerInch(y);
    }
    dx = PelsPerMeterToDotsPerInch(DotsPerInchToPelsPerMeter(dx ? dx : ScreenDotsPerInch()));
    dy = PelsPerMeterToDotsPerInch(DotsPerInchToPelsPerMeter(dy ? dy : ScreenDotsPerInch()));
    return {dx, dy};
}

// What the new file carries of one of the photo's APPn and COM segments:
// nothing of the old file's own (its JFIF and thumbnail, the index of
// images after its end, JPEG XT and JUMBF data over the old pixels, and
// with `dropAdobe` the Adobe segment the library writes itself); the first
// Exif block with its thumbnail, the old picture, blanked; anything else
// as it is. False for nothing; `data` and `length` may be pointed at
// `replacement`.
bool KeepSegment(uint8_t marker, const uint8_t*& data, size_t& length, bool dropAdobe, int width, int height,
                 bool& exifSeen, std::vector<uint8_t>& replacement) {
    if (marker == 0xE0 && (Starts(data, length, "JFIF\0", 5) || Starts(data, length, "JFXX\0", 5))) return false;
    if (marker == 0xE2 && Starts(data, length, "MPF\0", 4)) return false;
    if (marker == 0xEB && (Starts(data, length, "HDR_RI", 6) || Starts(data, length, "JP", 2))) return false;
    if (marker == 0xEE && dropAdobe && Starts(data, length, "Adobe", 5)) return false;
    if (marker != 0xE1 || exifSeen || !Starts(data, length, "Exif\0\0", 6)) return true;
    exifSeen = true;
    TPhotoMetadata metadata;
    metadata.SourceFamily = "JPEG";
    metadata.Width = width;
    metadata.Height = height;
    exif::AdoptExif(metadata, data + 6, length - 6);
    if (metadata.Exif.empty()) return false;  // damaged: dropped, as when coded anew
    replacement = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<uint8_t> block = exif::ExifForPicture(metadata, width, height);
    replacement.insert(replacement.end(), block.begin(), block.end());
    if (replacement.size() > 65533) return false;
    data = replacement.data();
    length = replacement.size();
    return true;
}

// Calls visit(marker, data, length) for each segment of a file ReadLayout
// took, up to and with its scan header, until visit returns false.
template <typename Visit>
void ForEachSegment(const uint8_t* data, const TLayout& l, const Visit& visit) {
    size_t pos = 2;
    while (pos < l.ScanData) {
        while (data[pos] == 0xFF) ++pos;
        const uint8_t m = data[pos++];
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
        const size_t len = LoadBe16(data + pos);
        if (!visit(m, data + pos + 2, len - 2)) return;
        pos += len;
    }
}

// The photo's segments up to its scan, as the new file carries them.
void WriteHeader(const uint8_t* data, const TLayout& l, std::vector<uint8_t>& out) {
    out = {0xFF, 0xD8};
    if (!l.RgbCoded()) {
        // As libjpeg writes it.
        const auto [x, y] = DensityAsWritten(l.JfifUnits, l.JfifX, l.JfifY);
        const uint8_t jfif[] = {'J',
                                'F',
                                'I',
                                'F',
                                0,
                                1,
                                1,
                                1,
                                static_cast<uint8_t>(x >> 8),
                                static_cast<uint8_t>(x),
                                static_cast<uint8_t>(y >> 8),
                                static_cast<uint8_t>(y),
                                0,
                                0};
        PutSegment(out, 0xE0, jfif, sizeof jfif);
    }
    bool exifSeen = false;
    std::vector<uint8_t> replacement;
    ForEachSegment(data, l, [&](uint8_t m, const uint8_t* seg, size_t segLen) {
        const bool metadata = (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
        if (!metadata || KeepSegment(m, seg, segLen, false, l.Width, l.Height, exifSeen, replacement))
            PutSegment(out, m, seg, segLen);
        return true;
    });
}

int OrientationOf(const uint8_t* data, const TLayout& l) {
    int orientation = 1;
    ForEachSegment(data, l, [&](uint8_t m, const uint8_t* seg, size_t segLen) {
        if (m != 0xE1 || !Starts(seg, segLen, "Exif\0\0", 6)) return true;
        TPhotoMetadata metadata;
        exif::AdoptExif(metadata, seg + 6, segLen - 6);
        orientation = metadata.Orientation;
        return false;
    });
    return orientation;
}

constexpr const char* kLacksCode = "its Huffman tables lack a code the stamped blocks need";

TJpegPatchResult Refused(std::string reason) {
    TJpegPatchResult r;
    r.Reason = std::move(reason);
    return r;
}

// The MCUs the change touches, and a ring of one MCU around them, so that
// the upsampled colour at their edges comes out as in the whole photo.
void PlaceMcus(const TLayout& l, TRect changed, TMcuRect& mcus, TMcuRect& ring) {
    changed.Left = std::max(changed.Left, 0);
    changed.Top = std::max(changed.Top, 0);
    changed.Right = std::min(changed.Right, l.Width);
    changed.Bottom = std::min(changed.Bottom, l.Height);
    mcus = {};
    ring = {};
    if (changed.Right <= changed.Left || changed.Bottom <= changed.Top) return;
    mcus = {changed.Left / l.McuWidth, changed.Top / l.McuHeight, (changed.Right - 1) / l.McuWidth,
            (changed.Bottom - 1) / l.McuHeight};
    ring = {std::max(mcus.X0 - 1, 0), std::max(mcus.Y0 - 1, 0), std::min(mcus.X1 + 1, l.McusX - 1),
            std::min(mcus.Y1 + 1, l.McusY - 1)};
}

// Decodes the ring's MCUs (row by row) to pixels, lets the patch draw on
// them and codes the changed MCUs again: their new blocks, row by row.
std::vector<TMcu> StampMcus(const TLayout& l, const TMcuRect& mcus, const TMcuRect& ring,
                            const std::vector<const TMcu*>& ringMcus, const TJpegPatch& patch) {
    const TRect ringPixels = PixelsOf(l, ring);
    TDibGraphic region;
    DecodeInto(SmallJpeg(l, static_cast<int>(ringPixels.Width()), static_cast<int>(ringPixels.Height()), ringMcus),
               l.Components.size() == 1, region);
    patch.Draw(region, ringPixels.Left, ringPixels.Top);
    TRect area = PixelsOf(l, mcus);
    area.Left -= ringPixels.Left;
    area.Right -= ringPixels.Left;
    area.Top -= ringPixels.Top;
    area.Bottom -= ringPixels.Top;
    return CodeAgain(l, region, area);
}

// What the block path found and coded, from which the new file is written:
// the photo's own bytes (not owned) and the MCUs to code into them.
struct TBlockPatch {
    const uint8_t* Data = nullptr;
    TLayout Layout;
    TMcuRect Mcus;
    size_t Interval = 0, Intervals = 0, Total = 0;
    std::unordered_map<size_t, TMcu> Kept;                              // original blocks: the ring, the fixups
    std::vector<TMcu> Coded;                                            // the changed MCUs' new blocks, row by row
    std::unordered_map<size_t, TMark> Marks;                            // where coded runs start and end
    std::unordered_map<size_t, uint64_t> Ends;                          // where an interval's last MCU ends
    std::unordered_map<size_t, std::unique_ptr<TMcuDecoder>> Decoders;  // of the intervals coded again

    const uint8_t* StretchBegin(size_t k) const {
        return Data + (k == 0 ? Layout.ScanData : Layout.Restarts[k - 1] + 2);
    }
    const uint8_t* StretchEnd(size_t k) const {
        return Data + (k + 1 < Intervals ? Layout.Restarts[k] : Layout.ScanEnd);
    }
    bool IsChanged(size_t i) const {
        const auto columns = static_cast<size_t>(Layout.McusX);
        return !Mcus.Empty() && Mcus.Holds(static_cast<int>(i % columns), static_cast<int>(i / columns));
    }
    // The MCU after a changed one codes its DC against a new predictor: it
    // is coded again too, unless a restart interval begins there.
    bool IsFixup(size_t i) const { return i % Interval != 0 && i > 0 && !IsChanged(i) && IsChanged(i - 1); }
    const TMcu& Blocks(size_t i) const {
        if (!IsChanged(i)) return Kept.at(i);
        const auto columns = static_cast<size_t>(Layout.McusX);
        const size_t x = i % columns - static_cast<size_t>(Mcus.X0), y = i / columns - static_cast<size_t>(Mcus.Y0);
        return Coded.at(y * static_cast<size_t>(Mcus.Columns()) + x);
    }

    // Codes the changed MCUs and their fixups of every interval coded
    // again, copying the bits between them from the photo; with `copy`
    // false only codes them, to learn whether the tables can. False on a
    // code the tables lack.
    bool Splice(TBitWriter& writer, bool copy) const {
        if (copy) {
            std::vector<uint8_t> header;
            WriteHeader(Data, Layout, header);
            writer.AppendStuffed(header.data(), header.size());
        }
        for (size_t k = 0; k < Intervals; ++k) {
            const uint8_t* begin = StretchBegin(k);
            const uint8_t* end = StretchEnd(k);
            auto it = Decoders.find(k);
            if (it == Decoders.end()) {
                if (copy) writer.AppendStuffed(begin, static_cast<size_t>(end - begin));
            } else if (!SpliceInterval(k, it->second->Reader(), writer, copy)) {
                return false;
            }
            if (copy && k + 1 < Intervals) writer.AppendStuffed(end, 2);  // the restart marker
        }
        if (copy) {
            static const uint8_t eoi[] = {0xFF, 0xD9};
            writer.AppendStuffed(eoi, 2);
        }
        return true;
    }

    bool SpliceInterval(size_t k, const TBitReader& reader, TBitWriter& writer, bool copy) const {
        const uint8_t* begin = StretchBegin(k);
        const uint8_t* end = StretchEnd(k);
        const size_t first = k * Interval, last = std::min(first + Interval, Total) - 1;
        uint64_t copied = 0;
        std::array<int, 4> pred{};
        bool previousCoded = false;
        size_t lastCoded = first;
        for (size_t i = first; i <= last; ++i)
            if (IsChanged(i) || IsFixup(i)) lastCoded = i;
        for (size_t i = first; i <= lastCoded; ++i) {
            if (!IsChanged(i) && !IsFixup(i)) {
                previousCoded = false;
                continue;
            }
            const TMark& mark = Marks.at(i);
            if (!previousCoded) {
                if (copy) CopyBits(reader, begin, end, copied, mark.StartBit, writer);
                pred = mark.Predictors;
            }
            if (!EncodeMcu(Layout, writer, Blocks(i), pred)) return false;
            copied = i == last ? Ends.at(k) : Marks.at(i + 1).StartBit;
            previousCoded = true;
        }
        // After the interval's last MCU come only the padding bits.
        if (copy && lastCoded != last) {
            const auto walked = Ends.find(k);
            CopyBits(reader, begin, end, copied, walked != Ends.end() ? walked->second : UINT64_MAX, writer);
        }
        writer.PadToByte();
        return true;
    }
};

TJpegPatchResult PatchBlocks(const uint8_t* data, const TLayout& l, const TJpegPatch& patch) {
    auto st = std::make_shared<TBlockPatch>();
    TBlockPatch& p = *st;
    p.Data = data;
    p.Layout = l;
    TJpegPatchResult result;
    const size_t columns = static_cast<size_t>(l.McusX);
    p.Total = columns * static_cast<size_t>(l.McusY);
    result.TotalMcus = p.Total;

    TMcuRect ring;
    PlaceMcus(l, patch.Place(l.Width, l.Height, OrientationOf(data, l)), p.Mcus, ring);
    const TMcuRect& mcus = p.Mcus;
    result.ChangedMcus = mcus.Empty() ? 0 : static_cast<size_t>(mcus.Columns()) * static_cast<size_t>(mcus.Rows());

    p.Interval = l.RestartInterval > 0 ? static_cast<size_t>(l.RestartInterval) : p.Total;
    p.Intervals = (p.Total + p.Interval - 1) / p.Interval;
    auto isKept = [&](size_t i) {
        return (!ring.Empty() && ring.Holds(static_cast<int>(i % columns), static_cast<int>(i / columns))) ||
               p.IsFixup(i);
    };

    // Walk the coded data as far as the last MCU needed, interval by interval.
    if (!mcus.Empty()) {
        const size_t firstNeeded = static_cast<size_t>(ring.Y0) * columns + static_cast<size_t>(ring.X0);
        size_t lastNeeded = static_cast<size_t>(ring.Y1) * columns + static_cast<size_t>(ring.X1);
        const size_t lastChanged = static_cast<size_t>(mcus.Y1) * columns + static_cast<size_t>(mcus.X1);
        if (lastChanged + 1 < p.Total) lastNeeded = std::max(lastNeeded, lastChanged + 1);
        for (size_t k = firstNeeded / p.Interval; k <= lastNeeded / p.Interval && k < p.Intervals; ++k) {
            const size_t first = k * p.Interval, last = std::min(first + p.Interval, p.Total) - 1;
            size_t stop = first;
            bool any = false, coded = false;
            for (size_t i = first; i <= std::min(last, lastNeeded); ++i) {
                if (isKept(i)) {
                    any = true;
                    stop = i;
                }
                coded = coded || p.IsChanged(i);
            }
            if (!any) continue;
            // A coded interval is walked to its end: after its last MCU
            // only padding may come before the restart marker, which
            // decoders count as damage.
            if (coded && l.RestartInterval > 0) stop = last;
            auto decoder = std::make_unique<TMcuDecoder>(p.Layout, p.StretchBegin(k), p.StretchEnd(k));
            // Before the ring nothing is kept or marked: only walked over,
            // which for a mark at the bottom is nearly all the photo.
            size_t i = first;
            for (; i < std::min(firstNeeded, stop + 1); ++i) {
                if (!decoder->Next(nullptr)) return Refused("its coded data are damaged");
                if (i % 1024 == 0 && decoder->Reader().Overrun()) return Refused("its coded data are cut short");
            }
            for (; i <= stop; ++i) {
                const bool mark =
                    p.IsChanged(i) || p.IsFixup(i) || (i > first && (p.IsChanged(i - 1) || p.IsFixup(i - 1)));
                if (mark) p.Marks[i] = TMark{decoder->Reader().BitPosition(), decoder->Predictors()};
                if (!decoder->Next(isKept(i) ? &p.Kept[i] : nullptr)) return Refused("its coded data are damaged");
                // Past its data a stretch reads as zeros, which decode.
                if (decoder->Reader().Overrun()) return Refused("its coded data are cut short");
            }
            if (stop + 1 <= last)
                p.Marks[stop + 1] = TMark{decoder->Reader().BitPosition(), decoder->Predictors()};
            else
                p.Ends[k] = decoder->Reader().BitPosition();
            if (decoder->Reader().Overrun()) return Refused("its coded data are cut short");
            if (coded) p.Decoders[k] = std::move(decoder);
        }

        // The pixels under the change, drawn on and coded again.
        std::vector<const TMcu*> ringMcus;
        for (int y = ring.Y0; y <= ring.Y1; ++y)
            for (int x = ring.X0; x <= ring.X1; ++x)
                ringMcus.push_back(&p.Kept.at(static_cast<size_t>(y) * columns + static_cast<size_t>(x)));
        p.Coded = StampMcus(l, mcus, ring, ringMcus, patch);
    }

    // Whether the photo's tables can code them, before anything is written.
    std::vector<uint8_t> scratch;
    TBitWriter trial(scratch);
    if (!p.Splice(trial, false)) return Refused(kLacksCode);
    result.Write = [st](TStream& stream) {
        std::vector<uint8_t> buffer;
        TBitWriter writer(buffer, &stream);
        st->Splice(writer, true);
        writer.Flush();
    };
    result.Path = TJpegPatchPath::Blocks;
    return result;
}

TJpegPatchResult PatchCoefficients(const uint8_t* data, size_t size, const TJpegPatch& patch, std::string why) {
    TMemoryStream in(std::vector<uint8_t>(data, data + size));
    jpegio::Transcoder t;
    try {
        t.Read(in);
    } catch (const std::exception& e) {
        return Refused(std::string("libjpeg cannot read it: ") + e.what());
    }
    jpeg_decompress_struct& src = t.Source();
    if (src.err->num_warnings > 0) return Refused("its coded data are damaged");
    if (src.data_precision != 8) return Refused("the photo is 12-bit");
    const bool grey = src.num_components == 1 && src.jpeg_color_space == JCS_GRAYSCALE;
    const bool colour =
        src.num_components == 3 && (src.jpeg_color_space == JCS_YCbCr || src.jpeg_color_space == JCS_RGB);
    if (!grey && !colour)
        return Refused(src.num_components == 4 ? "the photo is CMYK" : "the photo's colours are unusual");

    TLayout l;
    l.Width = static_cast<int>(src.image_width);
    l.Height = static_cast<int>(src.image_height);
    for (int c = 0; c < src.num_components; ++c) {
        const jpeg_component_info& info = src.comp_info[c];
        TComponent comp;
        comp.Id = static_cast<uint8_t>(info.component_id);
        comp.H = static_cast<uint8_t>(info.h_samp_factor);
        comp.V = static_cast<uint8_t>(info.v_samp_factor);
        comp.QuantTable = static_cast<uint8_t>(info.quant_tbl_no);
        if (!info.quant_table || comp.QuantTable > 3) return Refused("the photo is missing a table");
        for (int k = 0; k < 64; ++k) l.Quant[comp.QuantTable][k] = info.quant_table->quantval[k];
        l.QuantPresent[comp.QuantTable] = true;
        l.Components.push_back(comp);
    }
    // The small JPEGs decode in the photo's colour space.
    l.JfifSeen = src.jpeg_color_space != JCS_RGB;
    l.AdobeTransform = src.jpeg_color_space == JCS_RGB ? 0 : -1;
    SetMcuGeometry(l);

    int orientation = 1;
    for (jpeg_saved_marker_ptr m = src.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && Starts(m->data, m->data_length, "Exif\0\0", 6)) {
            TPhotoMetadata metadata;
            exif::AdoptExif(metadata, m->data + 6, m->data_length - 6);
            orientation = metadata.Orientation;
            break;
        }
    TMcuRect mcus, ring;
    PlaceMcus(l, patch.Place(l.Width, l.Height, orientation), mcus, ring);

    TJpegPatchResult result;
    result.TotalMcus = static_cast<size_t>(l.McusX) * static_cast<size_t>(l.McusY);
    auto forEachBlock = [&](int mx, int my, const auto& visit) {
        size_t b = 0;
        for (size_t c = 0; c < l.Components.size(); ++c) {
            const TComponent& comp = l.Components[c];
            for (int j = 0; j < comp.V; ++j)
                for (int i = 0; i < comp.H; ++i, ++b)
                    visit(static_cast<int>(c), static_cast<JDIMENSION>(my * comp.V + j), mx * comp.H + i, b);
        }
    };
    if (!mcus.Empty()) {
        result.ChangedMcus = static_cast<size_t>(mcus.Columns()) * static_cast<size_t>(mcus.Rows());
        std::vector<TMcu> ringStore;
        for (int y = ring.Y0; y <= ring.Y1; ++y)
            for (int x = ring.X0; x <= ring.X1; ++x) {
                TMcu mcu(static_cast<size_t>(l.BlocksPerMcu));
                forEachBlock(x, y, [&](int c, JDIMENSION row, int column, size_t b) {
                    const JCOEF* block = t.BlockRow(c, row, false)[column];
                    std::copy(block, block + 64, mcu[b].begin());
                });
                ringStore.push_back(std::move(mcu));
            }
        std::vector<const TMcu*> ringMcus;
        for (const TMcu& mcu : ringStore) ringMcus.push_back(&mcu);
        const std::vector<TMcu> coded = StampMcus(l, mcus, ring, ringMcus, patch);
        size_t n = 0;
        for (int y = mcus.Y0; y <= mcus.Y1; ++y)
            for (int x = mcus.X0; x <= mcus.X1; ++x) {
                const TMcu& mcu = coded.at(n++);
                forEachBlock(x, y, [&](int c, JDIMENSION row, int column, size_t b) {
                    std::copy(mcu[b].begin(), mcu[b].end(), t.BlockRow(c, row, true)[column]);
                });
            }
    }

    TMemoryStream out;
    const auto [x, y] = DensityAsWritten(src.density_unit, src.X_density, src.Y_density);
    t.StartWrite(out, x, y);
    bool exifSeen = false;
    std::vector<uint8_t> replacement;
    for (jpeg_saved_marker_ptr m = src.marker_list; m; m = m->next) {
        if (m->data_length != m->original_length) continue;  // cut short by the file's end
        const uint8_t* segment = m->data;
        size_t length = m->data_length;
        if (KeepSegment(static_cast<uint8_t>(m->marker), segment, length, true, l.Width, l.Height, exifSeen,
                        replacement))
            t.WriteMarker(m->marker, segment, static_cast<unsigned>(length));
    }
    t.FinishWrite();
    result.Write = [bytes = std::make_shared<std::vector<uint8_t>>(std::move(out.Data()))](TStream& stream) {
        stream.WriteBuffer(bytes->data(), static_cast<int64_t>(bytes->size()));
    };
    result.Path = TJpegPatchPath::Coefficients;
    result.Reason = std::move(why);
    return result;
}

// The photo's bytes as a stream, without a copy.
class TBytesStream : public TStream {
public:
    TBytesStream(const uint8_t* data, size_t size) : data_(data), size_(static_cast<int64_t>(size)) {}
    int64_t Read(void* buffer, int64_t count) override {
        const int64_t n = std::max<int64_t>(0, std::min(count, size_ - pos_));
        if (n > 0) std::memcpy(buffer, data_ + pos_, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        pos_ = origin == SeekOrigin::Begin ? offset : origin == SeekOrigin::Current ? pos_ + offset : size_ + offset;
        return pos_;
    }
    int64_t Size() override { return size_; }
    void SetSize(int64_t) override {}

private:
    const uint8_t* data_;
    int64_t size_;
    int64_t pos_ = 0;
};

// Whether libjpeg takes the photo's header and tables as our walk did: a
// file it refuses must not come out patched, as if it were sound.
std::string LibraryRefusal(const uint8_t* data, size_t size, bool grey) {
    try {
        TBytesStream stream(data, size);
        jpegio::Decompressor d;
        d.ReadHeader(stream);
        d.Start(grey ? JCS_GRAYSCALE : jpegio::kTrueColorSpace);
    } catch (const std::exception& e) {
        return std::string("libjpeg cannot read it: ") + e.what();
    }
    return {};
}

// Refusals of the block path that the coefficients can take.
bool CoefficientsCanTake(const std::string& refusal) {
    return refusal == "progressive" || refusal == "arithmetic-coded" || refusal == "coded in several scans";
}

}  // namespace

TJpegPatchResult PatchJpeg(const uint8_t* data, size_t size, const TJpegPatch& patch) {
    const TLayout layout = ReadLayout(data, size);
    if (!layout.Refusal.empty()) {
        if (CoefficientsCanTake(layout.Refusal))
            return PatchCoefficients(data, size, patch, "the photo is " + layout.Refusal);
        return Refused("the photo is " + layout.Refusal);
    }
    // Every block costs at least one bit: a file holding fewer bits than
    // its picture has blocks claims a picture it cannot hold.
    uint64_t blocks = 0;
    for (const TComponent& c : layout.Components)
        blocks += uint64_t{static_cast<uint64_t>(c.WidthInBlocks)} * static_cast<uint64_t>(c.HeightInBlocks);
    if (uint64_t{layout.ScanEnd - layout.ScanData} * 8 < blocks) return Refused("the photo is cut short");
    const std::string refusal = LibraryRefusal(data, size, layout.Components.size() == 1);
    if (!refusal.empty()) return Refused(refusal);
    TJpegPatchResult result = PatchBlocks(data, layout, patch);
    if (result.Path == TJpegPatchPath::None && result.Reason == kLacksCode)
        return PatchCoefficients(data, size, patch, result.Reason);
    return result;
}

std::vector<uint8_t> TJpegPatchResult::Bytes() const {
    TMemoryStream stream;
    if (Write) Write(stream);
    return std::move(stream.Data());
}

const char* JpegPatchPathText(TJpegPatchPath path) {
    switch (path) {
        case TJpegPatchPath::Blocks: return "only the blocks under the signature coded again";
        case TJpegPatchPath::Coefficients: return "its coefficients kept, only those under the signature new";
        case TJpegPatchPath::None: break;
    }
    return "coded again as a whole";
}

}  // namespace sw
