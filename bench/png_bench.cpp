// TPngGraphic against libpng called directly at the same settings (Adam7,
// zlib level 5, BGR rows, pHYs and gAMA), on a 4000 x 3000 true-colour
// picture held in memory. Compare the medians of each pair:
//   png_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "formats/png/png.h"
#include "image/stream.h"

namespace {

using namespace sw;

constexpr int kWidth = bench::kPhotoWidth;
constexpr int kHeight = bench::kPhotoHeight;

const TDibGraphic& Photo() { return bench::ShadedPhoto(); }

const std::vector<uint8_t>& PhotoFile() {
    static const std::vector<uint8_t> file = [] {
        TPngGraphic img;
        img.Assign(&Photo());
        TMemoryStream stream;
        img.SaveToStream(stream);
        return stream.Data();
    }();
    return file;
}

// --- libpng directly ---------------------------------------------------------

void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Quiet(png_structp, png_const_charp) {}

struct Reader {
    const uint8_t* data;
    size_t size, pos;
};

void ReadMem(png_structp png, png_bytep out, size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (r->size - r->pos < n) png_error(png, "eof");
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
}

void WriteMem(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void FlushMem(png_structp) {}

// Bottom-up BGR rows, as the image model holds them.
bool LibpngSave(const uint8_t* bits, int stride, std::vector<uint8_t>* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, WriteMem, FlushMem);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_set_pHYs(png, info, 3780, 3780, PNG_RESOLUTION_METER);
    png_set_gAMA(png, info, 0.5);
    png_set_compression_level(png, 5);
    png_write_info(png, info);
    png_set_bgr(png);
    int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < kHeight; ++y) png_write_row(png, bits + size_t(kHeight - 1 - y) * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Into `into`, or into a new buffer handed back in `fresh` when `into` is null.
bool LibpngLoad(const std::vector<uint8_t>* file, uint8_t* into, std::unique_ptr<uint8_t[]>* fresh) {
    Reader reader{file->data(), file->size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, ReadMem);
    png_read_info(png, info);
    png_set_bgr(png);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    uint8_t* target = into;
    if (!target) {
        fresh->reset(new uint8_t[stride * height]);
        target = fresh->get();
    }
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, target + (height - 1 - y) * stride, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// --- The pairs ------------------------------------------------------------------

void BM_SaveTPngGraphic(benchmark::State& state) {
    TPngGraphic img;
    img.Assign(&Photo());
    for (auto _ : state) {
        TMemoryStream stream;
        img.SaveToStream(stream);
        benchmark::DoNotOptimize(stream.Data().data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3);
}

void BM_SaveLibpng(benchmark::State& state) {
    const TDibGraphic& photo = Photo();
    for (auto _ : state) {
        std::vector<uint8_t> out;
        if (!LibpngSave(photo.ConstBits(), photo.ScanLineSize(), &out)) state.SkipWithError("libpng failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3);
}

void BM_LoadTPngGraphic(benchmark::State& state) {
    const std::vector<uint8_t>& file = PhotoFile();
    {
        // Errors are ignored by default, so make sure the round trip is whole.
        TMemoryStream stream(file);
        TPngGraphic img;
        img.LoadFromStream(stream);
        if (img.Height() != kHeight || std::memcmp(img.ConstBits(), Photo().ConstBits(), size_t(kWidth) * 3 * kHeight))
            state.SkipWithError("the picture did not come back unchanged");
        state.counters["file_MB"] = double(file.size()) / 1e6;
    }
    for (auto _ : state) {
        TMemoryStream stream(file);
        TPngGraphic img;
        img.LoadFromStream(stream);
        benchmark::DoNotOptimize(img.ConstBits());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3);
}

void BM_LoadLibpng(benchmark::State& state) {
    const std::vector<uint8_t>& file = PhotoFile();
    for (auto _ : state) {
        // The file is copied as the stream above copies it.
        std::vector<uint8_t> copy(file);
        std::unique_ptr<uint8_t[]> pixels;
        if (!LibpngLoad(&copy, nullptr, &pixels)) state.SkipWithError("libpng failed");
        benchmark::DoNotOptimize(pixels.get());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3);
}

// The floor: one output buffer for every round, backed by huge pages as the
// image model's pixel buffers are. Interlaced rows are written seven times
// over the whole picture, so TLB misses show: most of the gap between the
// plain libpng load and TPngGraphic comes from the memory, not the codec.
void BM_LoadLibpngHugePageBuffer(benchmark::State& state) {
    const std::vector<uint8_t>& file = PhotoFile();
    const size_t size = size_t(kWidth) * 3 * kHeight;
    constexpr size_t kHuge = size_t{2} << 20;
    const size_t mapped = (size + kHuge - 1) / kHuge * kHuge;
    void* memory = std::aligned_alloc(kHuge, mapped);
#ifdef MADV_HUGEPAGE
    ::madvise(memory, mapped, MADV_HUGEPAGE);
#endif
    std::unique_ptr<uint8_t[], decltype(&std::free)> buffer(static_cast<uint8_t*>(memory), &std::free);
    for (auto _ : state) {
        std::vector<uint8_t> copy(file);
        if (!LibpngLoad(&copy, buffer.get(), nullptr)) state.SkipWithError("libpng failed");
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3);
}

BENCHMARK(BM_SaveTPngGraphic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveLibpng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadTPngGraphic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadLibpng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadLibpngHugePageBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
