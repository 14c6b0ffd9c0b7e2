// libheif's C interface, each object held by a guard. The container's
// rotation and mirroring (irot, imir) are applied by the decoder, as every
// viewer does: the loaded pixels are the picture as shown, so the Exif
// block's orientation tag, which such files carry beside the transforms
// for the benefit of Exif readers, is set to 1 in what is kept; otherwise
// a writer passing it on would have the picture turned twice.
#include "formats/heif/heif_io.h"

#include <libheif/heif.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/heif/heif_decoders.h"
#include "formats/heif/heif_library.h"
#include "formats/library_loader.h"
#include "formats/photo/photo_planes.h"
#include "image/byte_order.h"
#include "image/stream.h"

namespace sw::heifio {

// libheif, with the HEVC and AV1 codecs it loads, costs a process some
// 10 ms to load, more than stamping a small JPEG takes: it is opened when
// the first HEIF or AVIF file is read or written, as the metafile libraries
// are, rather than linked.
THeifLibrary::THeifLibrary() {
    std::string why;
    void* lib = OpenCodecLibrary(SW_HEIF_SONAME, why);
    if (!lib) throw EHeifError("HEIF support is not installed (" + why + ")");
#define SW_LOAD(name)                                                                  \
    if (!(name = reinterpret_cast<decltype(&::name)>(CodecLibrarySymbol(lib, #name)))) \
        throw EHeifError("HEIF support is not installed (" #name " missing)");
    SW_HEIF_FUNCTIONS(SW_LOAD)
#undef SW_LOAD
}

// A library that failed to open fails again on the next file, with the
// same message.
const THeifLibrary& Heif() {
    static const THeifLibrary library;
    return library;
}

namespace {

#define SW_GUARD(Type, Release)                               \
    struct Type##Guard {                                      \
        void operator()(Type* p) const { Heif().Release(p); } \
    };
SW_GUARD(heif_context, heif_context_free)
SW_GUARD(heif_image_handle, heif_image_handle_release)
SW_GUARD(heif_image, heif_image_release)
SW_GUARD(heif_encoder, heif_encoder_release)
SW_GUARD(heif_decoding_options, heif_decoding_options_free)
#undef SW_GUARD
using TContext = std::unique_ptr<heif_context, heif_contextGuard>;
using THandle = std::unique_ptr<heif_image_handle, heif_image_handleGuard>;
using TImage = std::unique_ptr<heif_image, heif_imageGuard>;
using TEncoder = std::unique_ptr<heif_encoder, heif_encoderGuard>;
using TDecodingOptions = std::unique_ptr<heif_decoding_options, heif_decoding_optionsGuard>;

[[noreturn]] void Raise(const TCodec& codec, const char* what) {
    throw EHeifError(std::string(codec.Family) + " file " + what);
}

// libheif's errors on reading, in the format's words.
void Check(const heif_error& error, const TCodec& codec) {
    if (error.code == heif_error_Ok) return;
    if (error.subcode == heif_suberror_Security_limit_exceeded) Raise(codec, "claims a picture too large to load");
    if (error.code == heif_error_Memory_allocation_error) throw EOutOfResources("Out of memory");
    if (error.subcode == heif_suberror_End_of_data) Raise(codec, "is truncated");
    if (error.code == heif_error_Unsupported_feature || error.code == heif_error_Unsupported_filetype ||
        error.code == heif_error_Decoder_plugin_error) {
        if (error.code == heif_error_Decoder_plugin_error) Raise(codec, "is damaged");
        throw EHeifError(std::string(codec.Family) + " file uses a feature that is not supported (" + error.message +
                         ")");
    }
    Raise(codec, "is damaged");
}

// The Exif block of a HEIF item: a 4-byte offset to the TIFF header, then
// the block.
void ReadExif(const heif_image_handle* handle, TPhotoMetadata& metadata) {
    heif_item_id id;
    if (Heif().heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) != 1) return;
    const size_t size = Heif().heif_image_handle_get_metadata_size(handle, id);
    if (size < 4 || size > (size_t{1} << 24)) return;
    std::vector<uint8_t> data(size);
    if (Heif().heif_image_handle_get_metadata(handle, id, data.data()).code != heif_error_Ok) return;
    const uint32_t offset = uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
    if (offset > size - 4) return;
    photo::AdoptExifPayload(metadata, data.data() + 4 + offset, size - 4 - offset);
    photo::SetExifOrientation(metadata, 1);
}

void ReadIcc(const heif_image_handle* handle, TPhotoMetadata& metadata) {
    const heif_color_profile_type type = Heif().heif_image_handle_get_color_profile_type(handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return;
    const size_t size = Heif().heif_image_handle_get_raw_color_profile_size(handle);
    if (size == 0 || size > (size_t{1} << 24)) return;
    std::vector<uint8_t> data(size);
    if (Heif().heif_image_handle_get_raw_color_profile(handle, data.data()).code != heif_error_Ok) return;
    photo::AdoptIccProfile(metadata, data.data(), data.size());
}

TColourDescription ContainerColour(const heif_image_handle* handle) {
    TColourDescription colour;
    heif_color_profile_nclx* nclx = nullptr;
    if (Heif().heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
        colour.FromContainer = true;
        colour.Matrix = nclx->matrix_coefficients;
        colour.Primaries = nclx->color_primaries;
        colour.FullRange = nclx->full_range_flag != 0;
    }
    if (nclx) Heif().heif_nclx_color_profile_free(nclx);
    return colour;
}

// Whether libheif hands the primary picture back as its codec decodes it:
// the file's item properties (in its meta box) hold no turn, mirror or
// crop, and no picture is made of others (a grid, an overlay, a derived
// picture). A chance match of those names in the meta box only costs the
// way round through libheif's planes.
bool PassedOnAsDecoded(const std::vector<uint8_t>& file) {
    size_t at = 0;
    while (file.size() - at >= 8) {
        uint64_t size = LoadBe32(&file[at]);
        size_t header = 8;
        if (size == 1 && file.size() - at >= 16) {
            size = uint64_t{LoadBe32(&file[at + 8])} << 32 | LoadBe32(&file[at + 12]);
            header = 16;
        } else if (size == 0) {
            size = file.size() - at;
        }
        if (size < header || size > file.size() - at) return false;
        if (std::memcmp(&file[at + 4], "meta", 4) == 0) {
            const std::string_view meta(reinterpret_cast<const char*>(&file[at + header]), size - header);
            for (const char* name : {"irot", "imir", "clap", "grid", "iovl", "iden"})
                if (meta.find(name) != std::string_view::npos) return false;
            return true;
        }
        at += size;
    }
    return false;
}

heif_error WriteToVector(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<std::vector<uint8_t>*>(userdata);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

}  // namespace

std::atomic<bool> gHevcEncoderOpened{false};

bool CanEncode(const TCodec& codec) {
    return Heif().heif_have_encoder_for_format(static_cast<heif_compression_format>(codec.Compression)) != 0;
}

void Load(TStream& stream, const TCodec& codec, TDibGraphic& graphic,
          const std::function<void(int width, int height)>& make) {
    std::vector<uint8_t> bytes;
    if (!photo::ReadRest(stream, bytes)) Raise(codec, "is too large to load");

    TContext context(Heif().heif_context_alloc());
    if (!context) throw EOutOfResources("Out of memory");
    Check(Heif().heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr), codec);
    heif_image_handle* primary = nullptr;
    Check(Heif().heif_context_get_primary_image_handle(context.get(), &primary), codec);
    THandle handle(primary);

    const int width = Heif().heif_image_handle_get_width(primary);
    const int height = Heif().heif_image_handle_get_height(primary);
    const bool hasAlpha = Heif().heif_image_handle_has_alpha_channel(primary) != 0;
    const int channels = hasAlpha ? 4 : 3;
    // Both the picture as shown and as stored (before a turn or a crop).
    if (!photo::FitsCodecLimit(width, height, channels) ||
        !photo::FitsCodecLimit(Heif().heif_image_handle_get_ispe_width(primary),
                               Heif().heif_image_handle_get_ispe_height(primary), channels))
        throw EHeifError(Format("%s picture of %d x %d pixels is too large to load", codec.Family,
                                Heif().heif_image_handle_get_ispe_width(primary),
                                Heif().heif_image_handle_get_ispe_height(primary)));

    // A grid picture is put together in a picture of the grid's own size,
    // which libheif holds only to this bound, not to the size the header
    // gives: a grid larger than the picture it makes up is damage, refused
    // before the decoder allocates it. The bound leaves room for the coded
    // size, which the codecs round up to their largest block (64 pixels for
    // HEVC, 128 for AV1).
    const int largestSide = std::max({width, height, Heif().heif_image_handle_get_ispe_width(primary),
                                      Heif().heif_image_handle_get_ispe_height(primary)});
    Heif().heif_context_set_maximum_image_size_limit(context.get(), largestSide + 128);

    auto metadata = photo::NewMetadata(codec.Family, width, height);
    ReadExif(primary, *metadata);
    ReadIcc(primary, *metadata);

    TDecodingOptions options(Heif().heif_decoding_options_alloc());
    options->convert_hdr_to_8bit = 1;
    // libheif turns a coded picture into separate R, G, B planes on its way
    // to any other layout: taking those saves it a second pass over the
    // picture into interleaved rows. It leaves deeper planes as they are,
    // so a picture of more than 8 bits is asked for interleaved and 8 bits.
    const bool planar = Heif().heif_image_handle_get_luma_bits_per_pixel(primary) == 8;
    std::optional<TFastDecoding> decoding;
    TDirectTarget direct;
    bool made = false;
    const bool fast = planar && !hasAlpha;
    if (fast) {
        if (PassedOnAsDecoded(bytes)) {
            make(width, height);
            made = true;
            direct.Width = width;
            direct.Height = height;
            direct.Rows.resize(static_cast<size_t>(height));
            for (int y = 0; y < height; ++y) direct.Rows[static_cast<size_t>(y)] = graphic.GetScanLine(y);
        }
    }
    decoding.emplace(fast, ContainerColour(primary), made ? &direct : nullptr);
    try {
        heif_image* decodedImage = nullptr;
        Check(Heif().heif_decode_image(primary, &decodedImage, heif_colorspace_RGB,
                                       planar     ? heif_chroma_444
                                       : hasAlpha ? heif_chroma_interleaved_RGBA
                                                  : heif_chroma_interleaved_RGB,
                                       options.get()),
              codec);
        decoding.reset();
        TImage decoded(decodedImage);
        if (direct.Written) {
            graphic.Metadata = photo::Kept(std::move(metadata));
            return;
        }
        struct TPlane {
            const uint8_t* Data = nullptr;
            int Stride = 0;
        };
        auto plane = [&](heif_channel channel) {
            TPlane p;
            if (Heif().heif_image_get_width(decodedImage, channel) != width ||
                Heif().heif_image_get_height(decodedImage, channel) != height ||
                (planar && Heif().heif_image_get_bits_per_pixel_range(decodedImage, channel) != 8))
                return p;
            p.Data = Heif().heif_image_get_plane_readonly(decodedImage, channel, &p.Stride);
            return p;
        };
        TPlane planes[4];
        if (planar) {
            const heif_channel wanted[] = {heif_channel_R, heif_channel_G, heif_channel_B, heif_channel_Alpha};
            for (int c = 0; c < channels; ++c) planes[c] = plane(wanted[c]);
        } else {
            planes[0] = plane(heif_channel_interleaved);
        }
        for (int c = 0; c < (planar ? channels : 1); ++c)
            if (!planes[c].Data) Raise(codec, "is damaged");

        if (!made) make(width, height);
        made = true;
        std::vector<uint8_t> alpha(hasAlpha ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0);
        const bool premultiplied = Heif().heif_image_handle_is_premultiplied_alpha(primary) != 0;
        uint8_t opaque = 255;
        auto row = [&](int c, int y) { return planes[c].Data + static_cast<ptrdiff_t>(y) * planes[c].Stride; };
        for (int y = 0; y < height; ++y) {
            uint8_t* alphaRow = hasAlpha ? alpha.data() + static_cast<size_t>(y) * width : nullptr;
            if (planar)
                opaque &= photo::TakePlanesRow(row(0, y), row(1, y), row(2, y), hasAlpha ? row(3, y) : nullptr,
                                               premultiplied, graphic.GetScanLine(y), alphaRow, width);
            else if (hasAlpha)
                opaque &= photo::TakeRgbaRow(row(0, y), premultiplied, graphic.GetScanLine(y), alphaRow, width);
            else
                photo::TakeRgbRow(row(0, y), graphic.GetScanLine(y), width);
        }
        if (opaque != 255) metadata->Alpha = std::move(alpha);
    } catch (...) {
        decoding.reset();
        if (made) graphic.Clear();
        throw;
    }
    graphic.Metadata = photo::Kept(std::move(metadata));
}

void Save(TStream& stream, const TCodec& codec, const TDibGraphic& graphic, int quality) {
    const auto compression = static_cast<heif_compression_format>(codec.Compression);
    auto check = [&](const heif_error& error) {
        if (error.code == heif_error_Ok) return;
        if (error.code == heif_error_Memory_allocation_error) throw EOutOfResources("Out of memory");
        throw EHeifError(std::string(codec.Family) + " encoding failed: " + error.message);
    };
    const int width = graphic.Width();
    const int height = graphic.Height();
    const std::vector<uint8_t>* alpha = photo::AlphaToWrite(graphic);

    TContext context(Heif().heif_context_alloc());
    if (!context) throw EOutOfResources("Out of memory");
    heif_encoder* encoderPtr = nullptr;
    check(Heif().heif_context_get_encoder_for_format(context.get(), compression, &encoderPtr));
    if (compression == heif_compression_HEVC) gHevcEncoderOpened = true;
    TEncoder encoder(encoderPtr);
    check(Heif().heif_encoder_set_lossy_quality(encoderPtr, quality));

    heif_image* imagePtr = nullptr;
    check(Heif().heif_image_create(width, height, heif_colorspace_RGB,
                                   alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &imagePtr));
    TImage image(imagePtr);
    check(Heif().heif_image_add_plane(imagePtr, heif_channel_interleaved, width, height, 8));
    int stride = 0;
    uint8_t* plane = Heif().heif_image_get_plane(imagePtr, heif_channel_interleaved, &stride);
    photo::WriteRgbRows(graphic, alpha ? alpha->data() : nullptr, plane, static_cast<size_t>(stride));
    if (const std::vector<uint8_t>* icc = photo::IccToWrite(graphic))
        check(Heif().heif_image_set_raw_color_profile(imagePtr, "prof", icc->data(), icc->size()));

    heif_image_handle* handlePtr = nullptr;
    check(Heif().heif_context_encode_image(context.get(), imagePtr, encoderPtr, nullptr, &handlePtr));
    THandle handle(handlePtr);
    const std::vector<uint8_t> exifBlock = photo::ExifToWrite(graphic);
    if (!exifBlock.empty())
        check(Heif().heif_context_add_exif_metadata(context.get(), handlePtr, exifBlock.data(),
                                                    static_cast<int>(exifBlock.size())));

    std::vector<uint8_t> out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = WriteToVector;
    check(Heif().heif_context_write(context.get(), &writer, &out));
    stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

}  // namespace sw::heifio
