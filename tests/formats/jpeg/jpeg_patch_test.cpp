/*
 * Stamps a rectangular mark on JPEG photos through PatchJpeg and checks, in coefficients and in
 * decoded pixels, that the rest of the photo stays as it was. The photos are fixtures or come from
 * MakeJpeg; MarkPatch supplies the callbacks, of which Place stores the rectangle in a variable of
 * the caller and Draw reads it, so Place has to run first and the variable must outlive the patch.
 * CheckPatched then reads the photo and the result with ReadCoefficients and Decode and compares
 * them. Under the mark, where pixels must change, CodedLikePhoto gives the error that counts as
 * acceptable.
 */
#include "formats/jpeg/jpeg_patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "formats/jpeg/jpeg.h"
#include "formats/jpeg/jpeg_io.h"
#include "image/dib_graphic.h"
#include "image/stream.h"
#include "test_support.h"

namespace sw {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// libjpeg's errors as a flag, so that a file the library refuses fails the
// test instead of ending the process.
struct TJumpErrors {
    // Has to stay the first member: libjpeg holds a pointer to this part only, and JumpOut casts
    // that pointer back to the whole struct to reach the jump buffer.
    jpeg_error_mgr pub;
    jmp_buf jump;
};
// libjpeg requires that error_exit does not return. The jump lands in the setjmp of the function
// that owns the buffer, which must have run before the first library call that can fail and must
// still be active.
void JumpOut(j_common_ptr cinfo) { longjmp(reinterpret_cast<TJumpErrors*>(cinfo->err)->jump, 1); }

struct TComponentBlocks {
    // The sampling factors, and the size in blocks of this component alone. In a 4:2:0 photo the
    // luma has H = V = 2 and the two chroma components 1, so their block counts differ.
    int H = 1, V = 1, WidthInBlocks = 0, HeightInBlocks = 0;
    std::vector<JCOEF> Quant;
    std::vector<JCOEF> Coefficients;  // 64 per block, row by row of blocks
};

// Every component's blocks and quantisation table, as libjpeg reads them.
std::vector<TComponentBlocks> ReadCoefficients(const std::vector<uint8_t>& bytes) {
    std::vector<TComponentBlocks> result;
    jpeg_decompress_struct cinfo{};
    TJumpErrors err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpOut;
    // setjmp returns 0 when first called and 1 when JumpOut comes back here. Since cinfo starts
    // zeroed, destroying it is allowed even if the error came before the decompressor was fully
    // created.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        ADD_FAILURE() << "libjpeg cannot read the coefficients";
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // This decodes the entropy coding of all scans but runs no inverse DCT, so the values are
    // exactly those stored in the file and can be compared for equality. The arrays belong to
    // cinfo and vanish with it, hence the copies made below.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        TComponentBlocks comp;
        comp.H = info.h_samp_factor;
        comp.V = info.v_samp_factor;
        // These counts cover the picture and leave out the blocks that only fill up the last MCU.
        // A 4:2:0 photo 13 pixels wide has 2 luma blocks and 1 chroma block in a row.
        comp.WidthInBlocks = static_cast<int>(info.width_in_blocks);
        comp.HeightInBlocks = static_cast<int>(info.height_in_blocks);
        // libjpeg sets this pointer when it starts a scan holding the component, so it may be read
        // only after the coefficients.
        comp.Quant.assign(info.quant_table->quantval, info.quant_table->quantval + 64);
        // One row of blocks is fetched at a time, for reading only (FALSE), and is copied at once
        // because the next access may reuse the memory behind the pointer.
        for (JDIMENSION by = 0; by < info.height_in_blocks; ++by) {
            JBLOCKARRAY row =
                (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], by, 1, FALSE);
            for (JDIMENSION bx = 0; bx < info.width_in_blocks; ++bx)
                comp.Coefficients.insert(comp.Coefficients.end(), row[0][bx], row[0][bx] + 64);
        }
        result.push_back(std::move(comp));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return result;
}

struct TDecoded {
    int Width = 0, Height = 0, Channels = 0;
    long Warnings = 0;
    std::vector<uint8_t> Pixels;
    // Points at the first channel of a pixel; in an RGB picture 301 wide, (2, 1) starts at byte
    // (301 + 2) * 3 = 909. There is no range check, so callers clip their rectangles first.
    const uint8_t* At(int x, int y) const { return Pixels.data() + (static_cast<size_t>(y) * Width + x) * Channels; }
};

// Decodes with the project's own Decompressor. Grey photos keep one channel and all others come
// out as RGB, so the two decodes of a comparison have the same layout.
TDecoded Decode(const std::vector<uint8_t>& bytes) {
    TMemoryStream stream(bytes);
    jpegio::Decompressor d;
    d.ReadHeader(stream);
    const bool grey = d.Info().jpeg_color_space == JCS_GRAYSCALE;
    // The colour space is known only after ReadHeader and has to be chosen before Start; the
    // output size and channel count read below are settled by Start.
    d.Start(grey ? JCS_GRAYSCALE : JCS_RGB);
    TDecoded out;
    out.Width = static_cast<int>(d.Info().output_width);
    out.Height = static_cast<int>(d.Info().output_height);
    out.Channels = d.Info().output_components;
    out.Pixels.resize(static_cast<size_t>(out.Width) * out.Height * out.Channels);
    for (int y = 0; y < out.Height; ++y)
        d.ReadRow(out.Pixels.data() + static_cast<size_t>(y) * out.Width * out.Channels);
    d.Finish();
    // libjpeg counts damaged data as warnings and carries on, so the count is taken after Finish,
    // when the whole file has been read.
    out.Warnings = d.Info().err->num_warnings;
    return out;
}

// A photo-like picture (gradients and noise, so that every block holds
// detail) coded by libjpeg with the given sampling and restart interval.
std::vector<uint8_t> MakeJpeg(int width, int height, int components, int h, int v, int restartMcus, bool optimize,
                              int quality = 85, bool flat = false) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * components);
    // The fixed seed makes the same arguments give the same pixels on each run.
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                // Unsigned arithmetic wraps at 2^32, as this generator needs. The upper five bits
                // give 0..31, so the noise runs from -16 to 15.
                seed = seed * 1103515245u + 12345u;
                const int noise = static_cast<int>(seed >> 27) - 16;
                // The slopes differ by channel, 3, 6, 9 along x and 6, 4, 2 along y, so the chroma
                // has detail as well. The wrap at 256 adds sharp edges.
                const int base = (x * (c + 1) * 3 + y * (3 - c) * 2) % 256;
                // Noise can leave the range of a byte, for instance 250 + 15 = 265, so the sum is
                // clamped to 255 and does not wrap to 9. A flat picture is 128 in each channel, a
                // plain grey.
                pixels[(static_cast<size_t>(y) * width + x) * components + c] =
                    flat ? 128 : static_cast<uint8_t>(std::clamp(base + noise, 0, 255));
            }
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // Started as null and 0, these make jpeg_mem_dest allocate the memory itself. Address and size
    // are final only after jpeg_finish_compress, and destroying the compressor does not release
    // the buffer, so it is freed by hand once copied.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults are derived from in_color_space, which has to be set before, and they overwrite
    // the sampling factors, which therefore have to be set after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Only the luma factors change; the chroma keeps 1 x 1. Thus h = 2, v = 1 gives 4:2:2 and 2, 2
    // gives 4:2:0. For grey pictures h and v are ignored.
    if (components == 3) {
        cinfo.comp_info[0].h_samp_factor = h;
        cinfo.comp_info[0].v_samp_factor = v;
    }
    // Counted in MCUs, 0 meaning no restart markers. A 4:2:0 picture 301 wide has 19 MCUs of 16
    // pixels in a row, so an interval of 19 restarts at each row.
    cinfo.restart_interval = static_cast<unsigned>(restartMcus);
    // Optimised tables hold codes only for the symbols this very picture uses, which is how a test
    // gets tables that cannot code the mark.
    cinfo.optimize_coding = optimize ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = pixels.data() + static_cast<size_t>(cinfo.next_scanline) * width * components;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

// `picture` coded with the quantisation tables and sampling of `photo` and
// decoded again: what coding a stamped photo anew costs, the yardstick for
// the error of the blocks the patch codes again.
TDecoded CodedLikePhoto(const TDecoded& picture, const std::vector<uint8_t>& photo) {
    jpeg_decompress_struct src{};
    TJumpErrors err{};
    src.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpOut;
    jpeg_compress_struct dst{};
    jpeg_error_mgr dstErr{};
    dst.err = jpeg_std_error(&dstErr);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&src);
        ADD_FAILURE() << "libjpeg cannot read the photo";
        return {};
    }
    jpeg_create_decompress(&src);
    jpeg_mem_src(&src, photo.data(), photo.size());
    // Only the header of the photo is read, for its tables and sampling; its pixels do not enter
    // the result.
    jpeg_read_header(&src, TRUE);
    jpeg_create_compress(&dst);
    jpeg_mem_dest(&dst, &buffer, &size);
    // The size is copied from the photo too, so the picture must have the same width and height.
    // The call also sets the input colour space to the photo's own, so the lines after it have to
    // put back the space the picture's pixels are really in.
    jpeg_copy_critical_parameters(&src, &dst);
    dst.in_color_space = picture.Channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    dst.input_components = picture.Channels;
    jpeg_start_compress(&dst, TRUE);
    std::vector<uint8_t> row;
    while (dst.next_scanline < dst.image_height) {
        const uint8_t* line = picture.At(0, static_cast<int>(dst.next_scanline));
        // libjpeg takes rows as non-const samples, so each line is copied instead of casting away
        // the const of the picture.
        row.assign(line, line + static_cast<size_t>(picture.Width) * picture.Channels);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&dst, rows, 1);
    }
    jpeg_finish_compress(&dst);
    std::vector<uint8_t> coded(buffer, buffer + size);
    jpeg_destroy_compress(&dst);
    jpeg_destroy_decompress(&src);
    std::free(buffer);
    // Decoding the same way as the photo and the patched file brings the same upsampling and
    // rounding to all of them, so their errors can be compared.
    return Decode(coded);
}

enum TCorner { kBottomRight, kBottomLeft, kTopRight, kTopLeft, kClipped };

// The mark's rectangle: a quarter of the width, a fifth of the height, 3
// pixels in from the corner (never on an MCU boundary); kClipped hangs over
// the right and bottom edges.
TRect MarkRect(int w, int h, TCorner corner) {
    // For a 13 x 11 photo a quarter and a fifth would be 3 and 2, so both are raised to 4, and the
    // bottom right mark becomes left 6, top 4, right 10, bottom 8. Right and bottom are exclusive.
    const int mw = std::max(4, w / 4), mh = std::max(4, h / 5), m = 3;
    switch (corner) {
        case kBottomRight: return {w - mw - m, h - mh - m, w - m, h - m};
        case kBottomLeft: return {m, h - mh - m, m + mw, h - m};
        case kTopRight: return {w - mw - m, m, w - m, m + mh};
        case kTopLeft: return {m, m, m + mw, m + mh};
        // Half of the mark lies outside in each direction, so whoever uses the rectangle has to
        // clip it to the photo.
        case kClipped: return {w - mw / 2, h - mh / 2, w + mw / 2, h + mh / 2};
    }
    return {};
}

// Whether (x, y) lies in the mark's see-through middle, which keeps the
// photo.
bool InHole(const TRect& r, int x, int y) {
    // The hole is the middle third each way, by whole division and with exclusive ends. In a mark
    // of 56 x 29 it covers offsets 18 to 36 across and 9 to 18 down; in the smallest, 4 x 4, it is
    // the single pixel at offset (1, 1).
    const int64_t w = r.Width(), h = r.Height();
    return x >= r.Left + w / 3 && x < r.Left + 2 * w / 3 && y >= r.Top + h / 3 && y < r.Top + 2 * h / 3;
}

constexpr TRgb kMarkColour{40, 200, 90, 0};  // blue, green, red: a green

TJpegPatch MarkPatch(TRect& placed, TCorner corner) {
    TJpegPatch patch;
    // Assigns and returns in one step, so that the test knows the rectangle the patch was given.
    // It is stored unclipped.
    patch.Place = [&placed, corner](int w, int h, int) { return placed = MarkRect(w, h, corner); };
    patch.Draw = [&placed](TDibGraphic& region, int left, int top) {
        // The loops run in photo coordinates over the part the mark and the region share;
        // subtracting left and top gives the region's own. A region covering only part of the mark
        // gets only that part, and pixels of the hole keep what the region already held.
        for (int y = std::max(placed.Top, top); y < std::min<int>(placed.Bottom, top + region.Height()); ++y)
            for (int x = std::max(placed.Left, left); x < std::min<int>(placed.Right, left + region.Width()); ++x)
                if (!InHole(placed, x, y)) region.SetRGB(x - left, y - top, kMarkColour);
    };
    return patch;
}

constexpr TJpegPatchPath kBlocks = TJpegPatchPath::Blocks;
constexpr TJpegPatchPath kCoefficients = TJpegPatchPath::Coefficients;
constexpr TJpegPatchPath kNone = TJpegPatchPath::None;

struct TCase {
    const char* Name;
    std::vector<uint8_t> Photo;
    // The path that must take it and, off the block path, words of why.
    TJpegPatchPath Path;
    const char* Reason = "";
};

std::vector<TCase> Cases() {
    auto fixture = [](const char* name) {
        return Bytes(test::ReadFileBytes(test::Fixture(std::string("jpeg/") + name)));
    };
    // The sizes passed to MakeJpeg are no multiples of an MCU, so the last column and row are
    // partly filled. The intervals meet the rows differently: 19 equals the row length at 301
    // pixels, while 7 does not divide the 10 MCUs of a 4:2:2 row at 157 pixels, so restarts fall
    // inside rows.
    return {
        {"testorig (4:2:0)", fixture("testorig.jpg"), kBlocks},
        {"testimgint", fixture("testimgint.jpg"), kBlocks},
        {"grey", fixture("grey.jpg"), kBlocks},
        {"4:2:2", fixture("ycc422.jpg"), kBlocks},
        {"4:4:4", fixture("ycc444.jpg"), kBlocks},
        {"4:4:0", fixture("ycc440.jpg"), kBlocks},
        {"4:1:1", fixture("ycc411.jpg"), kBlocks},
        {"restart every 5 MCUs", fixture("restart-every-5-mcus.jpg"), kBlocks},
        {"RGB-coded", fixture("rgb-no-transform.jpg"), kBlocks},
        {"Exif with thumbnail", fixture("exif-big-endian-thumbnail.jpg"), kBlocks},
        {"odd 4:2:0, restart every MCU row", MakeJpeg(301, 203, 3, 2, 2, 19, false), kBlocks},
        {"odd 4:2:2, restart every 7 MCUs", MakeJpeg(157, 99, 3, 2, 1, 7, false), kBlocks},
        {"odd grey, restart every 3", MakeJpeg(123, 77, 1, 1, 1, 3, false), kBlocks},
        {"one MCU", MakeJpeg(13, 11, 3, 2, 2, 0, false), kBlocks},
        {"progressive", fixture("testorig-progressive.jpg"), kCoefficients, "progressive"},
        {"grey progressive", fixture("grey-progressive.jpg"), kCoefficients, "progressive"},
        {"arithmetic", fixture("testimgari.jpg"), kCoefficients, "arithmetic"},
        {"progressive arithmetic", fixture("testorig-progressive-arithmetic.jpg"), kCoefficients, "arithmetic"},
        {"three scans", fixture("non-interleaved-3-scans.jpg"), kCoefficients, "scans"},
        {"12-bit", fixture("monkey12.jpg"), kNone, "12-bit"},
        {"CMYK", fixture("cmyk-adobe-pil.jpg"), kNone, "CMYK"},
        {"YCCK", fixture("ycck-im.jpg"), kNone, "CMYK"},
        {"cut short", fixture("testorig-truncated.jpg"), kNone, "cut short"},
    };
}

// Where the MCUs a rectangle touches lie, in pixels, for a photo whose
// largest sampling factors are hmax x vmax.
TRect ChangedPixels(const TRect& mark, int w, int h, int hmax, int vmax) {
    // The mark is clipped to the photo, its start rounded down and its end up to whole MCUs, and
    // the end clipped again. For 227 x 149 at 4:2:0, a mark from (168, 117) to (224, 146) gives
    // (160, 112) to (224, 149), the last value cut from 160 to the photo's height.
    const int mw = 8 * hmax, mh = 8 * vmax;
    const int x0 = std::max(mark.Left, 0), y0 = std::max(mark.Top, 0);
    const int x1 = std::min(mark.Right, w), y1 = std::min(mark.Bottom, h);
    return {x0 / mw * mw, y0 / mh * mh, std::min(w, (x1 + mw - 1) / mw * mw), std::min(h, (y1 + mh - 1) / mh * mh)};
}

// The checks go from coarse to fine: path and reason, then coefficients, then decoded pixels
// outside the mark, then the error under it. A failed ASSERT leaves only this function, so the
// caller goes on with its next corner or photo.
void CheckPatched(const TCase& c, TCorner corner) {
    SCOPED_TRACE(std::string(c.Name) + ", corner " + std::to_string(corner));
    TRect mark;
    const TJpegPatchResult result = PatchJpeg(c.Photo.data(), c.Photo.size(), MarkPatch(mark, corner));
    ASSERT_EQ(result.Path, c.Path) << result.Reason;
    // Words contained in the reason are enough, so its full text may change without breaking the
    // test.
    EXPECT_NE(result.Reason.find(c.Reason), std::string::npos) << result.Reason;
    // For a refused photo the path and the reason are all that is checked.
    if (c.Path == kNone) return;

    // Every block outside the changed MCUs as it was, the tables as they were.
    const std::vector<TComponentBlocks> before = ReadCoefficients(c.Photo);
    const std::vector<uint8_t> output = result.Bytes();
    const std::vector<TComponentBlocks> after = ReadCoefficients(output);
    ASSERT_EQ(before.size(), after.size());
    int hmax = 1, vmax = 1;
    for (const auto& comp : before) {
        hmax = std::max(hmax, comp.H);
        vmax = std::max(vmax, comp.V);
    }
    // A scan of a single component is not interleaved: its MCU is one block of 8 x 8 pixels,
    // whatever sampling factors the header gives.
    if (before.size() == 1) hmax = vmax = 1;
    const TDecoded original = Decode(c.Photo);
    const TDecoded patched = Decode(output);
    const TRect changed = ChangedPixels(mark, original.Width, original.Height, hmax, vmax);
    size_t differingBlocks = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        const TComponentBlocks& b = before[i];
        const TComponentBlocks& a = after[i];
        EXPECT_EQ(b.Quant, a.Quant);
        ASSERT_EQ(b.Coefficients.size(), a.Coefficients.size());
        // How many times wider and taller a block of this component is in the photo than 8 pixels:
        // 2 and 2 for 4:2:0 chroma, 4 and 1 for 4:1:1 chroma.
        const int sx = before.size() == 1 ? 1 : hmax / b.H, sy = before.size() == 1 ? 1 : vmax / b.V;
        for (int by = 0; by < b.HeightInBlocks; ++by)
            for (int bx = 0; bx < b.WidthInBlocks; ++bx) {
                const size_t at = (static_cast<size_t>(by) * b.WidthInBlocks + bx) * 64;
                const bool same = std::equal(b.Coefficients.begin() + at, b.Coefficients.begin() + at + 64,
                                             a.Coefficients.begin() + at);
                // The top left corner of the block in photo pixels; chroma block 3 of a 4:2:0 row
                // starts at 3 * 8 * 2 = 48. The changed area starts and ends on MCU boundaries or
                // at the photo's edge, so this one corner decides for the whole block.
                const int px = bx * 8 * sx, py = by * 8 * sy;
                const bool inside =
                    px >= changed.Left && px < changed.Right && py >= changed.Top && py < changed.Bottom;
                // Blocks inside may differ or not, since those under the hole can stay equal. The
                // count below keeps a patch that changes nothing from passing.
                if (!inside) {
                    EXPECT_TRUE(same) << "component " << i << " block " << bx << "," << by;
                }
                if (!same) ++differingBlocks;
            }
    }
    EXPECT_GT(differingBlocks, 0u) << "the mark is missing";

    // Decoded: no warning, and outside the changed MCUs grown by one pixel
    // (the upsampled colour) the photo's own pixels.
    EXPECT_EQ(patched.Warnings, 0);
    ASSERT_EQ(patched.Width, original.Width);
    ASSERT_EQ(patched.Height, original.Height);
    ASSERT_EQ(patched.Channels, original.Channels);
    size_t outsideDiffering = 0;
    for (int y = 0; y < original.Height; ++y)
        for (int x = 0; x < original.Width; ++x) {
            const bool nearChange =
                x >= changed.Left - 1 && x < changed.Right + 1 && y >= changed.Top - 1 && y < changed.Bottom + 1;
            if (!nearChange && !std::equal(original.At(x, y), original.At(x, y) + original.Channels, patched.At(x, y)))
                ++outsideDiffering;
        }
    EXPECT_EQ(outsideDiffering, 0u);

    // Inside, the mark and the photo through its hole, as near to them as
    // the photo's quantisation allows: no further than the stamped photo
    // coded anew with the same tables.
    TDecoded ideal = original;
    // A one-pixel grey picture shows which grey TDibGraphic makes of the mark's colour, so no
    // conversion formula is repeated here.
    TDibGraphic greyProbe;
    greyProbe.NewImage(1, 1, ifGray256, nullptr, 0, 0);
    greyProbe.SetRGB(0, 0, kMarkColour);
    const uint8_t markGrey = greyProbe.GetRGB(0, 0).Red;
    // TRgb lists blue first, while the decoded pixels lie as red, green, blue.
    const uint8_t markRgb[3] = {kMarkColour.Red, kMarkColour.Green, kMarkColour.Blue};
    // Clipped on all sides because a kClipped mark reaches past the right and bottom edges and At
    // does not check its arguments.
    for (int y = std::max(mark.Top, 0); y < std::min(mark.Bottom, ideal.Height); ++y)
        for (int x = std::max(mark.Left, 0); x < std::min(mark.Right, ideal.Width); ++x)
            if (!InHole(mark, x, y)) {
                // The cast is allowed because ideal is itself not const; only At returns a const
                // pointer.
                auto* p = const_cast<uint8_t*>(ideal.At(x, y));
                if (ideal.Channels == 1)
                    p[0] = markGrey;
                else
                    std::copy(markRgb, markRgb + 3, p);
            }
    const TDecoded reference = CodedLikePhoto(ideal, c.Photo);
    // Both errors are summed over the whole changed MCUs and not just the mark, as its sharp edges
    // disturb the pixels around it in the same block.
    double patchedError = 0, referenceError = 0;
    for (int y = changed.Top; y < changed.Bottom; ++y)
        for (int x = changed.Left; x < changed.Right; ++x)
            for (int ch = 0; ch < ideal.Channels; ++ch) {
                patchedError += std::abs(int{patched.At(x, y)[ch]} - int{ideal.At(x, y)[ch]});
                referenceError += std::abs(int{reference.At(x, y)[ch]} - int{ideal.At(x, y)[ch]});
            }
    // The patch may be a quarter worse than the reference plus half a level a sample: with a
    // reference mean of 4.0 it passes up to 5.5. The fixed half matters where the reference error
    // is close to 0 and a quarter of it would allow nothing.
    EXPECT_LE(patchedError, referenceError * 1.25 + changed.Width() * changed.Height() * ideal.Channels * 0.5)
        << "mean error " << patchedError / (changed.Width() * changed.Height() * ideal.Channels) << ", coded anew "
        << referenceError / (changed.Width() * changed.Height() * ideal.Channels);
}

// The top left mark changes the very first MCU and the clipped one the last. That matters because
// Huffman-coded DC values are stored as differences from the block before, so a changed block also
// affects how the next unchanged one is coded.
TEST(JpegPatch, ChangesOnlyTheBlocksUnderTheMarkInEveryKindOfFile) {
    for (const TCase& c : Cases())
        for (TCorner corner : {kBottomRight, kBottomLeft, kTopRight, kTopLeft, kClipped}) CheckPatched(c, corner);
}

TEST(JpegPatch, OptimisedTablesLackingACodeTakeTheCoefficients) {
    // Tables built for a flat grey photo's few symbols hold none of those
    // the mark's edges need.
    const std::vector<uint8_t> photo = MakeJpeg(160, 120, 3, 2, 2, 0, true, 95, true);
    for (TCorner corner : {kBottomRight, kTopLeft})
        CheckPatched({"optimised", photo, kCoefficients, "Huffman tables lack a code"}, corner);
    // A photo's optimised tables hold the codes of some marks and not of
    // others: each takes the path that can code it.
    const std::string optimised = test::ReadFileBytes(test::Fixture("jpeg/optimized-huffman.jpg"));
    const std::vector<uint8_t> cjpeg(optimised.begin(), optimised.end());
    for (TCorner corner : {kBottomRight, kBottomLeft, kTopRight, kTopLeft, kClipped}) {
        TRect mark;
        // This first run only finds out which path the mark takes; CheckPatched patches again with
        // the same mark and must get the same path. The test thus accepts either path but not a
        // refusal.
        const TJpegPatchPath path = PatchJpeg(cjpeg.data(), cjpeg.size(), MarkPatch(mark, corner)).Path;
        ASSERT_NE(path, kNone);
        CheckPatched({"cjpeg -optimize", cjpeg, path, path == kBlocks ? "" : "Huffman tables lack a code"}, corner);
    }
}

TEST(JpegPatch, KeepsThePhotosSegmentsButTheOldFilesOwn) {
    // Exif stays (its thumbnail, the old picture, blanked); the JFIF density
    // is written as the JPEG writer writes it; nothing follows EOI.
    std::vector<uint8_t> photo = Bytes(test::ReadFileBytes(test::Fixture("jpeg/exif-big-endian-thumbnail.jpg")));
    photo.insert(photo.end(), {0xFF, 0xD8, 0xFF, 0xD9});  // a second image after the first
    TRect mark;
    const TJpegPatchResult result = PatchJpeg(photo.data(), photo.size(), MarkPatch(mark, kTopLeft));
    ASSERT_EQ(result.Path, TJpegPatchPath::Blocks) << result.Reason;
    const std::vector<uint8_t> out = result.Bytes();
    ASSERT_GE(out.size(), 4u);
    // These two bytes alone would also match if the appended image had been kept, as it ends in FF
    // D9 too. The search for a second start of image at the end of this test rules that out; it
    // begins at offset 3 to pass over the file's own.
    EXPECT_EQ(out[out.size() - 2], 0xFF);
    EXPECT_EQ(out[out.size() - 1], 0xD9);
    const std::string text(out.begin(), out.end());
    // Two bytes each of SOI, marker and length come before the identifier, so offset 6 means that
    // the JFIF segment is the first in the file.
    EXPECT_EQ(text.find("JFIF"), 6u);
    EXPECT_NE(text.find("ExampleMaker"), std::string::npos);
    TJpegGraphic loaded;
    test::LoadBytes(loaded, out);
    ASSERT_TRUE(loaded.Metadata);
    // The block has to survive as a whole, readable by the project's own loader, though its
    // thumbnail is blanked.
    EXPECT_FALSE(loaded.Metadata->Exif.empty());
    // The thumbnail's bytes (a JPEG of its own inside the Exif block) are gone.
    EXPECT_EQ(text.find("\xFF\xD8\xFF", 3), std::string::npos);
}

// An empty rectangle touches no MCU, so Draw must not be called, and the photo still has to come
// out by the block path and not as a refusal.
TEST(JpegPatch, NothingToChangeCopiesTheCodedData) {
    const std::vector<uint8_t> photo = MakeJpeg(64, 48, 3, 2, 2, 0, false);
    TJpegPatch patch;
    patch.Place = [](int, int, int) { return TRect{}; };
    patch.Draw = [](TDibGraphic&, int, int) { ADD_FAILURE() << "nothing to draw"; };
    const TJpegPatchResult result = PatchJpeg(photo.data(), photo.size(), patch);
    ASSERT_EQ(result.Path, TJpegPatchPath::Blocks);
    // Only the first component, the luma, is compared. If either file could not be read, at(0)
    // throws and the test fails instead of comparing two empty lists.
    EXPECT_EQ(ReadCoefficients(result.Bytes()).at(0).Coefficients, ReadCoefficients(photo).at(0).Coefficients);
    EXPECT_EQ(result.ChangedMcus, 0u);
}

}  // namespace
}  // namespace sw
