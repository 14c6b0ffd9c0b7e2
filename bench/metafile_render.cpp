// Renders one metafile into a picture the way the window and the one-shot
// program do (onto black, at its pixel size), as a whole process: opening
// the metafile libraries is part of the cost a user pays. Paired with the
// libraries' own converters by bench/metafile.sh.
#include <cstdio>
#include <exception>

#include "platform/metafile_picture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: metafile_render FILE.wmf|FILE.emf\n");
        return 2;
    }
    try {
        auto picture = sw::LoadMetafilePicture(argv[1]);
        std::printf("%d x %d\n", picture->Width(), picture->Height());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
