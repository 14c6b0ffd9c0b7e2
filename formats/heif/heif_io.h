// The libheif glue of the HEIF (HEIC) and AVIF format classes: both are
// the same ISO box container around another codec (HEVC, AV1), read and
// written here alike.
#pragma once

#include <atomic>
#include <functional>

#include "image/dib_graphic.h"
#include "image/exceptions.h"

namespace sw {

class TStream;

// The refusals of both formats; the message names the format ("HEIF file
// is damaged", "AVIF file is truncated").
SW_DECLARE_EXCEPTION(EHeifError, Exception);

namespace heifio {

// Which of the container's codecs a format class writes, and the name its
// metadata and messages use.
struct TCodec {
    int Compression;     // heif_compression_format
    const char* Family;  // "HEIF", "AVIF"
};

// Set once an HEVC encoder was opened: x265 (3.5) keeps a block of each
// encoder it opens until the process ends, which the leak checker of a
// sanitizer build is told is the library's.
extern std::atomic<bool> gHevcEncoderOpened;

// Whether libheif can encode `codec` in this process.
bool CanEncode(const TCodec& codec);

// Reads the primary picture of the file from the stream's position to its
// end, turned and mirrored as the container says (every viewer applies
// its transforms), with its Exif block, ICC profile and alpha. `make` gets
// the picture's size and makes the picture's rows (the caller's
// NewImageForOverwrite); `graphic` is filled and gets the metadata.
void Load(TStream& stream, const TCodec& codec, TDibGraphic& graphic,
          const std::function<void(int width, int height)>& make);

// Writes `graphic` at `quality` (1..100) with the alpha, Exif block and ICC
// profile its metadata carries.
void Save(TStream& stream, const TCodec& codec, const TDibGraphic& graphic, int quality);

}  // namespace heifio
}  // namespace sw
