/*
 * Carries out the batch steps, the transparency preview and the PNG export over one core and three
 * working pictures owned by the caller. A step loads its input, stamps, blends or scales it, saves
 * the result and leaves the written name in LastOutput. The working pictures are scratch space:
 * each command that uses one fills it first and relies on nothing an earlier command left there.
 * The PNG warning handler is also switched here, either until the next change or for the life of a
 * guard object.
 */
#include "app/png_batch.h"

#include <cstdio>

#include "app/png_compositing.h"
#include "formats/png/png.h"
#include "image/exceptions.h"

namespace sw {

bool IsPngPair(const std::string& imageName, const std::string& signatureName) {
    // Both names must match: "a.Png" with "SIG.png" is a pair, "a.jpg" with "sig.png" is not.
    return UpperCase(ExtractFileExt(imageName)) == ".PNG" && UpperCase(ExtractFileExt(signatureName)) == ".PNG";
}

void ShowPngWarningsWith(std::function<void(const std::string& message)> handler) {
    // The handler that was set before is dropped here, unlike in TThreadPngWarnings, which keeps
    // it for its destructor.
    SetPngWarningHandler(std::move(handler));
}

TThreadPngWarnings::TThreadPngWarnings(std::function<void(const std::string& message)> handler)
    : before_(SetPngWarningHandler(std::move(handler))) {}

// Nested guards must end in reverse order of creation, on the thread that made them, or an
// outdated handler is put back.
TThreadPngWarnings::~TThreadPngWarnings() { SetPngWarningHandler(std::move(before_)); }

TPngCommands::TPngCommands(TAppCore& core, TPngWorkingPictures& png) : core_(core), png_(png) {}

void TPngCommands::StampFile(const std::string& name) {
    core_.LoadImageFN(name);
    core_.RefreshPristine();
    core_.DrawSignature();
    core_.SaveImageFN("");
    LastOutput = WritableNewFormName(core_.Edit1.Text);
}

void TPngCommands::DifferentSignaturesStep(const std::string& name) {
    if (IsPngPair(core_.Edit1.Text, name)) {
        // Picture 0 is read from disk again for every signature, so stamps from earlier steps do
        // not pile up on it.
        png_[0].LoadFromFile(core_.Edit1.Text);
        png_[1].LoadFromFile(name);
        core_.Edit2.Text = name;
        DrawSignaturePng(png_[0], png_[1], StampSettingsOf(core_));
        core_.nWidth = png_[0].Width();
        core_.nHeight = png_[0].Height();
        LastOutput = core_.GetOutputFileName();
        png_[0].SaveToFile(LastOutput);
        ShowPng(png_[0]);
    } else {
        core_.LoadSignatureFN(name);
        core_.DrawSignature();
        core_.nWidth = core_.ImageScrollBox.Graphic().Width();
        core_.nHeight = core_.ImageScrollBox.Graphic().Height();
        LastOutput = core_.GetOutputFileName();
        core_.SaveImageFN(LastOutput);
    }
}

void TPngCommands::ResizeStep(const std::string& name) {
    png_[2].LoadFromFile(name);
    core_.Edit1.Text = name;
    // Resize changes picture 2 itself, so picture 0 keeps the pixels at their original size as the
    // source of the blend.
    png_[0].Assign(png_[2]);
    int w = StrToInt(core_.edtResizeWidth.Text);
    int h = StrToInt(core_.edtResizeHeight.Text);
    png_[2].Resize(w, h);
    // Clears what Resize left in the alpha channel, so the blend starts from a fully transparent
    // picture.
    ClearPngAlpha(png_[2]);
    // When shrinking 201 rows to 100, row 200 lands on 200 * 100 / 200 - 1 = 99, the bottom row,
    // while row 0 lands on -1 and is skipped.
    BlendPng(png_[2], png_[0], 0, 0, w, h);
    core_.nWidth = w;
    core_.nHeight = h;
    LastOutput = core_.GetOutputFileName();
    png_[2].SaveToFile(LastOutput);
    ShowPng(png_[2]);
}

void TPngCommands::ShowPng(const TPngImage& picture) {
    // The qualifier is needed: inside the class the plain name finds this method and hides the
    // free function.
    sw::ShowPng(picture, core_.ImageScrollBox.Graphic());
    core_.ImageScrollBox.Redraw();
}

void TPngCommands::MakeTransparentPng(TImageScrollBox& view, TColor color) {
    sw::MakeTransparentPng(view.Graphic(), color, png_[0]);
}

void TPngCommands::cbIsTranspareancyClick(TColor color, TColor background) {
    TDibGraphic& main = core_.ImageScrollBox.Graphic();
    TRect all{0, 0, main.Width(), main.Height()};
    // Each call starts from the clean picture in the second view, so clearing the box or choosing
    // another colour leaves no trace of the last preview.
    main.Assign(&core_.ImageScrollBox2.Graphic());
    // The preview paints only with a chosen background colour: clNone is no
    // colour, and painting it would turn the picture white.
    if (core_.cbIsTranspareancy.Checked && background != clNone && !main.IsEmpty()) {
        TCanvas& canvas = main.Canvas();
        canvas.Pen.Color = background;
        canvas.Pen.Style = psClear;
        canvas.Brush.Style = bsSolid;
        canvas.Brush.Color = background;
        // The fill must come before the PNG is drawn, because it is what shows through where
        // `color` is transparent.
        canvas.FillRect(all);
        MakeTransparentPng(core_.ImageScrollBox2, color);
        canvas.StretchDraw(all, png_[0]);
    }
    core_.ImageScrollBox.Redraw();
}

void TPngCommands::SavePngWithTransparency(const std::string& fileName, TColor color) {
    // Reads the main view as it stands, before ShowPng below replaces that view with the saved
    // result.
    MakeTransparentPng(core_.ImageScrollBox, color);
    png_[0].SaveToFile(fileName);
    ShowPng(png_[0]);
}

// The old extension stays: "a.jpg" gives "a.jpg_new.png".
std::string TPngCommands::PngSaveProposal() const { return core_.Edit1.Text + "_new.png"; }

}  // namespace sw
