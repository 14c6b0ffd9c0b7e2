// Changing a rectangle of a JPEG photo without coding the rest again: the
// MCUs the rectangle touches are decoded, drawn on and coded with the
// photo's own tables; every other block's coded bits are copied as they
// stand, so the photo loses nothing outside the change. A baseline file of
// one scan is patched in its coded bits and never decoded whole; any other
// file libjpeg reads has its coefficients read and written back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/canvas.h"

namespace sw {

class TDibGraphic;
class TStream;

enum class TJpegPatchPath {
    Blocks,        // only the changed MCUs were coded; the other bits copied
    Coefficients,  // every coefficient read and written back, changed MCUs new
    None,          // the file cannot be patched: the caller codes it anew
};

struct TJpegPatch {
    // Given the photo's stored size and Exif orientation: the stored pixels
    // that may change (clipped to the picture); an empty rectangle for none.
    std::function<TRect(int width, int height, int orientation)> Place;
    // Draws the change into `region`, which holds the photo's decoded pixels
    // (true colour, or grey for a grey photo) whose top-left pixel is the
    // photo's (left, top). Only pixels inside Place's rectangle may change.
    std::function<void(TDibGraphic& region, int left, int top)> Draw;
};

struct TJpegPatchResult {
    TJpegPatchPath Path = TJpegPatchPath::None;
    // Why the block path was not taken (empty when it was).
    std::string Reason;
    // Writes the new file, for Blocks and Coefficients: the copied bits go
    // from the photo's bytes to the stream as they are, so those bytes must
    // outlive this.
    std::function<void(TStream&)> Write;
    // What Write writes, in memory.
    std::vector<uint8_t> Bytes() const;
    // How many MCUs were coded again, of how many.
    size_t ChangedMcus = 0, TotalMcus = 0;
};

// Patches the JPEG in [data, data + size). The photo's segments are kept,
// but for those that describe the old file as a whole: the JFIF segment is
// written anew with the density as the JPEG writer writes it, the Exif
// thumbnail (the old picture) is blanked, and the MPF index with the images
// stored after the end of the photo is dropped, as when the photo is coded
// anew. Raises what Draw raises; a file that neither path can take, or whose
// coded data are damaged, comes back as None with the reason.
TJpegPatchResult PatchJpeg(const uint8_t* data, size_t size, const TJpegPatch& patch);

// The status text's words for a path: "only the blocks under the signature
// coded again", ...
const char* JpegPatchPathText(TJpegPatchPath path);

}  // namespace sw
