/*
 * Drives the code that writes a desktop entry for this program and checks the text it leaves
 * behind. ParseExec undoes the layers of quoting in an Exec value and KeyOf cuts one value out of
 * the entry, so a test can compare the arguments a desktop would start with the original path.
 * Tests that write point the XDG variables into a temporary folder through ScopedEnv, which keeps
 * the real user's settings out of reach. These variables belong to the whole process, so the
 * guards must be undone in reverse order of their creation, as scope exit does.
 */
#include "platform/shell_verb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "test_support.h"

namespace sw {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // An empty optional means the variable is unset for the object's life, which differs from an
    // empty string. The name is kept as a bare pointer, so it must outlive the object; the callers
    // pass literals.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        // Copied before the change, because setenv and unsetenv may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Reads an Exec value back the way a desktop does: string escapes first,
// then the quoting rule, then the field codes (%f becomes `file`).
std::vector<std::string> ParseExec(const std::string& value, const std::string& file) {
    // Each layer has its own pass because escapes nest. One backslash in a path stands as four in
    // the entry: this pass turns four into two, and the quoting pass turns two into one.
    std::string s;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            switch (char n = value[++i]) {
                case 's': s += ' '; break;
                case 'n': s += '\n'; break;
                case 't': s += '\t'; break;
                case 'r': s += '\r'; break;
                case '\\': s += '\\'; break;
                // An unknown escape keeps its backslash, so the quoting pass still sees it.
                default: s += '\\'; s += n;
            }
        } else {
            s += value[i];
        }
    }
    std::vector<std::string> args;
    std::string current;
    // `any` records that an argument has begun, even one without characters: a quoted empty string
    // yields an empty argument, while a run of spaces yields none.
    bool inQuotes = false, any = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (inQuotes) {
            if (c == '"') {
                // Inside quotes a backslash escapes just the double quote, backtick, dollar sign
                // and backslash. Before another character it falls through to the check below and
                // is reported.
                inQuotes = false;
            } else if (c == '\\' && i + 1 < s.size() && std::string("\"`$\\").find(s[i + 1]) != std::string::npos) {
                current += s[++i];
            } else {
                // Inside quotes these must come escaped.
                EXPECT_TRUE(c != '`' && c != '$' && c != '\\') << "unescaped " << c << " in " << value;
                current += c;
            }
        } else if (c == '"') {
            inQuotes = any = true;
        } else if (c == ' ') {
            if (any) args.push_back(current);
            current.clear();
            any = false;
        } else {
            // Reserved characters may not appear outside quotes.
            EXPECT_EQ(std::string(" \t\n\"'\\><~|&;$*?#()`").find(c), std::string::npos) << value;
            current += c;
            any = true;
        }
    }
    EXPECT_FALSE(inQuotes) << value;
    if (any) args.push_back(current);
    // Field codes are expanded after the split, so a file name with a space stays one argument. A
    // literal percent sign must arrive doubled: "100%%" becomes "100%".
    for (auto& arg : args) {
        std::string expanded;
        for (size_t i = 0; i < arg.size(); ++i) {
            if (arg[i] == '%' && i + 1 < arg.size()) {
                char code = arg[++i];
                if (code == '%')
                    expanded += '%';
                else if (code == 'f')
                    expanded += file;
                else
                    ADD_FAILURE() << "unexpected field code %" << code << " in " << value;
            } else {
                // Reached with a percent sign only when it is the argument's last character, with
                // no code after it.
                EXPECT_NE(arg[i], '%') << "lone % in " << value;
                expanded += arg[i];
            }
        }
        arg = expanded;
    }
    return args;
}

// The leading line break ties the match to the start of a line, so asking for "Name" cannot hit
// the end of a longer key. For "Exec" the value starts 6 characters after the match: line break,
// four letters, equals sign. A missing key gives an empty string, and a last line without a break
// is taken to its end.
std::string KeyOf(const std::string& entry, const std::string& key) {
    auto at = entry.find("\n" + key + "=");
    if (at == std::string::npos) return {};
    at += key.size() + 2;
    return entry.substr(at, entry.find('\n', at) - at);
}

TEST(ShellVerb, ExecLineRunsThisExecutableWhateverItsPath) {
    // Each path holds characters that are special to one of the layers. A hex escape swallows
    // every hex digit after it, which is why the two letters following \xB8 are written as escapes
    // too.
    const std::string nasty[] = {
        "/usr/bin/stampwright",
        "/opt/my apps/stampwright",
        "/tmp/a\"quote\"/stampwright",
        "/tmp/back\\slash\\\\two/stampwright",
        "/tmp/$HOME and ${PATH}/stampwright",
        "/tmp/100%/%f %u %%/stampwright",
        "/tmp/`id`;rm -rf ~ | & > < * ? # ( )/stampwright",
        "/tmp/it's/stampwright",
        "/tmp/tab\there/new\nline/stampwright",
        "/tmp/\xC3\xBCnic\xC3\xB8\x64\x65/stampwright",
    };
    for (const auto& exe : nasty) {
        SCOPED_TRACE(exe);
        std::string entry = ShellVerbDesktopEntry(exe, {"image/png"});
        std::string exec = KeyOf(entry, "Exec");
        EXPECT_EQ(exec.find('\n'), std::string::npos);
        auto args = ParseExec(exec, "/pics/my photo.png");
        // Fatal, because the lines below index both arguments.
        ASSERT_EQ(args.size(), 2u) << exec;
        EXPECT_EQ(args[0], exe);
        EXPECT_EQ(args[1], "/pics/my photo.png");
    }
}

// Member order matters: the folder must exist before the paths built from it, and the paths before
// the guards that publish them. Destruction runs backwards, so the environment is restored before
// the folder is removed.
struct VerbHome {
    TempDir dir;
    std::string dataHome = dir.Path() + "/data";
    std::string systemData = dir.Path() + "/system";
    ScopedEnv xdg{"XDG_DATA_HOME", dataHome};
    ScopedEnv dirs{"XDG_DATA_DIRS", systemData};
    std::string Entry() const { return ReadFileBytes(dataHome + "/applications/" + kShellVerbDesktopFile); }
    std::string Package() const { return dataHome + "/mime/packages/" + kTestMimePackage; }
};

TEST(ShellVerb, RegistersTheVerbForThePictureTypesAndOwnTestType) {
    VerbHome home;
    RegisterShellVerbs("/opt/stamp wright/stampwright");
    std::string entry = home.Entry();
    EXPECT_EQ(KeyOf(entry, "Name"), "Stampwright");
    EXPECT_EQ(KeyOf(entry, "MimeType"),
              std::string("image/jpeg;image/png;image/bmp;image/webp;image/heif;image/heic;image/avif;image/jxl;") +
                  kTestMimeType + ";");
    EXPECT_EQ(ParseExec(KeyOf(entry, "Exec"), "x")[0], "/opt/stamp wright/stampwright");
    std::string package = ReadFileBytes(home.Package());
    EXPECT_NE(package.find("<glob pattern=\"*.test\"/>"), std::string::npos);
    EXPECT_NE(package.find(kTestMimeType), std::string::npos);
    // The refresh can be checked only where the tool is installed; elsewhere the entry and package
    // checks have to do.
    if (::access("/usr/bin/update-mime-database", X_OK) == 0) {
        // The refreshed user database now knows the extension.
        EXPECT_NE(ReadFileBytes(home.dataHome + "/mime/globs2").find(std::string(kTestMimeType) + ":*.test"),
                  std::string::npos);
    }

    // A second start with the program moved points the verb at the new place,
    // and our own claim on *.test does not count as someone else's.
    RegisterShellVerbs("/usr/local/bin/stampwright");
    EXPECT_EQ(ParseExec(KeyOf(home.Entry(), "Exec"), "x")[0], "/usr/local/bin/stampwright");
    EXPECT_NE(KeyOf(home.Entry(), "MimeType").find(kTestMimeType), std::string::npos);
}

TEST(ShellVerb, ExtensionClaimedByAnInstalledTypeUsesThatType) {
    VerbHome home;
    std::filesystem::create_directories(home.systemData + "/mime");
    // The claim is in capitals, so finding it takes a comparison that ignores case. The comment
    // line and the other extension must be passed over.
    WriteFileBytes(home.systemData + "/mime/globs2", "# comment\n50:text/x-other:*.other\n50:text/x-testcase:*.TEST\n");
    // A package of ours from before is withdrawn.
    std::filesystem::create_directories(home.dataHome + "/mime/packages");
    WriteFileBytes(home.Package(), "old");
    RegisterShellVerbs("/usr/bin/stampwright");
    EXPECT_EQ(KeyOf(home.Entry(), "MimeType"),
              "image/jpeg;image/png;image/bmp;image/webp;image/heif;image/heic;image/avif;image/jxl;text/x-testcase;");
    EXPECT_FALSE(std::filesystem::exists(home.Package()));
}

TEST(ShellVerb, FailuresAreSilent) {
    TempDir dir;
    // The data folder is a file: nothing can be written, nothing is raised.
    WriteFileBytes(dir.File("data"), "not a folder");
    ScopedEnv xdg("XDG_DATA_HOME", dir.File("data"));
    EXPECT_NO_THROW(RegisterShellVerbs("/usr/bin/stampwright"));
    // Neither XDG_DATA_HOME nor HOME: there is nowhere to write.
    ScopedEnv noXdg("XDG_DATA_HOME", std::nullopt);
    // The guards now nest on one variable: noXdg puts the file path back first, then xdg restores
    // the value from before the test.
    ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_EQ(UserDataHome(), "");
    EXPECT_NO_THROW(RegisterShellVerbs("/usr/bin/stampwright"));
}

TEST(ShellVerb, DataHomeFallsBackToHomeForARelativeXdgPath) {
    // A relative value counts as if it were not set, and the path is built from HOME instead.
    ScopedEnv xdg("XDG_DATA_HOME", "relative/path");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(UserDataHome(), "/home/someone/.local/share");
}

}  // namespace
}  // namespace sw
