// Inputs the fuzz targets reported, read again by the reader that met
// them: each loads or ends in that reader's own error, without a crash, a
// leak, a hang or an allocation beyond what the fuzz targets allow.
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/metafile/metafile_graphic.h"
#include "image/exceptions.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "test_support.h"

namespace sw {
namespace {

namespace fs = std::filesystem;

TEST(FuzzRegression, EveryKeptInputLoadsOrEndsInACleanError) {
    int read = 0;
    for (const auto& folder : fs::directory_iterator(test::Fixture("fuzz"))) {
        if (!folder.is_directory()) continue;
        const std::string reader = folder.path().filename().string();
        for (const auto& file : fs::directory_iterator(folder.path())) {
            SCOPED_TRACE(file.path().string());
            std::unique_ptr<TDibGraphic> g =
                reader == "metafile" ? std::make_unique<TMetaFileGraphic>() : CreateGraphicForFile("input." + reader);
            const std::string bytes = test::ReadFileBytes(file.path().string());
            // In a child whose memory may grow by 256 MB, the fuzz targets'
            // bound on what one input may ask for.
            const std::string answer = test::WithinMemory(256 << 20, [&] {
                TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
                try {
                    g->LoadFromStream(stream);
                } catch (const Exception& e) {
                    return std::string(e.what()).empty() ? std::string("(an empty message)") : std::string("error");
                }
                return std::string("loaded");
            });
            ASSERT_TRUE(answer == "loaded" || answer == "error") << answer;
            // Once more in this process, whose leak check runs at its end.
            TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
            try {
                g->LoadFromStream(stream);
            } catch (const Exception&) {
            }
            ++read;
        }
    }
    EXPECT_GE(read, 3);
}

}  // namespace
}  // namespace sw
