// The safe save under the conditions users meet: long names, names that are
// symbolic links, and processes that end in the middle of a save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "image/stream.h"
#include "test_support.h"

namespace sw {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Sorted, since a directory iterator gives its entries in no particular order and the tests
// compare whole lists.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void WriteText(const std::string& fileName, const std::string& text) {
    // The callback writes to a temporary file; the content appears under fileName only once the
    // callback has finished.
    WriteFileSafely(fileName, [&](TStream& s) { s.WriteBuffer(text.data(), static_cast<int64_t>(text.size())); });
}

// Whether `s` is whole UTF-8: no sequence cut short or begun in the middle.
bool IsWholeUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the sequence. A continuation byte (80 to BF) in this
        // place gives 0, as at the start of a character's second half. For C3 A9, C3 gives 2 and
        // A9 passes the check below; C3 alone at the end needs one byte more than there is.
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

TEST(SafeSave, NamesUpToTheLimitSaveWithAShortWholeTemporaryName) {
    TempDir dir;
    // 255 bytes of ASCII, and 254 bytes where a two-byte character sits
    // wherever the temporary name might cut the name.
    std::vector<std::string> names = {std::string(251, 'a') + ".jpg"};
    for (size_t at = 0; at <= 248; ++at) {
        // The parts add up to at + 2 + (248 - at) + 4 = 254 bytes, while the two-byte character
        // moves through the positions before the extension.
        std::string name = std::string(at, 'b') + "\xC3\xA9" + std::string(248 - at, 'c') + ".jpg";
        ASSERT_EQ(name.size(), 254u);
        names.push_back(name);
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 20));
        std::string tempName;
        // The callback looks into the folder during the save, when the entry that is not the
        // target is the temporary file.
        WriteFileSafely(dir.File(name), [&](TStream& s) {
            for (const std::string& n : Names(dir.Path()))
                if (n != name) tempName = n;
            s.WriteBuffer("new", 3);
        });
        // A name of 255 bytes is as long as common file systems allow, so the temporary name
        // cannot be the full name with something added.
        EXPECT_LE(tempName.size(), 100u);
        // If no temporary file was seen, tempName is empty, [0] gives the null character and this
        // check fails.
        EXPECT_EQ(tempName[0], '.');
        EXPECT_TRUE(IsWholeUtf8(tempName)) << tempName;
        EXPECT_EQ(ReadFileBytes(dir.File(name)), "new");
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{name});
        // Removed so that the next pass finds only its own files in the folder.
        fs::remove(dir.File(name));
    }
}

// A new file gets 0666 less the umask, as a plain create gives it; a
// replaced file keeps its mode, even one without the owner's write bit.
TEST(SafeSave, NewFilesTakeTheUmaskAndReplacedFilesKeepTheirMode) {
    TempDir dir;
    auto modeOf = [](const std::string& name) { return fs::status(name).permissions() & fs::perms::mask; };
    // The umask belongs to the whole process, so it is set back as soon as the file is made. 0666
    // without the bits of 027 leaves 0640.
    const mode_t old = ::umask(027);
    WriteText(dir.File("new.txt"), "new");
    ::umask(old);
    EXPECT_EQ(modeOf(dir.File("new.txt")), fs::perms(0640));

    // 0444 has to stay last: the skip below leaves its file in place, and a later pass would then
    // have to overwrite a read-only file.
    for (unsigned mode : {0604u, 0600u, 0444u}) {
        SCOPED_TRACE(mode);
        const std::string name = dir.File("kept.txt");
        WriteFileBytes(name, "old");
        fs::permissions(name, fs::perms(mode));
        if (mode == 0444u && ::geteuid() != 0) continue;  // refused for anyone but root
        WriteText(name, "replaced");
        EXPECT_EQ(ReadFileBytes(name), "replaced");
        EXPECT_EQ(modeOf(name), fs::perms(mode));
        fs::permissions(name, fs::perms(0600));
        fs::remove(name);
    }
}

TEST(SafeSave, ALinkToAFileIsSavedThroughAndStaysALink) {
    TempDir dir;
    fs::create_directories(dir.File("library"));
    fs::create_directories(dir.File("work"));
    const std::string target = dir.File("library/photo_new.png");
    const std::string link = dir.File("work/photo_new.png");
    WriteFileBytes(target, "old picture");
    fs::permissions(target, fs::perms(0604));
    fs::create_symlink(target, link);

    WriteText(link, "new picture");
    // Renaming the finished file over the link itself would make it a plain file and leave the
    // target with the old picture.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), target);
    EXPECT_EQ(ReadFileBytes(target), "new picture");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0604));
    // Neither the folder of the target nor that of the link may keep a temporary file.
    EXPECT_EQ(Names(dir.File("library")), std::vector<std::string>{"photo_new.png"});
    EXPECT_EQ(Names(dir.File("work")), std::vector<std::string>{"photo_new.png"});

    // A chain of relative links ends at the same file.
    fs::create_symlink("photo_new.png", dir.File("work/again.png"));
    // again.png leads to photo_new.png in its own folder, and that leads to the library, so the
    // save has to follow two links.
    WriteText(dir.File("work/again.png"), "third");
    EXPECT_TRUE(fs::is_symlink(dir.File("work/again.png")));
    EXPECT_EQ(ReadFileBytes(target), "third");
}

TEST(SafeSave, ALinkToNothingIsReplacedNeverWrittenThrough) {
    TempDir dir;
    const std::string elsewhere = dir.File("elsewhere.txt");
    const std::string link = dir.File("photo_new.png");
    fs::create_symlink(elsewhere, link);
    WriteText(link, "new picture");
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(link), "new picture");
    // A save that followed the link would have created this file.
    EXPECT_FALSE(fs::exists(elsewhere));
}

TEST(SafeSave, ASignalThatEndsTheProcessRemovesTheTemporaryFile) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        WriteFileBytes(dir.File("photo_new.jpg"), "old");
        // The signal ends a whole process, so the save runs in a child and the parent examines
        // what is left. The child leaves by _exit, which runs no destructors or exit handlers, so
        // it does not go on with the parent's tests.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A signal the test runner ignores stays ignored: nothing to see.
            struct sigaction current {};
            ::sigaction(sig, nullptr, &current);
            // Exit code 77 tells the parent to pass over this signal.
            if (current.sa_handler == SIG_IGN) ::_exit(77);
            try {
                WriteFileSafely(dir.File("photo_new.jpg"), [&](TStream& s) {
                    // The signal arrives after this write, in the middle of the save. If it did
                    // not end the child, the child would exit normally and the parent's
                    // WIFSIGNALED check would fail.
                    s.WriteBuffer("half a picture", 14);
                    ::raise(sig);
                });
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) continue;
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        // The cleanup must not hide the cause: the process still ends by the signal it was sent.
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"photo_new.jpg"});
        EXPECT_EQ(ReadFileBytes(dir.File("photo_new.jpg")), "old");
    }
}

}  // namespace
}  // namespace sw
