#include "formats/png/png_io.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "formats/exif/exif.h"
#include "image/byte_order.h"
#include "image/limits.h"

namespace sw::pngio {

namespace {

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

void ErrorHook(png_structp png, png_const_charp message) {
    if (auto* io = static_cast<StreamIo*>(png_get_error_ptr(png)))
        std::snprintf(io->message, sizeof io->message, "%s", message ? message : "");
    // Leave for the recovery point ourselves: if the hook returned, libpng
    // would print the message before jumping.
    png_longjmp(png, 1);
}

void WarningHook(png_structp png, png_const_charp message) {
    auto* io = static_cast<StreamIo*>(png_get_error_ptr(png));
    if (io && io->warning) io->warning(message ? message : "");
}

void ReadRowStep(png_structp png, png_infop, void* row) { png_read_row(png, static_cast<png_bytep>(row), nullptr); }
void ReadImageStep(png_structp png, png_infop, void* rows) { png_read_image(png, static_cast<png_bytepp>(rows)); }
void WriteRowStep(png_structp png, png_infop, void* row) { png_write_row(png, static_cast<png_const_bytep>(row)); }
void WriteEndStep(png_structp png, png_infop info, void*) { png_write_end(png, info); }

}  // namespace

const char* CreateReader(ReadStructs& s, StreamIo& io) {
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, ErrorHook, WarningHook);
    if (!s.png) return "png_create_read_struct failed";
    s.info = png_create_info_struct(s.png);
    if (!s.info) return "png_create_info_struct failed";
    png_set_read_fn(s.png, &io, ReadHook);
    return nullptr;
}

const char* CreateWriter(WriteStructs& s, StreamIo& io) {
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, ErrorHook, WarningHook);
    if (!s.png) return "png_create_write_struct failed";
    s.info = png_create_info_struct(s.png);
    if (!s.info) return "png_create_info_struct failed";
    png_set_write_fn(s.png, &io, WriteHook, FlushHook);
    return nullptr;
}

// The only frame that sets the recovery point. It holds plain pointers only,
// so a longjmp into it skips no destructor.
[[gnu::noinline]] bool Guarded(png_structp png, png_infop info, Step step, void* data) {
    if (setjmp(png_jmpbuf(png))) return false;
    step(png, info, data);
    return true;
}

bool ReadRow(png_structp png, png_infop info, png_bytep row) { return Guarded(png, info, ReadRowStep, row); }

bool ReadImage(png_structp png, png_infop info, png_bytepp rows) { return Guarded(png, info, ReadImageStep, rows); }

bool WriteRow(png_structp png, png_infop info, png_const_bytep row) {
    return Guarded(png, info, WriteRowStep, const_cast<png_bytep>(row));
}

bool WriteEnd(png_structp png, png_infop info) { return Guarded(png, info, WriteEndStep, nullptr); }

bool DataCanHold(TStream& stream, png_uint_32 width, png_uint_32 height, int bitDepth, int colorType) {
    const TImageLimits& limits = ImageLimits();
    uint64_t channels = colorType == PNG_COLOR_TYPE_GRAY_ALPHA  ? 2
                        : colorType == PNG_COLOR_TYPE_RGB       ? 3
                        : colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                                                                : 1;
    // Each row is a filter byte and its samples.
    uint64_t rowBytes = (uint64_t{width} * channels * static_cast<uint64_t>(bitDepth) + 7) / 8 + 1;
    uint64_t needed = rowBytes * height;
    if (needed <= limits.UncheckedPixelBytes) return true;
    int64_t left = stream.Size() - stream.Position();
    return left > 0 && static_cast<uint64_t>(left) * limits.DeflateExpansion >= needed;
}

namespace {

// Whether every iCCP and eXIf chunk before the image data states a length
// the file can hold and the limit allows: libpng allocates an eXIf chunk's
// stated length before it reads a byte of it, and 44 bytes can state a
// gigabyte. The chunk headers are read from the stream, which stands just
// after the signature, and it is put back.
bool MetadataChunksFit(TStream& stream) {
    const int64_t start = stream.Position();
    const int64_t size = stream.Size();
    const uint64_t limit = ImageLimits().PngChunkBytes;
    bool fit = true;
    for (int64_t at = start; at + 8 <= size;) {
        uint8_t head[8];
        stream.SetPosition(at);
        if (stream.Read(head, 8) != 8) break;
        const uint64_t length = LoadBe32(head);
        if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0) break;
        const bool metadata = std::memcmp(head + 4, "iCCP", 4) == 0 || std::memcmp(head + 4, "eXIf", 4) == 0;
        if (metadata && (length > limit || length > static_cast<uint64_t>(size - at - 8))) {
            fit = false;
            break;
        }
        at += 12 + static_cast<int64_t>(length);
    }
    stream.SetPosition(start);
    return fit;
}

}  // namespace

void KeepMetadataChunks(png_structp png) {
    // Hostile metadata is dropped, never a reason to refuse the picture.
    auto* io = static_cast<StreamIo*>(png_get_io_ptr(png));
    if (io && io->stream && !MetadataChunksFit(*io->stream)) return;
    static constexpr png_byte kChunks[] = "iCCP\0eXIf";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kChunks, 2);
    png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(ImageLimits().PngChunkBytes));
}

std::shared_ptr<const TPhotoMetadata> ReadMetadata(png_structp png, png_infop info, int width, int height) {
    auto metadata = std::make_shared<TPhotoMetadata>();
    metadata->SourceFamily = "PNG";
    metadata->Width = width;
    metadata->Height = height;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileSize) && profile)
        metadata->IccProfile.assign(profile, profile + profileSize);
    png_bytep exifBlock = nullptr;
    png_uint_32 exifSize = 0;
    if (png_get_eXIf_1(png, info, &exifSize, &exifBlock) && exifBlock) exif::AdoptExif(*metadata, exifBlock, exifSize);
    if (metadata->Empty()) return nullptr;
    return metadata;
}

MetadataToWrite MetadataFor(const TPhotoMetadata* metadata, int width, int height, bool colour) {
    MetadataToWrite m;
    if (!metadata) return m;
    if (IccProfileFits(*metadata, colour)) m.icc = &metadata->IccProfile;
    // Another family's Exif is not ours to carry; its profile is.
    if (metadata->SourceFamily == "PNG" && !metadata->Exif.empty())
        m.exif = exif::ExifForPicture(*metadata, width, height);
    return m;
}

void SetProfile(png_structp png, png_infop info, const MetadataToWrite& metadata) {
    // libpng only warns about a profile it finds unsound and leaves it out.
    if (metadata.icc)
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, metadata.icc->data(),
                     static_cast<png_uint_32>(metadata.icc->size()));
}

void WriteExif(png_structp png, const MetadataToWrite& metadata) {
    static constexpr png_byte kExifChunk[5] = "eXIf";
    if (!metadata.exif.empty()) png_write_chunk(png, kExifChunk, metadata.exif.data(), metadata.exif.size());
}

}  // namespace sw::pngio
