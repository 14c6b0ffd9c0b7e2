/*
 * Opens a TIFF over a TStream by handing libtiff a set of callbacks whose handle is the
 * StreamClient inside the TiffFile. Each library call that needs bytes comes back through those
 * callbacks, which go to the stream, or reads straight from memory when the mapping callback
 * succeeds. The callbacks share the client's parked exception and first error message, and the
 * code that called the library turns these into C++ exceptions afterwards. Writers should finish
 * with Close, because the destructor also closes the file but reports nothing.
 */
#include "formats/tiff/tiff_io.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <mutex>

namespace sw::tiffio {

namespace {

StreamClient* ClientOf(thandle_t handle) { return static_cast<StreamClient*>(handle); }

// The callbacks never throw: a stream error is parked and the library sees
// a short read or write, which fails the call that asked for it.
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    StreamClient* c = ClientOf(handle);
    try {
        auto* p = static_cast<uint8_t*>(buffer);
        tmsize_t done = 0;
        // A stream may return fewer bytes than asked, so reading goes on until the request is
        // filled or a read gives nothing. Asking for 100 bytes with 60 left returns 60.
        while (done < size) {
            int64_t n = c->stream->Read(p + done, size - done);
            if (n <= 0) break;
            done += static_cast<tmsize_t>(n);
        }
        return done;
    } catch (...) {
        // Only the first exception is kept; later ones in the same library call usually follow
        // from it.
        if (!c->streamError) c->streamError = std::current_exception();
        return -1;
    }
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
    StreamClient* c = ClientOf(handle);
    try {
        c->stream->WriteBuffer(buffer, size);
        return size;
    } catch (...) {
        if (!c->streamError) c->streamError = std::current_exception();
        return -1;
    }
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    StreamClient* c = ClientOf(handle);
    try {
        SeekOrigin origin = whence == SEEK_SET   ? SeekOrigin::Begin
                            : whence == SEEK_CUR ? SeekOrigin::Current
                                                 : SeekOrigin::End;
        int64_t pos = c->stream->Seek(static_cast<int64_t>(offset), origin);
        // A negative position becomes the all-ones toff_t, which the library takes as a failed
        // seek.
        return pos < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(pos);
    } catch (...) {
        if (!c->streamError) c->streamError = std::current_exception();
        return static_cast<toff_t>(-1);
    }
}

// The stream belongs to the caller: closing the TIFF leaves it open.
int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) {
    StreamClient* c = ClientOf(handle);
    try {
        return static_cast<toff_t>(c->stream->Size());
    } catch (...) {
        if (!c->streamError) c->streamError = std::current_exception();
        // On failure the library sees an empty file, and the parked exception carries the real
        // cause.
        return 0;
    }
}

// Reading pages from memory rather than through reads is not only quicker:
// libtiff cannot read small uncompressed tiles through reads at all (it
// wants a whole buffer's worth of bytes). Memory streams lend their bytes,
// files are mapped read-only.
int MapProc(thandle_t handle, void** base, toff_t* size) {
    StreamClient* c = ClientOf(handle);
    // Returning 0 is no error: it makes the library fall back to ReadProc and SeekProc.
    if (!c->readOnly) return 0;
    try {
        if (auto* memory = dynamic_cast<TMemoryStream*>(c->stream)) {
            if (memory->Data().empty()) return 0;
            *base = memory->Data().data();
            *size = static_cast<toff_t>(memory->Data().size());
            return 1;
        }
        if (auto* file = dynamic_cast<TFileStream*>(c->stream)) {
            const int64_t length = file->Size();
            // mmap refuses a zero length, and a length beyond size_t would be cut by the cast
            // below.
            if (length <= 0 || uint64_t(length) > SIZE_MAX) return 0;
            void* p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_PRIVATE, file->Handle(), 0);
            if (p == MAP_FAILED) return 0;
            // Remembered so that UnmapProc can tell this mapping from bytes lent by a memory
            // stream.
            c->mapped = p;
            *base = p;
            *size = static_cast<toff_t>(length);
            return 1;
        }
    } catch (...) {
        if (!c->streamError) c->streamError = std::current_exception();
    }
    return 0;
}

// Called for lent memory too. There `mapped` is null, so the test fails and the stream keeps its
// bytes.
void UnmapProc(thandle_t handle, void* base, toff_t size) {
    StreamClient* c = ClientOf(handle);
    if (base && base == c->mapped) {
        ::munmap(base, static_cast<size_t>(size));
        c->mapped = nullptr;
    }
}

// Nothing is shown: callers learn of failures from results, and the first
// message tells them why.
int RecordError(TIFF*, void* userData, const char*, const char* format, va_list args) {
    auto* c = static_cast<StreamClient*>(userData);
    // The first message wins until the reason is cleared. Returning 1 marks the message as
    // handled, so the library does not pass it on to its global handler.
    if (!c || !c->reason.empty()) return 1;
    char text[512];
    // Longer messages are cut to 511 characters. The loops below then trim both ends: ": Bad
    // value." is kept as "Bad value".
    std::vsnprintf(text, sizeof text, format, args);
    // Messages about the file start with its name, which is empty here.
    const char* start = text;
    while (*start == ':' || *start == ' ') ++start;
    c->reason = start;
    while (!c->reason.empty() && (c->reason.back() == '.' || c->reason.back() == '\n')) c->reason.pop_back();
    return 1;
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TIFFExtendProc g_parentExtender = nullptr;

// libtiff calls this for each TIFF it opens, before the directory is read, so the private tags are
// known by then. The macro gives UserTag1 tag 40000 + 1 - 1 = 40000 and UserTag20 tag 40019. The
// zero before the name means no count is passed with the value, which is why SetStringField hands
// over just a NUL-terminated string.
void ExtendWithUserTags(TIFF* tif) {
    static const TIFFFieldInfo kUserTags[kUserTagCount] = {
#define SW_USER_TAG(n) {kFirstUserTag + (n)-1, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("UserTag" #n)}
        SW_USER_TAG(1),  SW_USER_TAG(2),  SW_USER_TAG(3),  SW_USER_TAG(4),  SW_USER_TAG(5),
        SW_USER_TAG(6),  SW_USER_TAG(7),  SW_USER_TAG(8),  SW_USER_TAG(9),  SW_USER_TAG(10),
        SW_USER_TAG(11), SW_USER_TAG(12), SW_USER_TAG(13), SW_USER_TAG(14), SW_USER_TAG(15),
        SW_USER_TAG(16), SW_USER_TAG(17), SW_USER_TAG(18), SW_USER_TAG(19), SW_USER_TAG(20),
#undef SW_USER_TAG
    };
    TIFFMergeFieldInfo(tif, kUserTags, kUserTagCount);
    if (g_parentExtender) g_parentExtender(tif);
}

}  // namespace

void RaiseTiffError(const std::string& text) { throw ETiffError("ETiffError " + text); }

// The client data is cast unchecked, so `tif` must come from TiffFile or be null; null gives the
// plain text.
void RaiseTiffError(TIFF* tif, const std::string& text) {
    const auto* c = tif ? static_cast<const StreamClient*>(TIFFClientdata(tif)) : nullptr;
    if (c && !c->reason.empty()) RaiseTiffError(text + ": " + c->reason);
    RaiseTiffError(text);
}

void RegisterUserTags() {
    static std::once_flag once;
    // Must run once only: a second call would get ExtendWithUserTags back as its own parent, and
    // the extender would call itself without end.
    std::call_once(once, [] { g_parentExtender = TIFFSetTagExtender(ExtendWithUserTags); });
}

TiffFile::TiffFile(TStream& stream, const char* mode) {
    RegisterUserTags();
    client_.stream = &stream;
    client_.readOnly = mode[0] == 'r';
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) RaiseTiffError("TIFFOpen");
    // The handlers belong to this one open, so even a failure inside TIFFClientOpenExt leaves its
    // reason in client_.
    TIFFOpenOptionsSetErrorHandlerExtR(options, RecordError, &client_);
    TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreWarning, nullptr);
    // The library keeps the address of client_ for as long as the file is open, so a TiffFile must
    // not be copied or moved.
    tif_ = TIFFClientOpenExt("", mode, &client_, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc, UnmapProc,
                             options);
    TIFFOpenOptionsFree(options);
    if (!tif_) {
        // The stream's own exception comes first, being the cause where the library's refusal is
        // the result.
        RethrowStreamError();
        RaiseTiffError(client_.reason.empty() ? std::string("TIFFOpen") : "TIFFOpen: " + client_.reason);
    }
}

TiffFile::~TiffFile() {
    // Closing a written file can still call WriteProc; an exception parked then is dropped, as a
    // destructor must not throw.
    if (tif_) TIFFClose(tif_);
}

void TiffFile::RethrowStreamError() {
    if (client_.streamError) {
        std::exception_ptr e = client_.streamError;
        // Cleared before raising, so the same error is not raised again by a later call.
        client_.streamError = nullptr;
        std::rethrow_exception(e);
    }
}

// A second call does nothing. A read-only file has nothing to flush and counts as ok.
void TiffFile::Close(const char* failureText) {
    if (!tif_) return;
    // TIFFClose cannot report failure; flushing first can.
    bool ok = TIFFGetMode(tif_) == O_RDONLY || TIFFFlush(tif_) == 1;
    // tif_ is cleared before anything here can throw; otherwise the destructor would close the
    // same handle again.
    TIFF* tif = tif_;
    tif_ = nullptr;
    TIFFClose(tif);
    RethrowStreamError();
    // The reason is taken from client_, not through the handle, which TIFFClose has freed.
    if (!ok) RaiseTiffError(client_.reason.empty() ? std::string(failureText) : failureText + (": " + client_.reason));
}

void SetIntField(TIFF* tif, uint32_t tag, uint32_t value) {
    // Short and long fields both take a 32-bit value through the variable
    // arguments (a short one is read back as a promoted int).
    if (TIFFSetField(tif, tag, value) != 1) RaiseTiffError(tif, "TIFFSetIntField: Tag = " + std::to_string(tag));
}

// A float passed through variable arguments becomes a double anyway, so the value travels as one.
void SetFloatField(TIFF* tif, uint32_t tag, double value) {
    if (TIFFSetField(tif, tag, value) != 1) RaiseTiffError(tif, "TIFFSetFloatField: Tag = " + std::to_string(tag));
}

void SetStringField(TIFF* tif, uint32_t tag, const std::string& value) {
    if (TIFFSetField(tif, tag, value.c_str()) != 1) RaiseTiffError(tif, "TIFFSetField: Tag = " + std::to_string(tag));
}

// Each array needs 2 to the power of BitsPerSample entries, 256 for 8 bits, so that field has to
// be set first.
void SetColormap(TIFF* tif, uint16_t* red, uint16_t* green, uint16_t* blue) {
    if (TIFFSetField(tif, TIFFTAG_COLORMAP, red, green, blue) != 1) RaiseTiffError(tif, "TIFFSetColormap");
}

}  // namespace sw::tiffio
