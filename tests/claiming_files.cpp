// Valid small files whose headers claim far larger pictures: the format
// classes must refuse them before allocating. Apart from test_support.cpp
// because they need the format classes, which the image layer's tests do not
// link.
#include <zlib.h>

#include <stdexcept>

#include "formats/jpeg/jpeg.h"
#include "formats/png/png.h"
#include "image/stream.h"
#include "test_support.h"

namespace sw::test {

namespace {

std::string Encoded(TDibGraphic& g) {
    TMemoryStream stream;
    g.SaveToStream(stream);
    return std::string(stream.Data().begin(), stream.Data().end());
}

void PutBigEndian(std::string& bytes, size_t at, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[at + i] = char(value >> (8 * (count - 1 - i)));
}

}  // namespace

std::string JpegClaiming(int width, int height, bool progressive) {
    TJpegGraphic jpeg;
    jpeg.SaveProgressive = progressive;
    MakeSolid(jpeg, 16, 16, MakeRgb(200, 120, 40));
    std::string bytes = Encoded(jpeg);
    // The frame header: FF C0 (baseline) or FF C2 (progressive), length,
    // precision, then height and width.
    size_t sof = bytes.find(progressive ? "\xFF\xC2" : "\xFF\xC0");
    if (sof == std::string::npos) throw std::runtime_error("no frame header");
    PutBigEndian(bytes, sof + 5, uint32_t(height), 2);
    PutBigEndian(bytes, sof + 7, uint32_t(width), 2);
    return bytes;
}

std::string GreyPngClaiming(uint32_t width, uint32_t height) {
    TPngGraphic png;
    png.NewImage(256, 4, ifGray256, nullptr, 72, 72);
    uint32_t v = 12345;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x) png.GetScanLine(y)[x] = uint8_t((v = v * 1103515245u + 12345u) >> 24);
    std::string bytes = Encoded(png);
    // IHDR follows the signature: length, "IHDR", width, height, ..., CRC.
    PutBigEndian(bytes, 16, width, 4);
    PutBigEndian(bytes, 20, height, 4);
    uint32_t crc = uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17));
    PutBigEndian(bytes, 29, crc, 4);
    return bytes;
}

}  // namespace sw::test
