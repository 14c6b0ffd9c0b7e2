// The format table's refusal of unknown extensions, progress reporting, the
// busy cursor, temporary file names and the base format-class contract. The
// lookups among the built-in formats are in tests/formats.
#include "image/format_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "image/stream.h"
#include "test_support.h"

namespace sw {
namespace {

// With no extension the message has nothing between "of" and "format", hence the two blanks.
// ADD_FAILURE catches a call that returns instead of throwing.
TEST(FormatTable, CreateGraphicForFileNamesTheExtensionAsWritten) {
    const std::pair<const char*, const char*> cases[] = {
        {"readme", "Graphic files of  format are not supported or not registered"},
        {"a.b/photo", "Graphic files of  format are not supported or not registered"},
        {"icon.Ico", "Graphic files of .Ico format are not supported or not registered"},
        {"anim.gif", "Graphic files of .gif format are not supported or not registered"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        try {
            CreateGraphicForFile(name);
            ADD_FAILURE() << "no error";
        } catch (const EOrmelinError& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
}

// A class that can only tell whether it writes by asking something costly
// (HEIC asks libheif, which loads its codecs).
int writesAsked = 0;
class TCostlyToAsk : public TDibGraphic {
public:
    const char* ClassName() const override { return "TCostlyToAsk"; }
    // The answer is no, which a cache must tell apart from not asked yet: one that kept only a yes
    // would call this twice.
    bool WritesFiles() const override {
        ++writesAsked;
        return false;
    }
};

TEST(FormatTable, WhetherAClassWritesIsAskedOnlyWhenSomeoneWantsToKnowAndOnce) {
    // The counter and the kept answer both outlive a single run of the test. That is why the last
    // check expects 1 and not before + 1.
    const int before = writesAsked;  // 0, or 1 when the test is repeated
    const TGraphicClass* cls = GraphicClassOf<TCostlyToAsk>();
    RegisterGraphicFormat("COSTLYTOASK", "Costly to ask", cls);
    EXPECT_EQ(writesAsked, before) << "registering must not ask: every program registers every format at start";
    // The lower-case name finds the upper-case entry, and asking by lookup and then by class
    // counts as one question.
    EXPECT_FALSE(GraphicClassWrites(FindGraphicFormat("x.costlytoask")));
    EXPECT_FALSE(GraphicClassWrites(cls));
    EXPECT_EQ(writesAsked, 1);
}

struct ProgressCase {
    int64_t current, min, max;
    // The percentage reported before; 255, which no percentage reaches, stands for none yet.
    uint8_t last;
    uint8_t expected;
    bool fires;
};

// The expected result is (current - min) * 100 / (max - min), cut to a whole number and held
// within 0 to 100: 3 in 1..5 is 2 * 100 / 4 = 50. The event fires when the result differs from
// last.
TEST(ReportProgress, PercentagesAndWhenTheEventFires) {
    const ProgressCase cases[] = {
        {0, 0, 100, 255, 0, true},                                  // the first report always fires
        {5, 5, 5, 255, 0, true},                                    // no range: 0
        {1, 0, 3, 0, 33, true},                                     // truncated, not rounded
        {2, 0, 3, 33, 66, true},     {150, 0, 100, 50, 100, true},  // beyond the end: 100
        {-20, 0, 100, 50, 0, true},                                 // before the start: 0
        {3, 1, 5, 50, 50, false},                                   // unchanged: nothing fires
        {99, 0, 100, 99, 99, false}, {10, 10, 0, 7, 0, true},       // reversed range: 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " in " << c.min << ".." << c.max << " after " << int(c.last));
        std::vector<std::pair<void*, int>> events;
        int sender = 0;
        uint8_t result = ReportProgress(&sender, c.current, c.min, c.max, c.last,
                                        [&](void* s, uint8_t p) { events.emplace_back(s, p); });
        EXPECT_EQ(result, c.expected);
        if (c.fires) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].first, &sender);
            EXPECT_EQ(events[0].second, c.expected);
        } else {
            EXPECT_TRUE(events.empty());
        }
    }
}

TEST(ReportProgress, WithoutHandlerReturnsZero) {
    // 50 in 0..100 would be 50 per cent; with an empty handler the answer is 0.
    EXPECT_EQ(ReportProgress(nullptr, 50, 0, 100, 255, TOrmelinProgressEvent{}), 0);
}

TEST(BusyCursor, NestsAndTellsTheHookOnlyAtTheOutside) {
    std::vector<bool> calls;
    SetBusyCursorHook([&](bool busy) { calls.push_back(busy); });
    BeginBusyCursor();
    BeginBusyCursor();
    EndBusyCursor();
    EXPECT_EQ(calls, std::vector<bool>{true});
    EndBusyCursor();
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    EndBusyCursor();  // one too many: no underflow, no call
    EXPECT_EQ(calls.size(), 2u);
    BeginBusyCursor();  // and the next one shows it again
    EndBusyCursor();
    EXPECT_EQ(calls, (std::vector<bool>{true, false, true, false}));
    // The hook holds a reference to calls, a local, so it must be taken out before the test
    // returns.
    SetBusyCursorHook(nullptr);
}

// Points TMPDIR somewhere for the length of a test.
class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const std::string& dir) {
        // Copied into a string before setenv, which may overwrite or move the text getenv points
        // to.
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScopedTmpDir() {
        if (old_)
            setenv("TMPDIR", old_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    // Empty means that TMPDIR was not set, which is not the same as set to nothing: the destructor
    // then removes it.
    std::optional<std::string> old_;
};

TEST(CreateTempFile, MakesAPrivateFileUnderAFreshRandomName) {
    test::TempDir dir;
    ScopedTmpDir tmp(dir.Path());
    // A link planted where a predictable name would be is left alone.
    test::WriteFileBytes(dir.File("victim"), "keep");
    ASSERT_EQ(::symlink(dir.File("victim").c_str(), dir.File("Or0.bmp").c_str()), 0);

    std::set<std::string> names;
    for (const char* ext : {"bmp", ".bmp", "", "ico"}) {
        std::string name = CreateTempFile("Or", ext);
        SCOPED_TRACE(name);
        // A dot is put before an extension that has none, and an empty one stays empty.
        std::string want = std::string(ext).empty() || ext[0] == '.' ? ext : std::string(".") + ext;
        EXPECT_EQ(name.substr(0, dir.Path().size() + 3), dir.Path() + "/Or");
        // The folder, the three characters "/Or", six random ones, then the extension, as in
        // OrXXXXXX.bmp.
        EXPECT_EQ(name.size(), dir.Path().size() + 3 + 6 + want.size());
        EXPECT_EQ(name.substr(name.size() - want.size()), want);
        struct stat st {};
        // lstat looks at the name itself, so a symbolic link would fail the regular-file check
        // instead of being followed.
        ASSERT_EQ(::lstat(name.c_str(), &st), 0) << "the file is made at once";
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 4u) << "every call a name of its own";
    EXPECT_EQ(test::ReadFileBytes(dir.File("victim")), "keep");

    ScopedTmpDir trailing(dir.Path() + "/");
    // rfind from position 0 asks whether the name starts that way: the slash TMPDIR ends in must
    // not be doubled.
    EXPECT_EQ(CreateTempFile("Or", "ico").rfind(dir.Path() + "/Or", 0), 0u);
    ScopedTmpDir missing(dir.File("no such folder"));
    EXPECT_THROW(CreateTempFile("Or", "bmp"), EFCreateError);
}

// What a format class inherits if it overrides nothing: one image counted in a stream, no
// signature recognised, loading that leaves the picture empty and saving that writes no byte, none
// of them throwing.
TEST(FormatContract, BaseBehaviours) {
    TDibGraphic graphic;
    TMemoryStream stream(std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(graphic.GetImageCount(stream), 1);
    EXPECT_FALSE(graphic.HasFormatSignature(stream));
    graphic.SingleLoadFromStream(stream, 1);
    EXPECT_TRUE(graphic.IsEmpty());
    TMemoryStream out;
    graphic.SaveToStream(out);
    EXPECT_EQ(out.Size(), 0);
}

}  // namespace
}  // namespace sw
