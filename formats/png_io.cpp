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

void FlushHook(png_structp) {}

}  // namespace sw::pngio
