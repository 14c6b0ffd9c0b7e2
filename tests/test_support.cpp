#include "test_support.h"
#include "run_program.h"
#include "run_python.h"

#include <cstdlib>  // mkdtemp
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "image/format_table.h"
#include "image/stream.h"

namespace sw::test {

std::string Fixture(const std::string& relative) { return std::string(STAMPWRIGHT_FIXTURES) + "/" + relative; }

TempDir::TempDir() {
    auto base = std::filesystem::temp_directory_path() / "stampwright-test-XXXXXX";
    std::string pattern = base.string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFileBytes(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileBytes(const std::string& fileName, const std::string& bytes) {
    std::ofstream out(fileName, std::ios::binary);
    out << bytes;
}

void MakeSolid(TDibGraphic& img, int w, int h, TRgb color, TImageFormat format) {
    img.NewImage(w, h, format, nullptr, 72, 72);
    img.Fill(color);
}

void SaveFramedSignature(const std::string& fileName, int w, int h) {
    auto sig = CreateGraphicForFile(fileName);
    MakeSolid(*sig, w, h, MakeRgb(255, 255, 255));
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x) sig->SetRGB(x, y, MakeRgb(255, 0, 0));
    sig->SaveToFile(fileName);
}

std::string RunPython(const std::string& script, const std::vector<std::string>& args) {
    TempDir dir;
    // The system's python3, which is where the Debian package puts Pillow.
    std::vector<std::string> command = {"/usr/bin/python3", "-c", script};
    command.insert(command.end(), args.begin(), args.end());
    const std::string out = dir.File("out"), err = dir.File("err");
    const int rc = RunProgram(command, out, err);
    if (rc == -1 && ReadFileBytes(err).empty()) throw std::runtime_error("python3 could not be started");
    if (rc != 0) throw std::runtime_error("python3 failed: " + ReadFileBytes(err));
    return ReadFileBytes(out);
}

}  // namespace sw::test
