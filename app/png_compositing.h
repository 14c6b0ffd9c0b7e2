// What the application does with PNG pictures that keep their alpha:
// blending a source into a rectangle of a destination pixel by pixel (PNG
// signatures with soft edges, and the resize batch), the PNG variant of
// stamping, and turning one colour of a picture into PNG transparency.
// Free functions over pictures the caller owns, so the window and the drop
// batch share them.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "app/blend_row.h"
#include "app/stamping.h"
#include "image/dib_graphic.h"
#include "formats/png/png_image.h"

namespace sw {

// Maps every pixel of `source` into the rectangle X, Y, W, H of `dest` and
// blends it there by the source's alpha. Where the source is at least as
// large as the rectangle, source column c goes to column
// X + round(c * W / (width - 1)) and source row r to row
// Y + round(r * H / (height - 1)) - 1 (halves to even); a source one pixel
// wide or high puts that column or row at offset 0. Of several columns of
// one source row that land on the same pixel the last one counts, and each
// source row blends with what the rows before it left. Where the rectangle
// is larger than the source (W > width, or H > height), every column
// X + t (or row Y + t) of the rectangle takes source column (or row)
// round(t * (width - 1) / W), so an enlarged picture has no gaps. Pixels that
// land outside `dest` are skipped.
// When either picture has no alpha channel the source is drawn stretched
// into the rectangle instead (TPngImage::Draw).
void BlendPng(TPngImage& dest, const TPngImage& source, int X, int Y, int W, int H);

// Blends `signature` into `main` at the size and corner stamping uses
// (SignatureSize, SignatureRect; the rectangle is normalised first).
// Returns false, touching nothing, for an empty width or margin text or an
// empty picture; raises EConvertError for a text that is not an integer.
// A position outside 0..3 blends nothing.
bool DrawSignaturePng(TPngImage& main, const TPngImage& signature, const TStampSettings& settings);

// Makes every pixel fully transparent; a picture without alpha is left alone.
void ClearPngAlpha(TPngImage& picture);

// `view` becomes a true-colour picture of the PNG's size, black, with the
// PNG drawn onto it: transparent parts show black. An empty PNG empties it.
void ShowPng(const TPngImage& picture, TDibGraphic& view);

// Writes `picture` as PNG through the format table, reads that into
// `target` and makes `transparentColor` its transparent colour (clNone's
// low bytes mean white).
void MakeTransparentPng(const TDibGraphic& picture, TColor transparentColor, TPngImage& target);

}  // namespace sw
