/*
 * Supplies status texts: a fixed hint for pages 0 to 2, returned as a literal the caller must not
 * free, and a rectangle's corners as text.
 */
#include "app/ui/status_texts.h"

namespace sw {

const char* PageStatusText(int index) {
    switch (index) {
        case 0: return "Drag Drop files from the file manager to create multiple files using same signature";
        case 1: return "Drag Drop files from the file manager to create multiple files using different signatures";
        case 2: return "Drag Drop files from the file manager to resize images";
    }
    return nullptr;
}

std::string RubberbandStatusText(const TRect& r) {
    // Left 0, Top 0, Right 5, Bottom 7 still gives "(0,0),(5,7)".
    if (r.Left == 0 && r.Top == 0 && r.Right == 0 && r.Bottom == 0) return {};
    return "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + "),(" + std::to_string(r.Right) + "," +
           std::to_string(r.Bottom) + ")";
}

}  // namespace sw
