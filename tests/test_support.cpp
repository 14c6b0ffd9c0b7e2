/*
 * Gives the tests their scratch folders, whole-file reads and writes, generated pictures and child
 * processes. Pictures go through memory streams to exercise a format's reader and writer without
 * the disk, while RunPython and WithinMemory put work in another process and bring its result back
 * as a string. The file helpers report no errors of their own: a missing file reads as empty, and
 * a failed write shows only when the content is checked.
 */
#include "test_support.h"
#include "run_program.h"
#include "run_python.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // mkdtemp replaces the X characters in place, so it needs a writable copy of the pattern.
    std::string pattern = base.string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code is used so that a failed removal does not throw out of the
    // destructor.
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

void MakeDistinctPixels(TDibGraphic& img, int w, int h, TImageFormat format) {
    img.NewImage(w, h, format, nullptr, 0, 0);
    // The casts wrap at 256: pixel (7, 0) gets red 259 - 256 = 3, green 7 and blue 77. In true
    // colour a step to the right moves red by 37, and a step down moves green by 53.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.SetRGB(x, y,
                       MakeRgb(static_cast<uint8_t>(x * 37 + y), static_cast<uint8_t>(y * 53 + 7),
                               static_cast<uint8_t>((x ^ y) * 11)));
}

void ExpectSamePixels(const TDibGraphic& expected, const TDibGraphic& actual) {
    // The sizes come first, so the loops cannot read outside the second picture. A failed ASSERT
    // leaves only this function; the calling test goes on.
    ASSERT_EQ(expected.Width(), actual.Width());
    ASSERT_EQ(expected.Height(), actual.Height());
    for (int y = 0; y < expected.Height(); ++y)
        for (int x = 0; x < expected.Width(); ++x)
            ASSERT_EQ(expected.GetRGB(x, y), actual.GetRGB(x, y)) << x << "," << y;
}

std::vector<int> LoadBytes(TDibGraphic& img, const std::vector<uint8_t>& bytes) {
    std::vector<int> progress;
    img.OnReadWriteProgress = [&](void*, uint8_t p) { progress.push_back(p); };
    TMemoryStream stream(bytes);
    img.SingleLoadFromStream(stream, 1);
    img.OnReadWriteProgress = nullptr;
    return progress;
}

std::vector<uint8_t> SaveBytes(TDibGraphic& img, std::vector<int>* progress) {
    if (progress) img.OnReadWriteProgress = [progress](void*, uint8_t p) { progress->push_back(p); };
    TMemoryStream stream;
    img.SaveToStream(stream);
    img.OnReadWriteProgress = nullptr;
    return stream.Data();
}

std::string LoadBytesError(TDibGraphic& img, const std::vector<uint8_t>& bytes) {
    try {
        LoadBytes(img, bytes);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(loaded)";
}

std::string WithinMemory(uint64_t bytes, const std::function<std::string()>& body) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return "pipe failed";
    // Pending stdio output is written before the fork, or the child would inherit a copy that
    // could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeEnds[0]);
        // The limit covers the whole address space, so the size already in use is added. It is
        // given in kilobytes: 200000 kB with `bytes` at 1000000 makes 204800000 + 1000000 =
        // 205800000.
        uint64_t vmKb = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) vmKb = std::stoull(line.substr(7));
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = vmKb * 1024 + bytes;
        ::setrlimit(RLIMIT_AS, &limit);
        std::string answer;
        try {
            answer = body();
        } catch (const std::exception& e) {
            // A std::bad_alloc that leaves `body` is caught here as well, and its message becomes
            // the answer.
            answer = e.what();
        }
        // A short write ends in exit code 1, which the parent reports as an abnormal end. _exit
        // skips the exit handlers and stdio buffers inherited from the parent.
        ssize_t written = ::write(pipeEnds[1], answer.data(), answer.size());
        ::_exit(written == ssize_t(answer.size()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string answer;
    char buffer[256];
    // Reading stops once no write end is open, hence the parent closes its own first. It drains
    // the pipe before waiting, as a child with a long answer would otherwise block on a full pipe.
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, size_t(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "(child ended abnormally)";
    return answer;
}

void SaveFramedSignature(const std::string& fileName, int w, int h) {
    auto sig = CreateGraphicForFile(fileName);
    MakeSolid(*sig, w, h, MakeRgb(255, 255, 255));
    // A 10 x 8 picture gets a 6 x 4 core; with a side of 4 or less there is no core at all.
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
    // RunProgram also returns -1 for a program killed by a signal. Error output shows that python3
    // did run, so that case is reported as a failed script below.
    if (rc == -1 && ReadFileBytes(err).empty()) throw std::runtime_error("python3 could not be started");
    if (rc != 0) throw std::runtime_error("python3 failed: " + ReadFileBytes(err));
    return ReadFileBytes(out);
}

}  // namespace sw::test
