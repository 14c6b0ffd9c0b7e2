#include "test_support.h"
#include "run_python.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;
#include <zlib.h>

#include "formats/jpeg.h"
#include "formats/png.h"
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

std::string RunPython(const std::string& script, const std::vector<std::string>& args) {
    TempDir dir;
    std::vector<std::string> store = {"python3", "-c", script};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = dir.File("out"), err = dir.File("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // The system's python3, which is where the Debian package puts Pillow.
    int rc = posix_spawn(&pid, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("python3 could not be started");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("python3 failed: " + ReadFileBytes(err));
    return ReadFileBytes(out);
}

namespace {

std::string Encoded(TDibGraphic& g) {
    TMemoryStream stream;
    g.SaveToStream(stream);
    return std::string(stream.Data().begin(), stream.Data().end());
}

void PutBigEndian(std::string& bytes, size_t at, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[at + i] = char(value >> (8 * (count - 1 - i)));
}

}  // namespace

std::string JpegClaiming(int width, int height, bool progressive) {
    TJpegGraphic jpeg;
    jpeg.SaveProgressive = progressive;
    MakeSolid(jpeg, 16, 16, MakeRgb(200, 120, 40));
    std::string bytes = Encoded(jpeg);
    // The frame header: FF C0 (baseline) or FF C2 (progressive), length,
    // precision, then height and width.
    size_t sof = bytes.find(progressive ? "\xFF\xC2" : "\xFF\xC0");
    if (sof == std::string::npos) throw std::runtime_error("no frame header");
    PutBigEndian(bytes, sof + 5, uint32_t(height), 2);
    PutBigEndian(bytes, sof + 7, uint32_t(width), 2);
    return bytes;
}

std::string GreyPngClaiming(uint32_t width, uint32_t height) {
    TPngGraphic png;
    png.NewImage(256, 4, ifGray256, nullptr, 72, 72);
    uint32_t v = 12345;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x) png.GetScanLine(y)[x] = uint8_t((v = v * 1103515245u + 12345u) >> 24);
    std::string bytes = Encoded(png);
    // IHDR follows the signature: length, "IHDR", width, height, ..., CRC.
    PutBigEndian(bytes, 16, width, 4);
    PutBigEndian(bytes, 20, height, 4);
    uint32_t crc = uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17));
    PutBigEndian(bytes, 29, crc, 4);
    return bytes;
}

}  // namespace sw::test
