// One-shot stamping as a whole on outside bytes: a photo and a signature
// from one input. Byte 0 chooses the photo's format, byte 1 the
// signature's, byte 2 the corner, bytes 3-4 (little-endian) the
// signature's length; the signature's bytes follow, then the photo's.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "app/app_core.h"
#include "app/one_shot.h"
#include "app/settings.h"
#include "formats/register_formats.h"
#include "fuzz/fuzz_limits.h"

namespace {

const char* const kExtensions[] = {"jpg", "png", "tif", "pcx", "dcx", "pbm", "pgm", "ppm", "bmp", "pdf", "eps"};
constexpr size_t kExtensionCount = sizeof kExtensions / sizeof kExtensions[0];

std::string Folder() {
    static const std::string folder = [] {
        std::string name = "/tmp/stampwright-fuzz-" + std::to_string(::getpid());
        std::filesystem::create_directories(name);
        return name;
    }();
    return folder;
}

void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sw::RegisterStandardFormats();
    SetFuzzingLimits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const std::string photo = Folder() + "/photo." + kExtensions[data[0] % kExtensionCount];
    const std::string signature = Folder() + "/sig." + kExtensions[data[1] % kExtensionCount];
    const int corner = data[2] % 4;
    size_t signatureLength = data[3] | size_t{data[4]} << 8;
    data += 5, size -= 5;
    if (signatureLength > size) signatureLength = size;
    WriteFile(signature, data, signatureLength);
    WriteFile(photo, data + signatureLength, size - signatureLength);
    const std::string ini = Folder() + "/Stampwright.ini";
    const std::string settings =
        "[Form1]\nEdit2_Text=" + signature +
        "\nedtWidthPercent_Text=20\nedtPadding_Text=5\nComboBox1_ItemIndex=" + std::to_string(corner) + "\n";
    WriteFile(ini, reinterpret_cast<const uint8_t*>(settings.data()), settings.size());
    try {
        sw::TAppCore core;
        sw::TFormStorage storage(ini);
        sw::StampOneFile(core, storage, photo);
    } catch (const std::exception&) {
        // A clean error ends a damaged photo's run.
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Folder(), ec))
        std::filesystem::remove(entry.path(), ec);
    return 0;
}
