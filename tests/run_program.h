// Runs a third-party program (a reference decoder, a checker) as the tests'
// judge of what we read and write: no shell, standard output into a file.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace sw::test {

// The program's exit code, or -1 when it could not be started (not
// installed) or did not end normally. Its errors go to `stderrFile`, or
// nowhere.
inline int RunProgram(const std::vector<std::string>& args, const std::string& stdoutFile,
                      const std::string& stderrFile = "/dev/null") {
    std::vector<std::string> store(args);
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    // posix_spawnp reports a missing program as exit code 127 of the child.
    return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
}

// A command line run by the shell, for judges whose arguments are easiest
// to quote there: its exit status (as pclose gives it) and what it wrote on
// both streams.
struct ToolResult {
    int status;
    std::string output;
};
inline ToolResult RunTool(const std::string& command) {
    ToolResult r{-1, {}};
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    r.status = ::pclose(pipe);
    return r;
}

// One tag of `file` as exiftool prints its value (with `numeric`, as
// stored), without the line break; empty when the file has no such tag.
inline std::string ExifToolTag(const std::string& file, const std::string& tag, bool numeric = false) {
    ToolResult r = RunTool("exiftool -s -s -s " + std::string(numeric ? "-n " : "") + "-" + tag + " '" + file + "'");
    while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
    return r.output;
}

}  // namespace sw::test
