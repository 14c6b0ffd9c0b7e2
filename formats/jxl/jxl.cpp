// libjxl's decoder and encoder, with its thread pool as its own tools use
// it. The decoder applies the picture's orientation, so the pixels are the
// picture as shown and the kept Exif block says orientation 1.
#include "formats/jxl/jxl.h"

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/library_loader.h"
#include "formats/photo/photo_planes.h"
#include "image/byte_order.h"
#include "image/exceptions.h"
#include "image/format_table.h"
#include "image/stream.h"

namespace sw {

namespace {

// libjxl (with its threads library) costs a process some 8 ms to load,
// more than stamping a small JPEG takes: it is opened when the first JPEG XL
// file is read or written rather than linked.
#define SW_JXL_FUNCTIONS(X)               \
    X(JxlColorEncodingSetToSRGB)          \
    X(JxlDecoderCloseInput)               \
    X(JxlDecoderCreate)                   \
    X(JxlDecoderDestroy)                  \
    X(JxlDecoderGetBasicInfo)             \
    X(JxlDecoderGetColorAsEncodedProfile) \
    X(JxlDecoderGetColorAsICCProfile)     \
    X(JxlDecoderGetICCProfileSize)        \
    X(JxlDecoderImageOutBufferSize)       \
    X(JxlDecoderProcessInput)             \
    X(JxlDecoderReleaseJPEGBuffer)        \
    X(JxlDecoderSetImageOutBuffer)        \
    X(JxlDecoderSetInput)                 \
    X(JxlDecoderSetJPEGBuffer)            \
    X(JxlDecoderSetParallelRunner)        \
    X(JxlDecoderSubscribeEvents)          \
    X(JxlEncoderAddBox)                   \
    X(JxlEncoderAddImageFrame)            \
    X(JxlEncoderCloseBoxes)               \
    X(JxlEncoderCloseInput)               \
    X(JxlEncoderCreate)                   \
    X(JxlEncoderDestroy)                  \
    X(JxlEncoderFrameSettingsCreate)      \
    X(JxlEncoderInitBasicInfo)            \
    X(JxlEncoderProcessOutput)            \
    X(JxlEncoderSetBasicInfo)             \
    X(JxlEncoderSetColorEncoding)         \
    X(JxlEncoderSetFrameDistance)         \
    X(JxlEncoderSetFrameLossless)         \
    X(JxlEncoderSetICCProfile)            \
    X(JxlEncoderSetParallelRunner)        \
    X(JxlEncoderUseBoxes)                 \
    X(JxlSignatureCheck)
// These come from the second library, the threads one, so the constructor resolves this list
// against another handle than the list above.
#define SW_JXL_THREADS_FUNCTIONS(X)                   \
    X(JxlThreadParallelRunner)                        \
    X(JxlThreadParallelRunnerCreate)                  \
    X(JxlThreadParallelRunnerDefaultNumWorkerThreads) \
    X(JxlThreadParallelRunnerDestroy)

// The table of entry points the rest of the code calls through. Each name in the two lists becomes
// a member of the same name, so `Jxl().JxlDecoderCreate(nullptr)` reads like a direct call. A
// function used below must be in one of the lists, or it has no member here.
struct TJxlLibrary {
// The type is taken from the declaration in libjxl's header, so a pointer can't drift from the
// real signature. The `::` is needed because the member hides the function of the same name.
#define SW_DECLARE(name) decltype(&::name) name = nullptr;
    SW_JXL_FUNCTIONS(SW_DECLARE)
    SW_JXL_THREADS_FUNCTIONS(SW_DECLARE)
#undef SW_DECLARE

    TJxlLibrary() {
        std::string why;
        void* jxl = OpenCodecLibrary(SW_JXL_SONAME, why);
        // The threads library is tried only once the first one is open, so `why` holds the reason
        // of whichever failed and a single test of `threads` covers both.
        void* threads = jxl ? OpenCodecLibrary(SW_JXL_THREADS_SONAME, why) : nullptr;
        if (!threads) throw EJxlError("JPEG XL support is not installed (" + why + ")");
// Assigns the member and tests it in one go: a symbol that is not found stops the construction
// with its name in the message, so a finished table holds no null pointer.
#define SW_LOAD_FROM(lib, name)                                                        \
    if (!(name = reinterpret_cast<decltype(&::name)>(CodecLibrarySymbol(lib, #name)))) \
        throw EJxlError("JPEG XL support is not installed (" #name " missing)");
#define SW_LOAD(name) SW_LOAD_FROM(jxl, name)
#define SW_LOAD_THREADS(name) SW_LOAD_FROM(threads, name)
        SW_JXL_FUNCTIONS(SW_LOAD)
        SW_JXL_THREADS_FUNCTIONS(SW_LOAD_THREADS)
#undef SW_LOAD_THREADS
#undef SW_LOAD
#undef SW_LOAD_FROM
    }
};

// A library that failed to open fails again on the next file, with the
// same message.
const TJxlLibrary& Jxl() {
    // Built on the first call, and by one thread only if several arrive at once. When the
    // constructor throws, the static counts as not built and the next call runs the constructor
    // again.
    static const TJxlLibrary library;
    return library;
}

// The deleters go through Jxl() as well. A pointer they receive was itself made through the table,
// so the table exists by then and the call can't throw out of a destructor.
struct TDecoderFree {
    void operator()(JxlDecoder* p) const { Jxl().JxlDecoderDestroy(p); }
};
struct TEncoderFree {
    void operator()(JxlEncoder* p) const { Jxl().JxlEncoderDestroy(p); }
};
// libjxl hands out its thread runner as a plain `void*`, hence the unique_ptr to void, which needs
// a deleter of its own.
struct TRunnerFree {
    void operator()(void* p) const { Jxl().JxlThreadParallelRunnerDestroy(p); }
};
using TDecoder = std::unique_ptr<JxlDecoder, TDecoderFree>;
using TEncoder = std::unique_ptr<JxlEncoder, TEncoderFree>;
using TRunner = std::unique_ptr<void, TRunnerFree>;

// A complete ISO box: its length 0x0C (12), the type "JXL " and four bytes of content. ReadExifBox
// can therefore start at offset 0 and step over it like any other box.
constexpr uint8_t kContainerSignature[12] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

// The Exif box of a container file: ISO boxes at the top level, the Exif
// payload after a 4-byte offset to its TIFF header.
void ReadExifBox(const std::vector<uint8_t>& file, TPhotoMetadata& metadata) {
    // A bare codestream has no boxes, so there is nothing to look for and the metadata stays as it
    // is.
    if (file.size() < 12 || std::memcmp(file.data(), kContainerSignature, 12) != 0) return;
    size_t at = 0;
    while (at + 8 <= file.size()) {
        // A box starts with a 32-bit big-endian size, which counts the header too, and a
        // four-letter type. Size 1 means that a 64-bit size follows the type, making the header 16
        // bytes; size 0 means that the box runs to the end of the file.
        uint64_t size = LoadBe32(&file[at]);
        size_t header = 8;
        if (size == 1) {
            if (at + 16 > file.size()) return;
            size = uint64_t{LoadBe32(&file[at + 8])} << 32 | LoadBe32(&file[at + 12]);
            header = 16;
        } else if (size == 0) {
            size = file.size() - at;
        }
        // Keeps the walk going forward and inside the file: a size below the header's could leave
        // `at` in place for ever, and one beyond the remaining bytes would carry later reads past
        // the end. Comparing with the remainder also avoids an overflow in `at + size`.
        if (size < header || size > file.size() - at) return;
        // The payload must have room for the 4-byte offset, or reading it and computing `length -
        // 4` below would go wrong.
        if (std::memcmp(&file[at + 4], "Exif", 4) == 0 && size >= header + 4) {
            const uint8_t* payload = &file[at + header];
            const size_t length = size - header;
            const uint32_t offset = LoadBe32(payload);
            // The offset counts from the end of its own four bytes. With a payload of 30 bytes and
            // an offset of 6, the TIFF data start at byte 10 and are 20 bytes long. An offset
            // beyond the payload leaves the metadata without Exif, but the picture still loads.
            if (offset <= length - 4) photo::AdoptExifPayload(metadata, payload + 4 + offset, length - 4 - offset);
            return;
        }
        at += size;
    }
}

// Both decoding loops hand the decoder the whole file and close the input, so a request for more
// input can only mean that the file ends too early.
[[noreturn]] void RaiseDecoder(JxlDecoderStatus status) {
    if (status == JXL_DEC_NEED_MORE_INPUT) throw EJxlError("JPEG XL file is truncated");
    // libjxl tells a cut file from a damaged one only at some places.
    throw EJxlError("JPEG XL file is damaged or truncated");
}

// The JPEG a recompressed file holds, or empty when it holds none.
// Refuses a picture beyond the limits from its header.
void CheckSize(const JxlBasicInfo& info) {
    // Alpha counts as a fourth channel, as it does in the pixel buffer SingleLoadFromStream asks
    // for.
    if (!photo::FitsCodecLimit(info.xsize, info.ysize, info.alpha_bits > 0 ? 4 : 3))
        throw EJxlError(Format("JPEG XL picture of %u x %u pixels is too large to load", info.xsize, info.ysize));
}

// Runs a decoding pass of its own that stops as soon as it is clear whether the file holds a JPEG.
// An empty result is no error: it tells SingleLoadFromStream to decode the pixels itself. Damage
// met on the way is raised.
std::vector<uint8_t> RebuiltJpeg(const std::vector<uint8_t>& file) {
    TDecoder decoder(Jxl().JxlDecoderCreate(nullptr));
    if (!decoder) throw EOutOfResources("Out of memory");
    // The size is checked here already: libjxl sets up its frame, in
    // buffers of the picture's size, before it offers a JPEG or the picture.
    if (Jxl().JxlDecoderSubscribeEvents(
            decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_JPEG_RECONSTRUCTION | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        Jxl().JxlDecoderSetInput(decoder.get(), file.data(), file.size()) != JXL_DEC_SUCCESS)
        throw EJxlError("JPEG XL decoder could not be set up");
    // The decoder reads from `file` in place, so the vector must stay unchanged while the decoder
    // lives. Closing the input tells it that nothing follows.
    Jxl().JxlDecoderCloseInput(decoder.get());
    std::vector<uint8_t> jpeg;
    for (;;) {
        const JxlDecoderStatus status = Jxl().JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BASIC_INFO) {
            JxlBasicInfo info{};
            if (Jxl().JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) RaiseDecoder(JXL_DEC_ERROR);
            CheckSize(info);
        } else if (status == JXL_DEC_JPEG_RECONSTRUCTION) {
            // The JPEG's size is not known beforehand, so this is a first guess: twice the file,
            // but at least 64 KiB. A file of 20,000 bytes gets 65,536 and one of 100,000 gets
            // 200,000. A non-empty `jpeg` also marks from here on that a JPEG was offered.
            jpeg.resize(std::max<size_t>(file.size() * 2, 65536));
            Jxl().JxlDecoderSetJPEGBuffer(decoder.get(), jpeg.data(), jpeg.size());
        } else if (status == JXL_DEC_JPEG_NEED_MORE_OUTPUT) {
            // The buffer has to be taken back before the resize, which may move the vector's
            // storage. The call returns how many bytes at the end were left unwritten.
            const size_t unused = Jxl().JxlDecoderReleaseJPEGBuffer(decoder.get());
            const size_t used = jpeg.size() - unused;
            // Ends the doubling for a file that keeps asking for room. The size is tested before
            // it grows, so a buffer of exactly 2 GiB may still double once.
            if (jpeg.size() > (size_t{1} << 31)) throw EJxlError("JPEG XL file is damaged");
            jpeg.resize(jpeg.size() * 2);
            // The decoder goes on after the bytes it has already written, so it gets only the free
            // part. If 65,536 bytes were full, it continues at that offset with another 65,536.
            Jxl().JxlDecoderSetJPEGBuffer(decoder.get(), jpeg.data() + used, jpeg.size() - used);
        } else if (status == JXL_DEC_FULL_IMAGE || status == JXL_DEC_SUCCESS) {
            // Without reconstruction data the decoder reaches the picture
            // (or the end) without offering a JPEG.
            if (jpeg.empty()) return {};
            // Cuts off the unwritten tail, so that the JPEG reader sees just the rebuilt bytes.
            jpeg.resize(jpeg.size() - Jxl().JxlDecoderReleaseJPEGBuffer(decoder.get()));
            return jpeg;
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            // The decoder asks for a pixel buffer only when it is about to decode the picture
            // itself, so there is no JPEG to rebuild.
            return {};
        } else {
            RaiseDecoder(status);
        }
    }
}

// cjxl's mapping of a JPEG-like quality to a distance.
float DistanceOf(int quality) {
    // A higher quality gives a smaller distance, and 100 or more gives 0. Quality 90 gives 0.1 +
    // 10 * 0.09 = 1.0, and 30 gives 6.4. Below that the distance grows exponentially: 20 gives 6.4
    // + 2.5^2 / 6.25 = 7.4.
    if (quality >= 100) return 0.0f;
    if (quality >= 30) return 0.1f + static_cast<float>(100 - quality) * 0.09f;
    return 6.4f + static_cast<float>(std::pow(2.5, (30 - quality) / 5.0) / 6.25);
}

}  // namespace

bool TJxlGraphic::HasFormatSignature(TStream& stream) {
    uint8_t head[12];
    const int64_t n = stream.Peek(head, 12);
    // The count is tested before the bytes, since a short stream fills only part of `head` and the
    // rest is not set.
    return (n >= 2 && head[0] == 0xFF && head[1] == 0x0A) ||
           (n == 12 && std::memcmp(head, kContainerSignature, 12) == 0);
}

void TJxlGraphic::SingleLoadFromStream(TStream& stream, int /*imageToLoad*/) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    std::vector<uint8_t> file;
    if (!photo::ReadRest(stream, file)) throw EJxlError("JPEG XL file is too large to load");
    // Relies on the order of libjxl's values: "not enough bytes" and "invalid" come before
    // "codestream" and "container", so anything lower is not a file to decode.
    if (Jxl().JxlSignatureCheck(file.data(), file.size()) < JXL_SIG_CODESTREAM) {
        if (Jxl().JxlSignatureCheck(file.data(), file.size()) == JXL_SIG_NOT_ENOUGH_BYTES)
            throw EJxlError("JPEG XL file is truncated");
        throw EJxlError("Not a JPEG XL file");
    }

    // A recompressed JPEG reads as the JPEG it holds, bit for bit: its
    // pixels, metadata and orientation as the JPEG reader gives them.
    if (std::vector<uint8_t> jpeg = RebuiltJpeg(file); !jpeg.empty()) {
        TJpegGraphic picture;
        TMemoryStream jpegStream(std::move(jpeg));
        picture.LoadFromStream(jpegStream);
        AssignImage(picture);
        Metadata = picture.Metadata;
        ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
        return;
    }

    // A fresh decoder starts again from the first byte, because the pass in RebuiltJpeg has used
    // up its own. This one gets a thread runner, as it decodes the pixels.
    TDecoder decoder(Jxl().JxlDecoderCreate(nullptr));
    if (!decoder) throw EOutOfResources("Out of memory");
    TRunner runner(
        Jxl().JxlThreadParallelRunnerCreate(nullptr, Jxl().JxlThreadParallelRunnerDefaultNumWorkerThreads()));
    if (!runner) throw EOutOfResources("Out of memory");
    if (Jxl().JxlDecoderSubscribeEvents(
            decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        Jxl().JxlDecoderSetParallelRunner(decoder.get(), Jxl().JxlThreadParallelRunner, runner.get()) !=
            JXL_DEC_SUCCESS ||
        Jxl().JxlDecoderSetInput(decoder.get(), file.data(), file.size()) != JXL_DEC_SUCCESS)
        throw EJxlError("JPEG XL decoder could not be set up");
    Jxl().JxlDecoderCloseInput(decoder.get());

    // Filled at the basic info event, which comes before the colour, buffer and full image events.
    // The later branches and the code after the loop depend on it.
    JxlBasicInfo info{};
    // Interleaved 8-bit samples; the final 0 asks for rows without padding, which the size check
    // and the stride after the loop count on.
    JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::shared_ptr<TPhotoMetadata> metadata;
    std::vector<uint8_t> pixels;
    for (;;) {
        const JxlDecoderStatus status = Jxl().JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BASIC_INFO) {
            if (Jxl().JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) RaiseDecoder(JXL_DEC_ERROR);
            // Must be settled before the decoder asks for its buffer, whose size depends on the
            // number of channels.
            format.num_channels = info.alpha_bits > 0 ? 4 : 3;
            CheckSize(info);
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            // The data come out in the file's colour space: keep its profile
            // when it is one of its own, not one of the named spaces.
            JxlColorEncoding encoding;
            // Only success or failure matters here; `encoding` itself is not used. Failure means
            // that the colour space can't be described by named values, so the ICC profile is
            // fetched, and for the data as they are delivered rather than for the original.
            if (Jxl().JxlDecoderGetColorAsEncodedProfile(decoder.get(), nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                                         &encoding) != JXL_DEC_SUCCESS) {
                size_t iccSize = 0;
                if (Jxl().JxlDecoderGetICCProfileSize(decoder.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                                      &iccSize) == JXL_DEC_SUCCESS &&
                    iccSize > 0 && iccSize < (size_t{1} << 24)) {
                    std::vector<uint8_t> icc(iccSize);
                    // Made early just to hold the profile. The size is the stored one from the
                    // header, and is replaced after the loop by the size as shown.
                    metadata =
                        photo::NewMetadata("JPEG XL", static_cast<int>(info.xsize), static_cast<int>(info.ysize));
                    if (Jxl().JxlDecoderGetColorAsICCProfile(decoder.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                                             icc.data(), icc.size()) == JXL_DEC_SUCCESS)
                        photo::AdoptIccProfile(*metadata, icc.data(), icc.size());
                }
            }
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t bytes = 0;
            if (Jxl().JxlDecoderImageOutBufferSize(decoder.get(), &format, &bytes) != JXL_DEC_SUCCESS)
                RaiseDecoder(JXL_DEC_ERROR);
            // The decoder writes into this storage during the following calls, so the vector must
            // not be resized again before the full image event.
            pixels.resize(bytes);
            if (Jxl().JxlDecoderSetImageOutBuffer(decoder.get(), &format, pixels.data(), pixels.size()) !=
                JXL_DEC_SUCCESS)
                RaiseDecoder(JXL_DEC_ERROR);
        } else if (status == JXL_DEC_FULL_IMAGE) {
            break;  // the first frame
        } else {
            // Success here means that the decoder reached the end without a complete picture,
            // which is reported as a truncated file.
            RaiseDecoder(status == JXL_DEC_SUCCESS ? JXL_DEC_NEED_MORE_INPUT : status);
        }
    }
    lastPercent = ReportProgress(this, 80, 0, 100, lastPercent, OnReadWriteProgress);
    // Oriented by the decoder: the picture as shown.
    const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
    // The header gives the size before orientation, and orientations from transpose upwards swap
    // the axes. A file stored as 4000 x 3000 that needs a quarter turn comes out as 3000 x 4000.
    const int width = static_cast<int>(turned ? info.ysize : info.xsize);
    const int height = static_cast<int>(turned ? info.xsize : info.ysize);
    // The row loop computes its addresses from these numbers, so the buffer must match them
    // exactly: 3000 x 4000 with alpha needs 48,000,000 bytes.
    if (pixels.size() != static_cast<size_t>(width) * height * format.num_channels) RaiseDecoder(JXL_DEC_ERROR);
    if (!metadata) metadata = photo::NewMetadata("JPEG XL", width, height);
    metadata->Width = width;
    metadata->Height = height;
    // The flag says that the samples were kept in the file's own colour space instead of libjxl's
    // XYB. SaveToStream sets the same flag for a lossless file, so such a file reads back as
    // lossless.
    metadata->Lossless = info.uses_original_profile != 0;
    ReadExifBox(file, *metadata);
    // Has to follow ReadExifBox, which brings in the orientation as the file has it. The pixels
    // are already turned, and an old value would have them turned a second time.
    photo::SetExifOrientation(*metadata, 1);

    NewImageForOverwrite(width, height, ifTrueColor, nullptr, 0, 0);
    std::vector<uint8_t> alpha(format.num_channels == 4 ? static_cast<size_t>(width) * height : 0);
    // Combines the results of the rows with AND: it stays 255 only if each row returns 255, and
    // only then is the alpha plane dropped below.
    uint8_t opaque = 255;
    const size_t stride = static_cast<size_t>(width) * format.num_channels;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + stride * y;
        if (format.num_channels == 4)
            opaque &= photo::TakeRgbaRow(row, info.alpha_premultiplied != 0, GetScanLine(y),
                                         alpha.data() + static_cast<size_t>(y) * width, width);
        else
            photo::TakeRgbRow(row, GetScanLine(y), width);
    }
    if (opaque != 255) metadata->Alpha = std::move(alpha);
    Metadata = photo::Kept(std::move(metadata));
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void TJxlGraphic::SaveToStream(TStream& stream) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    if (IsEmpty()) throw EJxlError("There is no picture to save");
    const int width = Width();
    const int height = Height();
    // Null means no alpha. The channel counts in the basic info and in the pixel format both
    // follow from this pointer and have to agree.
    const std::vector<uint8_t>* alpha = photo::AlphaToWrite(*this);
    const bool lossless = photo::WantsLossless(*this, SaveLossless);
    const std::vector<uint8_t> exifBlock = photo::ExifToWrite(*this);
    const std::vector<uint8_t>* icc = photo::IccToWrite(*this);

    TEncoder encoder(Jxl().JxlEncoderCreate(nullptr));
    if (!encoder) throw EOutOfResources("Out of memory");
    TRunner runner(
        Jxl().JxlThreadParallelRunnerCreate(nullptr, Jxl().JxlThreadParallelRunnerDefaultNumWorkerThreads()));
    if (!runner) throw EOutOfResources("Out of memory");
    auto check = [](JxlEncoderStatus status) {
        if (status != JXL_ENC_SUCCESS) throw EJxlError("JPEG XL encoding failed");
    };
    check(Jxl().JxlEncoderSetParallelRunner(encoder.get(), Jxl().JxlThreadParallelRunner, runner.get()));
    JxlBasicInfo info;
    // Sets defaults for the whole structure, so it must come before the assignments, which change
    // only what differs.
    Jxl().JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<uint32_t>(width);
    info.ysize = static_cast<uint32_t>(height);
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.alpha_bits = alpha ? 8 : 0;
    info.num_extra_channels = alpha ? 1 : 0;
    // Lossless coding needs the original colour space, as the conversion to XYB can't be undone
    // exactly.
    info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    // Boxes need the container format, which has to be chosen before any output is produced.
    if (!exifBlock.empty()) check(Jxl().JxlEncoderUseBoxes(encoder.get()));
    check(Jxl().JxlEncoderSetBasicInfo(encoder.get(), &info));
    // libjxl wants the colour description after the basic info and before the first frame.
    if (icc) {
        check(Jxl().JxlEncoderSetICCProfile(encoder.get(), icc->data(), icc->size()));
    } else {
        JxlColorEncoding srgb;
        Jxl().JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
        check(Jxl().JxlEncoderSetColorEncoding(encoder.get(), &srgb));
    }
    if (!exifBlock.empty()) {
        std::vector<uint8_t> box(4, 0);  // the TIFF header right after the offset
        box.insert(box.end(), exifBlock.begin(), exifBlock.end());
        // The last argument leaves the box uncompressed. A compressed one would be stored under
        // another type, and ReadExifBox looks for "Exif".
        check(Jxl().JxlEncoderAddBox(encoder.get(), "Exif", box.data(), box.size(), JXL_FALSE));
        Jxl().JxlEncoderCloseBoxes(encoder.get());
    }
    // The settings belong to the encoder and are freed with it, so they need no owner here.
    JxlEncoderFrameSettings* settings = Jxl().JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
    if (lossless)
        check(Jxl().JxlEncoderSetFrameLossless(settings, JXL_TRUE));
    else
        check(Jxl().JxlEncoderSetFrameDistance(settings, DistanceOf(SaveQuality)));

    const JxlPixelFormat format{alpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    {
        // The encoder takes its own copy of the pixels when the frame is added, so this block lets
        // the large buffer go before the encoding starts.
        const size_t stride = static_cast<size_t>(width) * format.num_channels;
        std::vector<uint8_t> rgb(stride * static_cast<size_t>(height));
        photo::WriteRgbRows(*this, alpha ? alpha->data() : nullptr, rgb.data(), stride);
        check(Jxl().JxlEncoderAddImageFrame(settings, &format, rgb.data(), rgb.size()));
    }
    // Says that this was the last frame. It must precede the output loop, where success then means
    // that the file is complete.
    Jxl().JxlEncoderCloseInput(encoder.get());
    lastPercent = ReportProgress(this, 20, 0, 100, lastPercent, OnReadWriteProgress);

    std::vector<uint8_t> out(1 << 16);
    uint8_t* next = out.data();
    size_t avail = out.size();
    for (;;) {
        const JxlEncoderStatus status = Jxl().JxlEncoderProcessOutput(encoder.get(), &next, &avail);
        if (status == JXL_ENC_SUCCESS) break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT) throw EJxlError("JPEG XL encoding failed");
        // The position is kept as an offset because the resize may move the storage and leave
        // `next` pointing at freed memory. After a full 65,536 bytes, the buffer is 131,072 long
        // and writing resumes at 65,536.
        const size_t used = static_cast<size_t>(next - out.data());
        out.resize(out.size() * 2);
        next = out.data() + used;
        avail = out.size() - used;
    }
    out.resize(static_cast<size_t>(next - out.data()));
    // Written in one piece after the encoder has finished, so a failed encoding leaves nothing in
    // the stream.
    stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void RegisterJxlFormat() { RegisterGraphicFormat("JXL", "JPEG XL", GraphicClassOf<TJxlGraphic>()); }

}  // namespace sw
