// TIFF loading and saving through TTiffGraphic against libtiff called
// directly at the same settings: a 4000 x 3000 true-colour photo-like
// picture, one strip, no predictor, little-endian, LZW and Deflate (32946),
// in memory on both sides. Prints the medians and each ratio ours / direct.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/tiff/tiff.h"
#include "image/stream.h"
#include "ratio_reporter.h"

namespace {

using namespace sw;

// Measures TIFF saving and loading through TTiffGraphic and through plain libtiff calls on the
// same generated pixels. The RGB bytes go to libtiff as they are, and a copy with red and blue
// swapped fills the one picture that the TTiffGraphic runs share. libtiff works on a growing byte
// vector through a set of callbacks, so neither side touches the disk. Each load run first makes
// its own file with the coder it is about to time, and main pairs the results by benchmark name.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth gradients with a little noise and some edges, so the codecs work
// about as hard as on a photo.
const std::vector<uint8_t>& RgbPixels() {
    static const std::vector<uint8_t> rgb = [] {
        std::vector<uint8_t> v(size_t(kWidth) * kHeight * 3);
        uint32_t seed = 12345;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // Unsigned arithmetic wraps at 32 bits, and the fixed seed gives the same picture
                // in every run, so results can be compared.
                seed = seed * 1664525u + 1013904223u;
                // Keeps the top three bits, a value from 0 to 7.
                int noise = int(seed >> 29);
                uint8_t* p = &v[(size_t(y) * kWidth + x) * 3];
                p[0] = uint8_t(128 + 100 * std::sin(x / 300.0) + noise);
                p[1] = uint8_t((x + y) / 28 + noise);
                // A checkerboard of 250-pixel squares supplies the hard edges: x = 300, y = 100
                // gives 1 + 0, odd, so 200; x = 100, y = 100 gives 0, so 40.
                p[2] = uint8_t(((x / 250 + y / 250) % 2 ? 200 : 40) + noise);
            }
        return v;
    }();
    return rgb;
}

TTiffGraphic& Picture() {
    // Never deleted, so the returned reference holds until exit. The picture is shared and keeps
    // the last compression set, which is why each run sets its own before saving.
    static TTiffGraphic* g = [] {
        auto* img = new TTiffGraphic;
        img->NewImage(kWidth, kHeight, ifTrueColor, nullptr, 300, 300);
        const auto& rgb = RgbPixels();
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = img->GetScanLine(y);
            const uint8_t* src = &rgb[size_t(y) * kWidth * 3];
            for (int x = 0; x < kWidth; ++x) {
                // The source is in R, G, B order and the image rows hold B, G, R.
                row[3 * x] = src[3 * x + 2];
                row[3 * x + 1] = src[3 * x + 1];
                row[3 * x + 2] = src[3 * x];
            }
        }
        return img;
    }();
    return *g;
}

// --- libtiff directly, over a block of memory of its own -----------------------

struct Memory {
    std::vector<uint8_t> data;
    // Offset of the next read or write; a seek may put it beyond the end of data.
    size_t pos = 0;
};
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<Memory*>(h);
    // Shortens a read at the end of the data: with 100 bytes, position 90 and 20 wanted, it takes
    // 10. The inner min keeps the subtraction from wrapping when the position is already past the
    // end, giving 0.
    size_t take = std::min<size_t>(size_t(n), m->data.size() - std::min(m->pos, m->data.size()));
    std::memcpy(buf, m->data.data() + m->pos, take);
    m->pos += take;
    return tmsize_t(take);
}
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<Memory*>(h);
    // Grows only when the write passes the end, so libtiff can go back and fill in an offset
    // without losing what follows.
    if (m->pos + size_t(n) > m->data.size()) m->data.resize(m->pos + size_t(n));
    std::memcpy(m->data.data() + m->pos, buf, size_t(n));
    m->pos += size_t(n);
    return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<Memory*>(h);
    // toff_t is unsigned, so a backward offset arrives wrapped and the addition wraps it back.
    m->pos = whence == SEEK_SET ? size_t(off) : whence == SEEK_CUR ? m->pos + off : m->data.size() + off;
    return m->pos;
}
// The caller owns the Memory, so the bytes stay readable after TIFFClose.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<Memory*>(h)->data.size(); }
// Returning 0 says that the file cannot be mapped, so libtiff reads through MemRead.
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

TIFF* OpenMemory(Memory& m, const char* mode) {
    // libtiff keeps the address of m as its handle, so m must outlive the TIFF and must not move.
    return TIFFClientOpen("", mode, &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

void DirectSave(Memory& m, uint16_t compression) {
    m.data.clear();
    m.pos = 0;
    TIFF* tif = OpenMemory(m, "wl");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // As many rows per strip as the picture has makes a single strip, so strip 0 below holds all
    // 36,000,000 bytes.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    const auto& rgb = RgbPixels();
    // libtiff may change the data it encodes: hand it a copy, as a caller
    // that keeps its picture must.
    std::vector<uint8_t> copy(rgb);
    if (TIFFWriteEncodedStrip(tif, 0, copy.data(), tmsize_t(copy.size())) < 0) std::abort();
    // Closing writes out the directory; until then m.data is not a complete file.
    TIFFClose(tif);
}

std::vector<uint8_t> DirectFile(uint16_t compression) {
    Memory m;
    DirectSave(m, compression);
    return m.data;
}

void BM_DirectSave(benchmark::State& state, uint16_t compression) {
    Memory m;
    for (auto _ : state) {
        DirectSave(m, compression);
        benchmark::DoNotOptimize(m.data.data());
    }
}

void BM_DirectLoad(benchmark::State& state, uint16_t compression) {
    Memory m;
    // Encoded before the loop, so only opening, decoding and closing are timed.
    m.data = DirectFile(compression);
    for (auto _ : state) {
        m.pos = 0;
        TIFF* tif = OpenMemory(m, "r");
        // Plain new[] leaves the bytes unset, so no time goes into zeroing a buffer the decoder
        // fills. The size is that of the decoded strip.
        std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(TIFFStripSize(tif))]);
        // A size of -1 asks for the whole strip.
        if (TIFFReadEncodedStrip(tif, 0, pixels.get(), -1) < 0) std::abort();
        benchmark::DoNotOptimize(pixels.get());
        TIFFClose(tif);
    }
}

// --- TTiffGraphic -----------------------------------------------------------------

void BM_OursSave(benchmark::State& state, TTiffCompression compression) {
    TTiffGraphic& g = Picture();
    g.SetCompression(compression);
    for (auto _ : state) {
        TMemoryStream s;
        g.SaveToStream(s);
        benchmark::DoNotOptimize(s.Data().data());
    }
}

void BM_OursLoad(benchmark::State& state, TTiffCompression compression) {
    TTiffGraphic& g = Picture();
    g.SetCompression(compression);
    TMemoryStream file;
    // Prepares the input outside the timing, with the compression this run is to decode.
    g.SaveToStream(file);
    TTiffGraphic loaded;
    for (auto _ : state) {
        file.SetPosition(0);
        loaded.SingleLoadFromStream(file, 1);
        benchmark::DoNotOptimize(loaded.ConstBits());
    }
}

// The registered name is the function and the label joined by a slash, here BM_DirectSave/LZW;
// main's pairs rely on that form.
BENCHMARK_CAPTURE(BM_DirectSave, LZW, uint16_t(COMPRESSION_LZW))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OursSave, LZW, tcLZW)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DirectSave, ZLib, uint16_t(32946))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OursSave, ZLib, tcZLib)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DirectLoad, LZW, uint16_t(COMPRESSION_LZW))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OursLoad, LZW, tcLZW)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DirectLoad, ZLib, uint16_t(32946))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OursLoad, ZLib, tcZLib)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Each pair is ours over direct: medians of 300 ms and 200 ms print 1.500, and a value below 1
    // means TTiffGraphic was faster. The closing 5 is the number of repetitions unless the command
    // line gives one.
    return sw::bench::RunWithRatios(argc, argv,
                                    {{"BM_OursSave/LZW", "BM_DirectSave/LZW"},
                                     {"BM_OursSave/ZLib", "BM_DirectSave/ZLib"},
                                     {"BM_OursLoad/LZW", "BM_DirectLoad/LZW"},
                                     {"BM_OursLoad/ZLib", "BM_DirectLoad/ZLib"}},
                                    5);
}
