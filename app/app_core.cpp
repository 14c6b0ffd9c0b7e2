#include "app/app_core.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

#include "app/settings.h"
#include "image/exceptions.h"
#include "image/stream.h"

namespace sw {

TAppCore::TAppCore() { ResetStoredValues(*this); }

void TAppCore::SelectPage(int index) {
    if (index < 0 || index >= kPageCount) return;
    PageControl1.TabIndex = index;
    PageControl1.ActivePage = kPageNames[index];
}

TStampResult TAppCore::DrawSignature() {
    TStampSettings settings;
    settings.WidthPercent = edtWidthPercent.Text;
    settings.Margin = edtPadding.Text;
    settings.Position = ComboBox1.ItemIndex;
    TStampResult result = TStampResult::Skipped;
    try {
        result = sw::DrawSignature(ImageScrollBox.Graphic(), ImageScrollBox2.Graphic(), ImageScrollBox1.Graphic(),
                                   FUndoGraphic, settings);
    } catch (...) {
        // A bad margin or width fails after the picture was restored: the
        // view must show the unstamped picture that Save would write.
        ImageScrollBox.Redraw();
        throw;
    }
    if (result != TStampResult::Skipped) ImageScrollBox.Redraw();
    return result;
}

void TAppCore::RefreshPristine() { ImageScrollBox2.Graphic().Assign(&ImageScrollBox.Graphic()); }

void TAppCore::EnterSelectionMode(TImageScrollBox& view) {
    view.MouseMode = mmSelect;
    if (OnSelectionModeSet) OnSelectionModeSet(view);
}

// The name follows the picture: a file that fails to load must not lend its
// name to the picture still shown, to the next save or to the settings.
void TAppCore::LoadMainPicture(const std::string& fileName) {
    // Only the page shown is decoded; the others travel as the file holds
    // them (TSourceDocument) and are written again by the save.
    ImageScrollBox.LoadFromFile(fileName, 1);
    Edit1.Text = fileName;
    TDibGraphic& g = ImageScrollBox.Graphic();
    g.TransparentPixel = tpTopLeft;
    g.SetTransparent(true);
}

void TAppCore::LoadImageFN(const std::string& fileName) {
    LoadMainPicture(fileName);
    EnterSelectionMode(ImageScrollBox);
}

void TAppCore::PasteImage(std::unique_ptr<TDibGraphic> picture) {
    ImageScrollBox.SetGraphic(std::move(picture));
    TDibGraphic& g = ImageScrollBox.Graphic();
    g.TransparentPixel = tpTopLeft;
    g.SetTransparent(true);
    EnterSelectionMode(ImageScrollBox);
    RefreshPristine();
}

void TAppCore::SaveImageFN(const std::string& fileName) {
    const std::string name = fileName.empty() ? WritableNewFormName(Edit1.Text) : fileName;
    ImageScrollBox.SaveToFile(name);
    if (fileName.empty() && name != NewFormName(Edit1.Text)) {
        // Nobody chose this name: say where the picture went and why.
        std::string ext = UpperCase(ExtractFileExt(Edit1.Text));
        Warn(name + ": saved as PNG, because " + (ext.empty() ? "a name without extension" : ext + " files") +
             " cannot be written");
    }
    if (!ImageScrollBox.LastSaveWarning.empty()) Warn(name + ": " + ImageScrollBox.LastSaveWarning);
}

void TAppCore::Warn(const std::string& message) const {
    if (OnWarning) OnWarning(message);
}

void TAppCore::LoadSignatureFN() { LoadSignatureFN(Edit2.Text); }

void TAppCore::LoadSignatureFN(const std::string& fileName) {
    ImageScrollBox1.LoadFromFile(fileName, 1);
    Edit2.Text = fileName;
    EnterSelectionMode(ImageScrollBox1);
    TDibGraphic& g = ImageScrollBox1.Graphic();
    g.TransparentPixel = tpTopLeft;
    g.SetTransparent(true);
}

TOutputNaming TAppCore::OutputNaming() const {
    TOutputNaming n;
    n.ImageName = Edit1.Text;
    n.SignatureName = Edit2.Text;
    n.Option = rgResizeSaveTypes.ItemIndex;
    n.Width = nWidth;
    n.Height = nHeight;
    n.SaveInPath = cbSaveInPath.Checked;
    n.SavePath = edtSaveInPath.Text;
    return n;
}

std::string TAppCore::GetOutputFileName() {
    std::string name = OutputFileName(OutputNaming());
    std::string folder = ExtractFilePath(name);
    // A name without any folder cannot be placed anywhere sensible.
    if (folder.empty()) throw Exception("Unable to create directory");
    EnsureOutputFolder(folder);
    return name;
}

void EnsureOutputFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec))
        throw EFCreateError(Format("Cannot create folder \"%s\". %s", folder.c_str(),
                                   (ec ? ec : std::make_error_code(std::errc::not_a_directory)).message().c_str()));
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw EFCreateError(Format("Cannot write to folder \"%s\". %s", folder.c_str(), std::strerror(errno)));
}

void TAppCore::AfterRestorePlacement(TRestorePictures pictures) {
    // A stored picture that can no longer be read is reported, but it does
    // not keep the signature stored beside it from loading. The main view
    // keeps its mouse mode here: only a load by the user turns on its
    // selection.
    std::exception_ptr mainError;
    if (pictures == TRestorePictures::All && FileExists(Edit1.Text)) {
        try {
            LoadMainPicture(Edit1.Text);
            RefreshPristine();
        } catch (...) {
            mainError = std::current_exception();
        }
    }
    if (pictures != TRestorePictures::None && FileExists(Edit2.Text)) {
        try {
            LoadSignatureFN();
        } catch (...) {
            if (!mainError) throw;
        }
    }
    ImageScrollBox1.Redraw();
    if (mainError) std::rethrow_exception(mainError);
}

}  // namespace sw
