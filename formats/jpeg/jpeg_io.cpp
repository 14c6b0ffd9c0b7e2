/*
 * Reads and writes JPEGs over a TStream through libjpeg and turns its failures into C++
 * exceptions. The wrapper classes at the end hold the library state; their methods call free
 * functions that set a recovery point with setjmp and return false when a library callback jumps
 * back to it. Check then throws, so no exception unwinds through libjpeg's own frames. Errors from
 * the stream itself are caught in the source and destination callbacks, parked in the wrapper's
 * streamError_ and rethrown from there. Calls follow libjpeg's order: header or settings first,
 * then markers or rows, then the finish.
 */
#include "formats/jpeg/jpeg_io.h"

#include <algorithm>
#include <cstring>

#include <jerror.h>

#include "image/exceptions.h"
#include "image/limits.h"
#include "image/stream.h"

namespace sw::jpegio {

namespace {

// Both the buffers and the transfers use this size; TermDestination works out its byte count from
// it.
constexpr size_t kStreamBufferSize = 4096;

// The cast holds only while pub is the first member of ErrorManager, since cinfo->err points at
// pub.
ErrorManager* ErrorsOf(j_common_ptr cinfo) { return reinterpret_cast<ErrorManager*>(cinfo->err); }

// libjpeg relies on error_exit not returning. The text is formatted before the jump, while the
// error's parameters are still in cinfo->err.
void ErrorExit(j_common_ptr cinfo) {
    ErrorManager* err = ErrorsOf(cinfo);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->recovery, 1);
}

// Warnings are counted and otherwise ignored, so damaged entropy data still
// yields a picture; trace messages are never shown (trace level 0).
void EmitMessage(j_common_ptr cinfo, int msgLevel) {
    // libjpeg passes -1 for a warning and 0 or more for trace messages.
    if (msgLevel < 0) cinfo->err->num_warnings++;
}

// For use once the exception is parked in streamError, so no message is formatted. The recovery
// points here test only for nonzero, so 2 and ErrorExit's 1 lead the same way.
[[noreturn]] void LeaveWithStreamError(j_common_ptr cinfo) { longjmp(ErrorsOf(cinfo)->recovery, 2); }

void InitErrorManager(ErrorManager& err, std::exception_ptr* streamError) {
    // This fills the whole table with the library's defaults, so the two overrides have to come
    // after it.
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.message[0] = '\0';
    err.streamError = streamError;
}

// --- Source manager over a TStream -----------------------------------------

struct StreamSource {
    // Must stay first: cinfo->src points here and the callbacks cast it back to StreamSource.
    jpeg_source_mgr pub;
    TStream* stream;
    JOCTET* buffer;
    // TRUE until the first buffer is filled; tells an empty input, which is an error, from one
    // that is cut off.
    boolean startOfFile;
};

// Never throws: a stream error is parked and reported as -1.
int64_t ReadNoThrow(TStream& stream, JOCTET* buffer, ErrorManager* err) noexcept {
    // The exception must not cross libjpeg's C frames. The caller makes the jump after the handler
    // has ended, because a longjmp out of a catch block would skip its cleanup.
    try {
        return stream.Read(buffer, kStreamBufferSize);
    } catch (...) {
        *err->streamError = std::current_exception();
        return -1;
    }
}

void InitSource(j_decompress_ptr cinfo) { reinterpret_cast<StreamSource*>(cinfo->src)->startOfFile = TRUE; }

// Returns TRUE or jumps away, so the library is not asked to suspend and callers need not look at
// the result.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<StreamSource*>(cinfo->src);
    int64_t n = ReadNoThrow(*src->stream, src->buffer, ErrorsOf(reinterpret_cast<j_common_ptr>(cinfo)));
    if (n < 0) LeaveWithStreamError(reinterpret_cast<j_common_ptr>(cinfo));
    if (n == 0) {
        if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // A cut-off file decodes as far as its data go: end it here.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // An invented end-of-image marker makes the decoder stop in good order. Should the library
        // ask again, it gets the same two bytes and another warning.
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = static_cast<size_t>(n);
    src->startOfFile = FALSE;
    return TRUE;
}

// Skips across buffers by refilling. With 1000 bytes buffered and full reads, a skip of 10000
// leaves 9000, 4904, then 808, and the last step moves 808 bytes into the third new buffer. Past
// the end of the stream each refill still brings two bytes, so the loop ends.
void SkipInputData(j_decompress_ptr cinfo, long numBytes) {
    auto* src = reinterpret_cast<StreamSource*>(cinfo->src);
    if (numBytes <= 0) return;
    while (numBytes > static_cast<long>(src->pub.bytes_in_buffer)) {
        numBytes -= static_cast<long>(src->pub.bytes_in_buffer);
        (void)(*src->pub.fill_input_buffer)(cinfo);
    }
    src->pub.next_input_byte += numBytes;
    src->pub.bytes_in_buffer -= static_cast<size_t>(numBytes);
}

void TermSource(j_decompress_ptr) {}

// Needs a created cinfo and a recovery point, as the allocations can fail. The permanent pool
// keeps both blocks until the object is destroyed.
void AttachStreamSource(j_decompress_ptr cinfo, TStream* stream) {
    auto* src = static_cast<StreamSource*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(StreamSource)));
    src->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kStreamBufferSize));
    src->stream = stream;
    src->startOfFile = TRUE;
    src->pub.init_source = InitSource;
    src->pub.fill_input_buffer = FillInputBuffer;
    src->pub.skip_input_data = SkipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = TermSource;
    // An empty buffer makes the library's first read call FillInputBuffer.
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    cinfo->src = &src->pub;
}

// --- Destination manager over a TStream -------------------------------------

struct StreamDestination {
    // Must stay first, for the same cast as in StreamSource.
    jpeg_destination_mgr pub;
    TStream* stream;
    JOCTET* buffer;
};

bool WriteNoThrow(TStream& stream, const JOCTET* buffer, size_t count, ErrorManager* err) noexcept {
    try {
        stream.WriteBuffer(buffer, static_cast<int64_t>(count));
        return true;
    } catch (...) {
        *err->streamError = std::current_exception();
        return false;
    }
}

// Runs when compression starts. The image pool is released when the image is finished, so the
// buffer is allocated here for each image rather than on attaching.
void InitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
    dest->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kStreamBufferSize));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kStreamBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
    auto* common = reinterpret_cast<j_common_ptr>(cinfo);
    // The whole buffer is written whatever free_in_buffer says: libjpeg calls this when the buffer
    // is full and does not keep that field current at this point.
    if (!WriteNoThrow(*dest->stream, dest->buffer, kStreamBufferSize, ErrorsOf(common))) LeaveWithStreamError(common);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kStreamBufferSize;
    return TRUE;
}

// Writes the partly filled last buffer: with 4000 bytes free, 96 go out. jpeg_finish_compress
// calls this but destroying the object does not, so an abandoned picture lacks its tail.
void TermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
    auto* common = reinterpret_cast<j_common_ptr>(cinfo);
    size_t count = kStreamBufferSize - dest->pub.free_in_buffer;
    if (count > 0 && !WriteNoThrow(*dest->stream, dest->buffer, count, ErrorsOf(common))) LeaveWithStreamError(common);
}

void AttachStreamDestination(j_compress_ptr cinfo, TStream* stream) {
    auto* dest = static_cast<StreamDestination*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(StreamDestination)));
    dest->stream = stream;
    dest->buffer = nullptr;
    dest->pub.init_destination = InitDestination;
    dest->pub.empty_output_buffer = EmptyOutputBuffer;
    dest->pub.term_destination = TermDestination;
    cinfo->dest = &dest->pub;
}

// --- Library calls under a recovery point -----------------------------------
//
// Each of these sets the recovery point, makes library calls and returns
// false when the library gave up. They touch their state only through the
// pointer they are given and hold nothing that needs destroying.

// Every scan of a progressive file is decoded over the whole picture: a few
// kilobytes of empty scans can keep the decoder busy for minutes.
void LimitScans(j_common_ptr cinfo) {
    // The cast is sound because only DecodeHeader installs this monitor, on a decompressor. The
    // scan whose number equals the limit still passes; the next one stops the decoding.
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number <= ImageLimits().JpegScans) return;
    ErrorManager* err = ErrorsOf(cinfo);
    std::snprintf(err->message, sizeof err->message, "JPEG file has more than %d scans", ImageLimits().JpegScans);
    longjmp(err->recovery, 1);
}

bool DecodeHeader(DecodeState* s, TStream* stream) {
    if (setjmp(s->err.recovery)) return false;
    // Creation can already fail, hence the recovery point before it. It also clears cinfo apart
    // from the err and client_data pointers, so the memory limit, monitor and source have to be
    // set afterwards.
    jpeg_create_decompress(&s->cinfo);
    s->cinfo.mem->max_memory_to_use = ImageLimits().JpegLibraryMemory;
    s->progress.progress_monitor = LimitScans;
    s->cinfo.progress = &s->progress;
    AttachStreamSource(&s->cinfo, stream);
    if (s->keepMarkers) {
        // Saving must be requested before the header is read. A limit of 0xFFFF keeps each segment
        // whole, since a segment's length field has 16 bits.
        for (int n = 0; n < 16; ++n) jpeg_save_markers(&s->cinfo, JPEG_APP0 + n, 0xFFFF);
        jpeg_save_markers(&s->cinfo, JPEG_COM, 0xFFFF);
    }
    // TRUE makes a file that holds only tables an error.
    jpeg_read_header(&s->cinfo, TRUE);
    return true;
}

bool DecodeStart(DecodeState* s, J_COLOR_SPACE outColorSpace) {
    if (setjmp(s->err.recovery)) return false;
    // Reading the header sets a default here, and starting the decompressor acts on it, so the
    // choice goes between the two. For a multi-scan file the start reads all scans, which is where
    // LimitScans matters most.
    s->cinfo.out_color_space = outColorSpace;
    jpeg_start_decompress(&s->cinfo);
    return true;
}

// Each row sets its own recovery point: the one from an earlier call died when that function
// returned, and jumping to it would be undefined.
bool DecodeRow(DecodeState* s, JSAMPROW row) {
    if (setjmp(s->err.recovery)) return false;
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&s->cinfo, rows, 1);
    return true;
}

bool DecodeFinish(DecodeState* s) {
    if (setjmp(s->err.recovery)) return false;
    // The library treats finishing before all rows are read as an error, so a caller that stops
    // early should just destroy the object.
    jpeg_finish_decompress(&s->cinfo);
    return true;
}

// The order matters: jpeg_set_defaults needs the input colour space and component count, and it
// overwrites the other parameters, so density, tables and sampling follow it.
bool EncodeStart(EncodeState* s, TStream* stream, const EncodeSettings* settings) {
    if (setjmp(s->err.recovery)) return false;
    jpeg_create_compress(&s->cinfo);
    AttachStreamDestination(&s->cinfo, stream);
    s->cinfo.image_width = settings->width;
    s->cinfo.image_height = settings->height;
    s->cinfo.input_components = settings->components;
    s->cinfo.in_color_space = settings->colorSpace;
    jpeg_set_defaults(&s->cinfo);
    s->cinfo.density_unit = 1;
    s->cinfo.X_density = settings->xDensity;
    s->cinfo.Y_density = settings->yDensity;
    if (const CodingLayout* layout = settings->layout) {
        // This resets the component entries, so it comes before the loop that fills in ids and
        // sampling factors.
        if (layout->rgb) jpeg_set_colorspace(&s->cinfo, JCS_RGB);
        // A scale of 100 takes the table values as they are, and FALSE leaves those above 255
        // unclamped.
        for (int t = 0; t < 4; ++t)
            if (layout->quantPresent[t]) jpeg_add_quant_table(&s->cinfo, t, layout->quant[t], 100, FALSE);
        // Bounded by both counts, as the colour space decides how many entries exist: a
        // three-component layout on a grey picture sets only the first.
        for (int i = 0; i < layout->components && i < s->cinfo.num_components; ++i) {
            jpeg_component_info& c = s->cinfo.comp_info[i];
            c.component_id = layout->ids[i];
            c.h_samp_factor = layout->h[i];
            c.v_samp_factor = layout->v[i];
            c.quant_tbl_no = layout->quantTable[i];
        }
    } else {
        jpeg_set_quality(&s->cinfo, settings->quality, TRUE);
    }
    // The scan script is built from the component count and colour space, so both must be final by
    // now.
    if (settings->progressive) jpeg_simple_progression(&s->cinfo);
    s->cinfo.optimize_coding = settings->optimizeCoding;
    jpeg_start_compress(&s->cinfo, TRUE);
    return true;
}

// The library accepts markers only after the start and before the first row.
bool EncodeMarker(EncodeState* s, int marker, const JOCTET* data, unsigned length) {
    if (setjmp(s->err.recovery)) return false;
    jpeg_write_marker(&s->cinfo, marker, data, length);
    return true;
}

bool EncodeRow(EncodeState* s, JSAMPROW row) {
    if (setjmp(s->err.recovery)) return false;
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&s->cinfo, rows, 1);
    return true;
}

// Also ends a transcode. With optimised or progressive coding, and in a transcode, most of the
// output is written here, so stream errors often surface only now.
bool EncodeFinish(EncodeState* s) {
    if (setjmp(s->err.recovery)) return false;
    jpeg_finish_compress(&s->cinfo);
    return true;
}

bool TranscodeRead(DecodeState* s, TStream* stream, jvirt_barray_ptr** arrays) {
    if (!DecodeHeader(s, stream)) return false;
    // DecodeHeader's recovery point ended with its return, so the coefficient read needs a new
    // one.
    if (setjmp(s->err.recovery)) return false;
    *arrays = jpeg_read_coefficients(&s->cinfo);
    return true;
}

// The row pointer holds only until the next access to the same array. Changes need writable set:
// the library may keep arrays in temporary storage and writes back only rows marked so.
bool TranscodeAccess(DecodeState* s, jvirt_barray_ptr array, JDIMENSION row, boolean writable, JBLOCKROW* out) {
    if (setjmp(s->err.recovery)) return false;
    JBLOCKARRAY rows =
        (*s->cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&s->cinfo), array, row, 1, writable);
    *out = rows[0];
    return true;
}

// The coefficient arrays stay in the source's memory and are coded in EncodeFinish, so the source
// must outlive that call. Failures go to the target's recovery point.
bool TranscodeStart(EncodeState* t, DecodeState* s, TStream* stream, jvirt_barray_ptr* arrays, UINT16 x, UINT16 y) {
    if (setjmp(t->err.recovery)) return false;
    jpeg_create_compress(&t->cinfo);
    AttachStreamDestination(&t->cinfo, stream);
    jpeg_copy_critical_parameters(&s->cinfo, &t->cinfo);
    // Set after the copy above, which resets the target to defaults first.
    t->cinfo.density_unit = 1;
    t->cinfo.X_density = x;
    t->cinfo.Y_density = y;
    t->cinfo.arith_code = s->cinfo.arith_code;
    // Huffman tables are computed from the actual coefficients; arithmetic coding has none to
    // optimise.
    t->cinfo.optimize_coding = s->cinfo.arith_code ? FALSE : TRUE;
    // The source's own scan script is not carried over; a progressive file gets the library's
    // standard one.
    if (s->cinfo.progressive_mode) jpeg_simple_progression(&t->cinfo);
    jpeg_write_coefficients(&t->cinfo, arrays);
    return true;
}

// Sets up a compressor without starting it, because jpeg_set_defaults installs the standard
// Huffman tables, luminance in slot 0 and chrominance in slot 1. They are copied by value, as the
// originals go when the compressor is destroyed.
bool ReadStandardTables(EncodeState* s, StandardTables* tables) {
    if (setjmp(s->err.recovery)) return false;
    jpeg_create_compress(&s->cinfo);
    s->cinfo.in_color_space = JCS_RGB;
    s->cinfo.input_components = 3;
    jpeg_set_defaults(&s->cinfo);
    for (int i = 0; i < 2; ++i) {
        tables->dc[i] = *s->cinfo.dc_huff_tbl_ptrs[i];
        tables->ac[i] = *s->cinfo.ac_huff_tbl_ptrs[i];
    }
    return true;
}

// Raises what made a library call give up: the stream's own error, or the
// library's message as a general Exception.
[[noreturn]] void RaiseLibraryError(const ErrorManager& err, std::exception_ptr& streamError) {
    // Checked first, because a jump for a stream error leaves no message of its own.
    if (streamError) std::rethrow_exception(streamError);
    throw Exception(err.message);
}

}  // namespace

// jpeg_destroy is safe on the zeroed object even when creation itself
// failed.
Decompressor::Decompressor() {
    std::memset(&state_, 0, sizeof(state_));
    // state_ now points into this object, at streamError_ and at its own error manager, so the
    // object must stay at its address.
    InitErrorManager(state_.err, &streamError_);
    state_.cinfo.err = &state_.err.pub;
}

Decompressor::~Decompressor() { jpeg_destroy_decompress(&state_.cinfo); }

// Runs after the function holding the recovery point has returned, so the throw passes through C++
// frames only.
void Decompressor::Check(bool ok) {
    if (!ok) RaiseLibraryError(state_.err, streamError_);
}

void Decompressor::ReadHeader(TStream& stream, bool keepMarkers) {
    state_.keepMarkers = keepMarkers ? TRUE : FALSE;
    Check(DecodeHeader(&state_, &stream));
}
void Decompressor::Start(J_COLOR_SPACE outColorSpace) { Check(DecodeStart(&state_, outColorSpace)); }
void Decompressor::ReadRow(JSAMPROW row) { Check(DecodeRow(&state_, row)); }
void Decompressor::Finish() { Check(DecodeFinish(&state_)); }

Compressor::Compressor() {
    std::memset(&state_, 0, sizeof(state_));
    InitErrorManager(state_.err, &streamError_);
    state_.cinfo.err = &state_.err.pub;
}

Compressor::~Compressor() { jpeg_destroy_compress(&state_.cinfo); }

void Compressor::Check(bool ok) {
    if (!ok) RaiseLibraryError(state_.err, streamError_);
}

void Compressor::Start(TStream& stream, const EncodeSettings& settings) {
    Check(EncodeStart(&state_, &stream, &settings));
}
void Compressor::WriteMarker(int marker, const JOCTET* data, unsigned length) {
    Check(EncodeMarker(&state_, marker, data, length));
}
void Compressor::WriteRow(JSAMPROW row) { Check(EncodeRow(&state_, row)); }
void Compressor::Finish() { Check(EncodeFinish(&state_)); }

Transcoder::Transcoder() {
    std::memset(&source_, 0, sizeof(source_));
    std::memset(&target_, 0, sizeof(target_));
    InitErrorManager(source_.err, &streamError_);
    // Each side has its own recovery point and message, but both park stream errors in the same
    // place; Check is told whose message to use.
    InitErrorManager(target_.err, &streamError_);
    source_.cinfo.err = &source_.err.pub;
    target_.cinfo.err = &target_.err.pub;
}

Transcoder::~Transcoder() {
    // The target goes first, as it refers to coefficient arrays the source owns.
    jpeg_destroy_compress(&target_.cinfo);
    jpeg_destroy_decompress(&source_.cinfo);
}

void Transcoder::Check(bool ok, const ErrorManager& err) {
    if (!ok) RaiseLibraryError(err, streamError_);
}

void Transcoder::Read(TStream& stream) {
    source_.keepMarkers = TRUE;
    Check(TranscodeRead(&source_, &stream, &arrays_), source_.err);
}

// Call after Read, with a component the file has: the index into arrays_ is not checked here.
JBLOCKROW Transcoder::BlockRow(int component, JDIMENSION row, bool writable) {
    JBLOCKROW out = nullptr;
    Check(TranscodeAccess(&source_, arrays_[component], row, writable ? TRUE : FALSE, &out), source_.err);
    return out;
}

void Transcoder::StartWrite(TStream& stream, UINT16 xDensity, UINT16 yDensity) {
    Check(TranscodeStart(&target_, &source_, &stream, arrays_, xDensity, yDensity), target_.err);
}

void Transcoder::WriteMarker(int marker, const JOCTET* data, unsigned length) {
    Check(EncodeMarker(&target_, marker, data, length), target_.err);
}

void Transcoder::FinishWrite() { Check(EncodeFinish(&target_), target_.err); }

const StandardTables& StandardHuffmanTables() {
    // Built on the first call, once even with several threads. If the setup throws, the next call
    // tries again.
    static const StandardTables tables = [] {
        StandardTables t;
        std::memset(&t, 0, sizeof t);
        Compressor c;
        if (!ReadStandardTables(&c.state_, &t)) throw Exception(c.state_.err.message);
        return t;
    }();
    return tables;
}

// Multiplies by 2.54 in integers, rounding halves to even: 118 gives 29972, so 299 with 72 left
// over, and becomes 300. 25 gives 63 rest 50 and rises to 64, while 75 gives 190 rest 50 and
// stays.
UINT16 DotsPerCmToDotsPerInch(unsigned density) {
    uint32_t scaled = density * 254u;
    uint32_t dpi = scaled / 100u;
    uint32_t rest = scaled % 100u;
    if (rest > 50u || (rest == 50u && (dpi & 1u))) ++dpi;
    // Capped to fit the 16-bit density field: 25802 would give 65537 and comes back as 65535.
    return static_cast<UINT16>(std::min<uint32_t>(dpi, 65535u));
}

}  // namespace sw::jpegio
