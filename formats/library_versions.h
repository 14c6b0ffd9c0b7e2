// The versions of the codec libraries the program runs with, for --version
// and the About box: what was loaded, which may differ from the headers it
// was built with.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sw {

// Name and version, a pair a library: ("libjpeg-turbo", "2.1.5"),
// ("libpng", "1.6.39"), ("libtiff", "4.5.0"), ("zlib", "1.2.13").
std::vector<std::pair<std::string, std::string>> LibraryVersions();

}  // namespace sw
