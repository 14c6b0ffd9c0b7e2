/*
 * Stamps one file without a window, driving TAppCore through restore, signature, picture and save.
 * Two paths lead to the written copy: StampKeepingJpegQuality is tried first, and when it
 * declines, the picture is loaded, stamped and saved in full. Problems that need not stop the job
 * collect in one list of warnings, which TAppCore also fills through OnWarning.
 */
#include "app/one_shot.h"

#include <filesystem>
#include <optional>

#include "app/app_core.h"
#include "app/output_naming.h"
#include "app/settings.h"
#include "image/exceptions.h"
#include "image/stream.h"

namespace sw {

namespace {

// The stored signature, or why there is none. The copy is written either
// way, but whoever ran this from a file manager has no window to see that
// it carries no signature.
std::optional<std::string> LoadStoredSignature(TAppCore& core) {
    const std::string name = core.Edit2.Text;
    if (!IsSignatureChosen(name))
        return std::string("Warning: no signature was stamped: none is chosen in the settings");
    if (!FileExists(name))
        return Format("Warning: the signature \"%s\" was not stamped: there is no such file", name.c_str());
    // Failure becomes returned text, so an unreadable signature does not end the run.
    try {
        core.LoadSignatureFN();
    } catch (const std::exception& e) {
        return Format("Warning: the signature \"%s\" was not stamped: %s", name.c_str(), e.what());
    }
    return std::nullopt;
}

void SaveSettings(TAppCore& core, TFormStorage& storage, std::vector<std::string>& warnings) {
    try {
        storage.Save(core);
    } catch (const std::exception& e) {
        warnings.push_back(
            Format("Warning: the settings were not saved to \"%s\": %s", storage.Ini().FileName().c_str(), e.what()));
    }
    // The handler refers to StampOneFile's local list, so it must not outlive that call.
    core.OnWarning = nullptr;
}

}  // namespace

std::vector<std::string> StampOneFile(TAppCore& core, TFormStorage& storage, const std::string& fileName) {
    std::vector<std::string> warnings;
    // Set before Restore, so that warnings from every later step are collected.
    core.OnWarning = [&warnings](const std::string& message) { warnings.push_back(message); };
    // The stored main picture is replaced at once; the signature comes next.
    storage.Restore(core, TRestorePictures::None);
    std::optional<std::string> signatureMissing = LoadStoredSignature(core);
    if (signatureMissing) warnings.push_back(*signatureMissing);
    core.ImageScrollBox1.Redraw();
    // Without a signature this path is not tried. On true the function ends here, without loading
    // the picture.
    if (!signatureMissing && core.StampKeepingJpegQuality(fileName, WritableNewFormName(fileName))) {
        SaveSettings(core, storage, warnings);
        return warnings;
    }
    core.LoadImageFN(fileName);
    core.RefreshPristine();
    // A missing signature has already been reported, so a skipped stamp is not reported a second
    // time.
    if (core.DrawSignature() == TStampResult::Skipped && !signatureMissing)
        warnings.push_back(
            Format("Warning: the signature \"%s\" was not stamped: the width or the margin in the "
                   "settings is empty",
                   core.Edit2.Text.c_str()));
    core.SaveImageFN("");
    SaveSettings(core, storage, warnings);
    return warnings;
}

std::string CommandLineFileName(const std::string& argument) {
    if (argument.empty()) return argument;
    // The error code overload does not throw for a failed lookup; the argument is then used as
    // typed. Run in /pics, "./a/../b.jpg" becomes "/pics/b.jpg".
    std::error_code ec;
    auto full = std::filesystem::absolute(argument, ec);
    return ec ? argument : full.lexically_normal().string();
}

}  // namespace sw
