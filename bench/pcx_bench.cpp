// TPcxGraphic coding a 4000 x 3000 true-colour photo held in memory, each
// direction against one memcpy of the picture in the same run, and reading
// and writing the same PCX file against ImageMagick's convert when a real
// ImageMagick is installed:
//   pcx_bench --benchmark_report_aggregates_only=true
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "formats/pcx_dcx.h"
#include "image/stream.h"

extern char** environ;

namespace {

using namespace sw;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth shading with fine grain, so that it codes like a photo rather than
// like a flat test card (a photo has few runs for PCX to find).
const TDibGraphic& Photo() {
    static TDibGraphic* photo = [] {
        auto* img = new TDibGraphic;
        img->NewImage(kWidth, kHeight, ifTrueColor, nullptr, 96, 96);
        uint32_t seed = 12345;
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = img->GetScanLine(y);
            for (int x = 0; x < kWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                int grain = int(seed >> 28) - 8;
                double fx = x / double(kWidth), fy = y / double(kHeight);
                int r = int(128 + 100 * std::sin(6.0 * fx + 2.0 * fy)) + grain;
                int g = int(110 + 90 * std::cos(4.0 * fy - 3.0 * fx * fy)) + grain;
                int b = int(90 + 70 * std::sin(9.0 * fx * fx + 5.0 * fy)) + grain;
                row[3 * x] = uint8_t(std::clamp(b, 0, 255));
                row[3 * x + 1] = uint8_t(std::clamp(g, 0, 255));
                row[3 * x + 2] = uint8_t(std::clamp(r, 0, 255));
            }
        }
        return img;
    }();
    return *photo;
}

const std::vector<uint8_t>& PhotoFile() {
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

void BM_PcxEncode(benchmark::State& state) {
    TPcxGraphic img;
    img.Assign(&Photo());
    TMemoryStream stream;
    for (auto _ : state) {
        stream.Clear();  // keeps its memory: no growth inside the timing
        img.SaveToStream(stream);
        benchmark::DoNotOptimize(stream.Data().data());
    }
    state.counters["file_MB"] = double(stream.Size()) / 1e6;
}
BENCHMARK(BM_PcxEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PcxDecode(benchmark::State& state) {
    TMemoryStream stream(PhotoFile());
    for (auto _ : state) {
        TPcxGraphic img;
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
    std::remove(OutputPath().c_str());
}
BENCHMARK(BM_PcxReadWriteFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Runs a program without a shell, its output thrown away; its exit code.
int Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// ImageMagick's convert, where one is installed: the first of these that
// says it is ImageMagick (a look-alike of the same name may come first on
// the path).
const std::string& Convert() {
    static const std::string found = [] {
        for (const char* candidate : {"convert", "/usr/bin/convert", "/usr/local/bin/convert"}) {
            std::string out = "/tmp/stampwright-pcx-bench-version-" + std::to_string(::getpid());
            std::vector<std::string> args = {candidate, "-version"};
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
            pid_t pid = 0;
            int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            int status = 0;
            if (rc == 0) ::waitpid(pid, &status, 0);
            std::stringstream text;
            text << std::ifstream(out).rdbuf();
            std::remove(out.c_str());
            if (rc == 0 && text.str().find("ImageMagick") != std::string::npos) return std::string(candidate);
        }
        return std::string();
    }();
    return found;
}

void BM_ConvertReadFile(benchmark::State& state) {
    if (Convert().empty()) {
        state.SkipWithError("ImageMagick is not installed");
        return;
    }
    const std::string path = PhotoPath();
    for (auto _ : state)
        if (Run({Convert(), path, "null:"}) != 0) state.SkipWithError("convert failed");
}
BENCHMARK(BM_ConvertReadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ConvertReadWriteFile(benchmark::State& state) {
    if (Convert().empty()) {
        state.SkipWithError("ImageMagick is not installed");
        return;
    }
    const std::string path = PhotoPath();
    for (auto _ : state)
        if (Run({Convert(), path, OutputPath()}) != 0) state.SkipWithError("convert failed");
    std::remove(OutputPath().c_str());
}
BENCHMARK(BM_ConvertReadWriteFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    int rc = sw::bench::RunWithRatios(argc, argv,
                                      {{"BM_PcxEncode", "BM_Memcpy"},
                                       {"BM_PcxDecode", "BM_Memcpy"},
                                       {"BM_PcxReadFile", "BM_ConvertReadFile"},
                                       {"BM_PcxReadWriteFile", "BM_ConvertReadWriteFile"}},
                                      5);
    std::remove(PhotoPath().c_str());
    return rc;
}
