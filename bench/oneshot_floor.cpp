// The floor the one-shot mode is timed against: what any program must do to
// re-save a JPEG photo, with nothing else. Decodes IN into one buffer with
// libjpeg and encodes it to OUT at quality 80, baseline, standard tables.
//
//   oneshot_floor IN OUT
//   oneshot_floor --make OUT WIDTH HEIGHT   (a synthetic test photo, quality 92)
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace {

// One buffer for the whole picture, on huge pages where the kernel offers
// them, as the image model allocates its pixels: on a virtual machine the
// 4 KiB page faults of 36 MB cost about as much as a codec pass, and the
// floor should measure the codec, not the allocator.
unsigned char* AllocatePixels(size_t size) {
    const size_t huge = size_t{2} << 20;
    void* raw = ::mmap(nullptr, size + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        std::perror("mmap");
        std::exit(1);
    }
    auto aligned = (reinterpret_cast<uintptr_t>(raw) + huge - 1) & ~(huge - 1);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<unsigned char*>(aligned);
}

void Encode(const char* fileName, const unsigned char* pixels, int width, int height, int components, int quality) {
    FILE* out = std::fopen(fileName, "wb");
    if (!out) {
        std::perror(fileName);
        std::exit(1);
    }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(width) * components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(pixels) + cinfo.next_scanline * stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(out);
}

// Smooth light, a few hard edges and sensor-like noise, so the file
// compresses about as a real photo does.
int MakePhoto(const char* fileName, int width, int height) {
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
    unsigned seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            int noise = static_cast<int>((seed >> 16) % 25) - 12;
            int r = 40 + 160 * x / width + noise;
            int g = 60 + 120 * y / height + noise;
            int b = ((x / 97 + y / 71) % 5) * 40 + noise;
            if ((x - width / 3) * (x - width / 3) + (y - height / 2) * (y - height / 2) < height * height / 16) {
                r = 230 + noise / 2;
                g = 200 + noise / 2;
                b = 90 + noise;
            }
            unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(r < 0 ? 0 : r > 255 ? 255 : r);
            p[1] = static_cast<unsigned char>(g < 0 ? 0 : g > 255 ? 255 : g);
            p[2] = static_cast<unsigned char>(b < 0 ? 0 : b > 255 ? 255 : b);
        }
    }
    Encode(fileName, pixels.data(), width, height, 3, 92);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--make") == 0)
        return MakePhoto(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN OUT | --make OUT WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    jpeg_decompress_struct dinfo;
    jpeg_error_mgr jerr;
    dinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&dinfo);
    jpeg_stdio_src(&dinfo, in);
    jpeg_read_header(&dinfo, TRUE);
    jpeg_start_decompress(&dinfo);
    const int width = static_cast<int>(dinfo.output_width), height = static_cast<int>(dinfo.output_height);
    const int components = dinfo.output_components;
    unsigned char* pixels = AllocatePixels(static_cast<size_t>(width) * height * components);
    while (dinfo.output_scanline < dinfo.output_height) {
        JSAMPROW row = pixels + static_cast<size_t>(dinfo.output_scanline) * width * components;
        jpeg_read_scanlines(&dinfo, &row, 1);
    }
    jpeg_finish_decompress(&dinfo);
    jpeg_destroy_decompress(&dinfo);
    std::fclose(in);
    Encode(argv[2], pixels, width, height, components, 80);
    return 0;
}
