// One reader fed with outside bytes: its signature check, its page count,
// and its first two pages. Built once per reader; SW_FUZZ_READER names the
// file extension the format table knows the reader by, or "ico" and
// "metafile" for the two readers that are not in the table.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "formats/bmp/icon.h"
#include "formats/metafile/metafile_graphic.h"
#include "formats/register_formats.h"
#include "fuzz/fuzz_limits.h"
#include "image/format_table.h"
#include "image/stream.h"

namespace {

std::unique_ptr<sw::TDibGraphic> NewReader() {
    const std::string kind = SW_FUZZ_READER;
    if (kind == "ico") return std::make_unique<sw::TIconGraphic>();
    if (kind == "metafile") return std::make_unique<sw::TMetaFileGraphic>();
    return sw::CreateGraphicForFile("input." + kind);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sw::RegisterStandardFormats();
    SetFuzzingLimits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<sw::TDibGraphic> reader = NewReader();
    sw::TMemoryStream stream(std::vector<uint8_t>(data, data + size));
    try {
        reader->HasFormatSignature(stream);
        stream.SetPosition(0);
        int pages = reader->GetImageCount(stream);
        stream.SetPosition(0);
        reader->SingleLoadFromStream(stream, 1);
        if (pages > 1) {
            stream.SetPosition(0);
            reader->SingleLoadFromStream(stream, 2);
        }
    } catch (const std::exception&) {
        // A clean error is the expected end of most inputs.
    }
    return 0;
}
