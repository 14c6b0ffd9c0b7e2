// The one glue between libpng and this program, for every class that reads
// or writes PNG (the format class TPngGraphic and the alpha-keeping picture
// TPngImage): the structures with our stream, error and warning hooks, the
// one recovery point libpng's errors jump to, and the row steps.
//
// libpng reports fatal errors by longjmp. Every libpng call that can fail
// runs inside Guarded(), a frame that holds nothing with a destructor; the
// hooks only record what went wrong (a stream's exception, libpng's
// message), and the caller raises its own exception once Guarded() has
// returned false. No C++ exception ever crosses libpng's C frames.
#pragma once

#include <png.h>

#include <exception>
#include <memory>
#include <vector>

#include "image/photo_metadata.h"
#include "image/stream.h"

namespace sw::pngio {

// Handed to libpng as its I/O and error pointer; lives in the C++ frame that
// owns the structures.
struct StreamIo {
    TStream* stream = nullptr;
    // A stream failure, passed on unchanged once the library call is left.
    std::exception_ptr streamError;
    // libpng's error text when the stream ends before the data does.
    const char* truncatedMessage = "Unexpected end of PNG data";
    // libpng's message when it gave up; empty before.
    char message[512] = {};
    // Where libpng's warnings go; null drops them. Must not throw.
    void (*warning)(const char* message) = nullptr;
};

// Whether the rest of the stream can hold the image data of a picture with
// this header. Deflate expands a byte into at most
// TImageLimits::DeflateExpansion, so rows that need more than that cannot be
// in the file: a few kilobytes claiming a gigapixel are refused before
// anything is allocated. Pictures whose rows need no more than
// TImageLimits::UncheckedPixelBytes are not checked; they load as far as
// their data go.
bool DataCanHold(TStream& stream, png_uint_32 width, png_uint_32 height, int bitDepth, int colorType);

struct ReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ReadStructs() = default;
    ReadStructs(const ReadStructs&) = delete;
    ReadStructs& operator=(const ReadStructs&) = delete;
    ~ReadStructs() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

struct WriteStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    WriteStructs() = default;
    WriteStructs(const WriteStructs&) = delete;
    WriteStructs& operator=(const WriteStructs&) = delete;
    ~WriteStructs() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

// Makes the structures with the hooks over `io`. Null when done, else the
// text of what could not be made, for the caller's own exception class.
const char* CreateReader(ReadStructs& s, StreamIo& io);
const char* CreateWriter(WriteStructs& s, StreamIo& io);

// The recovery point: runs `step`, false when libpng gave up (`io` says
// why). A step holds plain data only: a jump out of it skips destructors.
using Step = void (*)(png_structp png, png_infop info, void* data);
bool Guarded(png_structp png, png_infop info, Step step, void* data);

// The same for a callable `step(png, info)`; it lives in the caller's frame,
// which the jump does not leave.
template <typename F>
bool Guarded(png_structp png, png_infop info, F& step) {
    return Guarded(
        png, info, [](png_structp p, png_infop i, void* f) { (*static_cast<F*>(f))(p, i); }, &step);
}

// A photo's metadata in PNG chunks: the ICC profile (iCCP) and the Exif
// block (eXIf), read by both picture classes.
// Lets libpng read those chunks, holding them to its limit on a chunk's
// allocation; before png_read_info.
void KeepMetadataChunks(png_structp png);
// What the chunks read hold, for a picture of width x height; null when
// there is neither (or neither is sound).
std::shared_ptr<const TPhotoMetadata> ReadMetadata(png_structp png, png_infop info, int width, int height);

// What a PNG written from a picture carrying `metadata` (or null) holds of
// it: the profile where it fits the picture (`colour` or grey), and from a
// PNG the Exif block made for the picture's width x height.
struct MetadataToWrite {
    const std::vector<uint8_t>* icc = nullptr;
    std::vector<uint8_t> exif;
};
MetadataToWrite MetadataFor(const TPhotoMetadata* metadata, int width, int height, bool colour);
// Inside the write's recovery point: the profile before png_write_info,
// the Exif chunk right after it, before the image data where every reader
// looks for it (libpng would put a chunk it holds after the data).
void SetProfile(png_structp png, png_infop info, const MetadataToWrite& metadata);
void WriteExif(png_structp png, const MetadataToWrite& metadata);

// Rows through libpng, each inside the recovery point.
bool ReadRow(png_structp png, png_infop info, png_bytep row);
bool ReadImage(png_structp png, png_infop info, png_bytepp rows);
bool WriteRow(png_structp png, png_infop info, png_const_bytep row);
bool WriteEnd(png_structp png, png_infop info);

}  // namespace sw::pngio
