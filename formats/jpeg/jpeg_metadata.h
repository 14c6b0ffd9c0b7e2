// A photo's metadata in JPEG segments: gathered from the segments libjpeg
// kept while reading the header (jpegio::Decompressor::ReadHeader with
// keepMarkers) and written back through jpegio::Compressor::WriteMarker.
// Segments that describe the old encoding rather than the photo (JFIF and
// its thumbnail, Adobe's colour transform, JPEG XT and JUMBF data over the
// old pixels) are not kept; nor is the MPF index of images stored after the
// picture's end, which a re-encoded file no longer carries.
#pragma once

#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <memory>

#include <jpeglib.h>

#include "image/photo_metadata.h"

namespace sw::jpegio {

class Compressor;

// The metadata of a picture of width x height whose header kept `markers`
// (libjpeg's marker_list); null when there is nothing to keep. The Exif
// block and the ICC profile are taken only when whole and sound.
std::shared_ptr<const TPhotoMetadata> MetadataFromMarkers(jpeg_saved_marker_ptr markers, int width, int height);

// Writes what of `metadata` a JPEG of width x height made from it carries:
// the Exif block (ExifForPicture) from a JPEG or a phone or web format, the
// ICC profile where it fits the picture (`colour` or grey), and from a JPEG
// the other segments in their order.
void WriteMetadataMarkers(Compressor& compressor, const TPhotoMetadata& metadata, int width, int height, bool colour);

}  // namespace sw::jpegio
