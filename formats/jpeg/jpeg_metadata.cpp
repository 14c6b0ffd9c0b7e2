#include "formats/jpeg/jpeg_metadata.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "formats/exif/exif.h"
#include "formats/jpeg/jpeg_io.h"

namespace sw::jpegio {

namespace {

constexpr std::string_view kExifId{"Exif\0\0", 6};
constexpr std::string_view kIccId{"ICC_PROFILE\0", 12};
// An ICC chunk: the identifier, its number counted from 1 and the count.
constexpr size_t kIccHeader = kIccId.size() + 2;
constexpr unsigned kMaxSegment = 65533;

bool Starts(const jpeg_marker_struct& m, std::string_view id) {
    return m.data_length >= id.size() && std::memcmp(m.data, id.data(), id.size()) == 0;
}

// Segments that belong to the old encoding rather than to the photo: the
// encoder writes its own JFIF and Adobe segments; a JFIF extension holds a
// thumbnail of the old picture; an MPF index points at images after the end
// of the old file; JPEG XT's residual image (HDR_RI) and JUMBF boxes (JPEG XT
// layers, signed content credentials over the old pixels) hold or vouch for
// data that no longer matches the picture.
bool BelongsToOldEncoding(const jpeg_marker_struct& m) {
    using namespace std::string_view_literals;
    switch (m.marker) {
        case JPEG_APP0: return Starts(m, "JFIF\0"sv) || Starts(m, "JFXX\0"sv);
        case JPEG_APP0 + 2: return Starts(m, "MPF\0"sv);
        case JPEG_APP0 + 11: return Starts(m, "HDR_RI"sv) || Starts(m, "JP"sv);
        case JPEG_APP0 + 14: return Starts(m, "Adobe"sv);
        default: return false;
    }
}

// The profile from its numbered chunks, or nothing when they do not make
// one whole: a count that differs between chunks, a number missing, twice
// or past the count, or a result that is no profile.
std::vector<uint8_t> AssembleIcc(const std::vector<const jpeg_marker_struct*>& chunks) {
    if (chunks.empty()) return {};
    const unsigned count = chunks[0]->data[kIccId.size() + 1];
    if (count == 0 || chunks.size() != count) return {};
    std::vector<const jpeg_marker_struct*> byNumber(count, nullptr);
    for (const jpeg_marker_struct* c : chunks) {
        const unsigned number = c->data[kIccId.size()];
        if (c->data[kIccId.size() + 1] != count || number == 0 || number > count || byNumber[number - 1]) return {};
        byNumber[number - 1] = c;
    }
    std::vector<uint8_t> profile;
    for (const jpeg_marker_struct* c : byNumber)
        profile.insert(profile.end(), c->data + kIccHeader, c->data + c->data_length);
    // The header's size and signature: a profile cut or padded otherwise is
    // not one a colour-managed viewer can trust.
    if (profile.size() < 128 || std::memcmp(profile.data() + 36, "acsp", 4) != 0) return {};
    const uint32_t declared =
        uint32_t{profile[0]} << 24 | uint32_t{profile[1]} << 16 | uint32_t{profile[2]} << 8 | profile[3];
    if (declared != profile.size()) return {};
    return profile;
}

}  // namespace

std::shared_ptr<const TPhotoMetadata> MetadataFromMarkers(jpeg_saved_marker_ptr markers, int width, int height) {
    auto metadata = std::make_shared<TPhotoMetadata>();
    metadata->SourceFamily = "JPEG";
    metadata->Width = width;
    metadata->Height = height;
    bool exifSeen = false;
    std::vector<const jpeg_marker_struct*> iccChunks;
    for (jpeg_saved_marker_ptr m = markers; m; m = m->next) {
        // A segment cut short by the file's end is not kept.
        if (m->data_length != m->original_length || BelongsToOldEncoding(*m)) continue;
        if (m->marker == JPEG_APP0 + 1 && Starts(*m, kExifId)) {
            // Only the first Exif block counts, as for every reader; a
            // damaged one is dropped, not copied.
            if (!exifSeen) exif::AdoptExif(*metadata, m->data + kExifId.size(), m->data_length - kExifId.size());
            exifSeen = true;
        } else if (m->marker == JPEG_APP0 + 2 && Starts(*m, kIccId)) {
            if (m->data_length >= kIccHeader) iccChunks.push_back(m);
        } else {
            metadata->JpegSegments.push_back({static_cast<uint8_t>(m->marker), {m->data, m->data + m->data_length}});
        }
    }
    metadata->IccProfile = AssembleIcc(iccChunks);
    if (metadata->Empty()) return nullptr;
    return metadata;
}

void WriteMetadataMarkers(Compressor& compressor, const TPhotoMetadata& metadata, int width, int height, bool colour) {
    const bool sameFamily = metadata.SourceFamily == "JPEG";
    // The Exif block is one TIFF structure in every family that has one. A
    // photo of the phone and web formats keeps it as JPEG too: a HEIC photo
    // is stamped to JPEG where HEIC cannot be written. From PNG and TIFF only
    // the ICC profile travels.
    const std::string& family = metadata.SourceFamily;
    const bool exifTravels =
        sameFamily || family == "WebP" || family == "HEIF" || family == "AVIF" || family == "JPEG XL";
    if (exifTravels && !metadata.Exif.empty()) {
        std::vector<uint8_t> segment(kExifId.begin(), kExifId.end());
        const std::vector<uint8_t> block = exif::ExifForPicture(metadata, width, height);
        segment.insert(segment.end(), block.begin(), block.end());
        if (segment.size() <= kMaxSegment)
            compressor.WriteMarker(JPEG_APP0 + 1, segment.data(), static_cast<unsigned>(segment.size()));
    }
    const std::vector<uint8_t>& icc = metadata.IccProfile;
    constexpr size_t kChunk = kMaxSegment - kIccHeader;
    const size_t chunks = IccProfileFits(metadata, colour) ? (icc.size() + kChunk - 1) / kChunk : 0;
    if (chunks > 0 && chunks <= 255) {
        for (size_t i = 0; i < chunks; ++i) {
            std::vector<uint8_t> segment(kIccId.begin(), kIccId.end());
            segment.push_back(static_cast<uint8_t>(i + 1));
            segment.push_back(static_cast<uint8_t>(chunks));
            const size_t from = i * kChunk, to = std::min(icc.size(), from + kChunk);
            segment.insert(segment.end(), icc.begin() + static_cast<ptrdiff_t>(from),
                           icc.begin() + static_cast<ptrdiff_t>(to));
            compressor.WriteMarker(JPEG_APP0 + 2, segment.data(), static_cast<unsigned>(segment.size()));
        }
    }
    if (!sameFamily) return;
    for (const TPhotoMetadata::TJpegSegment& s : metadata.JpegSegments)
        compressor.WriteMarker(s.Marker, s.Data.data(), static_cast<unsigned>(s.Data.size()));
}

}  // namespace sw::jpegio
