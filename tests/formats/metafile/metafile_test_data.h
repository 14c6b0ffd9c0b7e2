// Small metafiles and EPS files made byte by byte for the tests, so that no
// third-party drawing of unclear licence needs to be shipped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "image/dib_graphic.h"

namespace sw::test {

class TBytes {
public:
    TBytes& W16(int v) {
        data.push_back(static_cast<uint8_t>(v));
        data.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    TBytes& W32(uint32_t v) {
        W16(static_cast<int>(v & 0xFFFF));
        return W16(static_cast<int>(v >> 16));
    }
    TBytes& Raw(const std::vector<uint8_t>& bytes) {
        data.insert(data.end(), bytes.begin(), bytes.end());
        return *this;
    }
    std::vector<uint8_t> data;
};

// One WMF record: size in 16-bit words, function, parameters.
inline void WmfRecord(TBytes& out, int function, const std::vector<int>& words, const std::vector<uint8_t>& tail = {}) {
    out.W32(static_cast<uint32_t>(3 + words.size() + tail.size() / 2)).W16(function);
    for (int w : words) out.W16(w);
    out.Raw(tail);
}

// A plain WMF: the 18-byte header and the records (which end with EOF).
inline std::vector<uint8_t> PlainWmf(const std::vector<uint8_t>& records, int objects) {
    uint32_t largest = 0;
    for (size_t at = 0; at + 4 <= records.size();) {
        uint32_t words = records[at] | records[at + 1] << 8 | records[at + 2] << 16 | uint32_t{records[at + 3]} << 24;
        largest = std::max(largest, words);
        at += words * 2;
    }
    TBytes out;
    out.W16(1).W16(9).W16(0x300).W32(static_cast<uint32_t>((18 + records.size()) / 2)).W16(objects);
    out.W32(largest).W16(0);
    return out.Raw(records).data;
}

// `width` x `height` logical units with a solid rectangle (no outline)
// covering [left, right) x [top, bottom) in `colour` (0x00BBGGRR).
inline std::vector<uint8_t> RectangleWmf(int width, int height, int left, int top, int right, int bottom,
                                         uint32_t colour) {
    TBytes r;
    WmfRecord(r, 0x020B, {0, 0});                                                                     // SetWindowOrg
    WmfRecord(r, 0x020C, {height, width});                                                            // SetWindowExt
    WmfRecord(r, 0x02FC, {0, static_cast<int>(colour & 0xFFFF), static_cast<int>(colour >> 16), 0});  // solid brush
    WmfRecord(r, 0x012D, {0});                                                                        // SelectObject
    WmfRecord(r, 0x02FA, {5, 0, 0, 0, 0});                                                            // null pen
    WmfRecord(r, 0x012D, {1});
    WmfRecord(r, 0x041B, {bottom, right, top, left});  // Rectangle
    WmfRecord(r, 0x0000, {});
    return PlainWmf(r.data, 2);
}

// The packed DIB of a true-colour picture: header and bottom-up rows.
inline std::vector<uint8_t> PackedDib24(const TDibGraphic& img) {
    TBytes b;
    b.W32(40).W32(static_cast<uint32_t>(img.Width())).W32(static_cast<uint32_t>(img.Height())).W16(1).W16(24);
    b.W32(0).W32(static_cast<uint32_t>(img.ScanLineSize() * img.Height())).W32(0).W32(0).W32(0).W32(0);
    b.data.insert(b.data.end(), img.ConstBits(), img.ConstBits() + img.ScanLineSize() * img.Height());
    return b.data;
}

// What an EPS metafile preview holds: a plain WMF whose only drawing is one
// StretchDIB of a true-colour picture at its own size.
inline std::vector<uint8_t> BitmapWmf(const TDibGraphic& img) {
    TBytes r;
    const int w = img.Width(), h = img.Height();
    WmfRecord(r, 0x020B, {0, 0});
    WmfRecord(r, 0x020C, {h, w});
    WmfRecord(r, 0x0F43, {0x0020, 0x00CC, 0, h, w, 0, 0, h, w, 0, 0}, PackedDib24(img));
    WmfRecord(r, 0x0000, {});
    return PlainWmf(r.data, 0);
}

// The same drawing behind the 22-byte placeable header: `inch` units per
// inch, bounding box (0, 0, width, height).
inline std::vector<uint8_t> Placeable(const std::vector<uint8_t>& wmf, int width, int height, int inch) {
    TBytes h;
    h.W32(0x9AC6CDD7).W16(0).W16(0).W16(0).W16(width).W16(height).W16(inch).W32(0);
    uint16_t checksum = 0;
    for (size_t i = 0; i < h.data.size(); i += 2) checksum ^= static_cast<uint16_t>(h.data[i] | h.data[i + 1] << 8);
    h.W16(checksum);
    return h.Raw(wmf).data;
}

// A 60-byte placeable WMF that draws nothing in a box of width x height
// units at `inch` units per inch.
inline std::vector<uint8_t> EmptyPlaceableWmf(int width, int height, int inch) {
    TBytes r;
    WmfRecord(r, 0x020B, {0, 0});  // SetWindowOrg
    WmfRecord(r, 0x0000, {});
    return Placeable(PlainWmf(r.data, 0), width, height, inch);
}

// A 128-byte EMF that draws nothing: the header, whose frame (hundredths
// of a millimetre) is (0, 0) to (right, bottom), and the end record.
inline std::vector<uint8_t> EmptyEmf(int32_t right, int32_t bottom) {
    TBytes b;
    b.W32(1).W32(108);
    b.W32(0).W32(0).W32(static_cast<uint32_t>(right / 26)).W32(static_cast<uint32_t>(bottom / 26));  // bounds
    b.W32(0).W32(0).W32(static_cast<uint32_t>(right)).W32(static_cast<uint32_t>(bottom));            // frame
    b.W32(0x464D4520).W32(0x10000).W32(128).W32(2).W16(1).W16(0);
    b.W32(0).W32(0).W32(0);                    // description, palette
    b.W32(1920).W32(1080).W32(508).W32(286);   // reference device in pixels and millimetres
    b.W32(0).W32(0).W32(0);                    // pixel format, OpenGL
    b.W32(508000).W32(286000);                 // the device in micrometres
    b.W32(14).W32(20).W32(0).W32(16).W32(20);  // EMR_EOF
    return b.data;
}

// An EPS file with the binary header: PostScript, then the previews.
inline std::vector<uint8_t> Eps(const std::vector<uint8_t>& metafile, const std::vector<uint8_t>& tiff) {
    const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n";
    const uint32_t psAt = 30, metafileAt = psAt + static_cast<uint32_t>(ps.size());
    const uint32_t tiffAt = metafileAt + static_cast<uint32_t>(metafile.size());
    TBytes out;
    out.Raw({0xC5, 0xD0, 0xD3, 0xC6});
    out.W32(psAt).W32(static_cast<uint32_t>(ps.size()));
    out.W32(metafile.empty() ? 0 : metafileAt).W32(static_cast<uint32_t>(metafile.size()));
    out.W32(tiff.empty() ? 0 : tiffAt).W32(static_cast<uint32_t>(tiff.size()));
    out.W16(0xFFFF);
    out.Raw(std::vector<uint8_t>(ps.begin(), ps.end())).Raw(metafile).Raw(tiff);
    return out.data;
}

}  // namespace sw::test
