// A PNG picture that keeps its alpha channel: 8-bit colour rows (blue, green,
// red) and, for pictures stored with alpha, a separate alpha row per picture
// row. The image model flattens transparency away; this type is what the
// application blends PNG signatures and resized pictures with.
//
// Every PNG colour type and depth is read as 8-bit colour: grey becomes
// colour, 16-bit samples keep their high byte, palettes are expanded.
// Grey+alpha and colour+alpha files get an alpha channel, and so do files
// with a tRNS chunk: a palette's alpha per entry, or alpha 0 where a grey or
// colour pixel has the transparent value. Samples are taken as stored: no
// gamma correction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "image/canvas.h"
#include "image/colors.h"
#include "image/exceptions.h"
#include "image/photo_metadata.h"

namespace sw {

class TStream;
class TPngImage;

SW_DECLARE_EXCEPTION(EPngImageError, Exception);

// A drawing surface on a PNG picture's colour pixels; its alpha is left
// as it is.
class TPngCanvas {
public:
    explicit TPngCanvas(TPngImage* target) : target_(target) {}

    TPen Pen;
    TBrush Brush;

    // Columns Left..Right-1 and rows Top..Bottom-1, clipped to the picture.
    void FillRect(const TRect& rect);
    // Lets `picture` paint itself into `rect` (its Draw).
    void StretchDraw(const TRect& rect, const TPngImage& picture);

    TPngImage& Target() { return *target_; }

private:
    TPngImage* target_;
};

class TPngImage : public TDrawable {
public:
    TPngImage();
    ~TPngImage() override;
    TPngImage(const TPngImage&) = delete;
    TPngImage& operator=(const TPngImage&) = delete;

    // A black picture of the given size; with alpha, fully opaque.
    void CreateBlank(int width, int height, bool withAlpha);

    // Reads a PNG file whatever its name says. Raises EPngImageError for a
    // file that is not PNG or is damaged; the picture is unchanged then.
    void LoadFromFile(const std::string& fileName);
    void LoadFromStream(TStream& stream);
    // Writes 8-bit colour, with alpha when the picture has it and with the
    // transparent colour (tRNS) when Transparent is set. An existing file is
    // replaced only once the new one is completely written.
    void SaveToFile(const std::string& fileName) const;
    void SaveToStream(TStream& stream) const;

    // A full independent copy, transparency settings included.
    void Assign(const TPngImage& source);

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }
    bool HasAlpha() const { return alpha_ != nullptr; }

    // Row `row` (0 = top): three bytes per pixel, blue, green, red. Null for
    // a row outside the picture.
    uint8_t* Scanline(int row);
    const uint8_t* Scanline(int row) const;
    // The row's alpha bytes (0 transparent .. 255 opaque); null without an
    // alpha channel or for a row outside the picture.
    uint8_t* AlphaScanline(int row);
    const uint8_t* AlphaScanline(int row) const;

    // Changes the canvas size without scaling: the top-left part that fits
    // stays, new colour is black and new alpha opaque.
    void Resize(int width, int height);

    // A colour left out when drawing; only for pictures without alpha of
    // their own. On a picture whose alpha came from its file's tRNS, setting
    // the colour replaces that alpha.
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value) { transparent_ = value; }
    // A class-library colour; its low three bytes are red, green and blue,
    // so clNone means white.
    TColor TransparentColor() const { return transparentColor_; }
    void SetTransparentColor(TColor color);

    // Paints the picture stretched into `rect` with the nearest pixel: by
    // alpha when it has alpha, leaving out the transparent colour when that
    // is set, plainly otherwise. Nothing is written outside the target.
    void Draw(TCanvas& canvas, const TRect& rect) const;
    void DrawOn(TCanvas& canvas, const TRect& rect) override { Draw(canvas, rect); }
    // The same onto another PNG picture's colour pixels.
    void Draw(TPngCanvas& canvas, const TRect& rect) const;

    TPngCanvas& Canvas() { return canvas_; }

    // The file's ICC profile and Exif block, written again by the save
    // (with the Exif's pixel dimensions set to the size then, and its
    // thumbnail removed); copied by Assign. Null when it had neither.
    std::shared_ptr<const TPhotoMetadata> Metadata;

private:
    void Adopt(int width, int height, std::unique_ptr<uint8_t[]> colour, std::unique_ptr<uint8_t[]> alpha);

    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<uint8_t[]> colour_;  // width * 3 bytes per row, top row first
    std::unique_ptr<uint8_t[]> alpha_;   // width bytes per row, or null
    bool transparent_ = false;
    TColor transparentColor_ = clWhite;
    // The alpha channel stands for the file's tRNS, not for an alpha colour
    // type: a transparent colour may still replace it.
    bool alphaFromTrns_ = false;
    TPngCanvas canvas_;
};

// Pixel counts above this are refused as "The PNG image is too large.".
constexpr uint64_t kPngImageMaxPixels = uint64_t{1} << 29;

}  // namespace sw
