#include "image/format_table.h"

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdlib.h>
#include <unistd.h>

#include "image/exceptions.h"
#include "image/stream.h"

namespace sw {

namespace {

std::vector<TFormatEntry>& Table() {
    static std::vector<TFormatEntry> table;
    return table;
}

}  // namespace

void RegisterGraphicFormat(const std::string& extension, const std::string& description,
                           const TGraphicClass* graphicClass) {
    Table().push_back({UpperCase(extension), description, graphicClass});
}

bool GraphicClassWrites(const TGraphicClass* graphicClass) { return !graphicClass || graphicClass->WritesFiles(); }

const TGraphicClass* FindGraphicFormat(const std::string& fileName) {
    std::string ext = UpperCase(ExtractFileExt(fileName));
    if (ext.empty()) ext = "." + fileName;  // a bare extension names its format
    ext.erase(0, 1);
    for (const auto& entry : Table())
        if (SameText(entry.Extension, ext)) return entry.GraphicClass;
    return nullptr;
}

std::unique_ptr<TDibGraphic> CreateGraphicForFile(const std::string& fileName) {
    const TGraphicClass* cls = FindGraphicFormat(fileName);
    if (!cls)
        throw EOrmelinError(
            Format("Graphic files of %s format are not supported or not registered", ExtractFileExt(fileName).c_str()));
    return cls->Create();
}

std::vector<TFormatEntry> RegisteredFormats() { return Table(); }

uint8_t ReportProgress(void* sender, int64_t current, int64_t min, int64_t max, uint8_t lastPercent,
                       const TOrmelinProgressEvent& event) {
    if (!event) return 0;
    int64_t percent = 0;
    if (max - min > 0) percent = std::clamp<int64_t>((current - min) * 100 / (max - min), 0, 100);
    if (percent != lastPercent) event(sender, static_cast<uint8_t>(percent));
    return static_cast<uint8_t>(percent);
}

namespace {
// Counted per thread: a batch worker's loads must not end the busy cursor of
// the window's own (the hook decides what a worker's call shows).
thread_local int g_busyDepth = 0;
std::function<void(bool)>& BusyHook() {
    static std::function<void(bool)> hook;
    return hook;
}
}  // namespace

void BeginBusyCursor() {
    if (g_busyDepth++ == 0 && BusyHook()) BusyHook()(true);
}

void EndBusyCursor() {
    if (g_busyDepth > 0 && --g_busyDepth == 0 && BusyHook()) BusyHook()(false);
}

void SetBusyCursorHook(std::function<void(bool)> hook) { BusyHook() = std::move(hook); }

std::string CreateTempFile(const std::string& prefix, std::string extension) {
    const char* env = std::getenv("TMPDIR");
    std::string folder = env && *env ? env : "/tmp";
    if (folder.back() != '/') folder += '/';
    if (!extension.empty() && extension[0] != '.') extension = "." + extension;
    // The temporary folder is shared: a name another user can guess may
    // already be a link planted there, and two programs may pick the same
    // one. So the name carries a random part and the file is made here,
    // exclusively and for this user alone (mkstemps: O_EXCL, mode 0600).
    std::string pattern = folder + prefix + "XXXXXX" + extension;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemps(name.data(), static_cast<int>(extension.size()), O_CLOEXEC);
    if (fd < 0) throw EFCreateError("Cannot create file \"" + pattern + "\". " + std::strerror(errno));
    ::close(fd);
    return name.data();
}

}  // namespace sw
