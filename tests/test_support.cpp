#include "test_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

}  // namespace sw::test
