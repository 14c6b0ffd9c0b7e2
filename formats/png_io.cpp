/*
 * Connects libpng's C callbacks to a TStream and weighs a header's claimed size against the bytes
 * left; a hook parks a thrown exception in StreamIo before png_error abandons the library call.
 */
#include "formats/png_io.h"

namespace sw::pngio {

void ReadHook(png_structp png, png_bytep data, size_t length) {
    auto* io = static_cast<StreamIo*>(png_get_io_ptr(png));
    int64_t got = 0;
    bool failed = false;
    try {
        got = io->stream->Read(data, static_cast<int64_t>(length));
    } catch (...) {
        io->streamError = std::current_exception();
        failed = true;
    }
    // png_error only once the handler above is left: jumping out of a catch
    // block would strand the exception.
    if (failed) png_error(png, "Stream read error");
    // A short read without an exception leaves streamError null, so libpng's message is the sole
    // account of it.
    if (got != static_cast<int64_t>(length)) png_error(png, io->truncatedMessage);
}

void WriteHook(png_structp png, png_bytep data, size_t length) {
    auto* io = static_cast<StreamIo*>(png_get_io_ptr(png));
    int64_t put = 0;
    bool failed = false;
    try {
        put = io->stream->Write(data, static_cast<int64_t>(length));
    } catch (...) {
        io->streamError = std::current_exception();
        failed = true;
    }
    if (failed || put != static_cast<int64_t>(length)) png_error(png, "Stream write error");
}

// Must exist though empty: given a null flush callback, libpng installs its default, which treats
// the I/O pointer as a FILE*.
void FlushHook(png_structp) {}

bool DataCanHold(TStream& stream, png_uint_32 width, png_uint_32 height, int bitDepth, int colorType) {
    constexpr uint64_t kUnchecked = uint64_t{64} << 20;
    constexpr uint64_t kMostDeflateExpansion = 1032;
    uint64_t channels = colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                        : colorType == PNG_COLOR_TYPE_RGB      ? 3
                        : colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                                                                : 1;
    // Each row is a filter byte and its samples.
    uint64_t rowBytes = (uint64_t{width} * channels * static_cast<uint64_t>(bitDepth) + 7) / 8 + 1;
    uint64_t needed = rowBytes * height;
    if (needed <= kUnchecked) return true;
    int64_t left = stream.Size() - stream.Position();
    // Testing left > 0 first keeps a negative count from becoming huge when cast. Example: 20000 x
    // 20000 8-bit grey needs 20001 * 20000 = 400,020,000 bytes, so at least 387,617 must remain.
    return left > 0 && static_cast<uint64_t>(left) * kMostDeflateExpansion >= needed;
}

}  // namespace sw::pngio
