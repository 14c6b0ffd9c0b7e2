// PCX and DCX. A DCX file is the magic number 987654321, a table of 32-bit
// page offsets ended by 0, then every page as a complete PCX file; all
// numbers little-endian, offsets counted from the start of the file. Files
// written here have a table of 1024 entries, so the first page is at 4100
// and at most 1023 pages fit.
#include "formats/pcx/pcx_dcx.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "formats/pcx/pcx_codec.h"
#include "image/byte_order.h"
#include "image/format_table.h"
#include "image/image_transform.h"
#include "image/limits.h"
#include "image/source_document.h"
#include "image/stream.h"

namespace sw {

namespace {

constexpr int kPcxSignatureSize = 128;
constexpr int kResolutionOffset = 12;
constexpr uint32_t kDcxMagic = 987654321;
constexpr int kDcxTableEntries = 1024;
constexpr uint32_t kDcxFirstPage = 4 + 4 * kDcxTableEntries;
constexpr const char* kDcxClassName = "TDcxGraphic";

void PutDword(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

[[noreturn]] void RaiseInvalidHeader() { throw EDcxError("The DCX file header is not valid"); }
[[noreturn]] void RaiseNoPage() { throw EDcxError("The DCX file holds no page"); }

// The magic number at the stream's position; a stream too short for it
// raises the stream's own read error.
void CheckDcxMagic(TStream& stream) {
    uint8_t magic[4];
    stream.ReadBuffer(magic, 4);
    if (LoadLe32(magic) != kDcxMagic) RaiseInvalidHeader();
}

void WriteEntry(TStream& stream, uint32_t entry) {
    uint8_t raw[4];
    PutDword(raw, entry);
    stream.WriteBuffer(raw, 4);
}

// The page offsets of the table in `entries` (the bytes after the magic
// number, as many as there are up to a whole table), up to the 0 that
// ends it.
std::vector<uint32_t> ParsePageTable(const uint8_t* entries, size_t size) {
    std::vector<uint32_t> pages;
    for (size_t at = 0; at + 4 <= size; at += 4) {
        const uint32_t entry = LoadLe32(entries + at);
        if (entry == 0) return pages;
        // The table holds 1024 entries, the last of them the 0 that ends it:
        // a file naming more pages is damaged, and refusing it keeps a
        // hostile table from costing a decode (or a copy) per page it claims.
        if (int(pages.size()) == std::min(ImageLimits().DcxPages, kDcxTableEntries - 1)) RaiseInvalidHeader();
        pages.push_back(entry);
    }
    RaiseInvalidHeader();
}

// The table of the DCX at the stream's position, read at once: the stream
// is left somewhere after the table.
std::vector<uint32_t> ReadPageTable(TStream& stream) {
    CheckDcxMagic(stream);
    uint8_t table[4 * kDcxTableEntries];
    int64_t got = 0;
    while (got < int64_t(sizeof table)) {
        const int64_t n = stream.Read(table + got, int64_t(sizeof table) - got);
        if (n <= 0) break;
        got += n;
    }
    return ParsePageTable(table, static_cast<size_t>(got));
}

// Where page `index` (from 0) lies in a file of `fileSize` bytes: from its
// offset to the next page in the file, or the file's end. Pages are taken
// in the order they lie in, not that of the table, which need not be the
// same. A page inside the table or past the end is damage.
std::pair<int64_t, int64_t> PageExtent(const std::vector<uint32_t>& pages, size_t index, int64_t fileSize) {
    const int64_t start = pages[index];
    const int64_t tableEnd = 4 + 4 * int64_t(pages.size() + 1);
    if (start < tableEnd || start >= fileSize) RaiseInvalidHeader();
    int64_t end = fileSize;
    for (uint32_t other : pages)
        if (other > start && other < end) end = other;
    return {start, end};
}

}  // namespace

// --- PCX ------------------------------------------------------------------------

bool TPcxGraphic::HasFormatSignature(TStream& stream) {
    uint8_t head[kPcxSignatureSize];
    const int64_t got = stream.Peek(head, kPcxSignatureSize);
    if (got != kPcxSignatureSize) return false;
    const uint8_t version = head[1], bits = head[3];
    return head[0] == 0x0A && (version == 0 || (version >= 2 && version <= 5)) && head[2] == 1 &&
           (bits == 1 || bits == 2 || bits == 4 || bits == 8);
}

void TPcxGraphic::SingleLoadFromStream(TStream& stream, int /*imageToLoad*/) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);

    TPcxHeader header;
    if (!PcxReadHeader(stream, header)) throw EGbmError("gbm_read_header failed.");
    TImageFormat format;
    switch (header.BitCount) {
        case 1: format = ifBlackWhite; break;
        case 4: format = ifColor16; break;
        case 8: format = ifColor256; break;
        case 24: format = ifTrueColor; break;
        default: throw EGbmError("Internal error: Invalid image format");
    }

    TMaxLogPalette palette{};
    palette.palVersion = 0x300;
    bool negative = false;
    if (format != ifTrueColor) {
        uint8_t rgb[256 * 3];
        if (!PcxReadPalette(stream, header, rgb)) throw EGbmError("gbm_read_header failed.");
        palette.palNumEntries = static_cast<uint16_t>(1 << header.BitCount);
        for (int i = 0; i < palette.palNumEntries; ++i)
            palette.palPalEntry[i] = TPaletteEntry{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0};
        // Black-and-white pictures are black first throughout the program.
        // The codec already hands them over so; a palette with black at 1
        // is turned round together with the pixels.
        const TPaletteEntry& second = palette.palPalEntry[1];
        if (format == ifBlackWhite && second.peRed == 0 && second.peGreen == 0 && second.peBlue == 0) {
            negative = true;
            palette.palPalEntry[0] = TPaletteEntry{0, 0, 0, 0};
            palette.palPalEntry[1] = TPaletteEntry{255, 255, 255, 0};
        }
    }

    NewImageForOverwrite(header.Width, header.Height, format, format == ifTrueColor ? nullptr : &palette, 0, 0);
    auto progress = [&](uint8_t percent) {
        lastPercent = ReportProgress(this, percent, 0, 100, lastPercent, OnReadWriteProgress);
    };
    if (!PcxReadData(stream, header, Bits(), ScanLineSize(), progress)) {
        // Rows past the damage were never written.
        Clear();
        throw EGbmError("gbm_read_data failed.");
    }
    if (negative) TNegativeTransform().Apply(*this);
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);

    SetXDotsPerInch(header.XResolution);
    SetYDotsPerInch(header.YResolution);
}

void TPcxGraphic::SaveToStream(TStream& stream) {
    const int64_t start = stream.Position();
    int bitCount;
    switch (ImageFormat()) {
        case ifBlackWhite: bitCount = 1; break;
        case ifGray16:
        case ifColor16: bitCount = 4; break;
        case ifGray256:
        case ifColor256: bitCount = 8; break;
        case ifTrueColor: bitCount = 24; break;
        default: throw EGbmError("Internal error: Invalid image format");
    }
    uint8_t rgb[256 * 3] = {};
    if (bitCount != 24) {
        const TMaxLogPalette& palette = Palette();
        for (int i = 0; i < palette.palNumEntries && i < 256; ++i) {
            rgb[3 * i] = palette.palPalEntry[i].peRed;
            rgb[3 * i + 1] = palette.palPalEntry[i].peGreen;
            rgb[3 * i + 2] = palette.palPalEntry[i].peBlue;
        }
    }

    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    auto progress = [&](uint8_t percent) {
        lastPercent = ReportProgress(this, percent, 0, 100, lastPercent, OnReadWriteProgress);
    };
    if (IsEmpty() || !PcxWrite(stream, Width(), Height(), bitCount, rgb, ConstBits(), ScanLineSize(), progress))
        throw EGbmError("gbm_write failed.");

    uint8_t resolution[4];
    StoreLe16(resolution, XDotsPerInch());
    StoreLe16(resolution + 2, YDotsPerInch());
    stream.Seek(start + kResolutionOffset, SeekOrigin::Begin);
    stream.WriteBuffer(resolution, 4);
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

// --- DCX ------------------------------------------------------------------------

bool TDcxGraphic::HasFormatSignature(TStream& stream) {
    uint8_t magic[4];
    const int64_t got = stream.Peek(magic, 4);
    return got == 4 && LoadLe32(magic) == kDcxMagic;
}

int TDcxGraphic::GetImageCount(TStream& stream) {
    const std::vector<uint32_t> pages = ReadPageTable(stream);
    if (pages.empty()) RaiseNoPage();
    return int(pages.size());
}

void TDcxGraphic::SingleLoadFromStream(TStream& stream, int imageToLoad) {
    const int64_t base = stream.Position();
    const std::vector<uint32_t> pages = ReadPageTable(stream);
    if (pages.empty()) RaiseNoPage();
    if (imageToLoad < 1 || imageToLoad > int(pages.size())) RaiseInvalidHeader();
    const auto [start, end] = PageExtent(pages, size_t(imageToLoad - 1), stream.Size() - base);

    TMemoryStream page;
    page.Data().resize(static_cast<size_t>(end - start));
    stream.Seek(base + start, SeekOrigin::Begin);
    if (stream.Read(page.Data().data(), end - start) != end - start) RaiseInvalidHeader();
    TPcxGraphic::SingleLoadFromStream(page, 1);
}

void TDcxGraphic::SaveToStream(TStream& stream) {
    uint8_t header[kDcxFirstPage] = {};
    PutDword(header, kDcxMagic);
    PutDword(header + 4, kDcxFirstPage);
    stream.WriteBuffer(header, sizeof header);
    TPcxGraphic::SaveToStream(stream);
}

void TDcxGraphic::AppendToStream(TStream& stream) {
    const int64_t size = stream.Size();
    if (size == 0) {
        SaveToStream(stream);
        return;
    }
    stream.SetPosition(0);
    const std::vector<uint32_t> pages = ReadPageTable(stream);
    if (pages.empty()) RaiseInvalidHeader();
    const uint32_t first = pages.front();
    // The new page takes the 0 entry's place, and a new 0 entry must still
    // fit before the first page.
    const int64_t terminator = 4 + 4 * int64_t(pages.size());
    if (terminator + 8 > int64_t(first) || size > int64_t(UINT32_MAX)) throw EDcxError("The DCX file header is full");

    // The page is coded before the file is touched, and the table names it
    // only once it is completely written: a failure at any step leaves the
    // file a valid DCX with the pages it had.
    TMemoryStream page;
    TPcxGraphic::SaveToStream(page);
    stream.Seek(size, SeekOrigin::Begin);
    try {
        stream.WriteBuffer(page.Data().data(), static_cast<int64_t>(page.Data().size()));
    } catch (...) {
        try {
            stream.SetSize(size);
        } catch (...) {
        }
        throw;
    }
    stream.Seek(terminator, SeekOrigin::Begin);
    WriteEntry(stream, static_cast<uint32_t>(size));
    WriteEntry(stream, 0);
}

void TDcxGraphic::SaveDocumentToStream(TStream& stream, const TSourceDocument& document) {
    if (document.ClassName != kDcxClassName) {
        TPcxGraphic::SaveDocumentToStream(stream, document);
        return;
    }
    // The other pages are copied as they are stored: they lose nothing and
    // cost no decoding. Only the shown page is coded anew.
    const std::vector<uint8_t>& source = document.Bytes;
    if (source.size() < 4 || LoadLe32(source.data()) != kDcxMagic) RaiseInvalidHeader();
    const std::vector<uint32_t> pages =
        ParsePageTable(source.data() + 4, std::min<size_t>(source.size() - 4, 4 * kDcxTableEntries));
    if (pages.empty()) RaiseNoPage();
    const size_t shown = size_t(std::clamp(document.PageNo, 1, int(pages.size())) - 1);

    TMemoryStream stamped;
    TPcxGraphic::SaveToStream(stamped);
    std::vector<std::pair<const uint8_t*, size_t>> parts;
    uint8_t table[kDcxFirstPage] = {};
    PutDword(table, kDcxMagic);
    uint64_t offset = kDcxFirstPage;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i == shown) {
            parts.emplace_back(stamped.Data().data(), stamped.Data().size());
        } else {
            const auto [start, end] = PageExtent(pages, i, int64_t(source.size()));
            parts.emplace_back(source.data() + start, size_t(end - start));
        }
        if (offset > UINT32_MAX) throw EDcxError("The DCX file header is full");
        PutDword(table + 4 + 4 * i, static_cast<uint32_t>(offset));
        offset += parts.back().second;
    }
    stream.WriteBuffer(table, sizeof table);
    for (const auto& [data, size] : parts) stream.WriteBuffer(data, int64_t(size));
}

void RegisterPcxDcxFormats() {
    RegisterGraphicFormat("PCX", "ZSoft PC Paintbrush", GraphicClassOf<TPcxGraphic>());
    RegisterGraphicFormat("PCC", "ZSoft PC Paintbrush", GraphicClassOf<TPcxGraphic>());
    RegisterGraphicFormat("DCX", "DCX file", GraphicClassOf<TDcxGraphic>());
}

}  // namespace sw
