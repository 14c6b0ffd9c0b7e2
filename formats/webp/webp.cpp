// WebP over libwebp's advanced decoding and encoding interfaces; the
// container's metadata chunks through its demuxer and muxer. A still
// picture without alpha is decoded straight into the image's rows (the
// decoder flips them into the model's bottom-up order).
#include "formats/webp/webp.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/photo/photo_planes.h"
#include "image/format_table.h"
#include "image/stream.h"

namespace sw {

namespace {

constexpr int kMaxSide = 16383;  // the bitstream's 14 bits a side

// Turns a decoder status into an exception and never returns. Callers test for VP8_STATUS_OK
// first, since that value too would end in the default case as damage.
[[noreturn]] void RaiseStatus(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_NOT_ENOUGH_DATA: throw EWebPError("WebP file is truncated");
        case VP8_STATUS_UNSUPPORTED_FEATURE: throw EWebPError("WebP file uses a feature that is not supported");
        case VP8_STATUS_OUT_OF_MEMORY: throw EOutOfResources("Out of memory");
        default: throw EWebPError("WebP file is damaged");
    }
}

// Owns the demuxer. The handle is null when the data cannot be parsed, and it refers to the
// caller's bytes without copying them, so they must outlive it.
struct TDemuxer {
    WebPDemuxer* handle;
    explicit TDemuxer(const WebPData& data) : handle(WebPDemux(&data)) {}
    ~TDemuxer() { WebPDemuxDelete(handle); }
    TDemuxer(const TDemuxer&) = delete;
    TDemuxer& operator=(const TDemuxer&) = delete;
};

// The Exif block and ICC profile of an extended (VP8X) file.
void ReadChunks(const WebPData& data, TPhotoMetadata& metadata) {
    // Bytes 0 to 11 are the RIFF header, so the first chunk's name sits at 12 to 15. Only a VP8X
    // header can announce metadata; a plain file returns here with `metadata` unchanged.
    if (data.size < 16 || std::memcmp(data.bytes + 12, "VP8X", 4) != 0) return;
    TDemuxer demux(data);
    // Metadata that cannot be parsed is no reason to fail: the load goes on without it.
    if (!demux.handle) return;
    const uint32_t flags = WebPDemuxGetI(demux.handle, WEBP_FF_FORMAT_FLAGS);
    WebPChunkIterator chunk;
    // The flag is tested before the chunk is looked up, so a chunk the header does not announce is
    // ignored. The 1 asks for the first chunk of that name. The iterator is released only after
    // its bytes have been used, and only when the lookup succeeded.
    if ((flags & ICCP_FLAG) && WebPDemuxGetChunk(demux.handle, "ICCP", 1, &chunk)) {
        photo::AdoptIccProfile(metadata, chunk.chunk.bytes, chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    if ((flags & EXIF_FLAG) && WebPDemuxGetChunk(demux.handle, "EXIF", 1, &chunk)) {
        photo::AdoptExifPayload(metadata, chunk.chunk.bytes, chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
}

// Owns the animation decoder, and with it the canvas that WebPAnimDecoderGetNext hands out. The
// handle is null when the data is refused, which the caller has to test.
struct TAnimDecoder {
    WebPAnimDecoder* handle;
    TAnimDecoder(const WebPData& data, const WebPAnimDecoderOptions& options)
        : handle(WebPAnimDecoderNew(&data, &options)) {}
    ~TAnimDecoder() { WebPAnimDecoderDelete(handle); }
    TAnimDecoder(const TAnimDecoder&) = delete;
    TAnimDecoder& operator=(const TAnimDecoder&) = delete;
};

// Joins an encoder picture to a growing memory buffer: WebPEncode passes its output to
// WebPMemoryWrite, which appends it to `writer`. custom_ptr points at the member itself, so a copy
// would still write into the first object's buffer; hence no copying.
struct TPicture {
    WebPPicture picture;
    WebPMemoryWriter writer;
    TPicture() {
        if (!WebPPictureInit(&picture)) throw EWebPError("WebP encoder version mismatch");
        WebPMemoryWriterInit(&writer);
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &writer;
    }
    ~TPicture() {
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
    }
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;
};

// Owns the muxer and the file it assembles. `assembled` starts zeroed, so the destructor can clear
// it even when assembly was never reached.
struct TMux {
    WebPMux* handle = WebPMuxNew();
    WebPData assembled{};
    ~TMux() {
        WebPMuxDelete(handle);
        WebPDataClear(&assembled);
    }
};

// Codes without a text of their own are reported by number, so that the message still tells them
// apart.
std::string EncodingError(WebPEncodingError error) {
    switch (error) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "Out of memory";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "WebP encoder ran out of room for the picture's data";
        case VP8_ENC_ERROR_BAD_DIMENSION: return "WebP pictures are at most 16383 pixels wide and high";
        default: return "WebP encoding failed, error " + std::to_string(static_cast<int>(error));
    }
}

}  // namespace

// Bytes 4 to 7 hold the RIFF size, which differs from file to file, so they are not compared. A
// stream with fewer than 12 bytes left is no match.
bool TWebPGraphic::HasFormatSignature(TStream& stream) {
    uint8_t head[12];
    return stream.Peek(head, 12) == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

// Takes everything from the current position to the end of the stream as one file. The page number
// is ignored: there is a single picture, which for an animation is its first frame. Three ways of
// decoding follow, for animated files, stills with alpha and stills without; all of them end with
// the metadata being attached.
void TWebPGraphic::SingleLoadFromStream(TStream& stream, int /*imageToLoad*/) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    std::vector<uint8_t> bytes;
    if (!photo::ReadRest(stream, bytes)) throw EWebPError("WebP file is too large to load");
    // Only a view of `bytes`, used by the feature check, the demuxer and the decoders below, so
    // the vector must not change until they are done.
    const WebPData data{bytes.data(), bytes.size()};
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WEBP", 4) != 0)
        throw EWebPError("Not a WebP file");

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw EWebPError("WebP decoder version mismatch");
    // Reads just the headers, so the size checks below run before memory for the pixels is taken.
    const VP8StatusCode status = WebPGetFeatures(data.bytes, data.size, &config.input);
    if (status != VP8_STATUS_OK) RaiseStatus(status);
    const WebPBitstreamFeatures& features = config.input;
    const int width = features.width;
    const int height = features.height;
    if (!photo::FitsCodecLimit(width, height, features.has_alpha ? 4 : 3))
        throw EWebPError(Format("WebP picture of %d x %d pixels is too large to load", width, height));

    // A lossy picture codes every 16 x 16 macroblock's modes with fixed
    // probabilities, more than a bit each, in data the file must hold: one
    // claiming more macroblocks than it has bits is damage, refused before
    // the picture is allocated. (A lossless one can hold a flat picture of
    // any size in a few bytes.)
    const uint64_t macroblocks = uint64_t((width + 15) / 16) * uint64_t((height + 15) / 16);
    // For example, 1000 x 600 pixels give 63 x 38 = 2394 macroblocks, so a file of 299 bytes (2392
    // bits) is refused and one of 300 bytes (2400 bits) passes. Format 1 is lossy. The products
    // are 64-bit, so large sides cannot wrap.
    if (features.format == 1 && !features.has_animation && macroblocks > uint64_t{bytes.size()} * 8)
        throw EWebPError("WebP file is truncated");

    auto metadata = photo::NewMetadata("WebP", width, height);
    // Format 2 is lossless. Animations are reported as 0, undefined or mixed, and so count as not
    // lossless.
    metadata->Lossless = features.format == 2;
    ReadChunks(data, *metadata);
    lastPercent = ReportProgress(this, 10, 0, 100, lastPercent, OnReadWriteProgress);

    std::vector<uint8_t> alpha;
    // Collects the rows' results with AND: it stays 255 only while each row gives 255. One row
    // giving 254 leaves 255 & 254 = 254, and no later row can bring it back. Without an alpha
    // branch it is never touched.
    uint8_t opaque = 255;
    if (features.has_animation) {
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) throw EWebPError("WebP decoder version mismatch");
        // Colours come out already multiplied by alpha, as in the still branch with alpha below;
        // both pass the same `true` to TakeRgbaRow.
        options.color_mode = MODE_rgbA;
        TAnimDecoder decoder(data, options);
        WebPAnimInfo info;
        uint8_t* canvas = nullptr;
        int timestamp = 0;
        // The order matters: a null handle must not reach WebPAnimDecoderGetInfo. The canvas has
        // to match the size from the headers, because the row loop steps through it using `width`
        // and `height`.
        if (!decoder.handle || !WebPAnimDecoderGetInfo(decoder.handle, &info) ||
            static_cast<int>(info.canvas_width) != width || static_cast<int>(info.canvas_height) != height)
            throw EWebPError("WebP file is damaged");
        // One call gives the first frame composed onto the full canvas, even if the frame covers
        // only part of it. The canvas belongs to the decoder, so its rows are taken while the
        // decoder is still in scope.
        if (!WebPAnimDecoderGetNext(decoder.handle, &canvas, &timestamp)) throw EWebPError("WebP file is damaged");
        // The new image is made only after the frame has decoded, so a damaged animation raises
        // before the present pixels are replaced.
        NewImageForOverwrite(width, height, ifTrueColor, nullptr, 0, 0);
        alpha.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
            opaque &= photo::TakeRgbaRow(canvas + static_cast<size_t>(y) * width * 4, true, GetScanLine(y),
                                         alpha.data() + static_cast<size_t>(y) * width, width);
    } else if (features.has_alpha) {
        // Decoded into a buffer of its own, since colour and alpha have to be split into the
        // image's rows and a separate plane. The casts make the product size_t: 1000 x 600 pixels
        // take 2,400,000 bytes.
        std::vector<uint8_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        config.output.colorspace = MODE_rgbA;
        // The decoder writes into our vector and does not own it, so WebPFreeDecBuffer leaves that
        // memory alone.
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = rgba.data();
        config.output.u.RGBA.stride = width * 4;
        config.output.u.RGBA.size = rgba.size();
        const VP8StatusCode decoded = WebPDecode(data.bytes, data.size, &config);
        // Freed before the status is looked at, so raising an error cannot skip it.
        WebPFreeDecBuffer(&config.output);
        if (decoded != VP8_STATUS_OK) RaiseStatus(decoded);
        NewImageForOverwrite(width, height, ifTrueColor, nullptr, 0, 0);
        // One byte per pixel without padding: row y starts at y * width.
        alpha.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
            opaque &= photo::TakeRgbaRow(rgba.data() + static_cast<size_t>(y) * width * 4, true, GetScanLine(y),
                                         alpha.data() + static_cast<size_t>(y) * width, width);
    } else {
        // The decoder writes the model's B,G,R rows itself, bottom row
        // first in memory.
        NewImageForOverwrite(width, height, ifTrueColor, nullptr, 0, 0);
        // With three rows, the picture's top row is written at offset 2 * stride and its bottom
        // row at offset 0.
        config.options.flip = 1;
        config.output.colorspace = MODE_BGR;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = Bits();
        // The stride is the image's own row size, not width * 3, so each decoded row starts where
        // the image expects it.
        config.output.u.RGBA.stride = ScanLineSize();
        config.output.u.RGBA.size = static_cast<size_t>(ScanLineSize()) * static_cast<size_t>(height);
        const VP8StatusCode decoded = WebPDecode(data.bytes, data.size, &config);
        WebPFreeDecBuffer(&config.output);
        if (decoded != VP8_STATUS_OK) {
            // Here the decoder wrote straight into the image, so a failure can leave it partly
            // filled; it is emptied before the error is raised.
            Clear();
            RaiseStatus(decoded);
        }
    }
    // An alpha plane that turned out fully opaque is dropped. In the branch without alpha,
    // `opaque` is still 255, so nothing is moved.
    if (opaque != 255) metadata->Alpha = std::move(alpha);
    // Attached last, so a load that raises earlier never leaves this file's metadata on the
    // picture.
    Metadata = photo::Kept(std::move(metadata));
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

// Encodes into memory first and writes to the stream in a single call at the end, with or without
// metadata. A failure in encoding or in adding the metadata therefore leaves the stream without a
// partial file.
void TWebPGraphic::SaveToStream(TStream& stream) {
    uint8_t lastPercent = ReportProgress(this, 0, 0, 100, 255, OnReadWriteProgress);
    if (IsEmpty()) throw EWebPError("There is no picture to save");
    const int width = Width();
    const int height = Height();
    if (width > kMaxSide || height > kMaxSide) throw EWebPError("WebP pictures are at most 16383 pixels wide and high");

    // Null means there is no alpha to write. That one pointer decides the channel count, the rows
    // written and the import call below, which have to agree.
    const std::vector<uint8_t>* alpha = photo::AlphaToWrite(*this);
    const bool lossless = photo::WantsLossless(*this, SaveLossless);

    WebPConfig config;
    if (!WebPConfigInit(&config)) throw EWebPError("WebP encoder version mismatch");
    config.lossless = lossless ? 1 : 0;
    // For lossless encoding libwebp reads `quality` as effort rather than fidelity, so the
    // picture's setting is not applied there and the default stays.
    if (!lossless) config.quality = SaveQuality;

    TPicture p;
    p.picture.width = width;
    p.picture.height = height;
    // Has to be set before the import, as does the size: it decides whether the pixels are stored
    // as ARGB, which lossless coding works on, or converted to YUV for lossy coding.
    p.picture.use_argb = lossless ? 1 : 0;
    {
        // The import copies the pixels into the picture, so the block frees the RGB rows before
        // encoding needs memory of its own. The stride is at most 16383 * 4 = 65532, which fits
        // the int the import takes.
        const int channels = alpha ? 4 : 3;
        const size_t stride = static_cast<size_t>(width) * channels;
        std::vector<uint8_t> rgb(stride * static_cast<size_t>(height));
        photo::WriteRgbRows(*this, alpha ? alpha->data() : nullptr, rgb.data(), stride);
        const int imported = alpha ? WebPPictureImportRGBA(&p.picture, rgb.data(), static_cast<int>(stride))
                                   : WebPPictureImportRGB(&p.picture, rgb.data(), static_cast<int>(stride));
        if (!imported) throw EOutOfResources("Out of memory");
    }
    lastPercent = ReportProgress(this, 20, 0, 100, lastPercent, OnReadWriteProgress);
    if (!WebPEncode(&config, &p.picture)) throw EWebPError(EncodingError(p.picture.error_code));
    lastPercent = ReportProgress(this, 90, 0, 100, lastPercent, OnReadWriteProgress);

    // Held in a local until the end of the method, because the muxer below only refers to these
    // bytes.
    const std::vector<uint8_t> exifBlock = photo::ExifToWrite(*this);
    const std::vector<uint8_t>* icc = photo::IccToWrite(*this);
    // The encoder's output is already a complete WebP file, so without metadata it is written as
    // it is.
    if (exifBlock.empty() && !icc) {
        stream.WriteBuffer(p.writer.mem, static_cast<int64_t>(p.writer.size));
    } else {
        TMux mux;
        const WebPData bitstream{p.writer.mem, p.writer.size};
        // The 0 here and in the chunk calls means the muxer does not copy: the encoded picture,
        // profile and Exif block must stay alive until WebPMuxAssemble has run. Once a step fails,
        // `ok` keeps the later ones from running.
        bool ok = mux.handle && WebPMuxSetImage(mux.handle, &bitstream, 0) == WEBP_MUX_OK;
        if (ok && icc) {
            const WebPData chunk{icc->data(), icc->size()};
            ok = WebPMuxSetChunk(mux.handle, "ICCP", &chunk, 0) == WEBP_MUX_OK;
        }
        if (ok && !exifBlock.empty()) {
            const WebPData chunk{exifBlock.data(), exifBlock.size()};
            ok = WebPMuxSetChunk(mux.handle, "EXIF", &chunk, 0) == WEBP_MUX_OK;
        }
        // Builds the extended file, whose VP8X header flags the chunks that were set; ReadChunks
        // relies on those flags when loading.
        ok = ok && WebPMuxAssemble(mux.handle, &mux.assembled) == WEBP_MUX_OK;
        if (!ok) throw EWebPError("WebP metadata could not be written");
        // The assembled bytes belong to `mux`, so they are written before it goes out of scope.
        stream.WriteBuffer(mux.assembled.bytes, static_cast<int64_t>(mux.assembled.size));
    }
    ReportProgress(this, 100, 0, 100, lastPercent, OnReadWriteProgress);
}

void RegisterWebPFormat() { RegisterGraphicFormat("WEBP", "WebP", GraphicClassOf<TWebPGraphic>()); }

}  // namespace sw
