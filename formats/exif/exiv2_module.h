// The entry points of the libexiv2 module (exiv2_module.cpp), as the
// programs look them up once they have opened it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// 1 when the block could be written anew without its thumbnail (with
// `dropThumbnail`) and with the pixel dimensions width x height (when both
// are positive and the block has them); the new block, from malloc, in `out`
// for sw_exiv2_free.
int sw_exiv2_rewrite(const uint8_t* data, size_t size, int dropThumbnail, int width, int height, uint8_t** out,
                     size_t* outSize);
void sw_exiv2_free(uint8_t* block);
}

using TExiv2Rewrite = decltype(&sw_exiv2_rewrite);
using TExiv2Free = decltype(&sw_exiv2_free);
