// What every user of libpng here shares: stream callbacks that never let a
// C++ exception cross libpng's C frames, and owners of the read and write
// structures. The format class and the alpha-keeping PNG picture both use it.
#pragma once

#include <png.h>

#include <exception>

#include "image/stream.h"

namespace sw::pngio {

// Handed to libpng as its I/O pointer. A stream failure is kept here and
// passed on unchanged once the library call has been left.
struct StreamIo {
    TStream* stream = nullptr;
    std::exception_ptr streamError;
    // libpng's error text when the stream ends before the data does.
    const char* truncatedMessage = "Unexpected end of PNG data";
};

void ReadHook(png_structp png, png_bytep data, size_t length);
void WriteHook(png_structp png, png_bytep data, size_t length);
void FlushHook(png_structp png);

// Installs the hooks over `io`.
inline void SetReadFn(png_structp png, StreamIo& io) { png_set_read_fn(png, &io, ReadHook); }
inline void SetWriteFn(png_structp png, StreamIo& io) { png_set_write_fn(png, &io, WriteHook, FlushHook); }

// Whether the rest of the stream can hold the image data of a picture with
// this header. Deflate expands a byte into at most about 1032, so rows that
// need more than that cannot be in the file: a few kilobytes claiming a
// gigapixel are refused before anything is allocated. Pictures whose rows
// need up to 64 MiB are not checked; they load as far as their data go.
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

}  // namespace sw::pngio
