/*
 * Recognises, reads and writes HEIF pictures coded in HEVC through the shared heifio routines.
 * Writing is conditional: HeicWritable settles the question, WritesFiles passes the answer on and
 * SaveToStream throws when it is no. One class is registered under both names, HEIC and HEIF.
 */
#include "formats/heif/heic.h"

#include <libheif/heif.h>

#include <cstdlib>
#include <cstring>

#include "image/format_table.h"
#include "image/stream.h"

namespace sw {

namespace {

const heifio::TCodec kHevc{heif_compression_HEVC, "HEIF"};

// The major brand of an ISO box file ("ftyp" first), or empty.
std::string MajorBrand(TStream& stream) {
    uint8_t head[12];
    if (stream.Peek(head, 12) < 12 || std::memcmp(head + 4, "ftyp", 4) != 0) return {};
    return std::string(reinterpret_cast<const char*>(head + 8), 4);
}

}  // namespace

bool HeicWritable() {
    // Settled at the first call and kept, so a later change of the environment has no effect. With
    // "jpeg" the encoder is not even looked for.
    static const bool writable = [] {
        const char* choice = std::getenv("STAMPWRIGHT_HEIC");
        return !(choice && std::strcmp(choice, "jpeg") == 0) && heifio::CanEncode(kHevc);
    }();
    return writable;
}

bool THeicGraphic::WritesFiles() const { return HeicWritable(); }

bool THeicGraphic::HasFormatSignature(TStream& stream) {
    const std::string brand = MajorBrand(stream);
    // mif1 and msf1 are general HEIF brands that name no codec, so a match does not prove the
    // pictures are HEVC.
    for (const char* b : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
        if (brand == b) return true;
    return false;
}

void THeicGraphic::SingleLoadFromStream(TStream& stream, int /*imageToLoad*/) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    heifio::Load(stream, kHevc, *this,
                 [this](int width, int height) { NewImageForOverwrite(width, height, ifTrueColor, nullptr, 0, 0); });
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void THeicGraphic::SaveToStream(TStream& stream) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    // Refused before heifio::Save is given the stream.
    if (!HeicWritable()) throw EHeifError("HEIC files cannot be written: libheif has no HEVC encoder here");
    heifio::Save(stream, kHevc, *this, SaveQuality);
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void RegisterHeicFormats() {
    RegisterGraphicFormat("HEIC", "HEIF (HEVC)", GraphicClassOf<THeicGraphic>());
    RegisterGraphicFormat("HEIF", "HEIF (HEVC)", GraphicClassOf<THeicGraphic>());
}

}  // namespace sw
