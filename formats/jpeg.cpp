// JPEG (JFIF and Exif) over libjpeg's original interface, which every
// libjpeg 6b-compatible library offers. libjpeg-turbo's extended colour
// spaces let the codec read and write the DIB's B,G,R rows as they stand;
// without them the rows are swapped one at a time.
//
// libjpeg reports fatal errors through a callback that must not return. We
// leave it by longjmp to a recovery point set right around each library call
// and raise the C++ exception only after that call has been abandoned, so no
// exception ever unwinds through the library's C frames and no C++ object
// with a destructor lives in a frame that longjmp skips. The stream callbacks
// catch whatever the stream throws, park it, and take the same way out.
#include "formats/jpeg.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "image/format_table.h"
#include "image/limits.h"
#include "image/stream.h"

namespace sw {

namespace {

constexpr size_t kStreamBufferSize = 4096;


// Plain data only: it is written by callbacks that may longjmp.
struct ErrorManager {
    jpeg_error_mgr pub;  // first, so the library's pointer is ours
    jmp_buf recovery;
    char message[JMSG_LENGTH_MAX];  // the library's 200-character buffer
    // Where a stream callback parks the stream's exception; owned by the
    // C++ object that drives the library call.
    std::exception_ptr* streamError;
};

ErrorManager* ErrorsOf(j_common_ptr cinfo) { return reinterpret_cast<ErrorManager*>(cinfo->err); }

void ErrorExit(j_common_ptr cinfo) {
    ErrorManager* err = ErrorsOf(cinfo);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->recovery, 1);
}

// Warnings are counted and otherwise ignored, so damaged entropy data still
// yields a picture; trace messages are never shown (trace level 0).
void EmitMessage(j_common_ptr cinfo, int msgLevel) {
    if (msgLevel < 0) cinfo->err->num_warnings++;
}

[[noreturn]] void LeaveWithStreamError(j_common_ptr cinfo) { longjmp(ErrorsOf(cinfo)->recovery, 2); }

void InitErrorManager(ErrorManager& err, std::exception_ptr* streamError) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.message[0] = '\0';
    err.streamError = streamError;
}

// --- Source manager over a TStream -----------------------------------------

struct StreamSource {
    jpeg_source_mgr pub;
    TStream* stream;
    JOCTET* buffer;
    boolean startOfFile;
};

// Never throws: a stream error is parked and reported as -1.
int64_t ReadNoThrow(TStream& stream, JOCTET* buffer, ErrorManager* err) noexcept {
    try {
        return stream.Read(buffer, kStreamBufferSize);
    } catch (...) {
        *err->streamError = std::current_exception();
        return -1;
    }
}

void InitSource(j_decompress_ptr cinfo) {
    reinterpret_cast<StreamSource*>(cinfo->src)->startOfFile = TRUE;
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<StreamSource*>(cinfo->src);
    int64_t n = ReadNoThrow(*src->stream, src->buffer, ErrorsOf(reinterpret_cast<j_common_ptr>(cinfo)));
    if (n < 0) LeaveWithStreamError(reinterpret_cast<j_common_ptr>(cinfo));
    if (n == 0) {
        if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // A cut-off file decodes as far as its data go: end it here.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = static_cast<size_t>(n);
    src->startOfFile = FALSE;
    return TRUE;
}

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
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    cinfo->src = &src->pub;
}

// --- Destination manager over a TStream -------------------------------------

struct StreamDestination {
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
    if (!WriteNoThrow(*dest->stream, dest->buffer, kStreamBufferSize, ErrorsOf(common))) LeaveWithStreamError(common);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kStreamBufferSize;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
    auto* common = reinterpret_cast<j_common_ptr>(cinfo);
    size_t count = kStreamBufferSize - dest->pub.free_in_buffer;
    if (count > 0 && !WriteNoThrow(*dest->stream, dest->buffer, count, ErrorsOf(common)))
        LeaveWithStreamError(common);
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

struct DecodeState {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
};

// Every scan of a progressive file is decoded over the whole picture: a few
// kilobytes of empty scans can keep the decoder busy for minutes.
void LimitScans(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number <= ImageLimits().JpegScans) return;
    ErrorManager* err = ErrorsOf(cinfo);
    std::snprintf(err->message, sizeof err->message, "JPEG file has more than %d scans", ImageLimits().JpegScans);
    longjmp(err->recovery, 1);
}

bool DecodeHeader(DecodeState* s, TStream* stream) {
    if (setjmp(s->err.recovery)) return false;
    jpeg_create_decompress(&s->cinfo);
    s->cinfo.mem->max_memory_to_use = ImageLimits().JpegLibraryMemory;
    s->progress.progress_monitor = LimitScans;
    s->cinfo.progress = &s->progress;
    AttachStreamSource(&s->cinfo, stream);
    jpeg_read_header(&s->cinfo, TRUE);
    return true;
}

bool DecodeStart(DecodeState* s, J_COLOR_SPACE outColorSpace) {
    if (setjmp(s->err.recovery)) return false;
    s->cinfo.out_color_space = outColorSpace;
    jpeg_start_decompress(&s->cinfo);
    return true;
}

bool DecodeRow(DecodeState* s, JSAMPROW row) {
    if (setjmp(s->err.recovery)) return false;
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&s->cinfo, rows, 1);
    return true;
}

bool DecodeFinish(DecodeState* s) {
    if (setjmp(s->err.recovery)) return false;
    jpeg_finish_decompress(&s->cinfo);
    return true;
}

struct EncodeSettings {
    JDIMENSION width;
    JDIMENSION height;
    int components;
    J_COLOR_SPACE colorSpace;
    UINT16 xDensity;
    UINT16 yDensity;
    int quality;
    boolean progressive;
    boolean optimizeCoding;
};

struct EncodeState {
    jpeg_compress_struct cinfo;
    ErrorManager err;
};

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
    jpeg_set_quality(&s->cinfo, settings->quality, TRUE);
    if (settings->progressive) jpeg_simple_progression(&s->cinfo);
    s->cinfo.optimize_coding = settings->optimizeCoding;
    jpeg_start_compress(&s->cinfo, TRUE);
    return true;
}

bool EncodeRow(EncodeState* s, JSAMPROW row) {
    if (setjmp(s->err.recovery)) return false;
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&s->cinfo, rows, 1);
    return true;
}

bool EncodeFinish(EncodeState* s) {
    if (setjmp(s->err.recovery)) return false;
    jpeg_finish_compress(&s->cinfo);
    return true;
}

// Raises what made a library call give up: the stream's own error, or the
// library's message as a general Exception.
[[noreturn]] void RaiseLibraryError(const ErrorManager& err, std::exception_ptr& streamError) {
    if (streamError) std::rethrow_exception(streamError);
    throw Exception(err.message);
}

// One decompressor per load, destroyed on every path. jpeg_destroy is safe
// on the zeroed object even when creation itself failed.
class Decompressor {
public:
    Decompressor() {
        std::memset(&state_, 0, sizeof(state_));
        InitErrorManager(state_.err, &streamError_);
        state_.cinfo.err = &state_.err.pub;
    }
    ~Decompressor() { jpeg_destroy_decompress(&state_.cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    jpeg_decompress_struct& Info() { return state_.cinfo; }
    void Check(bool ok) {
        if (!ok) RaiseLibraryError(state_.err, streamError_);
    }
    DecodeState* State() { return &state_; }

private:
    DecodeState state_;
    std::exception_ptr streamError_;
};

class Compressor {
public:
    Compressor() {
        std::memset(&state_, 0, sizeof(state_));
        InitErrorManager(state_.err, &streamError_);
        state_.cinfo.err = &state_.err.pub;
    }
    ~Compressor() { jpeg_destroy_compress(&state_.cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    void Check(bool ok) {
        if (!ok) RaiseLibraryError(state_.err, streamError_);
    }
    EncodeState* State() { return &state_; }

private:
    EncodeState state_;
    std::exception_ptr streamError_;
};

// Dots per centimetre to dots per inch, to the nearest (ties to even, as the
// image model rounds resolutions), kept within the 16-bit resolution.
uint16_t DotsPerCmToDotsPerInch(unsigned density) {
    uint32_t scaled = density * 254u;
    uint32_t dpi = scaled / 100u;
    uint32_t rest = scaled % 100u;
    if (rest > 50u || (rest == 50u && (dpi & 1u))) ++dpi;
    return static_cast<uint16_t>(std::min<uint32_t>(dpi, 65535u));
}

// Whether `fileBytes` can hold the picture the header describes. Huffman
// coding spends at least one bit on every block of a scan that codes DC
// values (a sequential scan, or the first scan of a progressive file), so the
// first scan's blocks put a floor under the file's size. Arithmetic coding
// has no such floor and is left to the memory limit.
bool FileCanHoldPicture(const jpeg_decompress_struct& info, int64_t fileBytes) {
    uint64_t pixelBytes = uint64_t{info.image_width} * info.image_height * static_cast<uint64_t>(info.num_components);
    if (pixelBytes <= ImageLimits().UncheckedPixelBytes || info.arith_code) return true;
    uint64_t blocks = 0;
    for (int i = 0; i < info.comps_in_scan; ++i)
        blocks += uint64_t{info.cur_comp_info[i]->width_in_blocks} * info.cur_comp_info[i]->height_in_blocks;
    return fileBytes > 0 && static_cast<uint64_t>(fileBytes) * 8 >= blocks;
}

// Adobe stores CMYK inverted (255 = no ink): R = 255 - min(255, C + K) with
// C = 255 - s0 and K = 255 - s3, which is max(0, s0 + s3 - 255).
void CmykRowToBgr(const uint8_t* cmyk, uint8_t* bgr, int width) {
    for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        int k = cmyk[3];
        bgr[2] = static_cast<uint8_t>(std::max(0, cmyk[0] + k - 255));
        bgr[1] = static_cast<uint8_t>(std::max(0, cmyk[1] + k - 255));
        bgr[0] = static_cast<uint8_t>(std::max(0, cmyk[2] + k - 255));
    }
}

#ifdef JCS_EXTENSIONS
constexpr J_COLOR_SPACE kTrueColorSpace = JCS_EXT_BGR;  // the DIB's own byte order
#else
constexpr J_COLOR_SPACE kTrueColorSpace = JCS_RGB;
#endif

}  // namespace

TJpegGraphic::TJpegGraphic() = default;

bool TJpegGraphic::HasFormatSignature(TStream& stream) {
    uint8_t head[20];
    if (stream.Peek(head, 20) < 20) return false;
    if (head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) return false;
    if (head[3] == 0xE0) return std::memcmp(head + 6, "JFIF", 5) == 0;
    if (head[3] == 0xE1) return std::memcmp(head + 6, "Exif", 5) == 0;
    return false;
}

void TJpegGraphic::SingleLoadFromStream(TStream& stream, int /*imageToLoad*/) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);

    const int64_t fileBytes = stream.Size() - stream.Position();
    Decompressor d;
    jpeg_decompress_struct& info = d.Info();
    d.Check(DecodeHeader(d.State(), &stream));
    if (!FileCanHoldPicture(info, fileBytes))
        throw EJpegError(Format("JPEG file is too short for a %u x %u picture", info.image_width, info.image_height));

    J_COLOR_SPACE outSpace;
    bool cmyk = false;
    switch (info.jpeg_color_space) {
        case JCS_GRAYSCALE: outSpace = JCS_GRAYSCALE; break;
        case JCS_RGB:
        case JCS_YCbCr: outSpace = kTrueColorSpace; break;
        case JCS_CMYK:
        case JCS_YCCK:
            outSpace = JCS_CMYK;
            cmyk = true;
            break;
        default: throw EJpegError("Unsupported color space");
    }
    d.Check(DecodeStart(d.State(), outSpace));

    const int width = static_cast<int>(info.output_width);
    const int height = static_cast<int>(info.output_height);
    const int components = info.output_components;

    uint16_t xdpi = 0, ydpi = 0;
    if (info.density_unit == 1) {
        xdpi = info.X_density;
        ydpi = info.Y_density;
    } else if (info.density_unit == 2) {
        xdpi = DotsPerCmToDotsPerInch(info.X_density);
        ydpi = DotsPerCmToDotsPerInch(info.Y_density);
    }

    if (!cmyk) {
        TImageFormat format;
        if (components == 1) format = ifGray256;
        else if (components == 3) format = ifTrueColor;
        else throw EJpegError("Invalid number of samples, " + std::to_string(components));
        NewImageForOverwrite(width, height, format, nullptr, xdpi, ydpi);
        for (int y = 0; y < height; ++y) {
            lastPercent = ReportProgress(this, y, 0, height - 1, lastPercent, OnReadWriteProgress);
            uint8_t* row = GetScanLine(y);
            d.Check(DecodeRow(d.State(), row));
#ifndef JCS_EXTENSIONS
            if (format == ifTrueColor) SwapRedBlue(row, static_cast<size_t>(width) * 3);
#endif
        }
    } else {
        if (components != 4) throw EJpegError("Invalid number of samples, " + std::to_string(components));
        NewImageForOverwrite(width, height, ifTrueColor, nullptr, xdpi, ydpi);
        std::vector<uint8_t> buffer(static_cast<size_t>(width) * 4);
        for (int y = 0; y < height; ++y) {
            lastPercent = ReportProgress(this, y, 0, height - 1, lastPercent, OnReadWriteProgress);
            d.Check(DecodeRow(d.State(), buffer.data()));
            CmykRowToBgr(buffer.data(), GetScanLine(y), width);
        }
    }
    d.Check(DecodeFinish(d.State()));

    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void TJpegGraphic::SaveToStream(TStream& stream) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);

    EncodeSettings settings{};
    bool trueColor = false;
    if (ImageFormat() == ifGray256) {
        settings.components = 1;
        settings.colorSpace = JCS_GRAYSCALE;
    } else if (ImageFormat() == ifTrueColor) {
        trueColor = true;
        settings.components = 3;
        settings.colorSpace = kTrueColorSpace;
    } else {
        throw EJpegError("JPEG image must be gray scale or true color");
    }
    const int width = Width();
    const int height = Height();
    settings.width = static_cast<JDIMENSION>(width);
    settings.height = static_cast<JDIMENSION>(height);
    settings.xDensity = XDotsPerInch();
    settings.yDensity = YDotsPerInch();
    settings.quality = SaveQuality;
    settings.progressive = SaveProgressive ? TRUE : FALSE;
    settings.optimizeCoding = OptimizedHuffmanCodes ? TRUE : FALSE;

#ifndef JCS_EXTENSIONS
    std::vector<uint8_t> buffer(trueColor ? static_cast<size_t>(width) * 3 : 0);
#endif
    // A grey picture whose palette is not the plain ramp (an inverted one,
    // say) is written as the grey levels of its colours, not its indexes.
    std::array<uint8_t, 256> grey{};
    bool plainRamp = true;
    if (!trueColor)
        for (int i = 0; i < 256; ++i) {
            const TRgb c = PaletteColor(i);
            grey[i] = GreyLevel(c);
            plainRamp = plainRamp && c.Red == i && c.Green == i && c.Blue == i;
        }
    std::vector<uint8_t> greyRow(plainRamp ? 0 : static_cast<size_t>(width));

    Compressor c;
    c.Check(EncodeStart(c.State(), &stream, &settings));
    for (int y = 0; y < height; ++y) {
        lastPercent = ReportProgress(this, y, 0, height - 1, lastPercent, OnReadWriteProgress);
        // The codec only reads its input rows, so the picture's own rows go
        // in as they are and shared pixels stay shared.
        auto* row = const_cast<JSAMPROW>(ConstScanLine(y));
#ifndef JCS_EXTENSIONS
        if (trueColor) {
            std::memcpy(buffer.data(), row, buffer.size());
            SwapRedBlue(buffer.data(), buffer.size());
            row = buffer.data();
        }
#endif
        if (!plainRamp) {
            for (int x = 0; x < width; ++x) greyRow[x] = grey[row[x]];
            row = greyRow.data();
        }
        // DIB rows run bottom-up, so the next row lies below this one in
        // memory, where the hardware prefetcher does not look; fetching it
        // ahead keeps the encoder as fast as on top-down rows.
        if (y + 1 < height) {
            const uint8_t* next = ConstScanLine(y + 1);
            for (int i = 0; i < ScanLineSize(); i += 64) __builtin_prefetch(next + i);
        }
        c.Check(EncodeRow(c.State(), row));
    }
    c.Check(EncodeFinish(c.State()));
    (void)trueColor;

    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void RegisterJpegFormats() {
    RegisterGraphicFormat("JPG", "JPEG", GraphicClassOf<TJpegGraphic>());
    RegisterGraphicFormat("JPEG", "JPEG", GraphicClassOf<TJpegGraphic>());
}

}  // namespace sw
