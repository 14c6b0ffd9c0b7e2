// Third-party judges for what the writers produce: Pillow, run by the
// system's python3 as a child process.
#pragma once

#include <string>
#include <vector>

namespace sw::test {

// Runs `script` with /usr/bin/python3 (where the Debian package puts Pillow),
// the arguments given as sys.argv[1:]; returns what it printed. A script
// that fails raises std::runtime_error with its error output.
std::string RunPython(const std::string& script, const std::vector<std::string>& args = {});

}  // namespace sw::test
