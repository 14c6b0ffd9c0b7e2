/*
 * Folds letter case, splits paths at their last slash or dot, and formats the current local time.
 */
#include "image/file_names.h"

#include <cctype>
#include <ctime>

namespace sw {

namespace {

// The cast matters: bytes above 127 may be negative as char, which toupper does not accept.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

std::string UpperCase(std::string text) {
    for (char& c : text) c = Upper(c);
    return text;
}

std::string LowerCase(std::string text) {
    for (char& c : text) c = Lower(c);
    return text;
}

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::string ExtractFileExt(const std::string& fileName) {
    auto dot = fileName.rfind('.');
    auto slash = fileName.rfind('/');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension, "x.tar.gz" gives
    // ".gz", and ".rc" is all extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return fileName.substr(dot);
}

std::string ExtractFilePath(const std::string& fileName) {
    auto slash = fileName.rfind('/');
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& fileName) {
    auto slash = fileName.rfind('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string LocalTimeText(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    // strftime returns 0 when the text and its terminator exceed the 64 bytes; the buffer is then
    // unspecified, so the result is empty.
    if (std::strftime(text, sizeof text, format, &local) == 0) return {};
    return text;
}

}  // namespace sw
