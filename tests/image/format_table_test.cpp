// The format table's lookup and creation rules, progress reporting, the busy
// cursor, temporary file names and the base format-class contract.
#include "image/format_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "formats/jpeg.h"
#include "image/stream.h"
#include "test_support.h"

namespace sw {
namespace {

class TTestGraphic : public TDibGraphic {
public:
    const char* ClassName() const override { return "TTestGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TTestGraphic>(); }
};

// Registered in lower case on purpose: the table keeps extensions upper case.
void RegisterTestFormat() {
    static bool done = [] {
        RegisterGraphicFormat("tst", "Test picture", GraphicClassOf<TTestGraphic>());
        return true;
    }();
    (void)done;
}

struct LookupCase {
    const char* name;
    const char* className;  // null: no format
};

TEST(FormatTable, LookupByExtensionOrBareExtension) {
    RegisterTestFormat();
    const LookupCase cases[] = {
        {"Photo.JPG", "TJpegGraphic"}, {"photo.jpeg", "TJpegGraphic"},
        {"photo.Jpg", "TJpegGraphic"}, {"/home/anna/pictures/photo.jpg", "TJpegGraphic"},
        {"jpg", "TJpegGraphic"},       {".jpg", "TJpegGraphic"},
        {"JPEG", "TJpegGraphic"},      {"scan.tst", "TTestGraphic"},
        {"SCAN.TST", "TTestGraphic"},  {"tst", "TTestGraphic"},
        {"readme", nullptr},           {"a.b/photo", nullptr},  // the dot belongs to the folder
        {"scan.bmp", "TBmpGraphic"},   {"anim.gif", nullptr},
        {"photo.jpg.bak", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TGraphicClass* cls = FindGraphicFormat(c.name);
        if (!c.className) {
            EXPECT_EQ(cls, nullptr);
        } else {
            ASSERT_NE(cls, nullptr);
            EXPECT_STREQ(cls->ClassName, c.className);
        }
    }
}

TEST(FormatTable, CreateGraphicForFileMakesTheRegisteredClass) {
    RegisterTestFormat();
    EXPECT_STREQ(CreateGraphicForFile("Photo.JPG")->ClassName(), "TJpegGraphic");
    auto graphic = CreateGraphicForFile("x/scan.tst");
    EXPECT_STREQ(graphic->ClassName(), "TTestGraphic");
    EXPECT_NE(dynamic_cast<TTestGraphic*>(graphic.get()), nullptr);
}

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

TEST(FormatTable, RegisteredFormatsKeepTheTableOrder) {
    RegisterTestFormat();
    auto formats = RegisteredFormats();
    std::vector<std::string> extensions;
    for (const auto& f : formats) extensions.push_back(f.Extension);
    auto at = [&](const std::string& ext) {
        return std::find(extensions.begin(), extensions.end(), ext) - extensions.begin();
    };
    // The built-in formats come first, in the table's order.
    EXPECT_LT(at("PPM"), at("PGM"));
    EXPECT_LT(at("PGM"), at("PBM"));
    EXPECT_LT(at("PBM"), at("PNG"));
    EXPECT_LT(at("PNG"), at("JPG"));
    EXPECT_LT(at("JPG"), at("JPEG"));
    EXPECT_LT(at("JPEG"), at("TST"));
    EXPECT_LT(at("TST"), static_cast<std::ptrdiff_t>(extensions.size()));
}

struct ProgressCase {
    int64_t current, min, max;
    uint8_t last;
    uint8_t expected;
    bool fires;
};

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
    EXPECT_EQ(ReportProgress(nullptr, 50, 0, 100, 255, TOrmelinProgressEvent{}), 0);
}

TEST(BusyCursor, NestsAndTellsTheHookOnlyAtTheOutside) {
    std::vector<bool> calls;
    SetBusyCursorHook([&](bool busy) { calls.push_back(busy); });
    BeginBusyCursor();
    BeginBusyCursor();
    EXPECT_EQ(BusyCursorDepth(), 2);
    EndBusyCursor();
    EXPECT_EQ(calls, std::vector<bool>{true});
    EndBusyCursor();
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    EndBusyCursor();  // one too many: no underflow, no call
    EXPECT_EQ(BusyCursorDepth(), 0);
    EXPECT_EQ(calls.size(), 2u);
    SetBusyCursorHook(nullptr);
}

// Points TMPDIR somewhere for the length of a test.
class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const std::string& dir) {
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
        std::string want = std::string(ext).empty() || ext[0] == '.' ? ext : std::string(".") + ext;
        EXPECT_EQ(name.substr(0, dir.Path().size() + 3), dir.Path() + "/Or");
        EXPECT_EQ(name.size(), dir.Path().size() + 3 + 6 + want.size());
        EXPECT_EQ(name.substr(name.size() - want.size()), want);
        struct stat st {};
        ASSERT_EQ(::lstat(name.c_str(), &st), 0) << "the file is made at once";
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 4u) << "every call a name of its own";
    EXPECT_EQ(test::ReadFileBytes(dir.File("victim")), "keep");

    ScopedTmpDir trailing(dir.Path() + "/");
    EXPECT_EQ(CreateTempFile("Or", "ico").rfind(dir.Path() + "/Or", 0), 0u);
    ScopedTmpDir missing(dir.File("no such folder"));
    EXPECT_THROW(CreateTempFile("Or", "bmp"), EFCreateError);
}

TEST(FormatContract, AppendToStreamRefusesWithTheClassName) {
    TMemoryStream stream;
    const std::pair<std::unique_ptr<TDibGraphic>, const char*> cases[] = {
        {std::make_unique<TDibGraphic>(), "The TDibGraphic format does not support multiple images"},
        {std::make_unique<TTestGraphic>(), "The TTestGraphic format does not support multiple images"},
        {std::make_unique<TJpegGraphic>(), "The TJpegGraphic format does not support multiple images"},
    };
    for (const auto& [graphic, message] : cases) {
        try {
            graphic->AppendToStream(stream);
            ADD_FAILURE() << "no error for " << graphic->ClassName();
        } catch (const EOrmelinError& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
    EXPECT_EQ(stream.Size(), 0);
}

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
