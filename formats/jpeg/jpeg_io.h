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

// The colour space that reads and writes the DIB's B,G,R rows as they stand
// where libjpeg-turbo's extended colour spaces exist; otherwise RGB, and the
// rows are swapped one at a time.
#ifdef JCS_EXTENSIONS
constexpr J_COLOR_SPACE kTrueColorSpace = JCS_EXT_BGR;
#else
constexpr J_COLOR_SPACE kTrueColorSpace = JCS_RGB;
#endif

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

// How an existing photo is coded, for blocks coded again into it: its
// quantisation tables (natural order), each component's id, sampling
// factors and table, and whether its colour is coded as RGB.
struct CodingLayout {
    int components;
    UINT8 ids[4];
    UINT8 h[4];
    UINT8 v[4];
    UINT8 quantTable[4];
    unsigned int quant[4][64];
    boolean quantPresent[4];
    boolean rgb;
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
    // When set, the photo's own tables and sampling instead of `quality`.
    const CodingLayout* layout;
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

struct StandardTables;

// Reads every coefficient of a JPEG and writes them back as a new file, so
// that a few blocks can change in between while every other block stays as
// it was coded. The new file keeps the source's quantisation, sampling and
// colour space, progressive or arithmetic coding as the source had it, with
// Huffman tables made for the new data. Failures are raised as Decompressor
// raises them.
class Transcoder {
public:
    Transcoder();
    ~Transcoder();
    Transcoder(const Transcoder&) = delete;
    Transcoder& operator=(const Transcoder&) = delete;

    // Reads the header, keeping every APPn and COM segment (Source().
    // marker_list), and all the coefficients.
    void Read(TStream& stream);
    jpeg_decompress_struct& Source() { return source_.cinfo; }
    // One row of blocks of a component, in natural coefficient order.
    JBLOCKROW BlockRow(int component, JDIMENSION row, bool writable);
    // Starts the new file, with a JFIF density of x by y dots per inch
    // where the colour space has a JFIF segment.
    void StartWrite(TStream& stream, UINT16 xDensity, UINT16 yDensity);
    // A segment after those the library writes; only before FinishWrite.
    void WriteMarker(int marker, const JOCTET* data, unsigned length);
    void FinishWrite();

private:
    void Check(bool ok, const ErrorManager& err);

    DecodeState source_;
    EncodeState target_;
    jvirt_barray_ptr* arrays_ = nullptr;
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
    friend const StandardTables& StandardHuffmanTables();
    void Check(bool ok);

    EncodeState state_;
    std::exception_ptr streamError_;
};

// libjpeg's standard (Annex K) Huffman tables, which hold a code for every
// symbol of 8-bit data: DC and AC for luminance, then for chrominance.
struct StandardTables {
    JHUFF_TBL dc[2];
    JHUFF_TBL ac[2];
};
const StandardTables& StandardHuffmanTables();

// Dots per centimetre to dots per inch, to the nearest (ties to even, as the
// image model rounds resolutions), kept within the 16-bit resolution.
UINT16 DotsPerCmToDotsPerInch(unsigned density);

}  // namespace jpegio
}  // namespace sw
