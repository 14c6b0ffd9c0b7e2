// Pixel storage shared between images until one of them writes (copy on
// write). Large buffers are aligned so the kernel can back them with huge
// pages, and a few recently freed ones are kept for reuse: a 12-megapixel
// photo is 36 MB, and first-touch page faults on fresh memory cost more than
// copying it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sw {

class PixelBuffer {
public:
    // A buffer of `size` bytes. When `zeroed` is false the content is
    // undefined (the caller overwrites all of it).
    static std::shared_ptr<PixelBuffer> Allocate(size_t size, bool zeroed);
    // An unshared copy of `other`.
    static std::shared_ptr<PixelBuffer> Copy(const PixelBuffer& other);

    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    uint8_t* Data() { return data_; }
    const uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }

    // Drops the buffers kept for reuse (tests and memory-pressure callers).
    static void ReleaseCache();

private:
    PixelBuffer(uint8_t* data, size_t size, size_t mapped) : data_(data), size_(size), mapped_(mapped) {}
    uint8_t* data_;
    size_t size_;
    size_t mapped_;  // bytes of the mapping (0 for small heap buffers)
};

}  // namespace sw
