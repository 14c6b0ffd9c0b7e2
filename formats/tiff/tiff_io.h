// What every user of libtiff here shares: a TIFF opened over one of our
// streams, with the private tags registered, closed on every path; the
// library's own account of a failure kept to complete our message; and
// field setters that raise ETiffError with the field's number when the
// library refuses a value. The TIFF format class is its user; the PDF and
// EPS code reach TIFF through that class.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <exception>
#include <string>

#include "image/exceptions.h"
#include "image/stream.h"

namespace sw {

// Every message starts with the class name: "ETiffError TIFFOpen".
SW_DECLARE_EXCEPTION(ETiffError, Exception);

}  // namespace sw

namespace sw::tiffio {

// The private ASCII tags registered with the library: "UserTag1" is tag
// 40000, and so on.
inline constexpr int kUserTagCount = 20;
inline constexpr uint32_t kFirstUserTag = 40000;

// Raises ETiffError "ETiffError <text>".
[[noreturn]] void RaiseTiffError(const std::string& text);
// The same, followed by what the library said went wrong with the file
// ("ETiffError TIFFOpen: Not a TIFF or MDI file, bad magic number ..."),
// when it said something since the file was opened or last cleared.
[[noreturn]] void RaiseTiffError(TIFF* tif, const std::string& text);

// The stream as the library's client handle. A stream failure inside a
// callback is kept here and raised once the library call has returned, so no
// C++ exception crosses the library's C frames.
struct StreamClient {
    TStream* stream = nullptr;
    std::exception_ptr streamError;
    // Only a file opened for reading is lent or mapped: a write could move
    // a memory stream's bytes under the library.
    bool readOnly = false;
    // A file mapped for the library while it reads, unmapped when it closes.
    void* mapped = nullptr;
    // The library's first error message since the file was opened or the
    // reason last cleared: the cause, where later ones are consequences.
    std::string reason;
};

// An open TIFF over `stream`: mode "r", "w" or "a", with the offsets of the
// file counting from byte 0 of the stream. A refusal raises "TIFFOpen".
class TiffFile {
public:
    TiffFile(TStream& stream, const char* mode);
    ~TiffFile();
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* Handle() const { return tif_; }
    operator TIFF*() const { return tif_; }

    // The library's reason for the latest failure, empty when it gave none.
    const std::string& Reason() const { return client_.reason; }
    void ClearReason() { client_.reason.clear(); }

    // Raises the stream's own error when a callback met one.
    void RethrowStreamError();
    // Writes what is pending (the directory of a written page) and closes.
    // A failure raises the stream's error, or ETiffError `failureText`
    // with the library's reason.
    void Close(const char* failureText = "TIFFWriteDirectory");

private:
    StreamClient client_;
    TIFF* tif_ = nullptr;
};

// Field setters: a refusal raises "TIFFSetIntField: Tag = <n>",
// "TIFFSetFloatField: Tag = <n>", "TIFFSetField: Tag = <n>" or
// "TIFFSetColormap", with the library's reason. `tif` must have been
// opened by TiffFile.
void SetIntField(TIFF* tif, uint32_t tag, uint32_t value);
void SetFloatField(TIFF* tif, uint32_t tag, double value);
void SetStringField(TIFF* tif, uint32_t tag, const std::string& value);
void SetColormap(TIFF* tif, uint16_t* red, uint16_t* green, uint16_t* blue);

// Registers tags 40000..40019 ("UserTag1".."UserTag20", ASCII) with the
// library once, chained to any extender installed before. TiffFile calls it.
void RegisterUserTags();

}  // namespace sw::tiffio
