// The file-name and case helpers every layer shares.
#include "image/file_names.h"

#include <gtest/gtest.h>

namespace sw {
namespace {

// The path keeps its closing slash and the extension its dot, so path and file joined give the
// name back. The last dot counts, and a name that starts with its only dot is all extension.
TEST(FileNames, PartsOfAName) {
    struct Case {
        const char* name;
        const char* path;
        const char* file;
        const char* ext;
    } cases[] = {
        {"/img/photo.jpg", "/img/", "photo.jpg", ".jpg"},
        {"photo.JPG", "", "photo.JPG", ".JPG"},
        {"/img/a.b/photo", "/img/a.b/", "photo", ""},  // the dot belongs to the folder
        {"/img/archive.tar.gz", "/img/", "archive.tar.gz", ".gz"},
        {"/img/.hidden", "/img/", ".hidden", ".hidden"},
        {"/img/", "/img/", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExtractFilePath(c.name), c.path);
        EXPECT_EQ(ExtractFileName(c.name), c.file);
        EXPECT_EQ(ExtractFileExt(c.name), c.ext);
    }
}

TEST(FileNames, CaseFoldingIsAsciiOnly) {
    const std::string utf8 = "F\xC3\xB6to.Jpg";  // "Föto.Jpg"
    // The bytes C3 B6 pass through both folds unchanged; only a to z and A to Z move.
    EXPECT_EQ(UpperCase(utf8), "F\xC3\xB6TO.JPG");
    EXPECT_EQ(LowerCase(utf8), "f\xC3\xB6to.jpg");
    EXPECT_TRUE(SameText("Form1", "FORM1"));
    EXPECT_TRUE(SameText(utf8, "f\xC3\xB6TO.jpg"));
    EXPECT_FALSE(SameText("\xC3\xB6", "\xC3\x96"));  // ö and Ö differ beyond ASCII
    // One is the start of the other: the lengths must agree too.
    EXPECT_FALSE(SameText("Form1", "Form12"));
}

}  // namespace
}  // namespace sw
