// What every user of libjpeg here shares: a compressor and a decompressor
// over one of our streams, destroyed on every path, with the library's
// fatal errors and the stream's own failures raised as C++ exceptions once
// the library call has been abandoned, and limits against files that claim
// far more than they hold. The JPEG format class is its user.
//
// libjpeg reports fatal errors through a callback that must not return. We
// leave it by longjmp to a recovery point set right around each library call
// and raise the C++ exception only after that call has been abandoned, so no
// exception ever unwinds through the library's C frames and no C++ object
// with a destructor lives in a frame that longjmp skips. The stream callbacks
// catch whatever the stream throws, park it, and take the same way out.
#pragma once

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <exception>

#include <jpeglib.h>

namespace sw {

class TStream;

namespace jpegio {

// Plain data only: it is written by callbacks that may longjmp.
struct ErrorManager {
    jpeg_error_mgr pub;  // first, so the library's pointer is ours
    jmp_buf recovery;
    char message[JMSG_LENGTH_MAX];  // the library's 200-character buffer
    // Where a stream callback parks the stream's exception; owned by the
    // C++ object that drives the library call.
    std::exception_ptr* streamError;
};

// The library's state for one decode or encode: plain data, zeroed before
// the library is set up, so that it can be destroyed on every path.
struct DecodeState {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    // Whether the header read keeps the APPn and COM segments.
    boolean keepMarkers;
};

struct EncodeSettings {
    JDIMENSION width;
    JDIMENSION height;
    int components;
    J_COLOR_SPACE colorSpace;
    // Dots per inch, written as JFIF density unit 1.
    UINT16 xDensity;
    UINT16 yDensity;
    int quality;  // 1..100
    boolean progressive;
    boolean optimizeCoding;
};

struct EncodeState {
    jpeg_compress_struct cinfo;
    ErrorManager err;
};

// One decompression reading `stream` from its current position. Each step
// raises the stream's own error, or the library's message as the general
// Exception, when the library gives up; a warning (damaged entropy data, a
// file cut short) is counted in Info().err->num_warnings and decoding goes
// on as far as the data go. A file of more scans than ImageLimits().JpegScans is refused.
class Decompressor {
public:
    Decompressor();
    ~Decompressor();
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Reads the header: Info() then tells the picture's size, colour space,
    // density and the first scan's components. With `keepMarkers`, every
    // APPn and COM segment before the first scan is kept whole, in file
    // order, in Info().marker_list (its data without marker and length).
    void ReadHeader(TStream& stream, bool keepMarkers = false);
    // Starts decoding into rows of `outColorSpace`; Info() then tells the
    // output size and components.
    void Start(J_COLOR_SPACE outColorSpace);
    // The next row, output_width * output_components bytes.
    void ReadRow(JSAMPROW row);
    void Finish();

    jpeg_decompress_struct& Info() { return state_.cinfo; }

private:
    void Check(bool ok);

    DecodeState state_;
    std::exception_ptr streamError_;
};

// One compression writing a JFIF file at the stream's position, with the
// same way of raising failures as Decompressor.
class Compressor {
public:
    Compressor();
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    void Start(TStream& stream, const EncodeSettings& settings);
    // Writes a segment (`marker` JPEG_APP0 + n or JPEG_COM) of up to 65533
    // bytes after the ones the library writes itself (JFIF, Adobe); only
    // between Start and the first row.
    void WriteMarker(int marker, const JOCTET* data, unsigned length);
    // The next row, width * components bytes; the library only reads it.
    void WriteRow(JSAMPROW row);
    void Finish();

    jpeg_compress_struct& Info() { return state_.cinfo; }

private:
    void Check(bool ok);

    EncodeState state_;
    std::exception_ptr streamError_;
};

}  // namespace jpegio
}  // namespace sw
