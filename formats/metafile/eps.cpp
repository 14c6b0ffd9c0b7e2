/*
 * Loads the preview embedded in an EPS file by handing it to another image class. A 28-byte header
 * gives the offset and length of a TIFF and of a metafile; the chosen one is copied into memory,
 * decoded there, and the result assigned to this image.
 */
#include "formats/metafile/eps.h"

#include <algorithm>
#include <vector>

#include "formats/metafile/metafile_graphic.h"
#include "formats/tiff/tiff.h"
#include "image/byte_order.h"
#include "image/format_table.h"
#include "image/stream.h"

namespace sw {

namespace {

constexpr const char* kNoPreview = "EPS file does not have a preview";
constexpr uint8_t kSignature[4] = {0xC5, 0xD0, 0xD3, 0xC6};

}  // namespace

bool TEPSGraphic::HasFormatSignature(TStream& stream) {
    uint8_t head[4] = {};
    const int64_t n = stream.Peek(head, sizeof head);
    return n == 4 && std::equal(head, head + 4, kSignature);
}

void TEPSGraphic::SingleLoadFromStream(TStream& stream, int /*imageToLoad*/) {
    stream.SetPosition(0);
    uint8_t header[28];
    stream.ReadBuffer(header, sizeof header);
    if (!std::equal(header, header + 4, kSignature)) throw EInvalidGraphic(kNoPreview);

    // Offsets count from the start of the file, low byte first: bytes 1E 00 00 00 at 20 put the
    // TIFF at 30.
    const uint32_t metafileAt = LoadLe32(header + 12), metafileLength = LoadLe32(header + 16);
    const uint32_t tiffAt = LoadLe32(header + 20), tiffLength = LoadLe32(header + 24);
    std::unique_ptr<TDibGraphic> decoder;
    uint32_t at = 0, length = 0;
    // A length of 0 means that preview is absent; when both are present the TIFF wins.
    if (tiffLength != 0) {
        decoder = std::make_unique<TTiffGraphic>();
        at = tiffAt;
        length = tiffLength;
    } else if (metafileLength != 0) {
        decoder = std::make_unique<TMetaFileGraphic>();
        at = metafileAt;
        length = metafileLength;
    } else {
        throw EInvalidGraphic(kNoPreview);
    }

    // Checked before the buffer is made: a damaged header must not make
    // us allocate gigabytes for a preview the file does not hold.
    if (int64_t{at} + length > stream.Size()) throw EReadError("Stream read error");
    std::vector<uint8_t> bytes(length);
    stream.SetPosition(at);
    // One Read may deliver fewer bytes than asked for, so it is repeated until the preview is
    // complete or nothing more comes.
    int64_t copied = 0;
    while (copied < length) {
        int64_t n = stream.Read(bytes.data() + copied, length - copied);
        if (n <= 0) break;
        copied += n;
    }
    if (copied != length) throw EInvalidGraphic(kNoPreview);

    // The decoder gets the preview alone, because the metafile class reads to the end of its
    // stream.
    TMemoryStream buffer(std::move(bytes));
    decoder->OnReadWriteProgress = OnReadWriteProgress;
    decoder->LoadFromStream(buffer);
    // Comes last, so a decoder that throws leaves this image untouched.
    Assign(decoder.get());
}

void RegisterEpsFormat() { RegisterGraphicFormat("EPS", "Encapsulated postscript", GraphicClassOf<TEPSGraphic>()); }

}  // namespace sw
