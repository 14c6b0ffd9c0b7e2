// The shell verb on a freedesktop desktop: a desktop entry named after the
// verb that runs this program on the chosen file, offered for JPEG, PNG and
// BMP pictures and for the extension "test" (through a MIME type of our own
// when no installed type claims it).
#pragma once

#include <string>
#include <vector>

namespace sw {

inline constexpr const char* kShellVerbName = "Stampwright";
// The file name of the desktop entry in the applications folder.
inline constexpr const char* kShellVerbDesktopFile = "stampwright-verb.desktop";
// Our own MIME type for *.test and the package that declares it.
inline constexpr const char* kTestMimeType = "application/x-stampwright-test";
inline constexpr const char* kTestMimePackage = "stampwright.xml";

// The full path of the running executable (/proc/self/exe); empty when it
// cannot be read.
std::string ExecutablePath();
// Its folder, without a final "/".
std::string ExecutableFolder();

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; empty
// when neither can be found.
std::string UserDataHome();

// One argument of an Exec line, quoted by the Desktop Entry rules (reserved
// characters escaped inside double quotes, "%" doubled) and then escaped as
// a string value, so that it comes back unchanged.
std::string QuoteExecArgument(const std::string& argument);

// The desktop entry's text for `executable`, offered for `mimeTypes`.
std::string ShellVerbDesktopEntry(const std::string& executable, const std::vector<std::string>& mimeTypes);

// The MIME type that an installed shared-mime-info database other than our
// own package gives to `glob` (such as "*.test"), searched in `dataDirs`
// (each a folder holding mime/globs2 or mime/globs); empty when none does.
std::string InstalledTypeForGlob(const std::string& glob, const std::vector<std::string>& dataDirs);

// Writes the desktop entry (and our MIME package when needed) into the
// user's data folder and asks the installed tools to refresh their caches.
// Every failure is silent and the remaining steps still run.
void RegisterShellVerbs(const std::string& executable);

}  // namespace sw
