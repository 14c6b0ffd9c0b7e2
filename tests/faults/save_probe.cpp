// The window's save of a stamped photo as a program of its own, so that the
// save-fault tests can run it with the fault shim preloaded:
//   save_probe PHOTO SIGNATURE
// stamps the signature at the bottom right and saves under the photo's
// _new name, as the window's Save does. Exit 0 when saved, 1 with the
// message on standard error when not.
#include <cstdio>
#include <exception>

#include "app/app_core.h"
#include "formats/register_formats.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    sw::RegisterStandardFormats();
    try {
        sw::TAppCore core;
        core.LoadSignatureFN(argv[2]);
        core.edtWidthPercent.Text = "20";
        core.edtPadding.Text = "5";
        core.ComboBox1.ItemIndex = 0;
        core.LoadImageFN(argv[1]);
        core.RefreshPristine();
        core.DrawSignature();
        core.SaveImageFN("");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
