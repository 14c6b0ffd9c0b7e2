// Codec libraries opened when the first file that needs them is met rather
// than linked: loading a large library costs every process, and stamping a
// JPEG from the file manager must not pay for formats it never reads.
#pragma once

#include <string>

namespace sw {

// dlopen with the library's own symbols kept to itself; null, with dlerror's
// reason in `why`, when it cannot be opened.
void* OpenCodecLibrary(const char* soname, std::string& why);
// The function `name` of an opened library, or null.
void* CodecLibrarySymbol(void* library, const char* name);

}  // namespace sw
