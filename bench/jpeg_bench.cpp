// Loading and saving a 12-megapixel photo through TJpegGraphic against the
// same decode and encode done directly with libjpeg at the same settings.
// The direct runs write into buffers made once, so they are the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

#include "formats/jpeg/jpeg.h"
#include "image/stream.h"
#include "ratio_reporter.h"

namespace {

// Every buffer size and row stride in the direct codec and the picture builders comes from these
// two, so one raw RGB picture is 4000 * 3000 * 3 = 36,000,000 bytes.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kQuality = 80;

// `pub` has to stay the first member: libjpeg knows only the address of `pub`, and JumpErrorExit
// casts that address back to the whole struct to reach `jump`.
struct JumpError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg requires that error_exit never returns. The jump lands in the setjmp of the DirectEncode
// or DirectDecode call still running, which then sees 1 instead of 0.
void JumpErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JumpError*>(cinfo->err)->jump, 1); }

// The photo-like picture as packed top-down R,G,B rows: broad gradients, a
// few soft blobs and sensor-like noise, so that the entropy coder has real
// work (about 1.5 bits a pixel at quality 80).
const std::vector<uint8_t>& PhotoRgb() {
    // Built on the first call and kept. The fixed seed gives each run the same noise, so the
    // encoder's work stays comparable between runs.
    static const std::vector<uint8_t> rgb = [] {
        std::vector<uint8_t> p(size_t(kWidth) * kHeight * 3);
        std::mt19937 rng(12345);
        std::normal_distribution<float> noise(0.0f, 4.0f);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                float fx = float(x) / kWidth, fy = float(y) / kHeight;
                // Each blob peaks at its centre and fades with squared distance: at fx 0.3, fy 0.6
                // the first term is the full 60, and at fx 0.8 on the same row it is 60 * exp(-5),
                // about 0.4.
                float blob = 60.0f * std::exp(-((fx - 0.3f) * (fx - 0.3f) + (fy - 0.6f) * (fy - 0.6f)) * 20.0f) -
                             50.0f * std::exp(-((fx - 0.75f) * (fx - 0.75f) + (fy - 0.3f) * (fy - 0.3f)) * 30.0f);
                float v[3] = {40 + 170 * fx + blob, 60 + 120 * fy + 0.5f * blob, 200 - 150 * fx * fy - blob};
                uint8_t* px = &p[(size_t(y) * kWidth + x) * 3];
                for (int c = 0; c < 3; ++c) {
                    float s = v[c] + noise(rng);
                    // Clamped before the cast, because converting a float outside 0..255 to
                    // uint8_t is undefined.
                    px[c] = static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
                }
            }
        return p;
    }();
    return rgb;
}

// Direct encoding into `out` (capacity `capacity`); returns the size, or 0.
size_t DirectEncode(const uint8_t* rgb, unsigned char* out, unsigned long capacity) {
    jpeg_compress_struct cinfo;
    JumpError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpErrorExit;
    // libjpeg updates both variables through their addresses: `size` goes in as the capacity and
    // holds the encoded length after the finish call, while `buffer` is compared with `out` to
    // detect a replacement.
    unsigned char* buffer = out;
    unsigned long size = capacity;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return 0;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs in_color_space and input_components set already, and resets the other parameters, so
    // density, quality and Huffman settings must follow it.
    jpeg_set_defaults(&cinfo);
    cinfo.density_unit = 1;
    cinfo.X_density = 96;
    cinfo.Y_density = 96;
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    // Keeps the standard Huffman tables and a single pass; optimised tables would need a second
    // pass over the coefficients.
    cinfo.optimize_coding = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW rows[16];
    while (cinfo.next_scanline < cinfo.image_height) {
        // The last batch is short: 3000 rows are 187 batches of 16 and one of 8.
        JDIMENSION n = std::min<JDIMENSION>(16, cinfo.image_height - cinfo.next_scanline);
        for (JDIMENSION i = 0; i < n; ++i)
            rows[i] = const_cast<JSAMPROW>(rgb) + size_t(cinfo.next_scanline + i) * kWidth * 3;
        jpeg_write_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // A buffer too small would have been replaced by one of the library's own.
    if (buffer != out) {
        // A replacement buffer comes from malloc and belongs to the caller. The result counts as a
        // failure because the data is not in `out`.
        std::free(buffer);
        return 0;
    }
    return size;
}

// `rgb` must hold kWidth * kHeight * 3 bytes and the JPEG must have those dimensions, since the
// row stride is kWidth and not the header's width. Returns false on any libjpeg error.
bool DirectDecode(const std::vector<uint8_t>* jpeg, uint8_t* rgb) {
    jpeg_decompress_struct cinfo;
    JumpError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpErrorExit;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg->data(), static_cast<unsigned long>(jpeg->size()));
    jpeg_read_header(&cinfo, TRUE);
    // Set between the two calls: reading the header fills in a default colour space, and starting
    // the decoder fixes the choice.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    JSAMPROW rows[16];
    while (cinfo.output_scanline < cinfo.output_height) {
        JDIMENSION n = std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline);
        for (JDIMENSION i = 0; i < n; ++i) rows[i] = rgb + size_t(cinfo.output_scanline + i) * kWidth * 3;
        // May deliver fewer rows than asked. output_scanline advances by the rows really read, so
        // the next turn recomputes the pointers from there.
        jpeg_read_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

const std::vector<uint8_t>& PhotoJpeg() {
    static const std::vector<uint8_t> jpeg = [] {
        // The raw size serves as a generous upper bound; the vector is cut to the encoded length
        // afterwards.
        const unsigned long capacity = size_t(kWidth) * kHeight * 3;
        std::vector<uint8_t> out(capacity);
        size_t size = DirectEncode(PhotoRgb().data(), out.data(), capacity);
        if (size == 0) throw std::runtime_error("encoding the test photo failed");
        out.resize(size);
        return out;
    }();
    return jpeg;
}

// The same picture as a true-colour DIB.
const sw::TJpegGraphic& PhotoDib() {
    static const auto img = [] {
        auto g = std::make_unique<sw::TJpegGraphic>();
        g->NewImage(kWidth, kHeight, sw::ifTrueColor, nullptr, 96, 96);
        const std::vector<uint8_t>& rgb = PhotoRgb();
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = g->GetScanLine(y);
            const uint8_t* src = &rgb[size_t(y) * kWidth * 3];
            for (int x = 0; x < kWidth; ++x) {
                // DIB rows store blue first, so red and blue change places.
                row[3 * x] = src[3 * x + 2];
                row[3 * x + 1] = src[3 * x + 1];
                row[3 * x + 2] = src[3 * x];
            }
        }
        return g;
    }();
    return *img;
}

void BM_LoadTJpegGraphic(benchmark::State& state) {
    sw::TMemoryStream stream(PhotoJpeg());
    for (auto _ : state) {
        // Each pass loads from the start into a fresh object, so allocating and freeing the
        // picture is part of the measured time.
        stream.SetPosition(0);
        sw::TJpegGraphic img;
        img.LoadFromStream(stream);
        benchmark::DoNotOptimize(img.ConstBits());
    }
    state.counters["MB_in"] = double(PhotoJpeg().size()) / 1e6;
}

void BM_LoadDirectLibjpeg(benchmark::State& state) {
    const std::vector<uint8_t>& jpeg = PhotoJpeg();
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        if (!DirectDecode(&jpeg, rgb.data())) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(rgb.data());
    }
}

void BM_SaveTJpegGraphic(benchmark::State& state) {
    sw::TJpegGraphic img;
    img.Assign(&PhotoDib());
    img.SaveQuality = kQuality;
    sw::TMemoryStream out;
    // Room for the raw size is reserved before the loop, which keeps buffer growth out of the
    // first timed save.
    out.Data().reserve(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        out.Clear();
        img.SaveToStream(out);
        benchmark::DoNotOptimize(out.Data().data());
    }
    state.counters["MB_out"] = double(out.Size()) / 1e6;
}

void BM_SaveDirectLibjpeg(benchmark::State& state) {
    const unsigned long capacity = size_t(kWidth) * kHeight * 3;
    std::vector<uint8_t> out(capacity);
    for (auto _ : state) {
        if (DirectEncode(PhotoRgb().data(), out.data(), capacity) == 0) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(out.data());
    }
}

// Wall-clock time is the basis, so work done on other threads would be counted as the user feels
// it. The function names double as the keys of the pairs in main.
BENCHMARK(BM_LoadTJpegGraphic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadDirectLibjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveTJpegGraphic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveDirectLibjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Made before timing starts.
    PhotoJpeg();
    PhotoDib();
    // In each pair the class under test comes first and its libjpeg floor second.
    return sw::bench::RunWithRatios(
        argc, argv, {{"BM_LoadTJpegGraphic", "BM_LoadDirectLibjpeg"}, {"BM_SaveTJpegGraphic", "BM_SaveDirectLibjpeg"}});
}
