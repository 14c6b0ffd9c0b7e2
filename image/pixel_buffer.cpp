/*
 * Provides the memory behind pixel buffers: small ones from the heap, large ones from mappings
 * aligned to 2 MB. Allocate first looks for a freed mapping of the right length and maps a new one
 * only if there is none. The destructor hands a mapping to GiveBack, which keeps it for reuse or
 * unmaps it. The cache is shared by the whole process and guarded by its mutex.
 */
#include "image/pixel_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace sw {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Buffers below this size come from the heap; above it, from aligned mappings.
constexpr size_t kLargeBuffer = size_t{1} << 20;
// How many freed mappings are kept for reuse, and how much memory at most.
constexpr size_t kCacheSlots = 4;
constexpr size_t kCacheBytes = size_t{512} << 20;

struct Mapping {
    uint8_t* base;
    size_t length;
};

// The lock guards both other members; bytes is the sum of the lengths in free, which holds only
// mappings no buffer is using, oldest first.
struct Cache {
    std::mutex lock;
    std::vector<Mapping> free;
    size_t bytes = 0;
};

Cache& TheCache() {
    static Cache* cache = new Cache;  // never destroyed: buffers may outlive statics
    return *cache;
}

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

uint8_t* MapAligned(size_t length) {
    // Over-allocate by one huge page and trim, so the start is 2 MB aligned.
    size_t request = length + kHugePage;
    void* raw = ::mmap(nullptr, request, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto start = reinterpret_cast<uintptr_t>(raw);
    // If the system returns an address 1 MB past a 2 MB boundary for a 4 MB length, 6 MB were
    // requested: 1 MB is cut off in front and 1 MB behind.
    uintptr_t aligned = RoundUp(start, kHugePage);
    if (aligned > start) ::munmap(raw, aligned - start);
    size_t tail = (start + request) - (aligned + length);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<uint8_t*>(aligned);
}

// Takes a cached mapping of exactly `length` bytes, or null.
uint8_t* TakeCached(size_t length) {
    Cache& c = TheCache();
    std::lock_guard<std::mutex> guard(c.lock);
    for (size_t i = 0; i < c.free.size(); ++i) {
        // Lengths are whole multiples of 2 MB, so pictures of slightly different size can still
        // share a mapping. Its old contents are left in place for the caller to deal with.
        if (c.free[i].length == length) {
            uint8_t* base = c.free[i].base;
            c.free.erase(c.free.begin() + static_cast<std::ptrdiff_t>(i));
            c.bytes -= length;
            return base;
        }
    }
    return nullptr;
}

void GiveBack(uint8_t* base, size_t length) {
    Cache& c = TheCache();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        // A mapping that would take the cache past its byte limit is unmapped at the end of the
        // function, outside the lock; older ones are not dropped to make room for it. Only a full
        // set of slots pushes out the oldest.
        if (c.bytes + length <= kCacheBytes) {
            if (c.free.size() == kCacheSlots) {
                ::munmap(c.free.front().base, c.free.front().length);
                c.bytes -= c.free.front().length;
                c.free.erase(c.free.begin());
            }
            c.free.push_back({base, length});
            c.bytes += length;
            return;
        }
    }
    ::munmap(base, length);
}

}  // namespace

std::shared_ptr<PixelBuffer> PixelBuffer::Allocate(size_t size, bool zeroed) {
    if (size < kLargeBuffer) {
        // A size of 0 asks for one byte, because malloc(0) may return null, which would look like
        // a failure here.
        void* p = zeroed ? std::calloc(size ? size : 1, 1) : std::malloc(size ? size : 1);
        if (!p) throw std::bad_alloc();
        // The mapped length 0 marks a heap buffer, which tells the destructor to call free.
        return std::shared_ptr<PixelBuffer>(new PixelBuffer(static_cast<uint8_t*>(p), size, 0));
    }
    // The rounded length is kept with the buffer, as both munmap and the cache need it: a 3 MB
    // buffer occupies 4 MB.
    size_t length = RoundUp(size, kHugePage);
    uint8_t* base = TakeCached(length);
    if (base) {
        // A reused mapping holds old pixels. Only the requested size is cleared, so the bytes
        // between size and length are not guaranteed to be zero.
        if (zeroed) std::memset(base, 0, size);
    } else {
        base = MapAligned(length);  // fresh anonymous memory is already zero
        if (!base) throw std::bad_alloc();
    }
    return std::shared_ptr<PixelBuffer>(new PixelBuffer(base, size, length));
}

std::shared_ptr<PixelBuffer> PixelBuffer::Copy(const PixelBuffer& other) {
    // No zeroing is needed, since the copy overwrites all size_ bytes.
    auto copy = Allocate(other.size_, false);
    std::memcpy(copy->data_, other.data_, other.size_);
    return copy;
}

PixelBuffer::~PixelBuffer() {
    if (mapped_)
        GiveBack(data_, mapped_);
    else
        std::free(data_);
}

// Buffers still in use are not on the list and stay valid; their mappings can enter the cache
// again when they are destroyed.
void PixelBuffer::ReleaseCache() {
    Cache& c = TheCache();
    std::lock_guard<std::mutex> guard(c.lock);
    for (auto& m : c.free) ::munmap(m.base, m.length);
    c.free.clear();
    c.bytes = 0;
}

}  // namespace sw
