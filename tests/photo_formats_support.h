// Shared by the tests of the newer photo formats: a small source picture
// made with Pillow, the pixels a library's own tool decodes, and the
// comparison of a loaded picture with them.
#pragma once

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/heif/heif_io.h"
#include "image/dib_graphic.h"
#include "image/stream.h"
#include "run_program.h"
#include "run_python.h"
#include "test_support.h"

namespace sw::test {

// A width x height PNG of smooth colours with detail (so that lossy codecs
// have something to do); with alpha, a transparent band at the top, a
// half-transparent band below it and the rest opaque.
inline void MakeSourcePng(const std::string& file, int width, int height, bool alpha) {
    RunPython(
        "import sys\n"
        "from PIL import Image\n"
        "w, h, a = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == '1'\n"
        "im = Image.new('RGBA' if a else 'RGB', (w, h))\n"
        "px = im.load()\n"
        "for y in range(h):\n"
        "    for x in range(w):\n"
        "        c = ((x * 255) // w, (y * 255) // h, ((x + y) * 7) % 256)\n"
        "        px[x, y] = c + ((0 if y < h // 4 else 128 if y < h // 2 else 255),) if a else c\n"
        "im.save(sys.argv[1])\n",
        {file, std::to_string(width), std::to_string(height), alpha ? "1" : "0"});
}

struct TRgbaPicture {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Rgba;  // top-down, four bytes a pixel
    const uint8_t* At(int x, int y) const { return &Rgba[(static_cast<size_t>(y) * Width + x) * 4]; }
};

// The pixels of a PNG (as a library's tool wrote it), read by Pillow.
inline TRgbaPicture PngPixels(const std::string& file) {
    TempDir dir;
    const std::string raw = dir.File("rgba");
    const std::string size = RunPython(
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]).convert('RGBA')\n"
        "open(sys.argv[2], 'wb').write(im.tobytes())\n"
        "print(im.size[0], im.size[1])\n",
        {file, raw});
    TRgbaPicture p;
    p.Width = std::atoi(size.c_str());
    p.Height = std::atoi(size.substr(size.find(' ') + 1).c_str());
    const std::string bytes = ReadFileBytes(raw);
    p.Rgba.assign(bytes.begin(), bytes.end());
    EXPECT_EQ(p.Rgba.size(), static_cast<size_t>(p.Width) * p.Height * 4);
    return p;
}

// Whether `loaded` shows `reference` within `tolerance` a channel: its
// colours are the reference's blended into black, its alpha (the plane its
// metadata carries, opaque without one) the reference's exactly. Returns
// the largest difference seen.
inline int ExpectShows(const TDibGraphic& loaded, const TRgbaPicture& reference, int tolerance) {
    EXPECT_EQ(loaded.Width(), reference.Width);
    EXPECT_EQ(loaded.Height(), reference.Height);
    if (loaded.Width() != reference.Width || loaded.Height() != reference.Height) return 256;
    const std::vector<uint8_t>* alpha =
        loaded.Metadata && !loaded.Metadata->Alpha.empty() ? &loaded.Metadata->Alpha : nullptr;
    int worst = 0, alphaErrors = 0;
    for (int y = 0; y < reference.Height; ++y)
        for (int x = 0; x < reference.Width; ++x) {
            const uint8_t* r = reference.At(x, y);
            const int a = alpha ? (*alpha)[static_cast<size_t>(y) * reference.Width + x] : 255;
            if (a != r[3]) ++alphaErrors;
            const TRgb c = loaded.GetRGB(x, y);
            const int got[3] = {c.Red, c.Green, c.Blue};
            for (int i = 0; i < 3; ++i) {
                const int want = (r[i] * r[3] + 127) / 255;
                worst = std::max(worst, std::abs(got[i] - want));
            }
        }
    EXPECT_EQ(alphaErrors, 0);
    EXPECT_LE(worst, tolerance);
    return worst;
}

// How far `got` lies from `want`, per colour channel: the largest and the
// mean difference.
struct TDifference {
    int Worst = 0;
    double Mean = 0;
};
inline TDifference Difference(const TDibGraphic& want, const TDibGraphic& got) {
    TDifference d;
    double sum = 0;
    for (int y = 0; y < want.Height(); ++y)
        for (int x = 0; x < want.Width(); ++x) {
            const TRgb a = want.GetRGB(x, y), b = got.GetRGB(x, y);
            for (int diff : {a.Red - b.Red, a.Green - b.Green, a.Blue - b.Blue}) {
                d.Worst = std::max(d.Worst, std::abs(diff));
                sum += std::abs(diff);
            }
        }
    d.Mean = sum / (3.0 * want.Width() * want.Height());
    return d;
}

// A 40 x 30 picture of 256 colours, each index its own colour.
inline void MakePalettePicture(TDibGraphic& picture) {
    TMaxLogPalette colours{};
    colours.palNumEntries = 256;
    for (int i = 0; i < 256; ++i) colours.palPalEntry[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
    picture.NewImage(40, 30, ifColor256, &colours, 0, 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) picture.SetPaletteIndex(x, y, uint8_t(x * 6 + y));
}

// A fixture with a width x height source picture made by MakeSourcePng,
// without alpha (Rgb) and with it (Rgba), in a folder of its own.
class TPhotoFormatTest : public ::testing::Test {
protected:
    TPhotoFormatTest(int width, int height) : width_(width), height_(height) {}
    void SetUp() override {
        MakeSourcePng(Rgb(), width_, height_, false);
        MakeSourcePng(Rgba(), width_, height_, true);
    }
    std::string Rgb() const { return dir.File("rgb.png"); }
    std::string Rgba() const { return dir.File("rgba.png"); }
    std::string File(const std::string& name) const { return dir.File(name); }
    TempDir dir;

private:
    int width_, height_;
};

// One tag as exiftool prints it (-n: numbers as stored), empty when absent.
inline std::string ExifTool(const std::string& file, const std::string& tag) {
    auto r = RunTool("exiftool -s -s -s -n -" + tag + " '" + file + "'");
    while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
    return r.output;
}

// Runs a tool; fails the test with its output when it does not succeed.
inline void Shell(const std::string& command) {
    auto r = RunTool(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
}

// How reading `bytes` into the picture `make` gives ends, in a child whose
// memory may grow by 64 MiB, so that a size claim believed ends the child
// at the first allocation for the picture: the message of the format's
// TError, "(loaded)", or "(a picture was left)" after a failed read. The
// caller loads the format's library first.
template <class TError>
std::string ReadWithinMemory(const std::function<std::unique_ptr<TDibGraphic>()>& make, const std::string& bytes) {
    return WithinMemory(64 << 20, [&]() -> std::string {
        std::unique_ptr<TDibGraphic> g = make();
        TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        try {
            g->LoadFromStream(stream);
        } catch (const TError& e) {
            return g->IsEmpty() ? e.what() : "(a picture was left)";
        }
        return "(loaded)";
    });
}

// A photo as a phone stores it: `width` x `height` pixels coded on their
// side, with the container told to turn them a quarter clockwise for
// display (Exif orientation 6, written as irot), an sRGB ICC profile made
// by Pillow, and an Exif block (added by exiftool) with orientation 6 and a
// GPS position. The stored picture is the `png` given.
inline void MakePhoneHeic(const std::string& png, const std::string& heic, const std::string& icc) {
    RunPython(
        "import sys\nfrom PIL import ImageCms\n"
        "open(sys.argv[1], 'wb').write(ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes())\n",
        {icc});
    TempDir dir;
    const std::string raw = dir.File("rgb");
    const std::string size = RunPython(
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
        "open(sys.argv[2], 'wb').write(im.tobytes())\nprint(im.size[0], im.size[1])\n",
        {png, raw});
    const int width = std::atoi(size.c_str()), height = std::atoi(size.substr(size.find(' ') + 1).c_str());
    const std::string pixels = ReadFileBytes(raw), profile = ReadFileBytes(icc);

    heifio::gHevcEncoderOpened = true;  // x265's own block, see heif_io.h
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image* image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y) std::memcpy(plane + y * stride, pixels.data() + y * width * 3, width * 3);
    heif_image_set_raw_color_profile(image, "prof", profile.data(), profile.size());
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = heif_orientation_rotate_90_cw;
    EXPECT_EQ(heif_context_encode_image(context, image, encoder, options, nullptr).code, heif_error_Ok);
    EXPECT_EQ(heif_context_write_to_file(context, heic.c_str()).code, heif_error_Ok);
    heif_encoding_options_free(options);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    Shell(
        "exiftool -q -overwrite_original -Orientation#=6 -GPSLatitude=48.8566 -GPSLatitudeRef=N "
        "-GPSLongitude=2.3522 -GPSLongitudeRef=E -Make=Phone '" +
        heic + "'");
}

}  // namespace sw::test
