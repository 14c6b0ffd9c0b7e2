// Picture scaling shared by the resize transform and the window's display
// copy: area averaging for large true-colour pictures, and the nearest
// source pixel for everything else.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "image/dib_graphic.h"

namespace sw {

// Large true-colour pictures (more than 1024 pixels) are averaged over the
// area each result pixel covers; palette pictures and small ones keep one
// source pixel per result pixel.
bool UsesAreaAveraging(const TDibGraphic& source);

// For each of `result` pixels along one axis, the source pixel whose centre
// is nearest to its centre.
std::vector<int> NearestIndexes(int source, int result);

// Scales a non-empty true-colour picture to width x height, each result
// pixel the rounded average of the source pixels its area covers (at least
// one). Hands every result row, as blue-green-red bytes, to `row`, from the
// bottom row up.
void AreaAverage(const TDibGraphic& source, int width, int height,
                 const std::function<void(int y, const uint8_t* bgr)>& row);

}  // namespace sw
