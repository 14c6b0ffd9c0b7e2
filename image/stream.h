// One stream interface for every reader and writer: files on disk and blocks
// of memory behave alike, so formats can embed each other and tests can
// round-trip without touching the disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace sw {

enum class SeekOrigin { Begin, Current, End };

class TStream {
public:
    virtual ~TStream() = default;

    // Reads up to `count` bytes; returns how many were read (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes up to `count` bytes; returns how many were written.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;

    int64_t Position() { return Seek(0, SeekOrigin::Current); }
    void SetPosition(int64_t pos) { Seek(pos, SeekOrigin::Begin); }
    virtual int64_t Size();
    virtual void SetSize(int64_t size) = 0;

    // Read or write exactly `count` bytes or raise EReadError / EWriteError.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Reads up to `count` bytes at the position and goes back to it, for
    // signature checks; returns how many bytes there were.
    int64_t Peek(void* buffer, int64_t count);
    // Copies `count` bytes from `source` (all of it from position 0 when 0).
    int64_t CopyFrom(TStream& source, int64_t count);
    // The bytes from the position to the end, for readers that need the
    // whole file at once. Raises EInvalidGraphic(invalidMessage) when there
    // are none, or more than ImageLimits().WholeFileBytes.
    std::vector<uint8_t> ReadToEnd(const char* invalidMessage);
};

enum class FileMode {
    OpenRead,       // read only, others may read and write
    OpenReadWrite,  // existing file, read and write
    Create,         // create or truncate, read and write
};

class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, FileMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    void SetSize(int64_t size) override;
    // Forces written data to the disk; raises EWriteError when that fails.
    void Flush();
    // Closes the file now; false (with errno set) when the system reports
    // an error, which for some file systems is the first word of a failed
    // write. The stream is closed either way.
    bool Close();
    const std::string& FileName() const { return fileName_; }
    int Handle() const { return fd_; }

private:
    std::string fileName_;
    int fd_ = -1;
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t size) override;

    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);
    const std::vector<uint8_t>& Data() const { return data_; }
    std::vector<uint8_t>& Data() { return data_; }
    void Clear() {
        data_.clear();
        pos_ = 0;
    }

private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};

bool FileExists(const std::string& fileName);

// A regular file's bytes mapped into memory, read only, for a reader that
// takes a few parts of a large file and copies the rest as it stands: no
// copy of the whole is made. Empty when the file cannot be opened or
// mapped, is empty, is not a regular file, or is larger than
// ImageLimits().WholeFileBytes; the usual reading then says why.
class TFileMapping {
public:
    explicit TFileMapping(const std::string& fileName);
    ~TFileMapping();
    TFileMapping(const TFileMapping&) = delete;
    TFileMapping& operator=(const TFileMapping&) = delete;

    const uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Writes a file through `write` without ever leaving a half-written one: the
// data goes to a new temporary file in the target's folder, which replaces
// the target only once it is completely written and on disk. On failure the
// target is untouched and the temporary file is removed.
void WriteFileSafely(const std::string& fileName, const std::function<void(TStream&)>& write);

}  // namespace sw
