// Helpers shared by the tests: fixture paths, temporary folders, pictures.
#pragma once

#include <cstdint>
#include <string>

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

// A w x h signature saved as `fileName`: a white frame two pixels wide, its
// background colour (the top-left pixel's), round a red core.
void SaveFramedSignature(const std::string& fileName, int w, int h);

// Small valid files whose headers were rewritten to claim a picture they
// cannot hold (decompression bombs). A JPEG of 16 x 16 pixels, baseline or
// progressive, claiming width x height:
std::string JpegClaiming(int width, int height, bool progressive);
// An 8-bit grey PNG of 256 x 4 noise pixels claiming width x height.
std::string GreyPngClaiming(uint32_t width, uint32_t height);

}  // namespace sw::test
