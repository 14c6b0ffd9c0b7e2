#include "app/one_shot.h"

#include <filesystem>

#include "app/app_core.h"
#include "app/settings.h"
#include "image/exceptions.h"

namespace sw {

std::vector<std::string> StampOneFile(TAppCore& core, TFormStorage& storage, const std::string& fileName) {
    std::vector<std::string> warnings;
    core.OnWarning = [&warnings](const std::string& message) { warnings.push_back(message); };
    // The stored main picture is replaced at once: only the signature is read.
    storage.Restore(core, TRestorePictures::SignatureOnly);
    core.LoadImageFN(fileName);
    core.RefreshPristine();
    core.DrawSignature();
    core.SaveImageFN("");
    try {
        storage.Save(core);
    } catch (const std::exception& e) {
        warnings.push_back(Format("Warning: the settings were not saved to \"%s\": %s",
                                  storage.Ini().FileName().c_str(), e.what()));
    }
    core.OnWarning = nullptr;
    return warnings;
}

std::string CommandLineFileName(const std::string& argument) {
    if (argument.empty()) return argument;
    std::error_code ec;
    auto full = std::filesystem::absolute(argument, ec);
    return ec ? argument : full.lexically_normal().string();
}

}  // namespace sw
