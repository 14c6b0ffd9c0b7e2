// File-name, letter-case and date-text helpers shared by every layer. Names are UTF-8
// paths with "/" between folders; case folding is ASCII only, so a UTF-8
// sequence never changes.
#pragma once

#include <string>

namespace sw {

std::string UpperCase(std::string text);
std::string LowerCase(std::string text);
// Equal when ASCII letters are compared without case.
bool SameText(const std::string& a, const std::string& b);

// The extension with its dot: from the last "." after the last "/"; empty
// when there is none.
std::string ExtractFileExt(const std::string& fileName);
// The folder part including its final "/" (empty when there is none).
std::string ExtractFilePath(const std::string& fileName);
// The part after the last "/".
std::string ExtractFileName(const std::string& fileName);

// The local time now in a strftime `format` ("%Y:%m:%d %H:%M:%S").
std::string LocalTimeText(const char* format);

}  // namespace sw
