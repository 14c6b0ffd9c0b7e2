#include "app/one_shot.h"

#include <filesystem>

#include "app/app_core.h"
#include "app/settings.h"

namespace sw {

void StampOneFile(TAppCore& core, TFormStorage& storage, const std::string& fileName) {
    // The stored main picture is replaced at once: only the signature is read.
    storage.Restore(core, TRestorePictures::SignatureOnly);
    core.LoadImageFN(fileName);
    core.RefreshPristine();
    core.DrawSignature();
    core.SaveImageFN("");
    storage.Save(core);
}

std::string CommandLineFileName(const std::string& argument) {
    if (argument.empty()) return argument;
    std::error_code ec;
    auto full = std::filesystem::absolute(argument, ec);
    return ec ? argument : full.lexically_normal().string();
}

}  // namespace sw
