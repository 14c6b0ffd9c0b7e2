// A DCX file through the image view: every page as a frame, or one page,
// and a page saved back with the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "formats/pcx/pcx_dcx.h"
#include "formats/pnm/pnm.h"
#include "image/stream.h"
#include "run_program.h"
#include "test_support.h"
#include "view/image_scroll_box.h"

namespace sw {
namespace {

TEST(DcxView, ImageNoZeroLoadsEveryPageAsAFrameAPositiveNumberOnePage) {
    test::TempDir dir;
    const std::string file = dir.File("fax.dcx");
    const TRgb colours[] = {MakeRgb(200, 10, 10), MakeRgb(10, 200, 10), MakeRgb(10, 10, 200)};
    // Widths of 20, 21 and 22 and a colour of its own identify each page, so a swapped or repeated
    // page shows up. The first page creates the file and the others are appended to it.
    for (int i = 0; i < 3; ++i) {
        TDcxGraphic page;
        test::MakeSolid(page, 20 + i, 10, colours[i]);
        if (i == 0)
            page.SaveToFile(file);
        else
            page.AppendToFile(file);
    }

    TImageScrollBox view;
    view.LoadFromFile(file, 0);
    ASSERT_STREQ(view.Graphic().ClassName(), "TDcxGraphic");
    ASSERT_EQ(view.Graphic().FrameCount(), 3);
    // Frames count from 1, hence the i + 1 below.
    EXPECT_EQ(view.Graphic().CurrentFrame(), 1);
    EXPECT_EQ(view.Graphic().Width(), 20);
    EXPECT_EQ(view.Graphic().GetRGB(5, 5), colours[0]);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(view.Graphic().Frames(i + 1).Width(), 20 + i);
        EXPECT_EQ(view.Graphic().Frames(i + 1).GetRGB(5, 5), colours[i]);
    }

    view.LoadFromFile(file, 2);
    // A page loaded alone is a plain picture without frames, unlike the three frames reported for
    // image number 0.
    EXPECT_EQ(view.Graphic().FrameCount(), 0);
    EXPECT_EQ(view.Graphic().Width(), 21);
    EXPECT_EQ(view.Graphic().GetRGB(5, 5), colours[1]);

    // A page past the end fails in the container's words, naming the file,
    // and leaves the view with the page it had.
    try {
        view.LoadFromFile(file, 4);
        ADD_FAILURE() << "page 4 loaded";
    } catch (const EDcxError& e) {
        EXPECT_EQ(std::string(e.what()), file + ": The DCX file header is not valid");
    }
    // Width 21 is page 2, loaded before the failed attempt.
    EXPECT_EQ(view.Graphic().Width(), 21);
    EXPECT_EQ(view.Graphic().GetRGB(5, 5), colours[1]);
}

// Reads four bytes with the lowest first: 04 10 00 00 gives 4 + 16 * 256 = 4100. The cast to
// uint8_t comes before the widening because a signed char of 0x80 or more would otherwise fill the
// upper bits with ones. The caller makes sure that at + 4 lies within the string.
uint32_t Dword(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

// The PCX bytes of every page of a DCX file, read from its table: each
// page runs to the next one in the file, or to the file's end.
std::vector<std::string> PagesOf(const std::string& dcx) {
    std::vector<uint32_t> offsets;
    // The table starts after the 4 signature bytes and ends at the first zero entry, or where the
    // file is too short for another one.
    for (size_t at = 4; at + 4 <= dcx.size() && Dword(dcx, at) != 0; at += 4) offsets.push_back(Dword(dcx, at));
    std::vector<std::string> pages;
    for (uint32_t start : offsets) {
        // The end is the smallest offset above this page's start, whatever the order of the table.
        // With offsets 116 and 16, page 1 runs from 116 to the file's end and page 2 from 16 to
        // 116.
        size_t end = dcx.size();
        for (uint32_t other : offsets)
            if (other > start) end = std::min<size_t>(end, other);
        pages.push_back(dcx.substr(start, end - start));
    }
    return pages;
}

::testing::AssertionResult SamePixels(const TDibGraphic& a, const TDibGraphic& b) {
    // Equal sizes are required first, so the loops below stay inside both pictures.
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return ::testing::AssertionFailure()
               << "size " << a.Width() << "x" << a.Height() << " against " << b.Width() << "x" << b.Height();
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.GetRGB(x, y) != b.GetRGB(x, y))
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ")";
    return ::testing::AssertionSuccess();
}

std::unique_ptr<TDcxGraphic> LoadPage(const std::string& file, int page) {
    auto img = std::make_unique<TDcxGraphic>();
    // The page number has to be set before loading, as it decides which page LoadFromFile reads.
    img->ImageToLoad = page;
    img->LoadFromFile(file);
    return img;
}

TEST(DcxView, ASavedPageKeepsEveryOtherPageAsItWasStored) {
    test::TempDir dir;
    // A file whose pages lie in the reverse of the table's order: page 2
    // stored first, then page 1.
    const std::string hand = test::ReadFileBytes(test::Fixture("dcx/2pages-short-table-hand.dcx"));
    const std::vector<std::string> handPages = PagesOf(hand);
    // These 16 bytes are the signature, two table entries and the zero entry that ends the table;
    // only the two entries are rewritten below.
    std::string reversed = hand.substr(0, 16);
    // Page 2 follows the table directly and page 1 follows page 2: if page 2 has 100 bytes, page 1
    // starts at 116.
    const uint32_t second = 16, first = uint32_t(16 + handPages[1].size());
    // Writes both offsets with the lowest byte first, as Dword reads them: page 1 at bytes 4 to 7,
    // page 2 at 8 to 11.
    for (int i = 0; i < 4; ++i) {
        reversed[4 + i] = char(first >> (8 * i));
        reversed[8 + i] = char(second >> (8 * i));
    }
    reversed += handPages[1] + handPages[0];
    test::WriteFileBytes(dir.File("reversed.dcx"), reversed);

    struct Case {
        std::string Source;
        int Shown;
    };
    const Case cases[] = {
        {test::Fixture("dcx/3pages-im.dcx"), 1},
        {test::Fixture("dcx/3pages-im.dcx"), 2},
        {test::Fixture("dcx/2pages-from-pcx-im.dcx"), 1},
        {test::Fixture("dcx/2pages-short-table-hand.dcx"), 1},
        {dir.File("reversed.dcx"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Source + " showing page " + std::to_string(c.Shown));
        const std::string source = test::ReadFileBytes(c.Source);
        const std::vector<std::string> sourcePages = PagesOf(source);

        TImageScrollBox view;
        view.LoadFromFile(c.Source, c.Shown);
        // The stamp: the top-left corner in its negative colours (or the
        // nearest the page's palette holds).
        TDibGraphic& shown = view.Graphic();
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) {
                const TRgb p = shown.GetRGB(x, y);
                shown.SetRGB(x, y, MakeRgb(uint8_t(255 - p.Red), uint8_t(255 - p.Green), uint8_t(255 - p.Blue)));
            }
        const std::string out = dir.File("saved.dcx");
        view.SaveToFile(out);
        EXPECT_EQ(view.LastSaveWarning, "");

        const std::string saved = test::ReadFileBytes(out);
        const std::vector<std::string> savedPages = PagesOf(saved);
        ASSERT_EQ(TDcxGraphic().GetImageCountFromFile(out), int(sourcePages.size()));
        // Fatal, since the loop below indexes savedPages by the page numbers of the source.
        ASSERT_EQ(savedPages.size(), sourcePages.size());
        // 4 signature bytes plus 1024 entries of 4 bytes make 4100, the first position after a
        // full table. Sources with a short table must come out with a full one as well.
        EXPECT_EQ(Dword(saved, 4), 4100u) << "a table of the format's 1024 entries";
        for (int page = 1; page <= int(sourcePages.size()); ++page) {
            SCOPED_TRACE("page " + std::to_string(page));
            auto loaded = LoadPage(out, page);
            if (page == c.Shown) {
                // The shown page is compared with the view and not with the stamp's exact
                // negative, because a palette may have allowed only a near colour. The next check
                // makes sure that it still differs from the source.
                EXPECT_TRUE(SamePixels(*loaded, view.Graphic()));
                EXPECT_FALSE(SamePixels(*loaded, *LoadPage(c.Source, page))) << "the stamp is missing";
            } else {
                // Compared inside EXPECT_TRUE so that a failure does not print whole pages of
                // binary data.
                EXPECT_TRUE(savedPages[page - 1] == sourcePages[page - 1]) << "the PCX bytes changed";
                EXPECT_TRUE(SamePixels(*loaded, *LoadPage(c.Source, page)));
            }
            // netpbm reads no DCX: it gets each page's PCX as the table
            // cuts it out.
            const std::string pcx = dir.File("page.pcx"), ppm = dir.File("page.ppm");
            test::WriteFileBytes(pcx, savedPages[page - 1]);
            const int rc = test::RunProgram({"pcxtoppm", pcx}, ppm);
            // A missing program gets its own message, apart from a conversion that ran and failed.
            ASSERT_NE(rc, -1) << "pcxtoppm (netpbm) is missing: run scripts/install-deps.sh";
            ASSERT_EQ(rc, 0);
            TPpmGraphic reference;
            reference.LoadFromFile(ppm);
            // A second decoder has to see the same pixels, so an error shared by this program's
            // own writer and reader cannot hide.
            EXPECT_TRUE(SamePixels(reference, *loaded));
        }
    }
}

TEST(DcxView, AFileWithoutPagesSaysSo) {
    test::TempDir dir;
    const std::string file = dir.File("empty.dcx");
    // 4096 zero bytes are a full table of 1024 empty entries, so the very first entry already ends
    // it.
    test::WriteFileBytes(file, std::string("\xB1\x68\xDE\x3A", 4) + std::string(4096, '\0'));
    TImageScrollBox view;
    // Loading all pages (0) and loading one page (1) must both fail with the same message.
    for (int imageNo : {0, 1}) {
        try {
            view.LoadFromFile(file, imageNo);
            ADD_FAILURE() << "loaded with image number " << imageNo;
        } catch (const EDcxError& e) {
            EXPECT_EQ(std::string(e.what()), file + ": The DCX file holds no page");
        }
    }
}

}  // namespace
}  // namespace sw
