/*
 * Converts between metafiles and pixel images. Loading reads the rest of the stream into a
 * TMetafilePicture, which settles kind and size, and plays that onto a separate image; saving
 * passes this image to the EMF writer and writes out the bytes it returns.
 */
#include "formats/metafile/metafile_graphic.h"

#include <vector>

#include "formats/metafile/emf_writer.h"
#include "formats/metafile/metafile_player.h"
#include "image/byte_order.h"
#include "image/format_table.h"
#include "image/stream.h"

namespace sw {

TMetaFileGraphic::TMetaFileGraphic() : BackgroundColor(MakeRgb(255, 255, 255)) {}

bool TMetaFileGraphic::HasFormatSignature(TStream& stream) {
    uint8_t head[108] = {};
    const int64_t n = stream.Peek(head, sizeof head);
    // An EMF shorter than the 108 bytes asked for is not recognised.
    if (n == sizeof head && LoadLe32(head) == 1 && LoadLe32(head + 40) == 0x464D4520) return true;
    // Four bytes suffice for the placeable key. A plain WMF answers false here, although
    // SingleLoadFromStream can play one.
    return n >= 4 && LoadLe32(head) == 0x9AC6CDD7;
}

void TMetaFileGraphic::SingleLoadFromStream(TStream& stream, int /*imageToLoad*/) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    TMetafilePicture picture(stream.ReadToEnd("Metafile is not valid"));
    lastPercent = ReportProgress(this, 95, 0, 100, lastPercent, OnReadWriteProgress);
    // Played on the side: a metafile the library refuses leaves this
    // image as it was.
    TDibGraphic played;
    picture.Play(played, BackgroundColor);
    AssignImage(played);
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void TMetaFileGraphic::SaveToStream(TStream& stream) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    // Built whole in memory first, so a failure here leaves the stream unwritten.
    std::vector<uint8_t> metafile = WriteEnhancedMetafile(*this);
    lastPercent = ReportProgress(this, 5, 0, 100, lastPercent, OnReadWriteProgress);
    stream.WriteBuffer(metafile.data(), static_cast<int64_t>(metafile.size()));
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

}  // namespace sw
