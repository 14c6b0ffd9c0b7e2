// Helpers shared by the tests: fixture paths, temporary folders, pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/dib_graphic.h"

namespace sw::test {

// A file under tests/fixtures.
std::string Fixture(const std::string& relative);

// A fresh empty folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFileBytes(const std::string& fileName);
void WriteFileBytes(const std::string& fileName, const std::string& bytes);

// A true-colour picture filled with one colour.
void MakeSolid(TDibGraphic& img, int w, int h, TRgb color, TImageFormat format = ifTrueColor);
// A picture whose every pixel differs from its neighbours.
void MakeDistinctPixels(TDibGraphic& img, int w, int h, TImageFormat format = ifTrueColor);
// Equal sizes and equal colours at every pixel (a gtest assertion).
void ExpectSamePixels(const TDibGraphic& expected, const TDibGraphic& actual);

// A format class's own reading and writing over bytes in memory, with the
// progress percentages it reported.
std::vector<int> LoadBytes(TDibGraphic& img, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> SaveBytes(TDibGraphic& img, std::vector<int>* progress = nullptr);
// The message LoadBytes ended with, or "(loaded)".
std::string LoadBytesError(TDibGraphic& img, const std::vector<uint8_t>& bytes);

// What `body` gives (or the message it raised), run in a child process
// whose address space may grow by no more than `bytes`: an allocation beyond
// that fails there, and the child ends abnormally, giving
// "(child ended abnormally)".
std::string WithinMemory(uint64_t bytes, const std::function<std::string()>& body);

// A w x h signature saved as `fileName`: a white frame two pixels wide, its
// background colour (the top-left pixel's), round a red core.
void SaveFramedSignature(const std::string& fileName, int w, int h);

// Small valid files whose headers were rewritten to claim a picture they
// cannot hold (decompression bombs). A JPEG of 16 x 16 pixels, baseline or
// progressive, claiming width x height:
std::string JpegClaiming(int width, int height, bool progressive);
// An 8-bit grey PNG of 256 x 4 noise pixels claiming width x height.
std::string GreyPngClaiming(uint32_t width, uint32_t height);
// An 8-bit grey TIFF strip of 64 bytes, a one-page PDF whose grey image is
// a kilobyte of deflated zeros, an 8-bit PCX of a few runs; each claiming
// width x height.
std::string TiffClaiming(uint32_t width, uint32_t height);
std::string PdfClaiming(uint32_t width, uint32_t height);
std::string PcxClaiming(uint16_t width, uint16_t height);

}  // namespace sw::test
