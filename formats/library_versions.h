// The versions of the codec libraries the program runs with, for --version:
// what was loaded, which may differ from the headers it was built with.
#pragma once

#include <string>

namespace sw {

// One line a library: "libjpeg-turbo 2.1.5", "libpng 1.6.39", "libtiff 4.5.0",
// "zlib 1.2.13".
std::string CodecLibraryVersions();

}  // namespace sw
