// The PCX run-length code at every vector level, against a plain decoder
// written here and against the codec's own plain code: same pixels, same
// bytes, same failures, whether the coded bytes are read in place from
// memory or arrive in small pieces.
#include "formats/pcx/pcx_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/pcx/pcx_dcx.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "simd_level_test_support.h"

namespace sw {
namespace {

using PcxCodec = TSimdLevelTest;
SW_INSTANTIATE_AT_EVERY_SIMD_LEVEL(PcxCodec);

// A stream that is not a memory stream and hands out at most 777 bytes a
// read, so that tokens fall across every kind of chunk boundary.
class TTrickleStream : public TStream {
public:
    explicit TTrickleStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
    int64_t Read(void* buffer, int64_t count) override {
        // A read is held to the smallest of the request, 777 and what is left: asking for 1000
        // with 100 left gives 100, and at the end it gives 0, the sign that the data has run out.
        const int64_t n = std::clamp<int64_t>(std::min<int64_t>(count, 777), 0, int64_t(data_.size()) - pos_);
        std::memcpy(buffer, data_.data() + pos_, size_t(n));
        pos_ += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        // The offset is added to 0, to the position or to the size, so -5 from the end of 100
        // bytes gives 95.
        pos_ = (origin == SeekOrigin::Begin     ? 0
                : origin == SeekOrigin::Current ? pos_
                                                : int64_t(data_.size())) +
               offset;
        return pos_;
    }
    void SetSize(int64_t) override {}

private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};

// A linear congruential generator modulo 2^32. A fixed seed makes a failing case come back on the
// next run; it has to be passed by reference, since a copy would repeat the same numbers.
struct TRandom {
    uint32_t Seed;
    uint32_t Next() { return Seed = Seed * 1664525u + 1013904223u; }
    // The low 8 bits are dropped because they repeat after few steps in such a generator (the
    // lowest one just alternates). The result lies in 0 to n - 1, and n must be above 0.
    int Below(int n) { return int((Next() >> 8) % uint32_t(n)); }
};

// The rows of a file decoded the plain way, or false where the file is
// broken: a run past the end of a row, or the data ending before the
// last row.
bool PlainDecode(const std::vector<uint8_t>& data, size_t rowLength, int rows, std::vector<uint8_t>& out) {
    size_t i = 0;
    for (int y = 0; y < rows; ++y) {
        // A code with count 0 uses up two bytes and leaves `filled` as it is, so the row goes on
        // with the next token.
        for (size_t filled = 0; filled < rowLength;) {
            if (i >= data.size()) return false;
            size_t count = 1;
            uint8_t value = data[i++];
            // The two top bits mark a code and the other six hold its count: 0xC5 0x07 stands for
            // five bytes of 7. A byte below 0xC0 stands for itself.
            if (value >= 0xC0) {
                if (i >= data.size()) return false;
                count = value & 0x3Fu;
                value = data[i++];
            }
            // Checked before the copy, so a run may cross from one plane to the next within a row
            // but not from one row to the next.
            if (filled + count > rowLength) return false;
            out.insert(out.end(), count, value);
            filled += count;
        }
    }
    // Bytes left over after the last row are no error.
    return true;
}

// A header for 8 bits per plane. The left and top edges stay 0 and the right and bottom ones are
// inclusive, so width 333 is stored as 332, the bytes 0x4C 0x01.
std::vector<uint8_t> Header(int width, int height, int planes, int bytesPerLine) {
    std::vector<uint8_t> h(128, 0);
    h[0] = 0x0A;
    h[1] = 5;
    h[2] = 1;
    h[3] = 8;
    h[8] = uint8_t(width - 1);
    h[9] = uint8_t((width - 1) >> 8);
    h[10] = uint8_t(height - 1);
    h[11] = uint8_t((height - 1) >> 8);
    h[65] = uint8_t(planes);
    h[66] = uint8_t(bytesPerLine);
    h[67] = uint8_t(bytesPerLine >> 8);
    return h;
}

// Random tokens are made into rows, damaged in one of several ways and put behind a header.
// PlainDecode then rules whether the file has to load and which bytes it must give, and the codec
// is held to that from both kinds of stream.
TEST_P(PcxCodec, DecoderAgreesWithAPlainDecoderOnEveryMixOfTokens) {
    // Relative weights of the tokens each row is made of.
    struct Mix {
        const char* What;
        int Plain, Bright, CodeOne, Short, Long, Zero, Three;
    };
    const Mix mixes[] = {
        {"photo-like bytes", 60, 4, 0, 4, 0, 0, 0},
        {"mostly bytes from 0xC0 up", 5, 60, 5, 5, 0, 0, 0},
        {"short runs", 10, 5, 5, 60, 0, 0, 0},
        {"long runs", 10, 5, 0, 5, 40, 0, 0},
        {"count-0 codes among all", 20, 10, 10, 10, 5, 15, 0},
        {"plain bytes coded as runs of one", 5, 5, 60, 5, 0, 0, 0},
        {"runs of 3 now and then", 60, 4, 4, 0, 0, 0, 2},
    };
    struct Layout {
        int Width, Planes, BytesPerLine, Height;
    };
    // The second layout has a padding byte after the 64 bytes of each plane, the third has one
    // plane and thus needs a palette, and the fourth has rows of 15 bytes, much shorter than the
    // 63 a single code can count.
    const Layout layouts[] = {
        {333, 3, 333, 40}, {64, 3, 65, 40}, {1001, 1, 1001, 30}, {5, 3, 5, 12}, {700, 3, 700, 20}};
    enum Damage { kNone, kCut, kRunPastRow, kRunOneOverRow, kNoise };

    // One generator serves all the combinations, so a case added or moved changes the data of
    // those after it.
    TRandom random{99};
    for (const Mix& mix : mixes)
        for (const Layout& layout : layouts)
            for (Damage damage : {kNone, kCut, kRunPastRow, kRunOneOverRow, kNoise}) {
                SCOPED_TRACE(std::string(mix.What) + ", width " + std::to_string(layout.Width) + ", planes " +
                             std::to_string(layout.Planes) + ", damage " + std::to_string(damage));
                const size_t rowLength = size_t(layout.BytesPerLine) * size_t(layout.Planes);
                std::vector<uint8_t> data;
                for (int y = 0; y < layout.Height; ++y)
                    for (size_t left = rowLength; left > 0;) {
                        // Subtracting the weights in turn picks the kind. For the photo-like mix
                        // the sum is 68: picks 0 to 59 give a plain byte, 60 to 63 a bright one
                        // and 64 to 67 a short run.
                        int pick = random.Below(mix.Plain + mix.Bright + mix.CodeOne + mix.Short + mix.Long + mix.Zero +
                                                mix.Three);
                        // `count` must fit in six bits and must not exceed `left`, which is
                        // unsigned and would wrap round, so that the row would never end.
                        auto code = [&](size_t count, uint8_t value) {
                            data.push_back(uint8_t(0xC0 | count));
                            data.push_back(value);
                            left -= count;
                        };
                        if (damage == kRunOneOverRow) {
                            // Plain bytes only, but a run of 2 for the last
                            // byte of one row: taking the run's second copy
                            // for the next row would make the rest fit.
                            if (left == 1 && y == layout.Height / 2) data.push_back(0xC2);
                            data.push_back(7);
                            --left;
                        } else if ((pick -= mix.Plain) < 0) {
                            // Values stop at 0xBF, as a bare byte from 0xC0 up would be read as a
                            // code.
                            data.push_back(uint8_t(random.Below(0xC0)));
                            --left;
                        } else if ((pick -= mix.Bright) < 0) {
                            // A byte from 0xC0 up can be stored only behind a code, here one that
                            // counts 1.
                            code(1, uint8_t(0xC0 + random.Below(64)));
                        } else if ((pick -= mix.CodeOne) < 0) {
                            code(1, uint8_t(random.Below(256)));
                        } else if ((pick -= mix.Short) < 0) {
                            code(std::min<size_t>(left, 2 + random.Below(4)), uint8_t(random.Below(256)));
                        } else if ((pick -= mix.Long) < 0) {
                            // 6 + 57 = 63 is the longest run a code can hold.
                            code(std::min<size_t>(left, 6 + random.Below(58)), uint8_t(random.Below(256)));
                        } else if ((pick -= mix.Zero) < 0) {
                            code(0, uint8_t(random.Below(256)));
                        } else {
                            code(std::min<size_t>(left, 3), uint8_t(random.Below(256)));
                        }
                    }
                // The last token always fills the last row, since a count-0 code cannot bring
                // `left` to 0. Any loss at the end therefore leaves a row unfinished.
                if (damage == kCut) data.resize(data.size() * 2 / 3);
                // The search runs backwards from the last byte but one, so that a byte follows the
                // one changed. What it finds may be the value of a run and not a code, so the
                // result is not known beforehand.
                if (damage == kRunPastRow) {
                    // A code near the end counts 63.
                    auto at = std::find_if(data.rbegin() + 1, data.rend(), [](uint8_t b) { return b >= 0xC0; });
                    *(at == data.rend() ? data.rbegin() + 1 : at) = 0xFF;
                }
                if (damage == kNoise)
                    for (size_t k = 0; k < data.size(); k += 1 + random.Below(40))
                        data[k] = uint8_t(random.Next() >> 24);

                std::vector<uint8_t> expected;
                const bool decodes = PlainDecode(data, rowLength, layout.Height, expected);
                // A changed count or scattered noise may by chance still give rows that fit, so
                // the outcome is asserted just for the other kinds, where it is certain.
                if (damage != kRunPastRow && damage != kNoise) {
                    ASSERT_EQ(decodes, damage == kNone);
                }

                std::vector<uint8_t> file = Header(layout.Width, layout.Height, layout.Planes, layout.BytesPerLine);
                const size_t headerSize = file.size();
                file.resize(headerSize + data.size());
                std::copy(data.begin(), data.end(), file.begin() + std::ptrdiff_t(headerSize));
                // An 8-bit picture of one plane takes its palette from the marker 12 and 768 bytes
                // at the end. PlainDecode was not given these, so when the rows are cut short the
                // codec must fail and not read on into the palette.
                if (layout.Planes == 1) {
                    file.push_back(12);
                    for (int i = 0; i < 256; ++i) file.insert(file.end(), 3, uint8_t(i));
                }
                for (bool inPlace : {true, false}) {
                    SCOPED_TRACE(inPlace ? "in memory" : "trickled");
                    TMemoryStream memory(file);
                    TTrickleStream trickle(file);
                    TPcxGraphic img;
                    try {
                        // The two streams are unrelated classes, so the cast is needed to give
                        // both arms of the conditional the type TStream&.
                        img.SingleLoadFromStream(inPlace ? static_cast<TStream&>(memory) : trickle, 1);
                    } catch (const EGbmError& e) {
                        // An error is right only where the plain decoder refuses too; an exception
                        // of another type fails the test.
                        EXPECT_FALSE(decodes) << e.what();
                        continue;
                    }
                    ASSERT_TRUE(decodes) << "a broken file loaded";
                    for (int y = 0; y < layout.Height; ++y) {
                        const uint8_t* row = expected.data() + size_t(y) * rowLength;
                        const uint8_t* line = img.GetScanLine(y);
                        for (int x = 0; x < layout.Width; ++x) {
                            const size_t bpl = size_t(layout.BytesPerLine);
                            // The file keeps the red, green and blue planes of a row one after
                            // another, while a line in memory holds blue, green, red for each
                            // pixel. The planes are `bpl` apart, not the width: in the padded
                            // layout green starts at 65, not at 64.
                            const bool same = layout.Planes == 1
                                                  ? line[x] == row[x]
                                                  : line[3 * x] == row[2 * bpl + x] &&
                                                        line[3 * x + 1] == row[bpl + x] && line[3 * x + 2] == row[x];
                            ASSERT_TRUE(same) << "pixel (" << x << ", " << y << ")";
                        }
                    }
                }
            }
}

// The level under test writes what the plain code writes, and reads it back.
TEST_P(PcxCodec, WritesThePlainCodesBytesAndTheyDecodeToThePicture) {
    // Pixel makers: each gives the byte at (byte x of a row, row y).
    struct Picture {
        const char* What;
        // For true colour `x` counts bytes, not pixels, so `previous` is then the byte of the
        // neighbouring channel.
        uint8_t (*Byte)(TRandom&, int x, int y, uint8_t previous);
    };
    // Bright grain spans 0xB8 to 0xCF, on both sides of 0xC0, so some single bytes need a code and
    // others do not. Short runs keep the previous byte two times in three, long ones 89 times in
    // 90.
    const Picture pictures[] = {
        {"photo-like grain",
         [](TRandom& r, int x, int y, uint8_t) { return uint8_t(std::clamp((x + y) / 9 + 92 + r.Below(16), 0, 255)); }},
        {"bright grain", [](TRandom& r, int, int, uint8_t) { return uint8_t(0xB8 + r.Below(24)); }},
        {"short runs", [](TRandom& r, int, int, uint8_t p) { return r.Below(3) ? p : uint8_t(r.Below(256)); }},
        {"long runs", [](TRandom& r, int, int, uint8_t p) { return r.Below(90) ? p : uint8_t(r.Below(256)); }},
        {"one bright colour", [](TRandom&, int, int, uint8_t) { return uint8_t(0xF0); }},
    };
    // Widths 63, 64 and 65 lie around the longest run of one code: 64 equal bytes need a second
    // one.
    TRandom random{7};
    for (const Picture& picture : pictures)
        for (TImageFormat format : {ifTrueColor, ifColor256})
            for (int width : {1, 21, 22, 63, 64, 65, 200, 1000}) {
                SCOPED_TRACE(std::string(picture.What) + ", " + ImageFormatName(format) + ", width " +
                             std::to_string(width));
                TPcxGraphic source;
                source.NewImage(width, 6, format, nullptr, 0, 0);
                const int bytes = format == ifTrueColor ? 3 * width : width;
                for (int y = 0; y < source.Height(); ++y) {
                    uint8_t previous = 0;
                    for (int x = 0; x < bytes; ++x)
                        source.GetScanLine(y)[x] = previous = picture.Byte(random, x, y, previous);
                }
                std::vector<uint8_t> plain;
                {
                    // The braces end the plain level before the second save; otherwise the plain
                    // code would be compared with itself.
                    TScopedSimdLevel level(TSimdLevel::Plain);
                    TMemoryStream stream;
                    source.SaveToStream(stream);
                    plain = stream.Data();
                }
                {
                    TMemoryStream stream;
                    source.SaveToStream(stream);
                    // Compared as a truth value, so a failure prints the two sizes and not
                    // thousands of bytes.
                    EXPECT_TRUE(stream.Data() == plain) << stream.Data().size() << " bytes against " << plain.size();
                    TPcxGraphic loaded;
                    // Saving does not leave the stream at its start, so it has to be rewound
                    // before loading.
                    stream.SetPosition(0);
                    loaded.SingleLoadFromStream(stream, 1);
                    ASSERT_EQ(loaded.Width(), width);
                    for (int y = 0; y < source.Height(); ++y)
                        ASSERT_EQ(std::memcmp(loaded.GetScanLine(y), source.GetScanLine(y), size_t(bytes)), 0)
                            << "row " << y;
                }
            }
}

// The picture takes 7503 * 2300 bytes, about 17 million. It is saved and loaded at the level under
// test, and the round trip alone is checked, without a second save by the plain code.
TEST_P(PcxCodec, PicturesLargerThanTheCachesLoadTheSameEveryWay) {
    // Rows of 7503 bytes start at every multiple of 4 within a cache line;
    // pictures this large are written past the caches.
    TPcxGraphic source;
    source.NewImage(2501, 2300, ifTrueColor, nullptr, 0, 0);
    TRandom random{3};
    for (int y = 0; y < source.Height(); ++y) {
        uint8_t* line = source.GetScanLine(y);
        // The shift leaves 0 to 7, which disturbs the low three bits of a slow ramp: two bytes
        // with the same ramp value are equal one time in eight.
        for (int x = 0; x < 3 * source.Width(); ++x) line[x] = uint8_t((x / 7 + y) ^ (random.Next() >> 29));
    }
    TMemoryStream stream;
    source.SaveToStream(stream);
    TPcxGraphic loaded;
    stream.SetPosition(0);
    loaded.SingleLoadFromStream(stream, 1);
    for (int y = 0; y < source.Height(); ++y)
        ASSERT_EQ(std::memcmp(loaded.GetScanLine(y), source.GetScanLine(y), 3 * size_t(source.Width())), 0)
            << "row " << y;
}

}  // namespace
}  // namespace sw
