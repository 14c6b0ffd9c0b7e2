#include "app/app_core.h"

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
    TStampResult result = sw::DrawSignature(ImageScrollBox.Graphic(), ImageScrollBox2.Graphic(),
                                            ImageScrollBox1.Graphic(), FUndoGraphic, settings);
    if (result == TStampResult::Stamped) ImageScrollBox.Redraw();
    return result;
}

void TAppCore::RefreshPristine() { ImageScrollBox2.Graphic().Assign(&ImageScrollBox.Graphic()); }

void TAppCore::EnterSelectionMode(TImageScrollBox& view) {
    view.MouseMode = mmSelect;
    if (OnSelectionModeSet) OnSelectionModeSet(view);
}

void TAppCore::LoadMainPicture(const std::string& fileName) {
    ImageScrollBox.LoadFromFile(fileName, 0);
    TDibGraphic& g = ImageScrollBox.Graphic();
    g.TransparentPixel = tpTopLeft;
    g.SetTransparent(true);
}

void TAppCore::LoadImageFN(const std::string& fileName) {
    Edit1.Text = fileName;
    LoadMainPicture(fileName);
    EnterSelectionMode(ImageScrollBox);
}

void TAppCore::SaveImageFN(const std::string& fileName) {
    ImageScrollBox.SaveToFile(fileName.empty() ? NewFormName(Edit1.Text) : fileName);
}

void TAppCore::LoadSignatureFN() {
    ImageScrollBox1.LoadFromFile(Edit2.Text, 0);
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
    // A folder that cannot be made is not reported here: the write that
    // follows fails with its own error.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return name;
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
    if (FileExists(Edit2.Text)) {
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
