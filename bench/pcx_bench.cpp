// TPcxGraphic coding a 4000 x 3000 true-colour photo held in memory, each
// direction against one memcpy of the picture in the same run, and reading
// and writing the same PCX file against ImageMagick's convert when a real
// ImageMagick is installed:
//   pcx_bench --benchmark_report_aggregates_only=true
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "formats/pcx/pcx_dcx.h"
#include "image/stream.h"
#include "ratio_reporter.h"
#include "simd_bench.h"

namespace {

using namespace sw;

// Times PCX coding of one shared photo, in memory and through files. The photo is encoded once
// into a byte vector, which feeds the decode runs and is written once to a temporary file for the
// file runs, so both preparations must happen before a timed loop starts. Encoding goes into a
// fixed buffer that is rewound for each pass. main adds a run of both coders per vector level,
// pairs every measurement with its baseline by name and deletes the temporary file last.
const TDibGraphic& Photo() { return bench::ShadedPhoto(); }

const std::vector<uint8_t>& PhotoFile() {
    // Encoded on the first call and kept until exit. Callers ask for it before their loops, so
    // this encoding is not part of a timing.
    static const std::vector<uint8_t> file = [] {
        TPcxGraphic img;
        img.Assign(&Photo());
        TMemoryStream stream;
        img.SaveToStream(stream);
        return stream.Data();
    }();
    return file;
}

const std::string& PhotoPath() {
    static const std::string path = [] {
        // The process id keeps two runs at the same time from sharing a file.
        std::string p = "/tmp/stampwright-pcx-bench-" + std::to_string(::getpid()) + ".pcx";
        TMemoryStream(PhotoFile()).SaveToFile(p);
        return p;
    }();
    return path;
}

std::string OutputPath() { return "/tmp/stampwright-pcx-bench-" + std::to_string(::getpid()) + "-out.pcx"; }

void BM_Memcpy(benchmark::State& state) {
    bench::MemcpyBaseline(state, size_t(Photo().Height()) * size_t(Photo().ScanLineSize()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Takes what is written into memory set aside once: a memory stream would
// zero every block before copying into it, which is not the coder's cost.
class TSinkStream : public TStream {
public:
    explicit TSinkStream(size_t capacity) : data_(capacity) {}  // zeroed, so already touched
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override {
        // All or nothing: a block that would pass the fixed capacity is refused whole with 0, and
        // the buffer never grows.
        if (count <= 0 || pos_ + count > int64_t(data_.size())) return 0;
        std::memcpy(data_.data() + pos_, buffer, size_t(count));
        pos_ += count;
        // Going back to patch earlier bytes must not shorten the file: after 100 bytes, a seek to
        // 10 and a write of 4 leave the position at 14 and the size at 100.
        size_ = std::max(size_, pos_);
        return count;
    }
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        // End counts from the bytes written, not from the capacity: with 500 written, an offset of
        // -20 gives 480.
        pos_ = (origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : size_) + offset;
        return pos_;
    }
    int64_t Size() override { return size_; }
    void SetSize(int64_t size) override { size_ = size; }
    void Rewind() { pos_ = size_ = 0; }
    const uint8_t* Data() const { return data_.data(); }

private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0, size_ = 0;
};

void BM_PcxEncode(benchmark::State& state) {
    TPcxGraphic img;
    img.Assign(&Photo());
    // Room for the known file size plus 1 MiB (1 << 20), since the sink cannot grow.
    TSinkStream stream(PhotoFile().size() + (1 << 20));
    for (auto _ : state) {
        stream.Rewind();
        img.SaveToStream(stream);
        benchmark::DoNotOptimize(stream.Data());
    }
    // Rewind clears the size before each pass, so this is the length of one file, not the sum of
    // all passes.
    state.counters["file_MB"] = double(stream.Size()) / 1e6;
}
BENCHMARK(BM_PcxEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PcxDecode(benchmark::State& state) {
    TMemoryStream stream(PhotoFile());
    for (auto _ : state) {
        TPcxGraphic img;
        // The previous pass left the position after the data it read.
        stream.SetPosition(0);
        img.SingleLoadFromStream(stream, 1);
        benchmark::DoNotOptimize(img.ConstBits());
    }
}
BENCHMARK(BM_PcxDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Files on disk, against ImageMagick -----------------------------------------

void BM_PcxReadFile(benchmark::State& state) {
    const std::string path = PhotoPath();
    for (auto _ : state) {
        TPcxGraphic img;
        img.LoadFromFile(path);
        benchmark::DoNotOptimize(img.ConstBits());
    }
}
BENCHMARK(BM_PcxReadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PcxReadWriteFile(benchmark::State& state) {
    const std::string path = PhotoPath();
    for (auto _ : state) {
        TPcxGraphic img;
        img.LoadFromFile(path);
        img.SaveToFile(OutputPath());
    }
    // Each pass overwrites the same output path, so one removal after the timing is enough.
    std::remove(OutputPath().c_str());
}
BENCHMARK(BM_PcxReadWriteFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Runs a program without a shell, its output thrown away; its exit code.

void BM_ConvertReadFile(benchmark::State& state) {
    // Checked before PhotoPath, so a skipped run does not write the photo file.
    if (bench::ImageMagickConvert().empty()) {
        state.SkipWithError("ImageMagick is not installed");
        return;
    }
    const std::string path = PhotoPath();
    // The time covers starting the process as well as decoding. Real time is needed here, as the
    // work happens in a child process.
    for (auto _ : state)
        if (bench::RunQuietly({bench::ImageMagickConvert(), path, "null:"}) != 0) state.SkipWithError("convert failed");
}
BENCHMARK(BM_ConvertReadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ConvertReadWriteFile(benchmark::State& state) {
    if (bench::ImageMagickConvert().empty()) {
        state.SkipWithError("ImageMagick is not installed");
        return;
    }
    const std::string path = PhotoPath();
    for (auto _ : state)
        if (bench::RunQuietly({bench::ImageMagickConvert(), path, OutputPath()}) != 0)
            state.SkipWithError("convert failed");
    std::remove(OutputPath().c_str());
}
BENCHMARK(BM_ConvertReadWriteFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // These names must match the registered ones exactly, because the reporter looks medians up by
    // name and prints no ratio for one it cannot find.
    std::vector<std::pair<std::string, std::string>> ratios = {{"BM_PcxEncode", "BM_Memcpy"},
                                                               {"BM_PcxDecode", "BM_Memcpy"},
                                                               {"BM_PcxReadFile", "BM_ConvertReadFile"},
                                                               {"BM_PcxReadWriteFile", "BM_ConvertReadWriteFile"}};
    // Each level's coder against the plain one.
    for (auto [name, run] : sw::bench::TNamedBenchmarks{{"BM_PcxEncode", BM_PcxEncode}, {"BM_PcxDecode", BM_PcxDecode}})
        for (auto& ratio : sw::bench::AtEverySimdLevel(name, run)) ratios.push_back(ratio);
    int rc = sw::bench::RunWithRatios(argc, argv, std::move(ratios), 5);
    // Comes after the last benchmark that reads the file. If none asked for it, this call creates
    // the file and then removes it.
    std::remove(PhotoPath().c_str());
    return rc;
}
