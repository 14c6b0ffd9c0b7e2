#include "formats/metafile/metafile_player.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "formats/metafile/emf_player.h"
#include "formats/metafile/metafile_records.h"
#include "formats/metafile/wmf_player.h"
#include "image/byte_order.h"
#include "image/exceptions.h"
#include "image/limits.h"

namespace sw {

namespace {

void CheckSize(int64_t width, int64_t height) {
    const TImageLimits& limits = ImageLimits();
    if (width < 1 || height < 1) throw EInvalidGraphic(kInvalidMetafile);
    // A side the renderers cannot draw is as much too large as too many
    // pixels are.
    if (width > limits.MetafileSide || height > limits.MetafileSide ||
        (uint64_t(width) * 3 + 3) / 4 * 4 * uint64_t(height) > limits.MetafilePixelBytes)
        throw EInvalidGraphic(Format("Metafile is too large, %lld x %lld pixels", static_cast<long long>(width),
                                     static_cast<long long>(height)));
}

// libemf2svg converts the header's description (nDescription UTF-16
// characters at offDescription) without checking that it lies inside the
// header record: a header larger than the file, or a description that is
// not wholly inside the header, is damage.
void CheckEmfHeader(const std::vector<uint8_t>& data) {
    const uint8_t* p = data.data();
    const uint32_t headerSize = LoadLe32(p + 4);
    if (headerSize < 88 || headerSize > data.size()) throw EInvalidGraphic(kInvalidMetafile);
    const uint32_t characters = LoadLe32(p + 60), offset = LoadLe32(p + 64);
    // It reads from any offset that is not 0, even for no characters.
    const bool none = characters == 0 && offset == 0;
    if (!none && (characters == 0 || offset < 88 || offset > headerSize || characters > (headerSize - offset) / 2))
        throw EInvalidGraphic(kInvalidMetafile);
}

}  // namespace

TMetafileKind DetectMetafile(const uint8_t* data, size_t size) {
    if (size >= 88 && LoadLe32(data) == 1 && LoadLe32(data + 40) == kEmfSignature) return mkEnhanced;
    if (size >= 22 && LoadLe32(data) == 0x9AC6CDD7) return mkPlaceableWmf;
    if (IsPlainWmfHeader(data, size)) return mkPlainWmf;
    return mkNone;
}

TMetafilePicture::TMetafilePicture(std::vector<uint8_t> data) : data_(std::move(data)) {
    kind_ = DetectMetafile(data_.data(), data_.size());
    const int dpi = ScreenDotsPerInch();
    int64_t width = 0, height = 0;
    switch (kind_) {
        case mkEnhanced: {
            CheckEmfHeader(data_);
            const uint8_t* frame = data_.data() + 24;
            width = MulDiv(int64_t{LoadLe32s(frame + 8)} - LoadLe32s(frame), dpi, kHundredthMmPerInch);
            height = MulDiv(int64_t{LoadLe32s(frame + 12)} - LoadLe32s(frame + 4), dpi, kHundredthMmPerInch);
            break;
        }
        case mkPlaceableWmf: {
            const uint8_t* p = data_.data();
            int inch = LoadLe16(p + 14);
            if (inch == 0 || !IsPlainWmfHeader(p + 22, data_.size() - 22)) throw EInvalidGraphic(kInvalidMetafile);
            CheckLargestRecord(data_, 22);
            auto left = static_cast<int16_t>(LoadLe16(p + 6)), top = static_cast<int16_t>(LoadLe16(p + 8));
            auto right = static_cast<int16_t>(LoadLe16(p + 10)), bottom = static_cast<int16_t>(LoadLe16(p + 12));
            width = MulDiv(std::abs(right - left), dpi, inch);
            height = MulDiv(std::abs(bottom - top), dpi, inch);
            haveArea_ = true;
            area_[0] = std::min(left, right), area_[1] = std::min(top, bottom);
            area_[2] = std::max(left, right), area_[3] = std::max(top, bottom);
            break;
        }
        case mkPlainWmf: {
            CheckLargestRecord(data_, 0);
            int left = 0, top = 0, w = 0, h = 0;
            size_t setUpEnd = 0;
            if (FindWmfWindow(data_.data(), data_.size(), 18, left, top, w, h, setUpEnd)) {
                width = PlainWmfPixels(w, h, dpi);
                height = PlainWmfPixels(h, w, dpi);
                haveArea_ = true;
                area_[0] = std::min(left, left + w), area_[1] = std::min(top, top + h);
                area_[2] = std::max(left, left + w), area_[3] = std::max(top, top + h);
                break;
            }
            float drawnWidth = 0, drawnHeight = 0;
            WmfDrawnSize(data_, drawnWidth, drawnHeight);
            if (!std::isfinite(drawnWidth) || !std::isfinite(drawnHeight)) throw EInvalidGraphic(kInvalidMetafile);
            const int64_t drawnW = std::llround(std::min(std::fabs(drawnWidth), 1e9f));
            const int64_t drawnH = std::llround(std::min(std::fabs(drawnHeight), 1e9f));
            width = PlainWmfPixels(drawnW, drawnH, dpi);
            height = PlainWmfPixels(drawnH, drawnW, dpi);
            break;
        }
        case mkNone: throw EInvalidGraphic(kInvalidMetafile);
    }
    CheckSize(width, height);
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
}

void TMetafilePicture::Play(TDibGraphic& image, TRgb background) const {
    image.NewImage(width_, height_, ifTrueColor, nullptr, 0, 0);
    image.Fill(background);
    // libwmf and the SVG renderer behind it keep state of their own (fonts,
    // caches) that they were not written to share between threads; a batch
    // stamps on several, so metafiles are played one at a time.
    static std::mutex playing;
    std::lock_guard<std::mutex> lock(playing);
    if (kind_ == mkEnhanced) {
        PlayEmf(data_, image);
    } else {
        PlayWmf(data_, kind_ == mkPlaceableWmf, haveArea_ ? area_ : nullptr, background, image);
    }
}

}  // namespace sw
