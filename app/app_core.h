// The application's state and commands without any widget: the values of
// the window's controls, the three image views, the undo snapshot and the
// file commands. The window binds its widgets to this; the batch and
// one-shot modes call it directly.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "app/output_naming.h"
#include "formats/jpeg/jpeg_patch.h"
#include "app/stamping.h"
#include "image/dib_graphic.h"
#include "view/image_scroll_box.h"

namespace sw {

// Values of the window's controls, named after the control and property.
struct TEditValue {
    std::string Text;
};
struct TCheckValue {
    bool Checked = false;
};
struct TItemValue {
    int ItemIndex = -1;
};
struct TComboValue {
    int ItemIndex = -1;
    std::string Text;
};
struct TPageControlValue {
    int TabIndex = 0;
    std::string ActivePage;  // component name of the active page
    int Width = 0;
};
struct TPanelValue {
    int Width = 0;
};

// The pages of PageControl1, by index.
inline constexpr const char* kPageNames[] = {"TabSheet1", "TabSheet2", "TabSheet3"};
inline constexpr int kPageCount = 3;
// ComboBox1's items, by position index.
inline constexpr const char* kPositionItems[] = {"Bottom Right", "Bottom Left", "Top Right", "Top Left"};
inline constexpr int kPositionCount = 4;
// Edit2's text until a signature is chosen.
inline constexpr const char* kNoSignatureName = "Load Signature";
// Whether Edit2's text names a signature file at all.
inline bool IsSignatureChosen(const std::string& name) { return !name.empty() && name != kNoSignatureName; }
inline constexpr int kSaveNameOptionCount = 4;  // items of rgResizeSaveTypes
inline constexpr int kColorBoxCount = 16;       // items of the colour boxes

// Which stored pictures a restore loads. One-shot mode replaces the main
// picture at once and loads the signature itself, so that a signature that
// fails becomes a warning instead of ending the job.
enum class TRestorePictures { All, SignatureOnly, None };

// Creates a folder for outputs with every missing parent; raises
// EFCreateError naming it when it cannot be created or written.
void EnsureOutputFolder(const std::string& folder);

class TAppCore {
public:
    // Every control holds its default; the views are empty.
    TAppCore();
    TAppCore(const TAppCore&) = delete;
    TAppCore& operator=(const TAppCore&) = delete;

    // --- Controls ------------------------------------------------------------
    // The stored ones get their defaults from the table of stored values
    // (app/settings.h); the others start as the window shows them.
    TEditValue Edit1;  // image name
    TEditValue Edit2;  // signature name
    TCheckValue cbIsTranspareancy;
    TItemValue accTranspareancyColor;
    TItemValue accTranspareancyBackground;
    TItemValue rgResizeSaveTypes;  // naming option (TSaveNameOption)
    TCheckValue cbSaveInPath;
    TEditValue edtSaveInPath;  // separate folder
    TEditValue edtOpacity{"33"};
    TEditValue edtWidthPercent;
    TComboValue ComboBox1;  // position
    TEditValue edtPadding;  // margin
    TEditValue edtResizeWidth{"33"};
    TEditValue edtResizeHeight{"33"};
    // A JPEG photo saved as JPEG after stamping keeps its coding outside
    // the MCUs under the signature.
    TCheckValue cbKeepJpegQuality;
    TPageControlValue PageControl1;
    TPanelValue Panel1;

    // Selects a page by index, keeping TabIndex and ActivePage in step.
    void SelectPage(int index);

    // --- Pictures ------------------------------------------------------------
    TImageScrollBox ImageScrollBox;   // main view: the picture being stamped
    TImageScrollBox ImageScrollBox2;  // pristine copy, never shown
    TImageScrollBox ImageScrollBox1;  // signature view
    // The main picture just before each stamping; nothing reads it back.
    TDibGraphic FUndoGraphic;
    // Written into output names by naming option 1; set by the batch steps.
    int nWidth = 0;
    int nHeight = 0;

    // --- Commands --------------------------------------------------------------
    // Stamps the signature onto a fresh copy of the pristine picture with
    // the width, margin and position controls; redraws the main view
    // whenever the picture was restored, also when stamping then fails.
    // Raises EConvertError for a width or margin that is not an integer.
    TStampResult DrawSignature();
    // The main view's picture becomes the pristine copy.
    void RefreshPristine();

    // Loads the main picture (page `page` of a document); Edit1 takes the
    // name once it loaded. A failed load changes nothing. The pristine copy
    // is left to the caller.
    void LoadImageFN(const std::string& fileName, int page = 1);
    // A pasted picture becomes the main picture and its pristine copy as a
    // loaded one does; Edit1 keeps the name it had.
    void PasteImage(std::unique_ptr<TDibGraphic> picture);
    // Saves the main picture; an empty name means the _new form of Edit1,
    // as PNG when Edit1's format cannot be written (which OnWarning notes).
    // What the save could not keep (the other pages of a document saved
    // under a format of one picture) goes to OnWarning.
    void SaveImageFN(const std::string& fileName);
    // With cbKeepJpegQuality, for a JPEG photo written to a JPEG name:
    // stamps the loaded signature onto `fileName` and writes `outputName`
    // with only the blocks under it coded again, without decoding the rest
    // of the photo; Edit1 takes the name. False, with nothing written, when
    // the photo cannot be stamped so: the caller stamps it as usual, and
    // SaveImageFN says why. The signature, width and margin must be there
    // (else false). Raises EConvertError for a margin or
    // width that is not an integer, and what the save raises.
    bool StampKeepingJpegQuality(const std::string& fileName, const std::string& outputName);
    // How the last save coded a JPEG, for the status bar; empty when it
    // coded no JPEG.
    std::string LastJpegCoding;
    // Loads the signature named by Edit2.
    void LoadSignatureFN();
    // Loads a signature file; Edit2 takes its name once it loaded. A failed
    // load changes nothing.
    void LoadSignatureFN(const std::string& fileName);
    // A batch output name from the naming controls; creates its folder.
    // Raises Exception "Unable to create directory" for a name without
    // folder, and EFCreateError naming the folder when it cannot be created
    // or written, before anything is written there.
    std::string GetOutputFileName();
    // The naming controls as the pure naming rule takes them.
    TOutputNaming OutputNaming() const;

    // After the settings are back: loads the pictures they name when the
    // files exist (the main one also into the pristine copy), then redraws
    // the signature view. The signature is loaded even when the main picture
    // fails; the first error is raised once both were tried.
    void AfterRestorePlacement(TRestorePictures pictures = TRestorePictures::All);

    // Set by the window: the main view's selection mode asks for an animated
    // rubber band with grips.
    std::function<void(TImageScrollBox& view)> OnSelectionModeSet;
    // Something a command did but not wholly as asked, that must not pass in
    // silence: the window shows it in the status bar, one-shot mode on
    // standard error. The text names the file it concerns.
    std::function<void(const std::string& message)> OnWarning;
    void Warn(const std::string& message) const;

    // The view lets the user drag a selection (OnSelectionModeSet hears it).
    void EnterSelectionMode(TImageScrollBox& view);

private:
    // LoadImageFN without the name and the selection mode.
    void LoadMainPicture(const std::string& fileName, int page = 1);
    // Saves the main picture to the JPEG `name` from the loaded photo's
    // coded blocks when only a stamp changed it; false when it cannot.
    bool SaveKeepingJpegQuality(const std::string& name);
    void WriteJpegPatch(const std::string& name, const TJpegPatchResult& result);

    // The loaded main picture's file as it was when loaded (size, change
    // time), so that its blocks are not taken once it has changed.
    int64_t loadedSize_ = -1;
    int64_t loadedTime_ = 0;
};

// The width, margin and position controls as stamping takes them.
TStampSettings StampSettingsOf(const TAppCore& core);

// One stored control value: its key (component "_" property), its default
// as the file would hold it, and where it lives in the core. The core keeps
// the table, as the defaults are its initial state; the settings file reads
// and writes the values through it.
using TStoredField = std::variant<std::string* (*)(TAppCore&), int* (*)(TAppCore&), bool* (*)(TAppCore&)>;
struct TStoredValue {
    const char* Key;
    const char* Default;
    TStoredField Field;
    // How the control takes a value read from the file: false when it does
    // not convert (the control keeps its value). Null: any value of the kind.
    bool (*Accept)(TAppCore& core, const std::string& value) = nullptr;
};

// The stored values in the order they are written.
const std::vector<TStoredValue>& StoredValues();
// Puts every stored value's default into the core.
void ResetStoredValues(TAppCore& core);
// Sets a stored value from its text; false when the text does not convert.
bool SetStoredValue(TAppCore& core, const TStoredValue& entry, const std::string& value);

}  // namespace sw
