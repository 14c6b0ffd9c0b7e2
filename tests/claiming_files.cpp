// Valid small files whose headers claim far larger pictures: the format
// classes must refuse them before allocating. Apart from test_support.cpp
// because they need the format classes, which the image layer's tests do not
// link.
#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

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

void AppendLittleEndian(std::string& bytes, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes += char(value >> (8 * i));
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

std::string TiffClaiming(uint32_t width, uint32_t height) {
    // One 8-bit grey strip of 64 stored bytes said to hold every row.
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const Entry entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},      {259, 3, 1}, {262, 3, 1},
                             {273, 4, 122},   {277, 3, 1},      {278, 4, height}, {279, 4, 64}};
    std::string bytes = "II";
    AppendLittleEndian(bytes, 42, 2);
    AppendLittleEndian(bytes, 8, 4);
    AppendLittleEndian(bytes, 9, 2);
    for (const Entry& e : entries) {
        AppendLittleEndian(bytes, e.tag, 2);
        AppendLittleEndian(bytes, e.type, 2);
        AppendLittleEndian(bytes, 1, 4);
        AppendLittleEndian(bytes, e.value, 4);
    }
    AppendLittleEndian(bytes, 0, 4);
    if (bytes.size() != 122) throw std::logic_error("the strip's offset is wrong");
    return bytes + std::string(64, '\x80');
}

std::string PdfClaiming(uint32_t width, uint32_t height) {
    // The image's samples are a megabyte of zeros, deflated to about a
    // kilobyte: a stream that expands as far as deflate can, yet far short.
    std::vector<uint8_t> zeros(1 << 20, 0);
    uLongf packedSize = compressBound(zeros.size());
    std::vector<uint8_t> packed(packedSize);
    if (::compress(packed.data(), &packedSize, zeros.data(), zeros.size()) != Z_OK)
        throw std::runtime_error("compress failed");
    const std::string content = "q 612 0 0 792 0 0 cm /Im0 Do Q";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(height) +
            " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length " + std::to_string(packedSize) +
            " >>\nstream\n" + std::string(packed.begin(), packed.begin() + static_cast<long>(packedSize)) +
            "\nendstream",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t at : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string PcxClaiming(uint16_t width, uint16_t height) {
    // An 8-bit palette PCX: the header, a few runs and the palette.
    std::string bytes;
    bytes += char(10), bytes += char(5), bytes += char(1), bytes += char(8);
    AppendLittleEndian(bytes, 0, 2), AppendLittleEndian(bytes, 0, 2);
    AppendLittleEndian(bytes, width - 1u, 2), AppendLittleEndian(bytes, height - 1u, 2);
    AppendLittleEndian(bytes, 72, 2), AppendLittleEndian(bytes, 72, 2);
    bytes += std::string(48, '\0');
    bytes += char(0), bytes += char(1);
    AppendLittleEndian(bytes, (width + 1u) & ~1u, 2);
    AppendLittleEndian(bytes, 1, 2);
    bytes += std::string(128 - bytes.size(), '\0');
    for (int i = 0; i < 32; ++i) bytes += char(0xFF), bytes += char(i);
    bytes += char(12);
    for (int i = 0; i < 256; ++i) bytes += std::string(3, char(i));
    return bytes;
}

}  // namespace sw::test
