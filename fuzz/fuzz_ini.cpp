// The settings reader fed with outside bytes: a settings file is text that
// users edit by hand and programs write.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string fileName = "/tmp/stampwright-fuzz-" + std::to_string(::getpid()) + ".ini";
    FILE* f = std::fopen(fileName.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    sw::TIniFile ini(fileName);
    ini.ReadString("Form1", "Edit2_Text", "");
    ini.ReadInteger("Form1", "edtWidthPercent_Text", 0);
    ini.ReadBool("Form1", "cbSaveInPath_Checked", false);
    ini.SectionExists("Form1");
    // A value written back must leave every other line readable.
    ini.WriteString("Form1", "Edit1_Text", "/tmp/photo.jpg");
    ini.ReadString("Form1", "Edit1_Text", "");
    return 0;
}
