// The texts of the status bar's one panel.
#pragma once

#include <string>

#include "image/canvas.h"

namespace sw {

inline constexpr const char* kCreatedStatusText =
    "Drop files from the file manager to automatically add signature to them.";

// The text for page `index` of PageControl1; null for an index without one
// (the panel then keeps its text).
const char* PageStatusText(int index);

// "(left,top),(right,bottom)"; empty when all four numbers are 0.
std::string RubberbandStatusText(const TRect& rect);

}  // namespace sw
