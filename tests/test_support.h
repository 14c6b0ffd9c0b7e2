// Helpers shared by the tests: fixture paths, temporary folders, pictures.
#pragma once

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

}  // namespace sw::test
