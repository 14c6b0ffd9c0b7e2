/*
 * Checks reading, editing and rewriting of settings files. Text comes from a file named at
 * construction or from SetContent; reads and writes then work on the object, and UpdateFile puts
 * the result on disk. The tests compare whole files byte by byte, so they also fix the layout a
 * rewrite gives: no spaces round the equals sign and one blank line after each section. They also
 * cover encodings, fallback to defaults, refused values and links.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace sw {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

TEST(IniFile, UnknownSectionsKeysAndCommentsSurviveARewriteInPlace) {
    TempDir dir;
    std::string name = dir.File("a.ini");
    WriteFileBytes(name,
                   "; written by hand\n"
                   "[Mine]\n"
                   "colour = blue\n"
                   "; keep me\n"
                   "\n\n"
                   "[Form1]\n"
                   "Edit1_Text=/a b/c.jpg\n"
                   "Extra=1\n"
                   "[Later]\n"
                   "x=y\n");
    TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("Mine", "colour", ""), "blue");
    EXPECT_EQ(ini.ReadString("FORM1", "edit1_text", ""), "/a b/c.jpg");  // names ignore case
    // A known key is changed where it stands, a new one goes after the last key of its section,
    // and a new section goes at the end of the file.
    ini.WriteString("Form1", "Edit1_Text", "/new.png");
    ini.WriteString("Form1", "Added", "v");
    ini.WriteString("Fresh", "k", "=x=");
    ini.UpdateFile();
    EXPECT_EQ(ReadFileBytes(name),
              "; written by hand\n"
              "\n"
              "[Mine]\n"
              "colour=blue\n"
              "; keep me\n"
              "\n"
              "[Form1]\n"
              "Edit1_Text=/new.png\n"
              "Extra=1\n"
              "Added=v\n"
              "\n"
              "[Later]\n"
              "x=y\n"
              "\n"
              "[Fresh]\n"
              "k==x=\n"
              "\n");
    // The line is "k==x=": only the first equals sign separates, so the value keeps its own.
    EXPECT_EQ(TIniFile(name).ReadString("Fresh", "k", ""), "=x=");
}

// ASCII text as UTF-16 code units.
std::string Utf16Ascii(const std::string& text, bool bigEndian) {
    std::string out;
    // The other byte of each unit is zero, which is right only for ASCII. The braces build a
    // two-character string, so the zero byte is kept.
    for (char c : text) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
}

TEST(IniFile, ByteOrderMarkChoosesTheEncodingBothWays) {
    TempDir dir;
    // u-umlaut, the euro sign and a camera (outside the 16-bit plane).
    const std::string value = "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x93\xB7";
    // The length is given because the text holds a zero byte in the big-endian form, where a plain
    // C string would end at once.
    const std::string le = std::string("\xFC\x00\xAC\x20\x3D\xD8\xF7\xDC", 8);
    const std::string be = std::string("\x00\xFC\x20\xAC\xD8\x3D\xDC\xF7", 8);
    struct Case {
        const char* name;
        std::string bytes;
        TIniEncoding encoding;
    } cases[] = {
        {"plain", "[S]\nk=" + value + "\n\n", TIniEncoding::Utf8},
        {"utf8", "\xEF\xBB\xBF[S]\nk=" + value + "\n\n", TIniEncoding::Utf8Bom},
        {"utf16le", "\xFF\xFE" + Utf16Ascii("[S]\nk=", false) + le + Utf16Ascii("\n\n", false), TIniEncoding::Utf16LE},
        {"utf16be", "\xFE\xFF" + Utf16Ascii("[S]\nk=", true) + be + Utf16Ascii("\n\n", true), TIniEncoding::Utf16BE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = dir.File(std::string(c.name) + ".ini");
        WriteFileBytes(file, c.bytes);
        TIniFile ini(file);
        EXPECT_EQ(ini.Encoding(), c.encoding);
        EXPECT_EQ(ini.ReadString("S", "k", ""), value);
        ini.UpdateFile();
        // The inputs already have the layout of a rewrite, so with nothing changed the same bytes
        // are expected, byte order mark included.
        EXPECT_EQ(ReadFileBytes(file), c.bytes);
    }
    // Windows line ends read the same.
    TIniFile crlf("/nonexistent/x.ini");
    crlf.SetContent("\xEF\xBB\xBF[S]\r\nk=v\r\n");
    EXPECT_EQ(crlf.ReadString("S", "k", ""), "v");
}

TEST(IniFile, BooleanAndIntegerReadingRules) {
    struct Case {
        const char* text;
        std::optional<bool> asBool;
        std::optional<int> asInt;
    } cases[] = {
        {"TRUE", true, std::nullopt},
        {"yes", true, std::nullopt},
        {"y", true, std::nullopt},
        {"False", false, std::nullopt},
        {"NO", false, std::nullopt},
        {"n", false, std::nullopt},
        {"0", false, 0},
        {"1", true, 1},
        {"-7", true, -7},
        {"", false, 0},
        {"maybe", std::nullopt, std::nullopt},
        {"12abc", std::nullopt, std::nullopt},
        {"2147483648", std::nullopt, std::nullopt},
    };
    // No value means the text is not understood. Numbers count as true unless zero, but must be
    // whole and fit an int: "12abc" is not read as 12, and 2147483648 is one too large, for the
    // boolean as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TIniFile::ParseBool(c.text), c.asBool);
        EXPECT_EQ(TIniFile::ParseInteger(c.text), c.asInt);
    }
    TIniFile ini("/nonexistent/x.ini");
    ini.SetContent("[S]\nb=maybe\ni=abc\ne=\n");
    EXPECT_TRUE(ini.ReadBool("S", "b", true));
    EXPECT_EQ(ini.ReadInteger("S", "i", 42), 42);
    // An empty value is present and reads as 0; the default serves only for a missing key or text
    // that is no number.
    EXPECT_EQ(ini.ReadInteger("S", "e", 42), 0);
    EXPECT_EQ(ini.ReadInteger("S", "missing", 42), 42);
}

TEST(IniFile, MissingFileReadsEmptyAndAMissingFolderRaisesOnWrite) {
    TIniFile missing("/nonexistent-folder/x.ini");
    EXPECT_FALSE(missing.SectionExists("Form1"));
    missing.WriteString("Form1", "k", "v");
    // The write above changed only the object, so the missing folder first shows here.
    EXPECT_THROW(missing.UpdateFile(), Exception);
}

TEST(IniFile, AValueWithALineBreakOrNulIsNotStored) {
    TempDir dir;
    std::string name = dir.File("a.ini");
    TIniFile ini(name);
    ini.WriteString("Form1", "Edit1_Text", "/photos/good.jpg");
    ini.WriteString("Form1", "edtPadding_Text", "5");
    // Stored as they are, these would read back as several lines; the first would turn the padding
    // from 5 into "oops". The length 13 keeps the zero byte and what follows it.
    for (std::string evil :
         {std::string("/p/evil\nedtPadding_Text=oops\nx.jpg"), std::string("/p/evil\redtPadding_Text=oops.jpg"),
          std::string("/p/evil\r\n[Other]\nx.jpg"), std::string("/p/evil\0x.jpg", 13)}) {
        SCOPED_TRACE(evil);
        // A refused write leaves the old value in place and creates no new key. The same object
        // serves every round, so a value let through once would also spoil the later ones.
        ini.WriteString("Form1", "Edit1_Text", evil);
        ini.WriteString("Form1", "NewKey", evil);
        ini.UpdateFile();
        TIniFile back(name);
        EXPECT_EQ(back.ReadString("Form1", "Edit1_Text", ""), "/photos/good.jpg");
        EXPECT_EQ(back.ReadString("Form1", "edtPadding_Text", ""), "5");
        EXPECT_FALSE(back.ValueExists("Form1", "NewKey"));
        EXPECT_FALSE(back.SectionExists("Other"));
    }
    EXPECT_EQ(ReadFileBytes(name), "[Form1]\nEdit1_Text=/photos/good.jpg\nedtPadding_Text=5\n\n");
}

TEST(IniFile, ASettingsFileBehindALinkIsWrittenThroughTheLink) {
    TempDir dir;
    std::filesystem::create_directories(dir.File("dotfiles"));
    std::filesystem::create_directories(dir.File("bin"));
    std::string real = dir.File("dotfiles/Stampwright.ini");
    std::string link = dir.File("bin/Stampwright.ini");
    WriteFileBytes(real, "[Form1]\nedtPadding_Text=5\n");
    std::filesystem::permissions(real, std::filesystem::perms(0640));
    // A relative target counts from the link's own folder, bin, hence the step up.
    std::filesystem::create_symlink("../dotfiles/Stampwright.ini", link);

    TIniFile ini(link);
    EXPECT_EQ(ini.ReadString("Form1", "edtPadding_Text", ""), "5");
    ini.WriteString("Form1", "edtPadding_Text", "9");
    ini.UpdateFile();
    // Replacing the file under the link's name would leave a plain file here and the real one
    // unchanged.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(real), "[Form1]\nedtPadding_Text=9\n\n");
    EXPECT_EQ(std::filesystem::status(real).permissions(), std::filesystem::perms(0640));
    // The settings file must be alone in its folder, with no temporary file left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("dotfiles")), {}), 1);
}

}  // namespace
}  // namespace sw
