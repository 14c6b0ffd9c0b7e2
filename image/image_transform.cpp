/*
 * Runs a transform onto a separate destination or in place, and makes pictures negative. The base
 * Apply is built on the virtual ApplyOnDest, which throws unless a subclass overrides it; the
 * negative goes the other way, its ApplyOnDest copying the source and calling its own Apply. It
 * has to override both, since with the base Apply the two would call each other without end.
 * FLastPercent carries the progress state between reports, so StartProgress comes first in a run.
 */
#include "image/image_transform.h"

#include "image/format_table.h"

namespace sw {

void TImageTransform::Apply(TDibGraphic& image) {
    TDibGraphic result;
    // The result is built apart from the image, so an exception thrown here leaves the image
    // untouched.
    ApplyOnDest(image, result);
    // An empty result leaves the image's pixels as they were.
    image.Assign(&result);
}

void TImageTransform::ApplyOnDest(const TDibGraphic&, TDibGraphic&) {
    throw EOrmelinError(Format("Method %s not implemented for %s class", "\"ApplyOnDest\"", ClassName()));
}

void TImageTransform::StartProgress() {
    // 255 lies outside 0..100, so it cannot equal a real percentage and hold back the first
    // report.
    FLastPercent = 255;
    Progress(0, 100);
}

void TImageTransform::Progress(int64_t current, int64_t max) {
    FLastPercent = ReportProgress(this, current, 0, max, FLastPercent, OnProgress);
}

void TImageTransform::NewImageForOverwrite(TDibGraphic& dest, int width, int height, TImageFormat format,
                                           const TMaxLogPalette* palette, uint16_t xDotsPerInch,
                                           uint16_t yDotsPerInch) {
    dest.NewImageForOverwrite(width, height, format, palette, xDotsPerInch, yDotsPerInch);
}

// ---------------------------------------------------------------------------
// Negative

void TNegativeTransform::Apply(TDibGraphic& image) {
    StartProgress();
    if (!image.IsEmpty()) {
        const int height = image.Height();
        switch (image.ImageFormat()) {
            case ifBlackWhite:
            case ifGray16:
            case ifGray256: {
                // With the standard grey palettes the complemented value is
                // the negative grey; padding bytes are complemented too.
                const size_t bytes = static_cast<size_t>(image.ScanLineSize());
                for (int y = 0; y < height; ++y) {
                    uint8_t* row = image.GetScanLine(y);
                    // Flipping whole bytes also serves packed pixels: 0x3A becomes 0xC5, so the
                    // 4-bit greys 3 and 10 turn into 12 and 5.
                    for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
                    Progress(y, height - 1);
                }
                break;
            }
            case ifColor16:
            case ifColor256: {
                // The pixel values stay; only the palette turns negative.
                TMaxLogPalette palette = image.Palette();
                for (int i = 0; i < palette.palNumEntries; ++i) {
                    TPaletteEntry& e = palette.palPalEntry[i];
                    e.peRed = static_cast<uint8_t>(255 - e.peRed);
                    e.peGreen = static_cast<uint8_t>(255 - e.peGreen);
                    e.peBlue = static_cast<uint8_t>(255 - e.peBlue);
                }
                // The loop changed a local copy, so the image takes on the negative colours only
                // here.
                image.SetPalette(palette);
                break;
            }
            case ifTrueColor: {
                // Counts pixel bytes only, three to a pixel, so any padding at the row's end keeps
                // its value.
                const size_t bytes = static_cast<size_t>(image.Width()) * 3;
                for (int y = 0; y < height; ++y) {
                    uint8_t* row = image.GetScanLine(y);
                    for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
                    Progress(y, height - 1);
                }
                break;
            }
        }
    }
    Progress(100, 100);
}

void TNegativeTransform::ApplyOnDest(const TDibGraphic& source, TDibGraphic& dest) {
    dest.Assign(&source);
    Apply(dest);
}

}  // namespace sw
