/*
 * Offers the program to the Linux desktop as a handler for picture files, by way of files in the
 * user's own data folder. RegisterShellVerbs leads: it first settles which MIME type stands for
 * *.test, since the desktop entry has to list that type, then writes the entry, and last runs the
 * desktop's cache tools. Files are rewritten only when their text differs, and the file times left
 * alone that way tell later runs whether a cache is out of date. Failures stay silent, because the
 * program works without the registration.
 */
#include "platform/shell_verb.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "image/file_names.h"
#include "image/stream.h"

// Handed to posix_spawn so that the cache tools see the same environment, XDG_DATA_HOME included.
extern char** environ;

namespace sw {

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string ReadWholeFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes `content` unless the file already holds exactly that; true when it
// wrote. Failures are silent (false).
bool WriteIfChanged(const std::string& fileName, const std::string& content) {
    std::error_code ec;
    // An equal file keeps its time stamp. Rewriting it would make it newer than the cache and set
    // off a rebuild on each start.
    if (fs::exists(fileName, ec) && ReadWholeFile(fileName) == content) return false;
    try {
        fs::create_directories(fs::path(fileName).parent_path());
        WriteFileSafely(fileName,
                        [&](TStream& s) { s.WriteBuffer(content.data(), static_cast<int64_t>(content.size())); });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A cache built by a tool is stale when it is missing or older than its source.
bool CacheStale(const std::string& cache, const std::string& source) {
    // Two separate error codes keep the cases apart: a missing cache is stale, a missing source is
    // not. Equal times count as fresh.
    std::error_code ec1, ec2;
    auto cacheTime = fs::last_write_time(cache, ec1);
    auto sourceTime = fs::last_write_time(source, ec2);
    if (ec1) return true;
    return !ec2 && cacheTime < sourceTime;
}

std::string FindInPath(const std::string& tool) {
    std::string path = Env("PATH");
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        // An empty entry, as in "/usr/bin::/bin", would mean the current folder and is passed
        // over.
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + tool;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Runs an installed tool with its arguments as a list (no shell), output
// discarded; waits for it. Nothing happens when the tool is not installed.
void RunTool(const std::string& tool, const std::string& argument) {
    std::string program = FindInPath(tool);
    if (program.empty()) return;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // argv wants writable characters, so the strings are copied into locals that outlive the spawn
    // call.
    std::string arg0 = tool;
    std::string arg1 = argument;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        // A signal can interrupt the wait, which is then taken up again; giving up would leave the
        // ended child unreaped. The exit status is not used.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

// The user's folder comes first, so its types win over those of the system. Relative entries are
// dropped.
std::vector<std::string> MimeDataDirs(const std::string& dataHome) {
    std::vector<std::string> dirs;
    if (!dataHome.empty()) dirs.push_back(dataHome);
    std::string system = Env("XDG_DATA_DIRS");
    if (system.empty()) system = "/usr/local/share/:/usr/share/";
    std::stringstream ss(system);
    std::string dir;
    while (std::getline(ss, dir, ':'))
        if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
    return dirs;
}

// WriteIfChanged compares this text byte for byte, so any edit here rewrites the package and
// rebuilds the MIME database on the next start.
std::string TestMimePackageText() {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
               "  <mime-type type=\"") +
           kTestMimeType +
           "\">\n"
           "    <comment>Stampwright test picture</comment>\n"
           "    <glob pattern=\"*.test\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

}  // namespace

// Gives an empty string when the link cannot be read, which RegisterShellVerbs takes as nothing to
// register.
std::string ExecutablePath() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string ExecutableFolder() {
    std::string exe = ExecutablePath();
    auto slash = exe.rfind('/');
    if (slash == std::string::npos) return ".";
    // "/opt/app/run" gives "/opt/app"; a program directly in the root gives "/" rather than an
    // empty string.
    return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string UserDataHome() {
    std::string xdg = Env("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored and HOME is tried instead. When neither is absolute the
    // result is empty and nothing gets registered.
    if (!xdg.empty() && xdg[0] == '/') return xdg;
    std::string home = Env("HOME");
    if (!home.empty() && home[0] == '/') return home + "/.local/share";
    return {};
}

std::string QuoteExecArgument(const std::string& argument) {
    // First the quoting rule of the Exec key, then the escapes of a string value.
    std::string quoted = "\"";
    // The desktop undoes the two passes in reverse, so their order matters. A path /a$b becomes
    // "/a\$b" here and "/a\\$b" after the second pass; a single backslash ends up as four. The
    // percent sign is doubled because Exec uses it for field codes such as %f.
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\n': escaped += "\\n"; break;
            case '\t': escaped += "\\t"; break;
            case '\r': escaped += "\\r"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string ShellVerbDesktopEntry(const std::string& executable, const std::vector<std::string>& mimeTypes) {
    std::string mime;
    // Each type is closed by a semicolon, the last one too: "image/png;image/bmp;".
    for (const auto& t : mimeTypes) mime += t + ";";
    return std::string(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Version=1.0\n"
               "Name=") +
           kShellVerbName +
           "\n"
           "Comment=Stamp the signature onto this picture and save it beside it\n"
           "Exec=" +
           QuoteExecArgument(executable) +
           " %f\n"
           "MimeType=" +
           mime +
           "\n"
           "NoDisplay=true\n"
           "Terminal=false\n";
}

std::string InstalledTypeForGlob(const std::string& glob, const std::vector<std::string>& dataDirs) {
    for (const auto& dir : dataDirs) {
        for (const char* name : {"/mime/globs2", "/mime/globs"}) {
            std::ifstream in(dir + name);
            if (!in) continue;
            // The weight shifts the fields by one: "50:image/png:*.png" has its type in field 1,
            // "image/png:*.png" in field 0. A line too short to hold both type and pattern is
            // skipped.
            bool weighted = std::string(name).ends_with("globs2");
            std::string line;
            while (std::getline(in, line)) {
                if (line.empty() || line[0] == '#') continue;
                // globs2: weight:type:glob[:flags]; globs: type:glob
                std::vector<std::string> fields;
                std::stringstream ss(line);
                std::string f;
                while (std::getline(ss, f, ':')) fields.push_back(f);
                size_t typeAt = weighted ? 1 : 0;
                if (fields.size() < typeAt + 2) continue;
                const std::string& type = fields[typeAt];
                // Our own type is passed over; otherwise the package written by an earlier run
                // would look like another program's claim and be withdrawn.
                if (type != kTestMimeType && SameText(fields[typeAt + 1], glob)) return type;
            }
            break;  // globs2 supersedes globs in the same folder
        }
    }
    return {};
}

void RegisterShellVerbs(const std::string& executable) {
    try {
        std::string dataHome = UserDataHome();
        if (dataHome.empty() || executable.empty()) return;
        std::string appsDir = dataHome + "/applications";
        std::string mimeDir = dataHome + "/mime";
        std::string package = mimeDir + "/packages/" + kTestMimePackage;

        std::vector<std::string> types = {"image/jpeg", "image/png",  "image/bmp",  "image/webp",
                                          "image/heif", "image/heic", "image/avif", "image/jxl"};
        bool mimeChanged = false;
        std::string claimed = InstalledTypeForGlob("*.test", MimeDataDirs(dataHome));
        if (claimed.empty()) {
            types.push_back(kTestMimeType);
            mimeChanged = WriteIfChanged(package, TestMimePackageText());
        } else {
            // Another type has the extension now: offer the verb for it and
            // withdraw our own claim.
            types.push_back(claimed);
            std::error_code ec;
            // Gives false when there was no package to remove, so the database is rebuilt only
            // after a real withdrawal.
            mimeChanged = fs::remove(package, ec);
        }
        std::string entry = appsDir + "/" + kShellVerbDesktopFile;
        // The entry holds the program's path, so moving the program changes the text and renews
        // the entry.
        bool entryChanged = WriteIfChanged(entry, ShellVerbDesktopEntry(executable, types));

        // The association-change notice: rebuild the caches that file
        // managers read, only when they no longer match our files.
        if (entryChanged || CacheStale(appsDir + "/mimeinfo.cache", entry)) RunTool("update-desktop-database", appsDir);
        // Without the test for the package, a missing globs2 would count as stale and start the
        // tool on each run after a withdrawal. While the package exists, a rebuild that did not
        // happen is tried again on the next start.
        if (mimeChanged || (fs::exists(package) && CacheStale(mimeDir + "/globs2", package)))
            RunTool("update-mime-database", mimeDir);
    } catch (...) {
        // Registering the verb never stops the program.
    }
}

}  // namespace sw
