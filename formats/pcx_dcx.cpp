// PCX and DCX. A DCX file is the magic number 987654321, a table of 32-bit
// page offsets ended by 0, then every page as a complete PCX file; all
// numbers little-endian, offsets counted from the start of the file. Files
// written here have a table of 1024 entries, so the first page is at 4100
// and at most 1023 pages fit.
#include "formats/pcx_dcx.h"

#include <cstring>

#include "formats/pcx_codec.h"
#include "image/format_table.h"
#include "image/stream.h"

namespace sw {

namespace {

constexpr int kPcxSignatureSize = 128;
constexpr int kResolutionOffset = 12;
constexpr uint32_t kDcxMagic = 987654321;
constexpr int kDcxTableEntries = 1024;
constexpr uint32_t kDcxFirstPage = 4 + 4 * kDcxTableEntries;

uint32_t Dword(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void PutDword(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

[[noreturn]] void RaiseInvalidHeader() { throw EDcxError("The DCX file header is not valid"); }

// The magic number at the stream's position; a stream too short for it
// raises the stream's own read error.
void CheckDcxMagic(TStream& stream) {
    uint8_t magic[4];
    stream.ReadBuffer(magic, 4);
    if (Dword(magic) != kDcxMagic) RaiseInvalidHeader();
}

bool ReadEntry(TStream& stream, uint32_t& entry) {
    uint8_t raw[4];
    if (stream.Read(raw, 4) != 4) return false;
    entry = Dword(raw);
    return true;
}

void WriteEntry(TStream& stream, uint32_t entry) {
    uint8_t raw[4];
    PutDword(raw, entry);
    stream.WriteBuffer(raw, 4);
}

}  // namespace

// --- PCX ------------------------------------------------------------------------

bool TPcxGraphic::HasFormatSignature(TStream& stream) {
    uint8_t head[kPcxSignatureSize];
    int64_t got = stream.Read(head, kPcxSignatureSize);
    if (got > 0) stream.Seek(-got, SeekOrigin::Current);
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
    if (format != ifTrueColor) {
        uint8_t rgb[256 * 3];
        if (!PcxReadPalette(stream, header, rgb)) throw EGbmError("gbm_read_header failed.");
        palette.palNumEntries = static_cast<uint16_t>(1 << header.BitCount);
        for (int i = 0; i < palette.palNumEntries; ++i)
            palette.palPalEntry[i] = TPaletteEntry{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0};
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
    resolution[0] = static_cast<uint8_t>(XDotsPerInch());
    resolution[1] = static_cast<uint8_t>(XDotsPerInch() >> 8);
    resolution[2] = static_cast<uint8_t>(YDotsPerInch());
    resolution[3] = static_cast<uint8_t>(YDotsPerInch() >> 8);
    stream.Seek(start + kResolutionOffset, SeekOrigin::Begin);
    stream.WriteBuffer(resolution, 4);
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

// --- DCX ------------------------------------------------------------------------

bool TDcxGraphic::HasFormatSignature(TStream& stream) {
    uint8_t magic[4];
    int64_t got = stream.Read(magic, 4);
    if (got > 0) stream.Seek(-got, SeekOrigin::Current);
    return got == 4 && Dword(magic) == kDcxMagic;
}

int TDcxGraphic::GetImageCount(TStream& stream) {
    CheckDcxMagic(stream);
    int count = 0;
    uint32_t entry;
    for (;;) {
        if (!ReadEntry(stream, entry)) RaiseInvalidHeader();
        if (entry == 0) return count;
        ++count;
    }
}

void TDcxGraphic::SingleLoadFromStream(TStream& stream, int imageToLoad) {
    const int64_t base = stream.Position();
    CheckDcxMagic(stream);
    uint32_t start = 0;
    for (int i = 1; i <= imageToLoad; ++i)
        if (!ReadEntry(stream, start) || start == 0) RaiseInvalidHeader();
    uint32_t next;
    if (start == 0 || !ReadEntry(stream, next)) RaiseInvalidHeader();
    // The page runs to the next one, or to the end of the file for the last.
    const int64_t size = stream.Size() - base;
    const int64_t end = next == 0 ? size : int64_t(next);
    if (int64_t(start) >= end || end > size) RaiseInvalidHeader();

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
    CheckDcxMagic(stream);
    uint32_t first;
    if (!ReadEntry(stream, first) || first == 0) RaiseInvalidHeader();
    uint32_t entry = first;
    while (entry != 0)
        if (!ReadEntry(stream, entry)) RaiseInvalidHeader();
    // The new page takes the 0 entry's place, and a new 0 entry must still
    // fit before the first page.
    const int64_t terminator = stream.Position() - 4;
    if (terminator + 8 > int64_t(first) || size > int64_t(UINT32_MAX))
        throw EDcxError("The DCX file header is full");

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

void RegisterPcxDcxFormats() {
    RegisterGraphicFormat("PCX", "ZSoft PC Paintbrush", GraphicClassOf<TPcxGraphic>());
    RegisterGraphicFormat("PCC", "ZSoft PC Paintbrush", GraphicClassOf<TPcxGraphic>());
    RegisterGraphicFormat("DCX", "DCX file", GraphicClassOf<TDcxGraphic>());
}

}  // namespace sw
