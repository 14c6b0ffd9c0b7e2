#include "app/one_shot.h"

#include "app/app_core.h"
#include "app/settings.h"

namespace sw {

void StampOneFile(TAppCore& core, TFormStorage& storage, const std::string& fileName) {
    storage.Restore(core);
    core.LoadImageFN(fileName);
    core.RefreshPristine();
    core.DrawSignature();
    core.SaveImageFN("");
    storage.Save(core);
}

}  // namespace sw
