/*
 * Recognises, reads and writes AVIF pictures by passing the stream to the shared heifio routines
 * with the AV1 codec description, and gives heifio::Load a callback through which it sizes this
 * graphic's true-colour pixels.
 */
#include "formats/heif/avif.h"

#include <libheif/heif.h>

#include <cstring>

#include "image/format_table.h"
#include "image/stream.h"

namespace sw {

namespace {

const heifio::TCodec kAv1{heif_compression_AV1, "AVIF"};

}  // namespace

bool TAvifGraphic::HasFormatSignature(TStream& stream) {
    uint8_t head[12];
    // The first box's type lies at bytes 4 to 7 and the major brand at 8 to 11; a stream shorter
    // than 12 bytes is refused before either is compared.
    return stream.Peek(head, 12) == 12 && std::memcmp(head + 4, "ftyp", 4) == 0 &&
           (std::memcmp(head + 8, "avif", 4) == 0 || std::memcmp(head + 8, "avis", 4) == 0);
}

void TAvifGraphic::SingleLoadFromStream(TStream& stream, int /*imageToLoad*/) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    heifio::Load(stream, kAv1, *this,
                 [this](int width, int height) { NewImageForOverwrite(width, height, ifTrueColor, nullptr, 0, 0); });
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void TAvifGraphic::SaveToStream(TStream& stream) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    heifio::Save(stream, kAv1, *this, SaveQuality);
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void RegisterAvifFormat() { RegisterGraphicFormat("AVIF", "AVIF", GraphicClassOf<TAvifGraphic>()); }

}  // namespace sw
