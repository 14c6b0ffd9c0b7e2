#include "image/stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "image/exceptions.h"
#include "image/limits.h"

namespace sw {

int64_t TStream::Size() {
    int64_t pos = Seek(0, SeekOrigin::Current);
    int64_t end = Seek(0, SeekOrigin::End);
    Seek(pos, SeekOrigin::Begin);
    return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        int64_t n = Read(p, count);
        if (n <= 0) throw EReadError("Stream read error");
        p += n;
        count -= n;
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        int64_t n = Write(p, count);
        if (n <= 0) throw EWriteError("Stream write error");
        p += n;
        count -= n;
    }
}

int64_t TStream::Peek(void* buffer, int64_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    int64_t got = 0;
    // A pipe or a slow file may hand over less than asked while more is there.
    while (got < count) {
        int64_t n = Read(bytes + got, count - got);
        if (n <= 0) break;
        got += n;
    }
    if (got > 0) Seek(-got, SeekOrigin::Current);
    return got;
}

std::vector<uint8_t> TStream::ReadToEnd(const char* invalidMessage) {
    const int64_t left = Size() - Position();
    if (left <= 0 || left > ImageLimits().WholeFileBytes) throw EInvalidGraphic(invalidMessage);
    std::vector<uint8_t> data(static_cast<size_t>(left));
    ReadBuffer(data.data(), left);
    return data;
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, 1 << 16)));
    int64_t left = count;
    while (left > 0) {
        int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buffer.size()));
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return count;
}

TFileStream::TFileStream(const std::string& fileName, FileMode mode) : fileName_(fileName) {
    // Files opened to be read are opened without blocking: a named pipe or
    // a device would otherwise hold the program in open() for ever. Only
    // regular files are read.
    switch (mode) {
        case FileMode::OpenRead:
            fd_ = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd_ < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
            break;
        case FileMode::OpenReadWrite:
            fd_ = ::open(fileName.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd_ < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
            break;
        case FileMode::Create:
            fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd_ < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
            break;
    }
    // (A folder cannot be opened for writing, so Create never sees one.)
    struct stat st {};
    if (::fstat(fd_, &st) != 0) st.st_mode = 0;
    if (mode != FileMode::Create && !S_ISREG(st.st_mode)) {
        // A folder opens fine for reading but cannot be read: say so at once.
        const char* reason = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "It is not a regular file.";
        ::close(fd_);
        fd_ = -1;
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
    }
    // Reads of a regular file never block; clear the flag all the same.
    if (mode != FileMode::Create) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

bool TFileStream::Close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer, static_cast<size_t>(count));
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? 0 : n;
    }
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    for (;;) {
        ssize_t n = ::write(fd_, buffer, static_cast<size_t>(count));
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? 0 : n;
    }
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
    int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd_, offset, whence);
    return r < 0 ? -1 : r;
}

void TFileStream::SetSize(int64_t size) {
    if (::ftruncate(fd_, size) != 0) throw EWriteError("Stream write error");
    if (Position() > size) Seek(size, SeekOrigin::Begin);
}

void TFileStream::Flush() {
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) throw EWriteError("Stream write error");
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    int64_t size = static_cast<int64_t>(data_.size());
    if (count <= 0 || pos_ >= size) return 0;
    int64_t n = std::min(count, size - pos_);
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    if (pos_ + count > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(pos_ + count));
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
    int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : Size();
    int64_t target = base + offset;
    if (target < 0) target = 0;  // like the class library: never before the start
    pos_ = target;
    return pos_;
}

void TMemoryStream::SetSize(int64_t size) {
    data_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
    if (pos_ > size) pos_ = size;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, FileMode::OpenRead);
    int64_t size = f.Size();
    data_.resize(static_cast<size_t>(size));
    if (size > 0) f.ReadBuffer(data_.data(), size);
    pos_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    WriteFileSafely(fileName, [this](TStream& file) {
        if (!data_.empty()) file.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
    });
}

TFileMapping::TFileMapping(const std::string& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= ImageLimits().WholeFileBytes) {
        // Populated at once: faulting the pages in one by one costs more.
        void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (p != MAP_FAILED) {
            data_ = static_cast<const uint8_t*>(p);
            size_ = static_cast<size_t>(st.st_size);
        }
    }
    ::close(fd);
}

TFileMapping::~TFileMapping() {
    if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
}

bool FileExists(const std::string& fileName) {
    struct stat st {};
    return ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace sw

namespace sw {

namespace {

std::string FolderOf(const std::string& fileName) {
    auto slash = fileName.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return fileName.substr(0, slash);
}

// The temporary file's name beside `fileName`: "." + the start of the name
// + "." + six random characters. The start is cut so that the whole name
// stays far below the 255 bytes a folder entry may have, and never inside
// a UTF-8 character.
constexpr size_t kTempPrefixBytes = 64;

std::string TempPattern(const std::string& fileName) {
    auto slash = fileName.rfind('/');
    std::string name = fileName.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.size() > kTempPrefixBytes) {
        size_t cut = kTempPrefixBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return FolderOf(fileName) + "/." + name + ".XXXXXX";
}

// Makes the new empty file `pattern` names, its XXXXXX replaced, the way a
// plain create makes a file: mode 0666 less the umask, applied by the
// kernel, so the process-wide umask is neither read nor changed (which
// would race with other threads creating files). -1 with errno when it
// cannot.
int CreateUniqueFile(std::string& name, const std::string& pattern) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = pattern;
        for (size_t i = name.size() - 6; i < name.size(); ++i) name[i] = kLetters[random() % (sizeof kLetters - 1)];
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Temporary files being written, so that a signal that ends the process
// can remove them. Plain arrays: the handler may only touch what is
// async-signal-safe.
// As many as the command line's workers may save at once.
constexpr int kTempSlots = 256;
char tempNames[kTempSlots][4096];
volatile sig_atomic_t tempInUse[kTempSlots];
std::mutex tempSlotsLock;

int RegisterTemp(const std::string& name) {
    if (name.size() >= sizeof tempNames[0]) return -1;
    std::lock_guard<std::mutex> lock(tempSlotsLock);
    for (int i = 0; i < kTempSlots; ++i) {
        if (tempInUse[i]) continue;
        std::memcpy(tempNames[i], name.c_str(), name.size() + 1);
        tempInUse[i] = 1;
        return i;
    }
    return -1;
}

void UnregisterTemp(int slot) {
    if (slot < 0) return;
    std::lock_guard<std::mutex> lock(tempSlotsLock);
    tempInUse[slot] = 0;
}

void RemoveTempsAndDie(int sig) {
    for (int i = 0; i < kTempSlots; ++i)
        if (tempInUse[i]) ::unlink(tempNames[i]);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Once per process, before the first save: a file-size limit makes write()
// fail with EFBIG instead of killing the process in the middle of a file,
// and the signals that end a program remove the temporary files first.
// Signals someone else already handles or ignores are left alone.
void ProtectSaves() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGXFSZ, SIG_IGN);
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction action {};
            action.sa_handler = RemoveTempsAndDie;
            sigemptyset(&action.sa_mask);
            ::sigaction(sig, &action, nullptr);
        }
    });
}

// The temporary file's stream. A write goes on after a short one, so that
// a full disk or a size limit is met as an error, and remembers why it
// failed: writers only say that a write fell short.
class TTempFileStream : public TFileStream {
public:
    using TFileStream::TFileStream;
    int64_t Write(const void* buffer, int64_t count) override {
        int64_t done = 0;
        while (done < count) {
            errno = 0;
            int64_t n = TFileStream::Write(static_cast<const uint8_t*>(buffer) + done, count - done);
            if (n <= 0) {
                if (errno != 0) error = errno;
                break;
            }
            done += n;
        }
        return done;
    }
    int error = 0;
};

// Where a save of `fileName` really goes: a symbolic link to an existing
// file is saved through, onto the file it names; anything else (a link to
// nothing included) is replaced by the new file.
std::string SaveTarget(const std::string& fileName) {
    struct stat link {};
    struct stat target {};
    if (::lstat(fileName.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return fileName;
    if (::stat(fileName.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return fileName;
    std::unique_ptr<char, void (*)(void*)> real(::realpath(fileName.c_str(), nullptr), std::free);
    return real ? std::string(real.get()) : fileName;
}

}  // namespace

void WriteFileSafely(const std::string& requestedName, const std::function<void(TStream&)>& write) {
    ProtectSaves();
    const std::string fileName = SaveTarget(requestedName);
    // Open the target the way a plain create would, so the caller sees the
    // usual "Cannot create file" error for a folder that is missing or
    // read-only, but without truncating an existing file.
    struct stat existing {};
    bool exists = ::stat(fileName.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        throw EFCreateError("Cannot create file \"" + requestedName + "\". " + std::strerror(EISDIR));
    // Renaming over a write-protected file would succeed where a plain
    // create fails: keep the protection.
    if (exists && ::access(fileName.c_str(), W_OK) != 0)
        throw EFCreateError("Cannot create file \"" + requestedName + "\". " + std::strerror(errno));

    std::string tempName;
    int fd = CreateUniqueFile(tempName, TempPattern(fileName));
    if (fd < 0) throw EFCreateError("Cannot create file \"" + requestedName + "\". " + std::strerror(errno));
    if (::close(fd) != 0) {
        const int why = errno;
        ::unlink(tempName.c_str());
        throw EFCreateError("Cannot create file \"" + requestedName + "\". " + std::strerror(why));
    }
    const int slot = RegisterTemp(tempName);
    int writeError = 0;
    try {
        {
            TTempFileStream stream(tempName, FileMode::Create);
            try {
                write(stream);
            } catch (...) {
                writeError = stream.error;
                throw;
            }
            if (::fsync(stream.Handle()) != 0 && errno != EINVAL && errno != EROFS) {
                writeError = errno;
                throw EWriteError("Stream write error");
            }
            // Keep the permissions of the file being replaced (a new file
            // has its mode from the create). Set once written: a mode
            // without the owner's write bit must not stop the writing.
            if (exists) ::fchmod(stream.Handle(), existing.st_mode & 07777);
            // A network file system may report a lost write only here.
            if (!stream.Close()) {
                writeError = errno;
                throw EWriteError("Stream write error");
            }
        }
        if (::rename(tempName.c_str(), fileName.c_str()) != 0)
            throw EFCreateError("Cannot create file \"" + requestedName + "\". " + std::strerror(errno));
    } catch (...) {
        ::unlink(tempName.c_str());
        UnregisterTemp(slot);
        // The disk's own reason says more than a format's "write error".
        if (writeError != 0)
            throw EWriteError("Cannot write file \"" + requestedName + "\". " + std::strerror(writeError));
        throw;
    }
    UnregisterTemp(slot);
}

}  // namespace sw
