/*
 * Works out output names and folders as text; the only things it reads are the format table, the
 * environment and the user-dirs file. Saving unasked, batch runs and the window's naming options
 * each have their own entry, and the first two share WritableSuffixedName for falling back to a
 * format that can be written. Names are cut by the length of their extension, dot included, and
 * folders are mostly joined as plain strings, so a folder part must bring its own final "/".
 */
#include "app/output_naming.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "image/exceptions.h"
#include "image/format_table.h"

namespace sw {

// ApplySaveExtensionRule searches this as plain text, so changing it also changes which typed
// extensions are accepted.
const char* const kPictureFilter =
    "All (*.pcx;*.png_old;*.png;*.eps;*.pcx;*.pdf;*.jpeg;*.jpg;*.tiff;*.tif;*.ppm;*.png;*.jpg;*.jpeg;*.bmp;*.ico;"
    "*.wmf)|*.pcx;*.png_old;*.png;*.eps;*.pcx;*.pdf;*.jpeg;*.jpg;*.tiff;*.tif;*.ppm;*.png;*.jpg;*.jpeg;*.bmp;*.ico;"
    "*.wmf|PCX Image (*.pcx)|*.pcx|Portable Network Graphics (*.png_old)|*.png_old|Portable Network Graphic "
    "(*.png)|*.png|DCX file (*.dcx)|*.dcx|Encapsulated postscript (*.eps)|*.eps|ZSoft PC Paintbrush "
    "(*.pcx)|*.pcx|PDF file (*.pdf)|*.pdf|Portable Pixelmap (*.ppm)|*.ppm|PNG graphics from DevExpress "
    "(*.png)|*.png|JPEG graphics from DevExpress (*.jpg)|*.jpg|JPEG graphics from DevExpress (*.jpeg)|*.jpeg|TIFF "
    "graphics from DevExpress (*.tif)|*.tif|TIFF graphics from DevExpress (*.tiff)|*.tiff|JPEG Image File "
    "(*.jpg)|*.jpg|JPEG Image File (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp|TIFF Images (*.tif)|*.tif|TIFF Images "
    "(*.tiff)|*.tiff|Icons (*.ico)|*.ico|Metafiles (*.wmf)|*.wmf";

std::string ExtractBaseName(const std::string& fileName) {
    std::string name = ExtractFileName(fileName);
    return name.substr(0, name.size() - ExtractFileExt(name).size());
}

std::string SuffixedName(const std::string& fileName, const std::string& suffix) {
    std::string ext = ExtractFileExt(fileName);
    // Cutting by length keeps the folder and the extension's case: /p/A.JPG gives /p/A_new.JPG.
    return fileName.substr(0, fileName.size() - ext.size()) + suffix + ext;
}

std::string NewFormName(const std::string& fileName) { return SuffixedName(fileName, "_new"); }

bool CanWriteFormatOf(const std::string& fileName) {
    // An extension the table does not know gives null, which counts as not writable.
    const TGraphicClass* graphicClass = FindGraphicFormat(fileName);
    return graphicClass && GraphicClassWrites(graphicClass);
}

std::string WritableNewFormName(const std::string& imageName) { return WritableSuffixedName(imageName, "_new"); }

std::string WritableSuffixedName(const std::string& imageName, const std::string& suffix) {
    std::string name = SuffixedName(imageName, suffix);
    if (CanWriteFormatOf(name)) return name;
    // A phone's photo in a format this build cannot write goes to JPEG, which
    // keeps what matters of it (its Exif block and colour profile) at a
    // photo's size; anything else to PNG, which keeps every pixel.
    const std::string ext = LowerCase(ExtractFileExt(name));
    const bool photo = ext == ".heic" || ext == ".heif";
    // Without an extension nothing is cut: "scan" becomes "scan_new.png".
    return name.substr(0, name.size() - ext.size()) + (photo ? ".jpg" : ".png");
}

std::string SavedAsReason(const std::string& imageName, const std::string& savedName) {
    std::string ext = UpperCase(ExtractFileExt(imageName));
    // Matches the exact ".jpg" that WritableSuffixedName appends; any other saved name is
    // described as PNG.
    const bool jpeg = UpperCase(ExtractFileExt(savedName)) == ".JPG";
    return std::string(jpeg ? "saved as JPEG, because " : "saved as PNG, because ") +
           (ext.empty() ? std::string("a name without extension names no format") : ext + " files cannot be written");
}

std::string BatchOutputFileName(const std::string& input, const TBatchNaming& naming) {
    // InPlace wins over every other naming field.
    if (naming.InPlace) return input;
    std::string name = ExtractFileName(input);
    // Only the empty Format falls back to a writable one; a given Format is appended without
    // asking the table.
    if (naming.Format.empty())
        name = WritableSuffixedName(name, naming.Suffix);
    else
        name = name.substr(0, name.size() - ExtractFileExt(name).size()) + naming.Suffix + "." + naming.Format;
    if (naming.OutputDir.empty()) return ExtractFilePath(input) + name;

    namespace fs = std::filesystem;
    fs::path folder = naming.OutputDir;
    if (!naming.KeepTreeBase.empty()) {
        // Compared as absolute, normalised paths: "./a/../b" and "b" are one folder.
        auto absolute = [](const std::string& path) {
            // With the error code a failed lookup does not throw; the path is then only
            // normalised.
            std::error_code ec;
            fs::path full = fs::absolute(path, ec);
            return (ec ? fs::path(path) : full).lexically_normal();
        };
        fs::path below = absolute(input).parent_path().lexically_relative(absolute(naming.KeepTreeBase));
        // For base /in, /in/a/b.png gives "a" and is kept; for base /in/x it gives "../a" and is
        // refused. An empty result means no relative path exists.
        if (below.empty() || *below.begin() == "..")
            throw Exception("it is not inside the --keep-tree folder \"" + naming.KeepTreeBase + "\"");
        // "." means the input lies directly in the base, so no folder is added.
        if (below != ".") folder /= below;
    }
    return (folder / name).string();
}

// Builds the name in two steps: the option picks it, then the separate folder, if asked for,
// replaces the folder part. Only snOverwrite keeps the picture's own extension; the other three
// items give PNG.
std::string OutputFileName(const TOutputNaming& naming) {
    const std::string base = ExtractBaseName(naming.ImageName);
    const std::string dir = ExtractFilePath(naming.ImageName);
    std::string name = base;
    switch (naming.Option) {
        case snOverwrite: name = naming.ImageName; break;
        case snWidthHeight:
            // /p/a.jpg at 640 by 480 gives /p/a-640x480.png.
            name = dir + base + "-" + std::to_string(naming.Width) + "x" + std::to_string(naming.Height) + ".png";
            break;
        case snNewSuffix: name = dir + base + "_new.png"; break;
        case snWithSignature: name = dir + base + "-" + ExtractBaseName(naming.SignatureName) + ".png"; break;
        default: break;  // no item selected: the base name alone
    }
    if (naming.SaveInPath) {
        // An absolute folder stands as it is; anything else lies in the
        // picture's folder. No separator is added: "out" gives "outphoto".
        std::string path = naming.SavePath;
        // An empty SavePath therefore means the picture's own folder.
        if (path.empty() || path[0] != '/') path = dir + path;
        name = path + ExtractFileName(name);
    }
    return name;
}

namespace {

// XDG_PICTURES_DIR="$HOME/Pictures" in user-dirs.dirs; nothing when absent.
std::string PicturesDirFromUserDirs(const std::string& home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string file = (config && *config ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
    // A file that cannot be opened ends the loop at once, and the result is empty.
    std::ifstream in(file);
    std::string line;
    const std::string key = "XDG_PICTURES_DIR=";
    while (std::getline(in, line)) {
        // The key must start the line, so a line commented out with "#" does not count.
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // "$HOME" is 5 characters: with home /h, "$HOME/Pictures" becomes "/h/Pictures".
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        // The first line with the key decides; a relative value gives nothing, and the caller
        // turns to the home folder.
        return value.empty() || value[0] != '/' ? std::string() : value;
    }
    return {};
}

}  // namespace

std::string DefaultSaveInPath() {
    const char* homeVar = std::getenv("HOME");
    // Never empty, so `folder` below has a last character to test.
    std::string home = homeVar && *homeVar ? homeVar : "/";
    const char* pictures = std::getenv("XDG_PICTURES_DIR");
    std::string folder = pictures && pictures[0] == '/' ? std::string(pictures) : PicturesDirFromUserDirs(home);
    if (folder.empty()) folder = home;
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string ApplySaveExtensionRule(const std::string& chosenName, const std::string& imageName) {
    // ASCII case only: a UTF-8 sequence is left as it is.
    std::string ext = LowerCase(ExtractFileExt(chosenName));
    // A substring search, so a part such as ".jp" also passes, being found in ".jpg".
    if (!ext.empty() && LowerCase(kPictureFilter).find(ext) != std::string::npos) return chosenName;
    if (!ext.empty() && CanWriteFormatOf(chosenName)) return chosenName;
    // For a picture scan.eps whose format cannot be written, the chosen name "a" becomes "a.png".
    return chosenName + ExtractFileExt(WritableNewFormName(imageName));
}

}  // namespace sw
