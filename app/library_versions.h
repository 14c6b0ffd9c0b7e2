// The versions of the libraries the program runs with, for the About box.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sw {

// Library name and version, of the libraries as loaded where they say so.
std::vector<std::pair<std::string, std::string>> LibraryVersions();

}  // namespace sw
