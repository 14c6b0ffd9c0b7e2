// Converts one picture file into another through the format classes, as a
// whole process, for bench/photo_formats.sh:
//   photo_convert IN OUT
#include <cstdio>
#include <exception>

#include "formats/register_formats.h"
#include "image/format_table.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
        return 2;
    }
    try {
        sw::RegisterStandardFormats();
        auto in = sw::CreateGraphicForFile(argv[1]);
        in->LoadFromFile(argv[1]);
        auto out = sw::CreateGraphicForFile(argv[2]);
        out->Assign(in.get());
        out->SaveToFile(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
