// The built-in formats in the table: lookup by extension in any case, the
// classes made for a name, the table's order, and the format classes' shared
// refusals.
#include "formats/register_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "formats/jpeg/jpeg.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "test_support.h"

namespace sw {
namespace {

// Overrides nothing but the name and CreateNew, so what it does in AppendToStream is the base
// class's behaviour. The refusal text expected further down holds "TTestGraphic", which shows that
// the base builds it from the virtual ClassName.
class TTestGraphic : public TDibGraphic {
public:
    const char* ClassName() const override { return "TTestGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TTestGraphic>(); }
};

// Registered in lower case on purpose: the table keeps extensions upper case.
void RegisterTestFormat() {
    // A static's initializer runs once per process, so the tests can all call this, in whatever
    // order or alone, and the table still gets a single TST entry.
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
    // A name without a dot is looked up as an extension itself, so "jpg" finds a format and
    // "readme" finds none. With several dots the last one counts: "photo.jpg.bak" is looked up by
    // its "bak".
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
            // ASSERT leaves the test here, because the next line reads through the pointer.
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
    // The name is just a string; the cast proves that the object really is the registered class.
    EXPECT_NE(dynamic_cast<TTestGraphic*>(graphic.get()), nullptr);
}

TEST(FormatTable, RegisteredFormatsKeepTheTableOrder) {
    RegisterTestFormat();
    auto formats = RegisteredFormats();
    std::vector<std::string> extensions;
    for (const auto& f : formats) extensions.push_back(f.Extension);
    // Gives the extension's index, or the table's size when it is missing. A missing entry would
    // therefore fail the comparison in which it should be the smaller, and the last check, TST
    // against the size, does the same for TST.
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

    // Every program registers once at start; another call adds nothing.
    RegisterStandardFormats();
    // `formats` was taken before the second registration, so equal sizes mean that no entry was
    // doubled.
    EXPECT_EQ(RegisteredFormats().size(), formats.size());
}

TEST(FormatContract, AppendToStreamRefusesWithTheClassName) {
    TMemoryStream stream;
    const std::pair<std::unique_ptr<TDibGraphic>, const char*> cases[] = {
        {std::make_unique<TDibGraphic>(), "The TDibGraphic format does not support multiple images"},
        {std::make_unique<TTestGraphic>(), "The TTestGraphic format does not support multiple images"},
        {std::make_unique<TJpegGraphic>(), "The TJpegGraphic format does not support multiple images"},
    };
    // Bound by reference because a unique_ptr cannot be copied out of the array.
    for (const auto& [graphic, message] : cases) {
        try {
            graphic->AppendToStream(stream);
            ADD_FAILURE() << "no error for " << graphic->ClassName();
        } catch (const EOrmelinError& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
    // The three pictures share this stream, so a size of 0 shows that none of them wrote a byte
    // before refusing.
    EXPECT_EQ(stream.Size(), 0);
}

}  // namespace
}  // namespace sw
