// The test programs start as the real ones do: the built-in formats go into
// the table, and the image views read what the table does not know through
// the desktop's picture loader, in the suites that link those layers. Built
// without Qt, the view's suite reads metafiles as the Qt-free program does.
#include <gtest/gtest.h>

#if defined(SW_TEST_WITH_FORMATS)
#include "formats/register_formats.h"
#endif
#if defined(SW_TEST_WITH_PICTURE_LOADER)
#include "platform/qt/picture_loader.h"
#include "view/image_scroll_box.h"
#elif defined(SW_TEST_WITH_METAFILE_LOADER)
#include "image/exceptions.h"
#include "image/file_names.h"
#include "platform/metafile_picture.h"
#include "view/image_scroll_box.h"

namespace {

std::unique_ptr<sw::TDibGraphic> LoadMetafileOnly(const std::string& fileName) {
    if (sw::IsMetafileName(fileName)) return sw::LoadMetafilePicture(fileName);
    std::string ext = sw::ExtractFileExt(fileName);
    throw sw::EInvalidGraphic(sw::Format("Unknown picture file extension (.%s)", ext.empty() ? "" : ext.c_str() + 1));
}

}  // namespace
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#if defined(SW_TEST_WITH_FORMATS)
    sw::RegisterStandardFormats();
#endif
#if defined(SW_TEST_WITH_PICTURE_LOADER)
    sw::SetFallbackPictureLoader(&sw::LoadPictureFile);
#elif defined(SW_TEST_WITH_METAFILE_LOADER)
    sw::SetFallbackPictureLoader(&LoadMetafileOnly);
#endif
    return RUN_ALL_TESTS();
}
