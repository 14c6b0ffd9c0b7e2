/*
 * Reads a whole .wmf or .emf file into memory and plays its records onto a fresh image over black.
 */
#include "platform/metafile_picture.h"

#include <cctype>
#include <climits>

#include "formats/metafile/metafile_player.h"
#include "image/format_table.h"
#include "image/stream.h"

namespace sw {

bool IsMetafileName(const std::string& fileName) {
    std::string ext = ExtractFileExt(fileName);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".wmf" || ext == ".emf";
}

std::unique_ptr<TDibGraphic> LoadMetafilePicture(const std::string& fileName) {
    TFileStream stream(fileName, FileMode::OpenRead);
    const int64_t size = stream.Size();
    // The size is checked before the buffer is made: an empty file, or one of 2 GiB and more,
    // counts as damaged content and is never read.
    if (size <= 0 || size > INT_MAX) throw EInvalidGraphic("Metafile is not valid");
    std::vector<uint8_t> data(static_cast<size_t>(size));
    stream.ReadBuffer(data.data(), size);
    TMetafilePicture metafile(std::move(data));
    auto picture = std::make_unique<TDibGraphic>();
    metafile.Play(*picture, MakeRgb(0, 0, 0));
    return picture;
}

}  // namespace sw
