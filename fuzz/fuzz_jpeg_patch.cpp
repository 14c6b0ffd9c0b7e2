// Stamping a JPEG without coding it again, fed with outside bytes: the
// first byte picks the corner and the size of the mark, the rest is the
// photo. Whatever path takes it, what it writes must load again: the block
// path copies most of the photo's coded bits as they stand, and a splice
// in the wrong place would hand a broken file to every later reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "formats/jpeg/jpeg.h"
#include "formats/jpeg/jpeg_patch.h"
#include "fuzz_limits.h"
#include "image/dib_graphic.h"
#include "image/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool limited = (SetFuzzingLimits(), true);
    (void)limited;
    if (size < 2) return 0;
    const int corner = data[0] & 3, percent = 5 + (data[0] >> 2);
    sw::TJpegPatch patch;
    sw::TRect mark;
    patch.Place = [&](int width, int height, int) {
        const int w = width * percent / 100 + 1, h = height * percent / 100 + 1;
        const int left = corner & 1 ? 3 : width - w - 3, top = corner & 2 ? 3 : height - h - 3;
        return mark = sw::TRect{left, top, left + w, top + h};
    };
    patch.Draw = [&](sw::TDibGraphic& region, int left, int top) {
        for (int y = 0; y < region.Height(); ++y)
            for (int x = 0; x < region.Width(); ++x)
                if (x + left >= mark.Left && x + left < mark.Right && y + top >= mark.Top && y + top < mark.Bottom)
                    region.SetRGB(x, y, sw::TRgb{0, 0, 255, 0});
    };
    sw::TJpegPatchResult result;
    try {
        result = sw::PatchJpeg(data + 1, size - 1, patch);
    } catch (const std::exception&) {
        return 0;  // the libraries' refusals of a damaged photo
    }
    if (result.Path == sw::TJpegPatchPath::None) return 0;
    sw::TMemoryStream written(result.Bytes());
    sw::TJpegGraphic loaded;
    try {
        loaded.LoadFromStream(written);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the patched file does not load: %s\n", e.what());
        std::abort();
    }
    return 0;
}
