/*
 * Carries pixels and metadata between photo codecs and the picture model. On loading, RGB or RGBA
 * data becomes BGR rows with the colours blended into black, and alpha goes to a plane of its own;
 * WriteRgbRows reverses this on saving. A metadata record is created first, then filled by the
 * adopting functions, and Kept decides whether it is worth attaching. The functions that end in
 * ToWrite later pick from that record what still suits the picture.
 */
#include "formats/photo/photo_planes.h"

#include <cstring>

#include "formats/exif/exif.h"
#include "image/byte_order.h"
#include "image/dib_graphic.h"
#include "image/format_transform.h"
#include "image/limits.h"
#include "image/stream.h"

namespace sw::photo {

// The limit is checked before anything is allocated, and on false the vector is left as it was. A
// stream already at its end gives true and an empty vector.
bool ReadRest(TStream& stream, std::vector<uint8_t>& bytes) {
    const int64_t size = stream.Size() - stream.Position();
    if (size > ImageLimits().WholeFileBytes) return false;
    bytes.resize(static_cast<size_t>(size > 0 ? size : 0));
    if (!bytes.empty()) stream.ReadBuffer(bytes.data(), size);
    return true;
}

std::shared_ptr<TPhotoMetadata> NewMetadata(const char* family, int width, int height) {
    auto metadata = std::make_shared<TPhotoMetadata>();
    metadata->SourceFamily = family;
    metadata->Width = width;
    metadata->Height = height;
    return metadata;
}

// Some containers put six identifying bytes before the TIFF header. They are removed so that the
// block starts with its byte-order letters, which SetExifOrientation reads at index 0.
void AdoptExifPayload(TPhotoMetadata& metadata, const uint8_t* data, size_t size) {
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        size -= 6;
    }
    exif::AdoptExif(metadata, data, size);
}

// Sets the field and also patches the stored block, so that the two agree. A block without an
// orientation entry is not extended.
void SetExifOrientation(TPhotoMetadata& metadata, int orientation) {
    metadata.Orientation = orientation;
    std::vector<uint8_t>& b = metadata.Exif;
    // AdoptExif kept the block only when its first directory fits.
    if (b.size() < 8) return;
    const bool little = b[0] == 'I';
    auto u16 = [&](size_t at) { return little ? LoadLe16(&b[at]) : LoadBe16(&b[at]); };
    const size_t ifd0 = little ? LoadLe32(&b[4]) : LoadBe32(&b[4]);
    if (ifd0 + 2 > b.size()) return;
    const size_t count = u16(ifd0);
    // The count comes from the data, so each entry must also fit in the block. With the directory
    // at 8, entry 1 covers bytes 22 to 33 and needs a block of at least 34 bytes.
    for (size_t i = 0; i < count && ifd0 + 2 + i * 12 + 12 <= b.size(); ++i) {
        const size_t entry = ifd0 + 2 + i * 12;
        // Orientation: one SHORT, held in the entry itself.
        if (u16(entry) != 0x0112 || u16(entry + 2) != 3) continue;
        const auto value = static_cast<uint16_t>(orientation);
        // Orientation 6 is stored as 06 00 in a little-endian block and as 00 06 in a big-endian
        // one.
        b[entry + 8] = static_cast<uint8_t>(little ? value & 0xFF : value >> 8);
        b[entry + 9] = static_cast<uint8_t>(little ? value >> 8 : value & 0xFF);
        return;
    }
}

// Accepts a profile only if it has the full 128-byte header, the signature at byte 36 and a
// big-endian length equal to the size given. Otherwise the record stays unchanged.
void AdoptIccProfile(TPhotoMetadata& metadata, const uint8_t* data, size_t size) {
    if (size < 128 || std::memcmp(data + 36, "acsp", 4) != 0) return;
    const uint32_t declared = uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
    if (declared != size) return;
    metadata.IccProfile.assign(data, data + size);
}

std::shared_ptr<const TPhotoMetadata> Kept(std::shared_ptr<TPhotoMetadata> metadata) {
    // A record with no other content is still kept for its Lossless mark, which WantsLossless
    // consults when saving.
    if (!metadata || (metadata->Empty() && !metadata->Lossless)) return nullptr;
    return metadata;
}

bool FitsCodecLimit(int64_t width, int64_t height, int channels) {
    if (width < 1 || height < 1) return false;
    const uint64_t bytes =
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(channels);
    // The quarter limit keeps four bytes per pixel of a row within a 32-bit int. It also makes the
    // product reliable: two sides below 2^29 give less than 2^58 pixels, which leaves room for the
    // channels in 64 bits.
    return width <= INT32_MAX / 4 && height <= INT32_MAX / 4 && bytes <= ImageLimits().CodecPixelBytes;
}

// The two rows must not be the same memory: the first assignment would overwrite the red value
// that the last one reads.
void TakeRgbRow(const uint8_t* rgb, uint8_t* bgr, int width) {
    for (int x = 0; x < width; ++x, rgb += 3, bgr += 3) {
        bgr[0] = rgb[2];
        bgr[1] = rgb[1];
        bgr[2] = rgb[0];
    }
}

namespace {

// One pixel into the model: the colours blended into black unless the
// codec gave them so.
inline void TakePixel(unsigned r, unsigned g, unsigned b, unsigned a, bool premultiplied, uint8_t* bgr) {
    if (premultiplied || a == 255) {
        bgr[0] = static_cast<uint8_t>(b);
        bgr[1] = static_cast<uint8_t>(g);
        bgr[2] = static_cast<uint8_t>(r);
    } else {
        // Adding 127 rounds to the nearest value: 200 at alpha 128 gives 25727 / 255 = 100.
        bgr[0] = static_cast<uint8_t>((b * a + 127) / 255);
        bgr[1] = static_cast<uint8_t>((g * a + 127) / 255);
        bgr[2] = static_cast<uint8_t>((r * a + 127) / 255);
    }
}

}  // namespace

uint8_t TakeRgbaRow(const uint8_t* rgba, bool premultiplied, uint8_t* bgr, uint8_t* alpha, int width) {
    uint8_t all = 255;
    for (int x = 0; x < width; ++x, rgba += 4, bgr += 3) {
        // The AND stays 255 only if every alpha is 255, so the result answers whether the row is
        // opaque. It is not the smallest alpha.
        all &= rgba[3];
        alpha[x] = rgba[3];
        TakePixel(rgba[0], rgba[1], rgba[2], rgba[3], premultiplied, bgr);
    }
    return all;
}

uint8_t TakePlanesRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a, bool premultiplied,
                      uint8_t* bgr, uint8_t* alpha, int width) {
    if (!a) {
        // The common case, kept simple enough for the compiler to vectorise.
        for (int x = 0; x < width; ++x) {
            bgr[3 * x] = b[x];
            bgr[3 * x + 1] = g[x];
            bgr[3 * x + 2] = r[x];
        }
        // Without an alpha plane the alpha output is not touched.
        return 255;
    }
    uint8_t all = 255;
    for (int x = 0; x < width; ++x, bgr += 3) {
        all &= a[x];
        alpha[x] = a[x];
        TakePixel(r[x], g[x], b[x], a[x], premultiplied, bgr);
    }
    return all;
}

bool WantsLossless(const TDibGraphic& picture, bool asked) {
    return asked || IsPaletteFormat(picture.ImageFormat()) || (picture.Metadata && picture.Metadata->Lossless);
}

const std::vector<uint8_t>* AlphaToWrite(const TDibGraphic& picture) {
    const TPhotoMetadata* m = picture.Metadata.get();
    // Both sides are compared, not just the number of pixels: a 6 by 4 plane would have the right
    // size for a 4 by 6 picture, but its rows would be wrong.
    if (!m || m->Alpha.empty() || m->Width != picture.Width() || m->Height != picture.Height()) return nullptr;
    if (m->Alpha.size() != static_cast<size_t>(picture.Width()) * static_cast<size_t>(picture.Height())) return nullptr;
    return &m->Alpha;
}

std::vector<uint8_t> ExifToWrite(const TDibGraphic& picture) {
    if (!picture.Metadata || picture.Metadata->Exif.empty()) return {};
    return exif::ExifForPicture(*picture.Metadata, picture.Width(), picture.Height());
}

const std::vector<uint8_t>* IccToWrite(const TDibGraphic& picture) {
    if (!picture.Metadata || picture.Metadata->IccProfile.empty()) return nullptr;
    return &picture.Metadata->IccProfile;
}

// Writes three bytes per pixel without alpha and four with it, so stride must cover that width.
// The alpha plane must hold width times height values, as AlphaToWrite ensures.
void WriteRgbRows(const TDibGraphic& picture, const uint8_t* alpha, uint8_t* out, size_t stride) {
    const TDibGraphic* source = &picture;
    TDibGraphic trueColor;
    if (picture.ImageFormat() != ifTrueColor) {
        TImageFormatTransform toTrueColor;
        toTrueColor.ImageFormat = ifTrueColor;
        toTrueColor.ApplyOnDest(picture, trueColor);
        source = &trueColor;
    }
    const int width = source->Width();
    const int height = source->Height();
    for (int y = 0; y < height; ++y, out += stride) {
        const uint8_t* bgr = source->ConstScanLine(y);
        uint8_t* o = out;
        if (!alpha) {
            TakeRgbRow(bgr, o, width);  // the swap is its own inverse
            continue;
        }
        const uint8_t* a = alpha + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x, bgr += 3, o += 4) {
            const unsigned v = a[x];
            o[3] = static_cast<uint8_t>(v);
            // Full alpha needs no change, and zero would be a division by zero, so both keep the
            // stored colour.
            if (v == 255 || v == 0) {
                o[0] = bgr[2];
                o[1] = bgr[1];
                o[2] = bgr[0];
            } else {
                // Out of the blend into black: a colour brighter than its
                // alpha allows (drawn over the picture after loading) stays
                // at full strength.
                for (int c = 0; c < 3; ++c) {
                    // Undoes the blend with rounding: 100 at alpha 128 gives 25564 / 128 = 199,
                    // where 200 may have been loaded. A stored 200 at that alpha gives 398 and is
                    // cut to 255.
                    const unsigned value = (bgr[2 - c] * 255u + v / 2) / v;
                    o[c] = static_cast<uint8_t>(value > 255 ? 255 : value);
                }
            }
        }
    }
}

}  // namespace sw::photo
