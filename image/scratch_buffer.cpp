#include "image/scratch_buffer.h"

#include <utility>

namespace sw {

namespace {

// A few buffers per thread, none very large: enough for the rows and
// chunks of one picture, not a cache of whole pictures.
constexpr size_t kKept = 4;
constexpr size_t kLargest = 4 << 20;

std::vector<std::vector<uint8_t>>& Pool() {
    thread_local std::vector<std::vector<uint8_t>> pool;
    return pool;
}

}  // namespace

TScratchBuffer::TScratchBuffer(size_t size) {
    std::vector<std::vector<uint8_t>>& pool = Pool();
    // The smallest kept buffer that is large enough, else the largest.
    auto best = pool.end();
    for (auto it = pool.begin(); it != pool.end(); ++it) {
        const bool fits = it->size() >= size;
        if (best == pool.end() || (fits && (best->size() < size || it->size() < best->size())) ||
            (!fits && best->size() < size && it->size() > best->size()))
            best = it;
    }
    if (best != pool.end()) {
        buffer_ = std::move(*best);
        pool.erase(best);
    }
    if (buffer_.size() < size) buffer_.resize(size);
}

TScratchBuffer::~TScratchBuffer() {
    std::vector<std::vector<uint8_t>>& pool = Pool();
    if (pool.size() < kKept && buffer_.size() <= kLargest) pool.push_back(std::move(buffer_));
}

}  // namespace sw
