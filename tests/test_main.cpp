// The test programs start as the real ones do: the built-in formats go into
// the table, and the image views read what the table does not know through
// the desktop's picture loader, in the suites that link those layers.
#include <gtest/gtest.h>

#if defined(SW_TEST_WITH_FORMATS)
#include "formats/register_formats.h"
#endif
#if defined(SW_TEST_WITH_PICTURE_LOADER)
#include "platform/qt/picture_loader.h"
#include "view/image_scroll_box.h"
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#if defined(SW_TEST_WITH_FORMATS)
    sw::RegisterStandardFormats();
#endif
#if defined(SW_TEST_WITH_PICTURE_LOADER)
    sw::SetFallbackPictureLoader(&sw::LoadPictureFile);
#endif
    return RUN_ALL_TESTS();
}
