/*
 * Checks how the name of a saved picture is built from the source picture, the signature, the
 * naming option and an optional folder. Three tests compare tables of inputs with expected names,
 * using paths that the tests never create. The last one goes through TAppCore, with its fields
 * filled in as a user would, and there the output folder is really made, inside a temporary
 * directory.
 */
#include "app/output_naming.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_core.h"
#include "test_support.h"

namespace sw {
namespace {

TEST(OutputNaming, NamingOptionsAndSeparateFolder) {
    struct Case {
        const char* what;
        int option;
        bool saveInPath;
        const char* path;
        const char* expected;
        // Rows with five values keep this picture; the last three give a sixth value to replace
        // it.
        const char* image = "/img/photo.jpg";
    } cases[] = {
        {"overwrite", snOverwrite, false, "", "/img/photo.jpg"},
        {"width x height", snWidthHeight, false, "", "/img/photo-640x480.png"},
        {"_new", snNewSuffix, false, "", "/img/photo_new.png"},
        {"with signature", snWithSignature, false, "", "/img/photo-logo.png"},
        {"none selected", snNone, false, "", "photo"},
        {"absolute folder", snWithSignature, true, "/out/", "/out/photo-logo.png"},
        {"relative folder", snWithSignature, true, "out/", "/img/out/photo-logo.png"},
        {"folder without separator", snWithSignature, true, "out", "/img/outphoto-logo.png"},
        {"empty folder is the picture's", snNewSuffix, true, "", "/img/photo_new.png"},
        {"double slash is absolute", snNewSuffix, true, "//srv/out/", "//srv/out/photo_new.png"},
        {"none selected, absolute folder", snNone, true, "/out/", "/out/photo"},
        {"overwrite into a folder", snOverwrite, true, "/out/", "/out/photo.jpg"},
        {"base keeps inner dots", snNewSuffix, false, "", "/img/a.b_new.png", "/img/a.b.jpg"},
        {"dot only in the folder", snNewSuffix, false, "", "/img/a.b/photo_new.png", "/img/a.b/photo"},
        {"UTF-8 kept whole", snWithSignature, true, "\xC3\xBC/",
         "/f\xC3\xB6to/\xC3\xBC/\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE 1-logo.png",
         "/f\xC3\xB6to/\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE 1.jpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TOutputNaming n;
        n.ImageName = c.image;
        n.SignatureName = "/sig/logo.png";
        n.Option = c.option;
        n.Width = 640;
        n.Height = 480;
        n.SaveInPath = c.saveInPath;
        n.SavePath = c.path;
        // Image folder, save path and file name are joined as plain text: "/img/" with "out" gives
        // "/img/outphoto-logo.png", so the save path must bring its own closing slash. A path that
        // starts with a slash replaces the image folder instead.
        EXPECT_EQ(OutputFileName(n), c.expected);
    }
}

// The suffix goes before the last dot of the file name, so "a.b.jpg" becomes "a.b_new.jpg", while
// a dot in a folder name does not count as an extension.
TEST(OutputNaming, NewFormAndSaveDialogExtensionRule) {
    EXPECT_EQ(NewFormName("/img/photo.jpg"), "/img/photo_new.jpg");
    EXPECT_EQ(NewFormName("/img/photo"), "/img/photo_new");
    EXPECT_EQ(NewFormName("/a.b/photo"), "/a.b/photo_new");
    EXPECT_EQ(NewFormName("/img/a.b.jpg"), "/img/a.b_new.jpg");

    struct Case {
        const char* chosen;
        const char* expected;
    } cases[] = {
        {"/o/result.xyz", "/o/result.xyz.jpg"},  // .xyz is not in the filter
        {"/o/result.p", "/o/result.p"},          // ".p" occurs in ".pcx": left alone
        {"/o/result", "/o/result.jpg"},          // no extension never occurs
        {"/o/RESULT.PNG", "/o/RESULT.PNG"},     {"/o/result.tiff", "/o/result.tiff"},
        {"/o/result.pgm", "/o/result.pgm"},  // not in the filter, but written as it says
    };
    // The source picture's extension is appended, not swapped in, so the typed ".xyz" stays in
    // "result.xyz.jpg".
    for (const auto& c : cases) EXPECT_EQ(ApplySaveExtensionRule(c.chosen, "/img/photo.jpg"), c.expected) << c.chosen;
}

TEST(OutputNaming, FormatsThatCannotBeWrittenAreOfferedAsPng) {
    struct Case {
        const char* image;
        const char* proposed;  // WritableNewFormName
        const char* chosen;    // a name given in the save dialog
        const char* saved;     // after the extension rule
    } cases[] = {
        {"/img/photo.jpg", "/img/photo_new.jpg", "/o/r", "/o/r.jpg"},
        {"/img/a.pbm", "/img/a_new.pbm", "/img/a_new.pbm", "/img/a_new.pbm"},
        {"/img/a.PGM", "/img/a_new.PGM", "/img/a_new.PGM", "/img/a_new.PGM"},
        {"/img/scan.eps", "/img/scan_new.png", "/o/r", "/o/r.png"},
        {"/img/logo.wmf", "/img/logo_new.png", "/o/r", "/o/r.png"},
        {"/img/logo.emf", "/img/logo_new.png", "/img/logo_new.emf", "/img/logo_new.emf.png"},
        {"/img/icon.ico", "/img/icon_new.png", "/o/r.ico", "/o/r.ico"},  // ".ico" is in the filter
        {"/img/noext", "/img/noext_new.png", "/o/r", "/o/r.png"},
        {"/img/web.webp", "/img/web_new.webp", "/o/r", "/o/r.webp"},
        {"/img/web.avif", "/img/web_new.avif", "/o/r.jxl", "/o/r.jxl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        EXPECT_EQ(WritableNewFormName(c.image), c.proposed);
        // The extension added here follows the same PNG fallback as the proposal: for "scan.eps" a
        // bare "/o/r" becomes "/o/r.png", and "logo_new.emf" gains ".png" after its own ending.
        EXPECT_EQ(ApplySaveExtensionRule(c.chosen, c.image), c.saved);
    }
    EXPECT_TRUE(CanWriteFormatOf("x.bmp"));
    EXPECT_FALSE(CanWriteFormatOf("x.eps"));
    EXPECT_FALSE(CanWriteFormatOf("x.emf"));
}

TEST(OutputNaming, GetOutputFileNameMakesTheFolderOrRefusesANameWithoutOne) {
    test::TempDir dir;
    TAppCore core;
    core.Edit1.Text = dir.File("photo.jpg");
    core.Edit2.Text = "/sig/logo.png";
    core.rgResizeSaveTypes.ItemIndex = snWithSignature;
    core.cbSaveInPath.Checked = true;
    core.edtSaveInPath.Text = "out/deeper/";
    EXPECT_EQ(core.GetOutputFileName(), dir.File("out/deeper/photo-logo.png"));
    // The test makes neither "out" nor "deeper" itself; asking for the name has to create both
    // levels.
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("out/deeper")));

    core.nWidth = 33;
    core.nHeight = 44;
    core.rgResizeSaveTypes.ItemIndex = snWidthHeight;
    // The folder text is still "out/deeper/", so this also shows that it is ignored while the box
    // is unchecked.
    core.cbSaveInPath.Checked = false;
    EXPECT_EQ(core.GetOutputFileName(), dir.File("photo-33x44.png"));

    // With no option and no save path the name is a bare "photo", as in the first table, and
    // having no folder it is refused with an exception.
    core.rgResizeSaveTypes.ItemIndex = snNone;
    try {
        core.GetOutputFileName();
        FAIL() << "a name without folder was accepted";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Unable to create directory");
    }
}

}  // namespace
}  // namespace sw
