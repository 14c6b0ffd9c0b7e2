// What several benchmarks share: a 12-megapixel photo-like picture, and
// running another program (ImageMagick's convert) quietly to time it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "image/dib_graphic.h"
#include "image/format_table.h"

extern char** environ;

namespace sw::bench {

constexpr int kPhotoWidth = 4000;
constexpr int kPhotoHeight = 3000;

// Smooth shading with fine grain, at 96 dpi: it codes like a photo rather
// than like a flat test card (a photo has few runs and compresses moderately).
inline const TDibGraphic& ShadedPhoto() {
    static const TDibGraphic* photo = [] {
        auto* img = new TDibGraphic;
        img->NewImage(kPhotoWidth, kPhotoHeight, ifTrueColor, nullptr, 96, 96);
        uint32_t seed = 12345;
        for (int y = 0; y < kPhotoHeight; ++y) {
            uint8_t* row = img->GetScanLine(y);
            for (int x = 0; x < kPhotoWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int grain = int(seed >> 28) - 8;
                const double fx = x / double(kPhotoWidth), fy = y / double(kPhotoHeight);
                const int r = int(128 + 100 * std::sin(6.0 * fx + 2.0 * fy)) + grain;
                const int g = int(110 + 90 * std::cos(4.0 * fy - 3.0 * fx * fy)) + grain;
                const int b = int(90 + 70 * std::sin(9.0 * fx * fx + 5.0 * fy)) + grain;
                row[3 * x] = uint8_t(std::clamp(b, 0, 255));
                row[3 * x + 1] = uint8_t(std::clamp(g, 0, 255));
                row[3 * x + 2] = uint8_t(std::clamp(r, 0, 255));
            }
        }
        return img;
    }();
    return *photo;
}

// A full-HD photo-like picture saved under `name` (its extension decides the
// format): shading that differs with `seed`, and grain.
inline void WriteHdPhoto(const std::string& name, int seed, int width = 1920, int height = 1080) {
    std::unique_ptr<TDibGraphic> photo = CreateGraphicForFile(name);
    photo->NewImage(width, height, ifTrueColor, nullptr, 96, 96);
    uint32_t state = 12345u + uint32_t(seed) * 7919u;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = photo->GetScanLine(y);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = int(state >> 28) - 8;
            const double fx = x / double(width), fy = y / double(height);
            row[3 * x] = uint8_t(std::clamp(int(90 + 70 * std::sin(9 * fx * fx + 5 * fy + seed)) + grain, 0, 255));
            row[3 * x + 1] = uint8_t(std::clamp(int(110 + 90 * std::cos(4 * fy - 3 * fx * fy)) + grain, 0, 255));
            row[3 * x + 2] = uint8_t(std::clamp(int(128 + 100 * std::sin(6 * fx + 2 * fy)) + grain, 0, 255));
        }
    }
    photo->SaveToFile(name);
}

// Runs a program with its output going to `out` and its errors nowhere;
// its exit status, or -1 when it could not run or did not exit.
inline int RunQuietly(std::vector<std::string> args, const char* out = "/dev/null") {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// ImageMagick's convert: the first candidate that says it is ImageMagick
// (a look-alike of the same name may come first on the path); empty when
// there is none.
inline const std::string& ImageMagickConvert() {
    static const std::string found = [] {
        for (const char* candidate : {"/usr/bin/convert", "convert"}) {
            const std::string out = "/tmp/stampwright-bench-version-" + std::to_string(::getpid());
            const int rc = RunQuietly({candidate, "-version"}, out.c_str());
            std::stringstream text;
            text << std::ifstream(out).rdbuf();
            std::remove(out.c_str());
            if (rc == 0 && text.str().find("ImageMagick") != std::string::npos) return std::string(candidate);
        }
        return std::string();
    }();
    return found;
}

}  // namespace sw::bench
