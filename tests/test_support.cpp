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

}  // namespace sw::test
