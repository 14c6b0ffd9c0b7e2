// Working memory a codec needs for one picture (a row, a chunk of its
// file), kept by each thread from one picture to the next: fresh memory for
// every picture would cost page faults and zeroing every time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sw {

class TScratchBuffer {
public:
    // At least `size` bytes, with whatever an earlier user left in them.
    explicit TScratchBuffer(size_t size);
    // Hands the memory back to this thread's pool.
    ~TScratchBuffer();
    TScratchBuffer(const TScratchBuffer&) = delete;
    TScratchBuffer& operator=(const TScratchBuffer&) = delete;

    uint8_t* Data() { return buffer_.data(); }
    size_t Size() const { return buffer_.size(); }

private:
    std::vector<uint8_t> buffer_;
};

}  // namespace sw
