// Every threshold a reader holds a file to, in one place. A file can claim
// any size in a few bytes; these numbers decide how much a reader believes
// before it has seen the data. Real pictures stay well inside them.
//
// The defaults serve; a program that reads only trusted files (or only
// small ones) may change them once, before any reading starts, with
// SetImageLimits. Readers look them up each time they open a file.
#pragma once

#include <cstdint>

namespace sw {

struct TImageLimits {
    // Pixel bytes up to which a picture loads as far as its data go,
    // truncated or not. Above it a reader first checks that the file can
    // hold what the header claims: a run-length bitmap at least the codes
    // that end its rows and the runs of one row, a JPEG one bit a block of
    // its first scan, PNG and TIFF data their rows at the codec's best
    // expansion.
    uint64_t UncheckedPixelBytes = uint64_t{64} << 20;
    // The most one stored byte of deflate data expands into. zlib gives
    // its worst case as 1032:1 (a 258-byte match coded in two bits, plus
    // block overhead); a stream claiming more output than that is damaged.
    uint64_t DeflateExpansion = 1032;
    // The most a libjpeg decompressor may allocate, and the most scans a
    // progressive file may have: a 100-megapixel progressive photo needs
    // about 300 MB of coefficients and ten or so scans.
    long JpegLibraryMemory = 512L << 20;
    int JpegScans = 250;
    // Icons are small; a directory entry claiming more is damaged.
    int IconSide = 1024;
    // Icons and metafiles are read into memory whole; a file larger than
    // this is refused before it is.
    int64_t WholeFileBytes = int64_t{1} << 31;
    // Cairo's and gd's limit on either side of a played metafile.
    int MetafileSide = 32767;
    // The most true-colour pixel bytes a metafile is played into. Its size
    // costs a metafile nothing: a 60-byte file can ask for any picture, and
    // the renderers need half as much again as the picture itself.
    uint64_t MetafilePixelBytes = uint64_t{64} << 20;
    // Nested page tree nodes a PDF may have before it is taken for a loop.
    int PdfTreeDepth = 256;
    // A PDF image's samples once inflated (they become one strip of a
    // 32-bit TIFF), and what its PNG predictor may claim per pixel.
    uint64_t PdfImageBytes = UINT32_MAX;
    int PdfPredictorColors = 4;
    int PdfPredictorBits = 16;
    // Pages a DCX file may list; its table has room for 1023 and the 0
    // that ends them, and each page listed costs a decode.
    int DcxPages = 1023;
    // A TIFF tile is decoded one at a time; one larger than twice the
    // page's decoded bytes (or than this, for small pages) is a damaged
    // directory.
    uint64_t TiffTileBytesFloor = uint64_t{1} << 20;
    // The most pixel bytes a WebP, HEIF, AVIF or JPEG XL picture, or a fax-
    // coded TIFF page, may decode into. Their coding gives no floor under a
    // file's size (a few hundred bytes can hold a flat picture of any size),
    // so a header is believed up to this and no further: a 200-megapixel
    // photo fits, a file claiming 100,000 x 100,000 pixels is refused before
    // the decoder allocates.
    uint64_t CodecPixelBytes = uint64_t{1} << 30;
    // The most a PNG metadata chunk (an ICC profile, an Exif block) may
    // state: libpng allocates what an eXIf chunk states before reading it.
    // Profiles and Exif blocks are far smaller.
    uint64_t PngChunkBytes = uint64_t{16} << 20;
};

namespace limits_detail {
inline TImageLimits& Current() {
    static TImageLimits limits;
    return limits;
}
}  // namespace limits_detail

// The limits in force.
inline const TImageLimits& ImageLimits() { return limits_detail::Current(); }
// Not for use while files are being read on other threads.
inline void SetImageLimits(const TImageLimits& limits) { limits_detail::Current() = limits; }

}  // namespace sw
