// The PNG working pictures and the commands that use them: the steps of a
// drop batch (app/drop_batch runs them), the transparent-colour preview and the
// PNG export with a transparent colour. Plain code over TAppCore, so the
// window's drop handler, its buttons and the tests call the same functions.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "formats/png/png_image.h"

namespace sw {

// PngImageCollection1: 0 the main picture as PNG, 1 the signature as PNG,
// 2 the picture being resized. Replaced by every use.
struct TPngWorkingPictures {
    TPngImage Pictures[3];
    TPngImage& operator[](int i) { return Pictures[i]; }
};

// Where the PNG reader's and writer's warnings on the calling thread go (the
// window shows them in a box); an empty function sends them to standard
// error again.
void ShowPngWarningsWith(std::function<void(const std::string& message)> handler);

// Sends the PNG reader's and writer's warnings of the calling thread to
// `handler` while it lives, then gives them back to the handler before:
// each batch worker keeps the warnings of the file it is on.
class TThreadPngWarnings {
public:
    explicit TThreadPngWarnings(std::function<void(const std::string& message)> handler);
    ~TThreadPngWarnings();
    TThreadPngWarnings(const TThreadPngWarnings&) = delete;
    TThreadPngWarnings& operator=(const TThreadPngWarnings&) = delete;

private:
    std::function<void(const std::string& message)> before_;
};

// Whether a "Blend Layer" step blends a PNG signature into a PNG picture
// with per-pixel alpha (both extensions ".PNG" in any case) rather than
// stamping through the format table.
bool IsPngPair(const std::string& imageName, const std::string& signatureName);

class TPngCommands {
public:
    TPngCommands(TAppCore& core, TPngWorkingPictures& png);

    // Page "Main Image": the file is stamped with the current signature and
    // saved under its _new name.
    void StampFile(const std::string& name);
    // Page "Blend Layer": the file is the signature for the current picture.
    void DifferentSignaturesStep(const std::string& name);
    // Page "Resize": the PNG file is scaled to the "Resize" page's size.
    void ResizeStep(const std::string& name);

    // The main view shows a PNG picture; transparent parts show black.
    void ShowPng(const TPngImage& picture);
    // Working picture 0 becomes `view`'s picture as PNG with `color` as its
    // transparent colour.
    void MakeTransparentPng(TImageScrollBox& view, TColor color);
    // The "Transpareancy" preview: with the box checked, every pixel of
    // `color` in the clean picture shows `background` instead. With no
    // background colour chosen (clNone) nothing is painted.
    void cbIsTranspareancyClick(TColor color, TColor background);
    // "PNG Save as With transparancy" after its dialog: the main picture as
    // PNG with `color` transparent, saved under `fileName`, then shown.
    void SavePngWithTransparency(const std::string& fileName, TColor color);
    // The name that command proposes: the whole image name + "_new.png".
    std::string PngSaveProposal() const;

    // The file the last step wrote.
    std::string LastOutput;

private:
    TAppCore& core_;
    TPngWorkingPictures& png_;
};

}  // namespace sw
