/*
 * Wraps dlopen and dlsym: symbols are looked up in the handle from OpenCodecLibrary, whose failure
 * reason falls back to the library's name.
 */
#include "formats/library_loader.h"

#include <dlfcn.h>

namespace sw {

void* OpenCodecLibrary(const char* soname, std::string& why) {
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = ::dlerror();
        why = error ? error : soname;
    }
    return library;
}

void* CodecLibrarySymbol(void* library, const char* name) { return ::dlsym(library, name); }

}  // namespace sw
