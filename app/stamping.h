// Putting the signature onto the main picture: size from a percentage of the
// picture's width, one of four corners, a margin, the signature's top-left
// colour left out.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "image/dib_graphic.h"

namespace sw {

enum TSignaturePosition { spBottomRight = 0, spBottomLeft = 1, spTopRight = 2, spTopLeft = 3 };

// The control values stamping reads; texts are parsed when used.
struct TStampSettings {
    std::string WidthPercent = "8";  // edtWidthPercent
    std::string Margin = "5";        // edtPadding
    int Position = spBottomRight;    // ComboBox1.ItemIndex
};

// The rectangle the signature is drawn into on a W x H picture, for a drawn
// size w x h and margin m. The bottom corners are narrowed by the margin.
// No rectangle for a position outside 0..3.
std::optional<TRect> SignatureRect(int W, int H, int w, int h, int m, int position);

// The drawn size of the signature: its own size for a percentage of 0,
// otherwise W * p / 100 wide with the height in proportion (32-bit integer
// arithmetic, truncating).
void SignatureSize(int W, int percent, int sigWidth, int sigHeight, int& w, int& h);

enum class TStampResult {
    Skipped,   // an empty text: nothing was touched
    Restored,  // the picture was restored but no signature is loaded
    Stamped,   // restored and stamped (or nothing visible: the rectangle was empty)
};

// Where DrawSignature draws `signature` on a picture of `width` columns
// and `height` rows stored with Exif `orientation`; nothing for a position
// with no corner. The position, margin and width percentage mean the
// picture as a viewer displays it: the rectangle is worked out there and
// taken back to the stored pixels. Raises EConvertError for a margin or
// width text that is not an integer.
std::optional<TRect> StampRect(int width, int height, const TDibGraphic& signature, const TStampSettings& settings,
                               int orientation = 1);

// What DrawSignature draws into that rectangle of a picture stored with
// `orientation`: the signature turned (or mirrored) so that it stands
// upright once a viewer turns the picture, leaving out the colour the
// signature itself leaves out. Null for orientation 1: the signature as it is.
std::unique_ptr<TDibGraphic> SignatureForOrientation(const TDibGraphic& signature, int orientation);

// Restores `main` from `pristine`, snapshots it into `undo` and draws the
// signature into its rectangle, upright in the chosen corner of the picture
// as displayed (main.Orientation()); the pixels are never turned. Raises EConvertError for a margin or width
// text that is not an integer (after the restore).
TStampResult DrawSignature(TDibGraphic& main, const TDibGraphic& pristine, TDibGraphic& signature, TDibGraphic& undo,
                           const TStampSettings& settings);

}  // namespace sw
