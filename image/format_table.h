// The table that maps file extensions to format classes, progress
// reporting, the busy cursor and temporary file names.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/dib_graphic.h"
#include "image/file_names.h"

namespace sw {

// A format class as the table knows it: its name and how to make one.
struct TGraphicClass {
    const char* ClassName;
    std::unique_ptr<TDibGraphic> (*Create)();
    // TDibGraphic::WritesFiles of the class, asked on first use: a class may
    // need its codec library to answer (HEIC asks libheif for an encoder),
    // and registering every format must not load every library.
    bool (*WritesFiles)();
};

template <typename T>
const TGraphicClass* GraphicClassOf() {
    static const TGraphicClass cls = [] {
        const T probe;
        return TGraphicClass{probe.ClassName(), []() -> std::unique_ptr<TDibGraphic> { return std::make_unique<T>(); },
                             [] {
                                 static const bool writes = T().WritesFiles();
                                 return writes;
                             }};
    }();
    return &cls;
}

// Whether a format class can write files. A format that only reads (EPS)
// is refused a save under its extension before any file is touched.
bool GraphicClassWrites(const TGraphicClass* graphicClass);

struct TFormatEntry {
    std::string Extension;  // upper case, no dot
    std::string Description;
    const TGraphicClass* GraphicClass;
};

// Appends (upper-cased extension, class) to the table. The table knows no
// format of its own: the format classes fill it (RegisterStandardFormats in
// formats/), and every program does that before its first lookup.
void RegisterGraphicFormat(const std::string& extension, const std::string& description,
                           const TGraphicClass* graphicClass);
// The class registered for the name's extension, or null.
const TGraphicClass* FindGraphicFormat(const std::string& fileName);
// A new instance of that class; raises EOrmelinError for an unknown extension.
std::unique_ptr<TDibGraphic> CreateGraphicForFile(const std::string& fileName);
// The table in registration order (for file dialogs).
std::vector<TFormatEntry> RegisteredFormats();

// Fires `event` when the whole percentage changed and returns it; 0 and no
// event without a handler. Callers start with lastPercent 255.
uint8_t ReportProgress(void* sender, int64_t current, int64_t min, int64_t max, uint8_t lastPercent,
                       const TOrmelinProgressEvent& event);

// A nesting busy indicator, counted per thread; the window installs a hook
// that shows it, which hears every thread's outermost begin and end.
void BeginBusyCursor();
void EndBusyCursor();
void SetBusyCursorHook(std::function<void(bool busy)> hook);

// Creates a new empty file in the temporary folder ($TMPDIR, else /tmp),
// readable and writable by this user only, and returns its name: prefix, a
// random part, the extension. Never reuses or follows an existing name.
// Raises EFCreateError when no file can be made there.
std::string CreateTempFile(const std::string& prefix, std::string extension);

}  // namespace sw
