// What the newer photo formats (WebP, HEIF, AVIF, JPEG XL) share beside
// their codecs: their metadata blocks as the image model keeps them, their
// size limit, and their R,G,B(,A) rows to and from the model's B,G,R rows
// with the alpha plane the picture's metadata carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/photo_metadata.h"

namespace sw {

class TDibGraphic;
class TStream;

namespace photo {

// The file from the stream's position to its end, which these codecs take
// whole; false (and nothing read) when it is larger than
// ImageLimits().WholeFileBytes.
bool ReadRest(TStream& stream, std::vector<uint8_t>& bytes);

// A metadata record for a width x height picture read by `family`'s reader.
std::shared_ptr<TPhotoMetadata> NewMetadata(const char* family, int width, int height);
// Takes an Exif block as a container stores it: the TIFF structure alone,
// or after "Exif\0\0" as some writers keep it. A damaged block is dropped.
void AdoptExifPayload(TPhotoMetadata& metadata, const uint8_t* data, size_t size);
// Sets the orientation tag of the kept Exif block (where it has one) and
// the record's orientation: for a reader whose decoder has turned the
// pixels already.
void SetExifOrientation(TPhotoMetadata& metadata, int orientation);
// Takes an ICC profile whose header gives its size and signature.
void AdoptIccProfile(TPhotoMetadata& metadata, const uint8_t* data, size_t size);
// The record, or null when it holds nothing a writer would put back.
std::shared_ptr<const TPhotoMetadata> Kept(std::shared_ptr<TPhotoMetadata> metadata);

// Whether a width x height picture of `channels` bytes a pixel stays within
// ImageLimits().CodecPixelBytes (and is a picture at all).
bool FitsCodecLimit(int64_t width, int64_t height, int channels);

// One decoded row into the model: R,G,B into B,G,R.
void TakeRgbRow(const uint8_t* rgb, uint8_t* bgr, int width);
// One decoded R,G,B,A row: the colours blended into black (unless the
// codec gave them so already) into B,G,R, the alpha into `alpha`. Returns
// the AND of the row's alpha values (255 for an opaque row).
uint8_t TakeRgbaRow(const uint8_t* rgba, bool premultiplied, uint8_t* bgr, uint8_t* alpha, int width);
// The same from a row of each of the separate R, G, B (and, when `a` is
// not null, alpha) planes; the AND of the alpha values, 255 without alpha.
uint8_t TakePlanesRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a, bool premultiplied,
                      uint8_t* bgr, uint8_t* alpha, int width);

// Whether a writer that can do either writes `picture` without loss: when
// asked to, for a palette picture, and for a picture from a lossless file.
bool WantsLossless(const TDibGraphic& picture, bool asked);

// The alpha plane to write with `picture`: the one its metadata carries,
// when that was loaded for a picture of this size; else null.
const std::vector<uint8_t>* AlphaToWrite(const TDibGraphic& picture);
// The Exif block to write with `picture` (exif::ExifForPicture), empty when
// it carries none.
std::vector<uint8_t> ExifToWrite(const TDibGraphic& picture);
// The ICC profile `picture` carries, or null.
const std::vector<uint8_t>* IccToWrite(const TDibGraphic& picture);

// Writes the picture's pixels, of any pixel format, as top-down R,G,B rows
// `stride` bytes apart into `out`; with `alpha` (Width x Height bytes) as
// R,G,B,A with the colours taken out of the blend into black again.
void WriteRgbRows(const TDibGraphic& picture, const uint8_t* alpha, uint8_t* out, size_t stride);

}  // namespace photo
}  // namespace sw
