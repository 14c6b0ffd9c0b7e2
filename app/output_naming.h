// How the program names and places the files it writes. File names are full
// UTF-8 paths; "/" separates folders and a name beginning with "/" is absolute.
#pragma once

#include <string>

#include "image/file_names.h"

namespace sw {

// Items of the " SaveAs FileName Options " group (rgResizeSaveTypes).
enum TSaveNameOption {
    snNone = -1,          // no item selected
    snOverwrite = 0,      // "Save in the same name (overwrite)"
    snWidthHeight = 1,    // "Save in name with \"- width x height\""
    snNewSuffix = 2,      // "Save with \"_new\" extension"
    snWithSignature = 3,  // "Save as OriginalName + Signature FileName"
};

// The filter of the picture open and save dialogs; the save dialog's
// extension rule searches it.
extern const char* const kPictureFilter;

// The file name without folder and without extension.
std::string ExtractBaseName(const std::string& fileName);

// The name with `suffix` before its extension: photo.jpg and "_new" give
// photo_new.jpg; a name without extension just gets the suffix appended.
std::string SuffixedName(const std::string& fileName, const std::string& suffix);
// The _new form: SuffixedName(fileName, "_new").
std::string NewFormName(const std::string& fileName);

// Whether a format class writes files under the name's extension (the
// format table knows it and its class is no reader only).
bool CanWriteFormatOf(const std::string& fileName);

// Where a picture named `imageName` is saved without being asked: its _new
// form, in PNG (which keeps every pixel) when its own format cannot be
// written, as scan.eps gives scan_new.png; a phone's HEIC photo in JPEG
// instead, where HEIC cannot be written.
std::string WritableNewFormName(const std::string& imageName);
// The same with another suffix.
std::string WritableSuffixedName(const std::string& imageName, const std::string& suffix);
// Why a picture loaded from `imageName` went out as `savedName` (a PNG, or a
// JPEG for a photo format that cannot be written here) though nobody chose
// that format: "saved as PNG, because .EPS files cannot be written".
std::string SavedAsReason(const std::string& imageName, const std::string& savedName);

// Where the command line writes the stamped copy of `input`.
struct TBatchNaming {
    std::string Suffix = "_new";
    // Empty: beside the input. Otherwise the output's folder; with
    // KeepTreeBase, the input's folders below that base are kept under it.
    std::string OutputDir;
    std::string KeepTreeBase;
    std::string Format;    // an extension without its dot; empty: the input's (PNG when it cannot be written)
    bool InPlace = false;  // the input itself
};
// Raises Exception for an input that does not lie below KeepTreeBase.
std::string BatchOutputFileName(const std::string& input, const TBatchNaming& naming);

// What the naming option and the separate folder make of an image name (the
// folder is not created here).
struct TOutputNaming {
    std::string ImageName;      // Edit1
    std::string SignatureName;  // Edit2
    int Option = snNone;        // rgResizeSaveTypes
    int Width = 0;              // nWidth
    int Height = 0;             // nHeight
    bool SaveInPath = false;    // cbSaveInPath
    std::string SavePath;       // edtSaveInPath: relative to the image's folder unless it begins with "/"
};
std::string OutputFileName(const TOutputNaming& naming);

// The separate folder's default: the user's pictures folder (XDG_PICTURES_DIR
// from the environment or the user-dirs file), else the home folder; with
// a final "/", since the folder and the file name are joined as they stand.
std::string DefaultSaveInPath();

// The save dialog's extension rule: when the lower-cased extension of the
// chosen name occurs nowhere in the lower-cased filter, the extension of
// WritableNewFormName(imageName) is appended (an empty extension never
// occurs). A name that already ends in an extension the program writes
// gets none: a picture loaded from a.pbm is saved as a_new.pbm, not
// a_new.pbm.pbm.
std::string ApplySaveExtensionRule(const std::string& chosenName, const std::string& imageName);

}  // namespace sw
