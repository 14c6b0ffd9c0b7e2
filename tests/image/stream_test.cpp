/*
 * Checks that peeking delivers the bytes ahead and leaves the position where it was, both when
 * reads come back short and when the stream ends early.
 */
#include "image/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace sw {
namespace {

// Hands over at most one byte a call, as a pipe or a slow file may.
class TTrickleStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    int64_t Read(void* buffer, int64_t count) override { return TMemoryStream::Read(buffer, count > 0 ? 1 : 0); }
};

TEST(StreamPeek, ReadsPastShortReadsAndPutsThePositionBack) {
    TTrickleStream stream(std::vector<uint8_t>{'x', 'I', 'I', 42, 0, 7});
    stream.SetPosition(1);
    uint8_t head[4] = {};
    // At one byte a call, Peek has to go on reading until it has all four, not stop after the
    // first short read.
    EXPECT_EQ(stream.Peek(head, 4), 4);
    EXPECT_EQ(std::memcmp(head, "II*\0", 4), 0);
    EXPECT_EQ(stream.Position(), 1);
}

TEST(StreamPeek, NearTheEndSaysHowMuchThereWas) {
    TMemoryStream stream(std::vector<uint8_t>{1, 2, 3});
    stream.SetPosition(1);
    uint8_t head[8] = {};
    EXPECT_EQ(stream.Peek(head, 8), 2);
    EXPECT_EQ(head[0], 2);
    EXPECT_EQ(stream.Position(), 1);
    stream.SetPosition(3);
    EXPECT_EQ(stream.Peek(head, 8), 0);
    EXPECT_EQ(stream.Position(), 3);
}

}  // namespace
}  // namespace sw
