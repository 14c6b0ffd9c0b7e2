// The image view's file side: loading through the format table and through
// the desktop picture loader, multi-image files, failed loads, and saves that
// never destroy an existing file.
#include "view/image_scroll_box.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "image/format_table.h"
#include "image/stream.h"
#include "platform/qt/picture_loader.h"
#include "test_support.h"

namespace sw {
namespace {

// ---------------------------------------------------------------------------
// Stand-in formats

// A file of solid-colour pictures: "SMI", a count, then per picture its
// width and height (16 bits each) and a colour (red, green, blue).
class TMultiGraphic : public TDibGraphic {
public:
    const char* ClassName() const override { return "TMultiGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TMultiGraphic>(); }

    // Reads through the four header bytes and leaves the stream behind them. SingleLoadFromStream
    // reads the header again itself, so it needs the stream back at the start of the file.
    int GetImageCount(TStream& stream) override { return ReadHeader(stream); }

    void SingleLoadFromStream(TStream& stream, int imageToLoad) override {
        // ReportProgress hands back a value that the closing call takes as its last argument, so
        // the two calls belong together. The progress tests expect exactly two reports from one
        // picture, 0 and 100.
        uint8_t last = ReportProgress(this, 0, 0, 1, 255, OnReadWriteProgress);
        int count = ReadHeader(stream);
        // Pictures are numbered from 1. Asking for picture 5 of a two-picture file stops here,
        // before NewImage is reached.
        if (imageToLoad < 1 || imageToLoad > count) throw EOrmelinError("No such picture");
        uint8_t entry[7];
        // Entries have a fixed size of 7 bytes, so skipping is just reading: for picture 2 the
        // first pass reads entry 1, the second overwrites it with entry 2, and the buffer ends up
        // holding the wanted one.
        for (int i = 1; i <= imageToLoad; ++i) stream.ReadBuffer(entry, 7);
        // Sizes are stored low byte first: the bytes 5, 0, 2, 0 give a picture 5 wide and 2 high.
        NewImage(entry[0] | entry[1] << 8, entry[2] | entry[3] << 8, ifTrueColor, nullptr, 72, 72);
        Fill(MakeRgb(entry[4], entry[5], entry[6]));
        ReportProgress(this, 1, 0, 1, last, OnReadWriteProgress);
    }

    void SaveToStream(TStream& stream) override {
        // The fourth byte is the picture count. A plain save writes a single picture, and
        // AppendToStream raises the count later.
        uint8_t header[4] = {'S', 'M', 'I', 1};
        stream.WriteBuffer(header, 4);
        WriteEntry(stream);
    }

    void AppendToStream(TStream& stream) override {
        // The file starts at 0; the stream may stand anywhere.
        stream.SetPosition(0);
        // Reading the header leaves the stream at 4, so the position goes back to 3 to overwrite
        // the count byte in place. The new entry then goes at the very end, behind the existing
        // ones, which keeps the picture numbers already given out.
        int count = ReadHeader(stream);
        stream.SetPosition(3);
        uint8_t n = static_cast<uint8_t>(count + 1);
        stream.WriteBuffer(&n, 1);
        stream.Seek(0, SeekOrigin::End);
        WriteEntry(stream);
    }

    // Builds the same bytes that SaveToStream and AppendToStream produce, so a saved file can be
    // compared with it directly. A 4 x 3 picture in kRed becomes the entry 4, 0, 3, 0, 200, 10,
    // 10.
    static std::string File(const std::vector<std::tuple<int, int, TRgb>>& pictures) {
        std::string bytes = "SMI";
        // The count is a single byte, so a list may hold at most 255 pictures.
        bytes += static_cast<char>(pictures.size());
        for (const auto& [w, h, c] : pictures) {
            const char entry[7] = {char(w & 0xFF), char(w >> 8),  char(h & 0xFF), char(h >> 8),
                                   char(c.Red),    char(c.Green), char(c.Blue)};
            bytes.append(entry, 7);
        }
        return bytes;
    }

private:
    int ReadHeader(TStream& stream) {
        uint8_t header[4] = {};
        // The length is checked first, so a short or empty stream fails like one with the wrong
        // letters. A good header leaves the stream at byte 4, on the first entry.
        if (stream.Read(header, 4) != 4 || std::memcmp(header, "SMI", 3) != 0)
            throw EOrmelinError("Not a stand-in picture");
        return header[3];
    }
    void WriteEntry(TStream& stream) {
        // One pixel stands for the whole picture, so a save and load round trip holds for solid
        // pictures of at least 1 x 1.
        TRgb c = GetRGB(0, 0);
        const uint8_t entry[7] = {uint8_t(Width() & 0xFF),
                                  uint8_t(Width() >> 8),
                                  uint8_t(Height() & 0xFF),
                                  uint8_t(Height() >> 8),
                                  c.Red,
                                  c.Green,
                                  c.Blue};
        stream.WriteBuffer(entry, 7);
    }
};

// An encoder that gives up half-way, after some bytes are out.
class TFailingGraphic : public TDibGraphic {
public:
    const char* ClassName() const override { return "TFailingGraphic"; }
    std::unique_ptr<TDibGraphic> CreateNew() const override { return std::make_unique<TFailingGraphic>(); }
    void SaveToStream(TStream& stream) override {
        std::string part(1000, 'x');
        // These bytes reach the stream before the exception does. A save that wrote straight into
        // the target file would have overwritten its start by then, which is what the failing-save
        // test looks for.
        stream.WriteBuffer(part.data(), static_cast<int64_t>(part.size()));
        throw EOrmelinError("Encoder gave up");
    }
};

void RegisterStandInFormats() {
    // SetUp calls this before each test, but a static local is initialised once per process, so
    // the two formats are registered a single time however many tests run.
    static bool done = [] {
        RegisterGraphicFormat("SMI", "Stand-in multi-image", GraphicClassOf<TMultiGraphic>());
        RegisterGraphicFormat("FLX", "Stand-in failing writer", GraphicClassOf<TFailingGraphic>());
        return true;
    }();
    (void)done;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    // Keeps the bare names without the folder. The order of a directory iterator is unspecified,
    // so the names are sorted to make two listings comparable with ==.
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Points TMPDIR at a folder of its own for the length of a test.
class ScopedTmpDir {
public:
    ScopedTmpDir() {
        // The optional keeps "was not set" apart from "was set to an empty string": the destructor
        // removes the variable in the first case and puts the empty value back in the second.
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        setenv("TMPDIR", dir_.Path().c_str(), 1);
    }
    // The variable is restored in the destructor's body, before the members are destroyed, so
    // TMPDIR no longer names the folder when dir_ goes.
    ~ScopedTmpDir() {
        if (old_)
            setenv("TMPDIR", old_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    const std::string& Path() const { return dir_.Path(); }

private:
    test::TempDir dir_;
    std::optional<std::string> old_;
};

class ImageScrollBoxTest : public testing::Test {
protected:
    // The busy cursor as the window would show it: every show and hide.
    void SetUp() override {
        RegisterStandInFormats();
        // The hook is global and captures this fixture, so each show adds true and each hide adds
        // false to the test's own list.
        SetBusyCursorHook([this](bool shown) { busy.push_back(shown); });
    }
    // The hook must be cleared here, because the fixture it points to is destroyed after the test
    // and a later call would reach a dead object.
    void TearDown() override { SetBusyCursorHook(nullptr); }

    // One progress report. The defaulted comparison checks both fields, so comparing lists checks
    // the sender's identity by address as well as the percentages and their order.
    struct Progress {
        void* sender;
        int percent;
        bool operator==(const Progress&) const = default;
    };
    // Replaces whatever handler the view had and appends to the list without clearing it. A test
    // that loads several files has to clear the list between loads.
    void RecordProgress() {
        view.OnReadWriteProgress = [this](void* sender, uint8_t p) { progress.push_back({sender, p}); };
    }

    TImageScrollBox view;
    test::TempDir dir;
    std::vector<Progress> progress;
    std::vector<bool> busy;
};

const TRgb kRed = MakeRgb(200, 10, 10);
const TRgb kGreen = MakeRgb(10, 200, 10);
const TRgb kBlue = MakeRgb(10, 10, 200);

// ---------------------------------------------------------------------------
// Loading through the format table

TEST_F(ImageScrollBoxTest, StartsWithAnEmptyPlainPicture) {
    EXPECT_TRUE(view.Graphic().IsEmpty());
    EXPECT_STREQ(view.Graphic().ClassName(), "TDibGraphic");
}

TEST_F(ImageScrollBoxTest, ImageNoZeroLoadsEveryPictureAsFramesShowingTheFirst) {
    std::string file = dir.File("three.smi");
    // The three pictures differ in both size and colour, so frames that came out swapped or
    // duplicated would show.
    test::WriteFileBytes(file, TMultiGraphic::File({{4, 3, kRed}, {5, 2, kGreen}, {1, 1, kBlue}}));
    int redraws = 0;
    view.OnPictureChanged = [&] { ++redraws; };

    view.LoadFromFile(file, 0);

    TDibGraphic& g = view.Graphic();
    EXPECT_STREQ(g.ClassName(), "TMultiGraphic");
    ASSERT_EQ(g.FrameCount(), 3);
    EXPECT_EQ(g.CurrentFrame(), 1);
    EXPECT_EQ(g.Width(), 4);
    EXPECT_EQ(g.Height(), 3);
    // (3, 2) is the last pixel of a 4 x 3 picture, so this also shows that the fill reached the
    // far corner.
    EXPECT_EQ(g.GetRGB(3, 2).Value(), kRed.Value());
    EXPECT_EQ(g.GetFrame(2).Width(), 5);
    EXPECT_EQ(g.GetFrame(2).GetRGB(0, 0).Value(), kGreen.Value());
    EXPECT_EQ(g.GetFrame(3).GetRGB(0, 0).Value(), kBlue.Value());
    EXPECT_STREQ(g.GetFrame(3).ClassName(), "TMultiGraphic");
    // Three pictures are read, but the widget is told once, after the whole load.
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(view.FileName, file);
}

TEST_F(ImageScrollBoxTest, PositiveImageNoLoadsThatPictureAloneWithProgress) {
    std::string file = dir.File("three.smi");
    test::WriteFileBytes(file, TMultiGraphic::File({{4, 3, kRed}, {5, 2, kGreen}, {1, 1, kBlue}}));
    RecordProgress();
    view.LoadFromFile(file, 2);
    TDibGraphic& g = view.Graphic();
    // A picture loaded alone carries no frame list, so the count is 0 here and not 1.
    EXPECT_EQ(g.FrameCount(), 0);
    EXPECT_EQ(g.Width(), 5);
    EXPECT_EQ(g.GetRGB(4, 1).Value(), kGreen.Value());
    // The format reports through the view's handler, as itself.
    EXPECT_EQ(progress, (std::vector<Progress>{{&g, 0}, {&g, 100}}));
}

TEST_F(ImageScrollBoxTest, LoadsShowTheBusyCursorUntilTheyEndEvenOnFailure) {
    std::string good = dir.File("good.smi");
    test::WriteFileBytes(good, TMultiGraphic::File({{2, 2, kRed}}));
    std::vector<bool> shownAtProgress;
    // Notes the cursor's state at the moment of each report. The empty check comes first because
    // back() on an empty vector is undefined.
    view.OnReadWriteProgress = [&](void*, uint8_t) { shownAtProgress.push_back(!busy.empty() && busy.back()); };
    view.LoadFromFile(good, 1);
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(shownAtProgress, (std::vector<bool>{true, true}));

    busy.clear();
    std::string bad = dir.File("bad.smi");
    test::WriteFileBytes(bad, "not a picture at all");
    EXPECT_THROW(view.LoadFromFile(bad, 1), EOrmelinError);
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
}

TEST_F(ImageScrollBoxTest, SinglePictureFileWithImageNoZeroGivesNoFrames) {
    // The lambda is called on the spot to turn the string's characters into the byte vector the
    // stream is built from. The string needs a name so that both iterators come from the same
    // object.
    TMemoryStream stream([] {
        auto s = TMultiGraphic::File({{2, 2, kRed}});
        return std::vector<uint8_t>(s.begin(), s.end());
    }());
    // The format was registered as "SMI" and is asked for as "smi", so this load also depends on
    // the lookup ignoring case.
    view.LoadFromStream(stream, "smi", 0);
    EXPECT_EQ(view.Graphic().FrameCount(), 0);
    EXPECT_EQ(view.Graphic().GetRGB(1, 1).Value(), kRed.Value());
    EXPECT_TRUE(view.FileName.empty());  // a stream has no name
}

TEST_F(ImageScrollBoxTest, FailedLoadKeepsThePictureItHad) {
    std::string good = dir.File("good.smi");
    test::WriteFileBytes(good, TMultiGraphic::File({{2, 2, kRed}, {3, 3, kBlue}}));
    std::string bad = dir.File("bad.smi");
    test::WriteFileBytes(bad, "not a picture at all");

    // Three ways to fail: bad content when every picture is asked for, bad content when one is
    // asked for, and a sound file without the picture asked for.
    const std::pair<std::string, int> loads[] = {{bad, 0}, {bad, 1}, {good, 5}};
    for (const auto& [file, imageNo] : loads) {
        SCOPED_TRACE(file + " image " + std::to_string(imageNo));
        // Loaded afresh in each round so that every failure starts from the same two-frame
        // picture. The change handler is set after this load, which would otherwise set the flag
        // itself.
        view.LoadFromFile(good, 0);
        ASSERT_FALSE(view.Graphic().IsEmpty());
        bool changed = false;
        view.OnPictureChanged = [&] { changed = true; };

        // The address is kept to show that the failed load leaves the same object in place, not an
        // equal copy of it.
        const TDibGraphic* before = &view.Graphic();
        try {
            view.LoadFromFile(file, imageNo);
            ADD_FAILURE() << "loaded";
        } catch (const EOrmelinError& e) {
            // rfind with start position 0 can match at the very beginning and nowhere else, so
            // this is a starts-with test.
            EXPECT_EQ(e.Message().rfind(file + ": ", 0), 0u) << "names the file: " << e.Message();
        }
        EXPECT_EQ(&view.Graphic(), before);
        EXPECT_EQ(view.Graphic().FrameCount(), 2);
        EXPECT_EQ(view.Graphic().GetRGB(1, 1).Value(), kRed.Value());
        EXPECT_EQ(view.FileName, good);
        EXPECT_FALSE(changed);  // the widget goes on showing it
        // The handler refers to a variable that ends with this round of the loop, so it has to go
        // before the next round loads again.
        view.OnPictureChanged = nullptr;
    }
}

TEST_F(ImageScrollBoxTest, MissingFileFailsBeforeThePictureIsTouched) {
    std::string good = dir.File("good.smi");
    test::WriteFileBytes(good, TMultiGraphic::File({{2, 2, kRed}}));
    view.LoadFromFile(good, 1);
    EXPECT_THROW(view.LoadFromFile(dir.File("missing.smi"), 1), EFOpenError);
    EXPECT_EQ(view.Graphic().GetRGB(0, 0).Value(), kRed.Value());
}

TEST_F(ImageScrollBoxTest, MultiSaveThenLoadRoundTrip) {
    std::string file = dir.File("multi.smi");
    std::vector<TRgb> colors = {kRed, kGreen, kBlue};
    int freed = 0;
    // Counts its own destruction. Pictures 1 and 3 are of this type and given away through
    // freeGraphic, so the count must be 2 once the save returns.
    struct TCounted : TDibGraphic {
        int* freed;
        explicit TCounted(int* f) : freed(f) {}
        ~TCounted() override { ++*freed; }
    };
    TDibGraphic kept;
    test::MakeSolid(kept, 6, 6, kGreen);
    TMultiGraphic saver;
    saver.MultiSaveToFile(file, 3, [&](int imageNo, bool& freeGraphic) -> TDibGraphic* {
        // This picture lives on the test's stack, so deleting it would be an error. freeGraphic is
        // left as it was passed in.
        if (imageNo == 2) return &kept;  // the caller's own: not to be freed
        auto* g = new TCounted(&freed);
        test::MakeSolid(*g, imageNo, 2, colors[imageNo - 1]);
        freeGraphic = true;
        return g;
    });
    EXPECT_EQ(freed, 2);

    view.LoadFromFile(file, 0);
    ASSERT_EQ(view.Graphic().FrameCount(), 3);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(view.Graphic().GetFrame(i).GetRGB(0, 0).Value(), colors[i - 1].Value());
    // The callback makes pictures 1 and 3 as wide as their number, while the kept one is 6 wide. A
    // width of 6 in frame 2 shows that the caller's own picture was the one written.
    EXPECT_EQ(view.Graphic().GetFrame(2).Width(), 6);
}

// ---------------------------------------------------------------------------
// Loading through the desktop picture loader

// Reads an uncompressed bitmap the plain way, as a reference: 1-, 4-, 8-,
// 16- (5-6-5) and 24-bit pixels, 12-byte and 40-byte-or-longer headers.
class RawBmp {
public:
    // The pixel data offset stands at byte 10 and the info header's size at byte 14. That size
    // decides the rest: the 12-byte header has 16-bit sides at 18 and 20, the longer ones have
    // 32-bit sides at 18 and 22 and a bit count further on. Compression is not looked at, so the
    // file must be uncompressed.
    explicit RawBmp(const std::string& file) : d_(test::ReadFileBytes(file)) {
        offset_ = U32(10);
        headerSize_ = U32(14);
        if (headerSize_ == 12) {
            width_ = U16(18);
            height_ = U16(20);
            bitCount_ = U16(24);
        } else {
            width_ = static_cast<int32_t>(U32(18));
            height_ = static_cast<int32_t>(U32(22));
            bitCount_ = U16(28);
        }
        // A negative height marks a file whose first stored row is the top one. The sign is noted
        // before it is dropped, because Row needs it.
        topDown_ = height_ < 0;
        height_ = std::abs(height_);
        // Rows are padded to whole groups of 4 bytes. At 157 pixels of 4 bits that is 628 bits;
        // adding 31 and dividing by 32 gives 20 groups, so 80 bytes.
        stride_ = (static_cast<size_t>(width_) * bitCount_ + 31) / 32 * 4;
    }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // The leftmost pixel sits in the highest bits of its byte. With 1 bit, x = 10 is byte 1
    // shifted right by 5; with 4 bits, x = 3 is the low half of byte 1. The default branch is for
    // 8-bit pixels, where the byte is the index.
    int Index(int x, int y) const {
        const uint8_t* row = Row(y);
        switch (bitCount_) {
            case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
            case 4: return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
            default: return row[x];
        }
    }
    // Gives the colour as 0xRRGGBB at every depth. The file keeps 24-bit pixels and colour table
    // entries in the order blue, green, red, hence the indexes running from 2 down to 0.
    uint32_t Rgb(int x, int y) const {
        const uint8_t* row = Row(y);
        if (bitCount_ == 24) return uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
        if (bitCount_ == 16) {
            unsigned v = row[2 * x] | row[2 * x + 1] << 8;
            // Widened to the full range: 31 of 31 is 255.
            auto widen = [](unsigned c, unsigned max) { return (c * 255 + max / 2) / max; };
            return widen((v >> 11) & 31, 31) << 16 | widen((v >> 5) & 63, 63) << 8 | widen(v & 31, 31);
        }
        // The colour table follows the 14-byte file header and the info header. Its entries take 3
        // bytes after a 12-byte header and 4 otherwise, so entry 2 after a 40-byte header starts
        // at 14 + 40 + 8 = 62.
        size_t entry = 14 + headerSize_ + static_cast<size_t>(Index(x, y)) * (headerSize_ == 12 ? 3 : 4);
        return uint32_t(Byte(entry + 2)) << 16 | uint32_t(Byte(entry + 1)) << 8 | Byte(entry);
    }

private:
    // at() checks the range, so a header or colour table cut short throws instead of reading past
    // the end.
    uint8_t Byte(size_t at) const { return static_cast<uint8_t>(d_.at(at)); }
    unsigned U16(size_t at) const { return Byte(at) | Byte(at + 1) << 8; }
    uint32_t U32(size_t at) const { return U16(at) | uint32_t(U16(at + 2)) << 16; }
    const uint8_t* Row(int y) const {
        // Bitmaps are normally stored bottom row first: with 73 rows, y = 0 is file row 72. The
        // coordinates must lie inside the picture, since the pointer arithmetic below does not
        // check them.
        size_t fileRow = topDown_ ? y : height_ - 1 - y;
        return reinterpret_cast<const uint8_t*>(d_.data()) + offset_ + fileRow * stride_;
    }

    std::string d_;
    uint32_t offset_ = 0, headerSize_ = 0;
    int32_t width_ = 0, height_ = 0;
    int bitCount_ = 0;
    bool topDown_ = false;
    size_t stride_ = 0;
};

// The largest difference among the three colour channels, not their sum: 0x0A0A0A against 0x0A0C09
// gives 2.
int ChannelDistance(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift = 0; shift < 24; shift += 8)
        d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return d;
}

// Every pixel against a reference; reports the first few differences only.
template <typename Expected>
void ExpectPixels(const TDibGraphic& g, int tolerance, Expected expected) {
    int wrong = 0;
    for (int y = 0; y < g.Height(); ++y)
        for (int x = 0; x < g.Width(); ++x) {
            // A Qt pixel carries its alpha in the top byte, which has no counterpart in the
            // picture's value, so it is masked off.
            uint32_t want = expected(x, y) & 0xFFFFFF;
            uint32_t got = g.GetRGB(x, y).Value();
            // The counter goes up for pixels beyond the tolerance alone, because && skips the
            // increment otherwise. The first three are printed, and the check after the loops
            // still fails with the full count.
            if (ChannelDistance(want, got) > tolerance && ++wrong <= 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << std::hex << got << ", want " << want;
        }
    EXPECT_EQ(wrong, 0);
}

// Where the expected pixels come from: a PNG decoding of the same picture, RawBmp reading the file
// under test, or RawBmp reading 8bit-im.bmp. The last serves the run-length file, which RawBmp
// cannot read itself.
enum class Reference { GoPng, RawFile, SameAs8BitIm };

struct BmpCase {
    const char* file;
    TImageFormat format;
    int width, height;
    int paletteEntries;  // 0 for true colour
    uint16_t dpi;        // 0: none stored, the screen's
    Reference reference;
    const char* png;  // expected decoding for GoPng
};

TEST_F(ImageScrollBoxTest, BitmapsComeOverPixelForPixelWithTheirDepth) {
    // The 1-bit file is listed twice, to be held against both references. The palette sizes are
    // those the files state, not the most their depth allows: bmp_8bpp.bmp has 16 entries and
    // colormap-251.bmp has 251.
    const BmpCase cases[] = {
        {"bmp_1bpp.bmp", ifBlackWhite, 96, 73, 2, 0, Reference::RawFile, nullptr},
        {"bmp_1bpp.bmp", ifBlackWhite, 96, 73, 2, 0, Reference::GoPng, "bmp_1bpp.png"},
        {"bmp_4bpp.bmp", ifColor16, 96, 73, 16, 72, Reference::GoPng, "bmp_4bpp.png"},
        {"4bit-im.bmp", ifColor16, 157, 151, 16, 0, Reference::RawFile, nullptr},
        {"bmp_8bpp.bmp", ifColor256, 96, 73, 16, 72, Reference::GoPng, "bmp_8bpp.png"},
        {"colormap-251.bmp", ifColor256, 150, 103, 251, 72, Reference::GoPng, "colormap-251.png"},
        {"8bit-im.bmp", ifColor256, 157, 151, 256, 0, Reference::RawFile, nullptr},
        {"8bit-rle8-im.bmp", ifColor256, 157, 151, 256, 0, Reference::SameAs8BitIm, nullptr},
        {"16bit-rgb565-v5-im.bmp", ifTrueColor, 157, 151, 0, 0, Reference::RawFile, nullptr},
        {"video-001.bmp", ifTrueColor, 150, 103, 0, 72, Reference::GoPng, "video-001.png"},
        {"24bit-os2-v1-im.bmp", ifTrueColor, 157, 151, 0, 0, Reference::RawFile, nullptr},
        {"yellow_rose-small.bmp", ifTrueColor, 16, 12, 0, 61, Reference::GoPng, "yellow_rose-small.png"},
        {"yellow_rose-small-v5.bmp", ifTrueColor, 16, 12, 0, 61, Reference::GoPng, "yellow_rose-small-v5.png"},
    };
    RecordProgress();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string file = test::Fixture(std::string("bmp_ico/") + c.file);
        // The recorder appends, so without this the second file's reports would follow the first
        // one's and the comparison would fail.
        progress.clear();
        view.LoadFromFile(file, 0);
        const TDibGraphic& g = view.Graphic();
        EXPECT_STREQ(g.ClassName(), "TBmpGraphic");
        EXPECT_EQ(g.ImageFormat(), c.format);
        ASSERT_EQ(g.Width(), c.width);
        ASSERT_EQ(g.Height(), c.height);
        EXPECT_EQ(g.Palette().palNumEntries, c.paletteEntries);
        EXPECT_EQ(g.XDotsPerInch(), c.dpi ? c.dpi : ScreenDotsPerInch());
        EXPECT_EQ(g.YDotsPerInch(), c.dpi ? c.dpi : ScreenDotsPerInch());
        // The sender for a bitmap is the loaded picture, while a load through the plain picture
        // loader reports as the view. The casts drop const so that the address fits the record.
        const void* format = &g;
        EXPECT_EQ(progress, (std::vector<Progress>{{(void*)format, 0}, {(void*)format, 50}, {(void*)format, 100}}));

        switch (c.reference) {
            case Reference::GoPng: {
                QImage png(QString::fromStdString(test::Fixture(std::string("bmp_ico/") + c.png)));
                ASSERT_FALSE(png.isNull());
                png = png.convertToFormat(QImage::Format_ARGB32);
                // Where the picture is see-through Go's decoding keeps no
                // colour; the bitmap's own colour is what comes over.
                ExpectPixels(g, 0, [&](int x, int y) {
                    QRgb p = png.pixel(x, y);
                    // A fully transparent pixel is compared with itself and so always passes. All
                    // others must match the PNG exactly.
                    return qAlpha(p) == 0 ? g.GetRGB(x, y).Value() : p;
                });
                break;
            }
            case Reference::RawFile: {
                RawBmp raw(file);
                ExpectPixels(g, 0, [&](int x, int y) { return raw.Rgb(x, y); });
                // Two palette entries may hold the same colour, so equal colours do not prove
                // equal indexes. Comparing the indexes shows that the palette kept its order.
                if (c.format != ifTrueColor) {
                    int wrong = 0;
                    for (int y = 0; y < g.Height(); ++y)
                        for (int x = 0; x < g.Width(); ++x) wrong += g.GetPaletteIndex(x, y) != raw.Index(x, y);
                    EXPECT_EQ(wrong, 0) << "palette indexes differ";
                }
                break;
            }
            case Reference::SameAs8BitIm: {
                RawBmp raw(test::Fixture("bmp_ico/8bit-im.bmp"));
                ExpectPixels(g, 0, [&](int x, int y) { return raw.Rgb(x, y); });
                int wrong = 0;
                for (int y = 0; y < g.Height(); ++y)
                    for (int x = 0; x < g.Width(); ++x) wrong += g.GetPaletteIndex(x, y) != raw.Index(x, y);
                EXPECT_EQ(wrong, 0) << "palette indexes differ";
                break;
            }
        }
    }
}

// RLE4 written out by hand: no producer at hand writes it. 5 x 2 pixels,
// the bottom row as one run (1 2 1 2 1), the top row in absolute mode
// (0 1 2 3 4), the colour table's 16 entries in the file's own order.
std::string Rle4Bitmap() {
    // The lengths are given because the data contains zero bytes, at which a string built from the
    // literal alone would end. Together the two parts make 12 bytes.
    std::string pixels = std::string("\x05\x12\x00\x00", 4) + std::string("\x00\x05\x01\x23\x40\x00\x00\x01", 8);
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // The sum is the 14-byte file header, the 40-byte info header, 16 table entries of 4 bytes and
    // the pixels: 130 in all. The pixels start at 118, right behind the table.
    std::string file = "BM" + le32(14 + 40 + 64 + uint32_t(pixels.size())) + le32(0) + le32(14 + 40 + 64);
    // The two values of 3780 are pixels per metre, about 96 to the inch, which is the resolution
    // the test expects back.
    file += le32(40) + le32(5) + le32(2) + std::string("\x01\x00\x04\x00", 4) + le32(2) +
            le32(uint32_t(pixels.size())) + le32(3780) + le32(3780) + le32(0) + le32(0);
    // Entries are blue, green, red and a spare byte. Entry 3 is 48, 207, 3, which the test reads
    // back as MakeRgb(3, 207, 48).
    for (int i = 0; i < 16; ++i) file += std::string{char(i * 16), char(255 - i * 16), char(i), 0};
    return file + pixels;
}

TEST_F(ImageScrollBoxTest, RunLengthFourBitBitmapKeepsItsDepth) {
    test::WriteFileBytes(dir.File("rle4.bmp"), Rle4Bitmap());
    view.LoadFromFile(dir.File("rle4.bmp"), 0);
    const TDibGraphic& g = view.Graphic();
    EXPECT_EQ(g.ImageFormat(), ifColor16);
    ASSERT_EQ(g.Width(), 5);
    ASSERT_EQ(g.Height(), 2);
    EXPECT_EQ(g.XDotsPerInch(), 96);
    ASSERT_EQ(g.Palette().palNumEntries, 16);
    EXPECT_EQ(g.PaletteColor(3).Value(), MakeRgb(3, 255 - 48, 48).Value());
    const int top[] = {0, 1, 2, 3, 4}, bottom[] = {1, 2, 1, 2, 1};
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(g.GetPaletteIndex(x, 0), top[x]) << x;
        EXPECT_EQ(g.GetPaletteIndex(x, 1), bottom[x]) << x;
    }
}

TEST_F(ImageScrollBoxTest, IconFromAStreamGoesThroughAPrivateTemporaryCopy) {
    ScopedTmpDir tmp;
    // Links planted where the old, predictable names were are not followed.
    test::WriteFileBytes(dir.File("victim"), "keep");
    for (const char* planted : {"Or0.ico", "Or1.ico"})
        ASSERT_EQ(::symlink(dir.File("victim").c_str(), (tmp.Path() + "/" + planted).c_str()), 0);
    // Taken after the links are planted, so that a later equal listing means the load added
    // nothing and also left the links alone.
    const auto plantedOnly = FolderEntries(tmp.Path());
    TMemoryStream stream;
    stream.LoadFromFile(test::Fixture("bmp_ico/multi-size-im.ico"));
    RecordProgress();
    std::vector<std::string> duringLoad;
    // Takes the place of the handler that RecordProgress set, so it has to record the reports
    // itself. At 25 percent the copy is already written and not yet removed, which makes this the
    // moment to list the folder.
    view.OnReadWriteProgress = [&](void* sender, uint8_t p) {
        progress.push_back({sender, p});
        if (p == 25) duringLoad = FolderEntries(tmp.Path());
    };

    view.LoadFromStream(stream, "/nowhere/app.ico", 0);

    // The two planted links and the one temporary copy.
    ASSERT_EQ(duringLoad.size(), 3u);
    std::string copy;
    for (const auto& name : duringLoad)
        if (name != "Or0.ico" && name != "Or1.ico") copy = name;
    EXPECT_EQ(copy.rfind("Or", 0), 0u) << copy;
    EXPECT_EQ(copy.substr(copy.size() - 4), ".ico") << "the loader chooses by extension";
    EXPECT_EQ(FolderEntries(tmp.Path()), plantedOnly) << "the copy is removed";
    // Had the load written through one of the links, this file would hold the icon's bytes.
    EXPECT_EQ(test::ReadFileBytes(dir.File("victim")), "keep");
    EXPECT_EQ(progress, (std::vector<Progress>{{&view, 0}, {&view, 25}, {&view, 90}, {&view, 100}}));
    EXPECT_EQ(view.Graphic().Width(), 256);

    // A bare extension names the format as well.
    stream.SetPosition(0);
    view.LoadFromStream(stream, "ico", 0);
    EXPECT_EQ(view.Graphic().Width(), 256);
    EXPECT_EQ(FolderEntries(tmp.Path()), plantedOnly);
}

TEST_F(ImageScrollBoxTest, IconIsDrawnOntoBlackAtItsLargestSize) {
    // The one-shot mode has no application object and no window system.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    std::string file = test::Fixture("bmp_ico/multi-size-im.ico");
    view.LoadFromFile(file, 0);
    const TDibGraphic& g = view.Graphic();
    EXPECT_STREQ(g.ClassName(), "TDibGraphic");
    EXPECT_EQ(g.ImageFormat(), ifTrueColor);
    ASSERT_EQ(g.Width(), 256);
    ASSERT_EQ(g.Height(), 256);

    // The 256-pixel entry with its alpha, as stored: every colour must come
    // out blended over black.
    QImageReader reader(QString::fromStdString(file), "ico");
    QImage icon;
    // Stops at the first entry of 256 x 256: once read() has filled the image it is no longer
    // null, and the loop condition ends.
    for (int i = 0; i < reader.imageCount() && icon.isNull(); ++i) {
        reader.jumpToImage(i);
        if (reader.size() == QSize(256, 256)) icon = reader.read();
    }
    ASSERT_FALSE(icon.isNull());
    icon = icon.convertToFormat(QImage::Format_ARGB32);
    // Checks the fixture itself: the corner must be fully transparent and yet store a colour other
    // than black. Only then does a black corner in the result show that the alpha was applied and
    // not merely dropped.
    ASSERT_EQ(qAlpha(icon.pixel(0, 0)), 0);
    ASSERT_NE(qRgb(qRed(icon.pixel(0, 0)), qGreen(icon.pixel(0, 0)), qBlue(icon.pixel(0, 0))), qRgb(0, 0, 0));
    EXPECT_EQ(g.GetRGB(0, 0).Value(), 0u);
    // A tolerance of 1 allows for blending that rounds where this reference cuts off. Red 200 at
    // alpha 128 is 25600 / 255, which gives 100 here.
    ExpectPixels(g, 1, [&](int x, int y) {
        QRgb p = icon.pixel(x, y);
        int a = qAlpha(p);
        return uint32_t(qRed(p) * a / 255) << 16 | uint32_t(qGreen(p) * a / 255) << 8 | uint32_t(qBlue(p) * a / 255);
    });
}

TEST_F(ImageScrollBoxTest, OtherExtensionsAreUnknownToThePictureLoader) {
    // A real one-pixel GIF: the extension decides, not the content.
    static const unsigned char kGif[] = {'G',  'I', 'F', '8', '9', 'a',  1, 0, 1, 0,   0x80, 0, 0,   0xFF, 0xFF,
                                         0xFF, 0,   0,   0,   '!', 0xF9, 4, 1, 0, 0,   0,    0, ',', 0,    0,
                                         0,    0,   1,   0,   1,   0,    0, 2, 2, 'D', 1,    0, ';'};
    // The size is passed because the data contains zero bytes.
    const std::string gif(reinterpret_cast<const char*>(kGif), sizeof kGif);
    test::WriteFileBytes(dir.File("anim.gif"), gif);
    test::WriteFileBytes(dir.File("ANIM.GIF"), gif);
    test::WriteFileBytes(dir.File("readme"), gif);

    const std::pair<std::string, std::string> cases[] = {
        {"anim.gif", "Unknown picture file extension (.gif)"},
        {"ANIM.GIF", "Unknown picture file extension (.GIF)"},
        {"readme", "Unknown picture file extension (.)"},
    };
    // The message repeats the extension in the case it was typed, and a name without one leaves
    // just the dot.
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        // Gives each round a known picture, so that the check at its end shows the failed load
        // left it alone.
        test::MakeSolid(view.Graphic(), 2, 2, kRed);
        try {
            view.LoadFromFile(dir.File(name), 0);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), dir.File(name) + ": " + message);
        }
        EXPECT_EQ(view.Graphic().GetRGB(1, 1).Value(), kRed.Value()) << "the picture it had";
    }

    EXPECT_TRUE(PictureLoaderKnows("scan.BMP"));
    // A dot in a folder's name must not count: this path is known by its .ico, while
    // "bmp.d/readme" further down has no extension at all.
    EXPECT_TRUE(PictureLoaderKnows("/a.b/app.ico"));
    EXPECT_FALSE(PictureLoaderKnows("anim.gif"));
    EXPECT_FALSE(PictureLoaderKnows("bmp.d/readme"));

    // From a stream the temporary copy is removed after the failure too.
    ScopedTmpDir tmp;
    TMemoryStream stream(std::vector<uint8_t>(gif.begin(), gif.end()));
    RecordProgress();
    EXPECT_THROW(view.LoadFromStream(stream, "anim.gif", 0), EInvalidGraphic);
    EXPECT_TRUE(FolderEntries(tmp.Path()).empty());
    // The reports end at 25, when the copy has been written. The failure comes before 90 and 100
    // could follow.
    EXPECT_EQ(progress, (std::vector<Progress>{{&view, 0}, {&view, 25}}));
}

TEST_F(ImageScrollBoxTest, DamagedBitmapsAndIconsFailCleanly) {
    std::string bytes = test::ReadFileBytes(test::Fixture("bmp_ico/video-001.bmp"));
    // Claims 50000 x 50000 pixels (7.5 GB) in a file of a few kilobytes.
    std::string huge = bytes;
    // 50000 is 0xC350, so the low byte 0x50 comes first, then 0xC3 and two zeros. The same four
    // bytes replace the width at 18 and the height at 22.
    const char side[4] = {char(50000 & 0xFF), char(50000 >> 8), 0, 0};
    huge.replace(18, 4, side, 4);
    huge.replace(22, 4, side, 4);
    std::string zeroWidth = bytes;
    zeroWidth.replace(18, 4, std::string(4, '\0'));
    const std::string icon = test::ReadFileBytes(test::Fixture("bmp_ico/multi-size-im.ico"));
    const char* kBitmap = "Bitmap image is not valid";
    const char* kIcon = "Icon image is not valid";
    // The message follows the extension and not the content: an icon named .bmp is reported as a
    // bad bitmap, and a bitmap named .ico as a bad icon.
    const std::tuple<std::string, std::string, const char*> cases[] = {
        {"empty.bmp", "", kBitmap},
        {"header-only.bmp", bytes.substr(0, 30), kBitmap},
        {"truncated.bmp", bytes.substr(0, bytes.size() - 100), kBitmap},
        {"huge.bmp", huge, kBitmap},
        {"zero-width.bmp", zeroWidth, kBitmap},
        {"not-a-bitmap.bmp", "GIF89a and some more bytes to make it long enough for a header", kBitmap},
        {"icon-named.bmp", icon, kBitmap},
        {"empty.ico", "", kIcon},
        {"bitmap-named.ico", bytes, kIcon},
        {"truncated.ico", icon.substr(0, 40), kIcon},
    };
    for (const auto& [name, content, message] : cases) {
        SCOPED_TRACE(name);
        test::WriteFileBytes(dir.File(name), content);
        try {
            view.LoadFromFile(dir.File(name), 0);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), dir.File(name) + ": " + message);
        }
        // No case loads, so the view must still hold the empty picture it started with.
        EXPECT_TRUE(view.Graphic().IsEmpty());
    }
}

// ---------------------------------------------------------------------------
// Saving

TEST_F(ImageScrollBoxTest, SaveWritesThroughANewFormatImage) {
    test::MakeSolid(view.Graphic(), 7, 5, kBlue);
    std::string file = dir.File("out.smi");
    test::WriteFileBytes(file, "an older file");
    ::chmod(file.c_str(), 0640);

    view.SaveToFile(file);

    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    // The source is a plain picture, yet the file has the header and single entry of the format
    // that the extension names.
    EXPECT_EQ(test::ReadFileBytes(file), TMultiGraphic::File({{7, 5, kBlue}}));
    // Nothing but the target may remain, so any helper file used during the save has to be gone
    // from this folder.
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"out.smi"});
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions stay
    EXPECT_EQ(view.FileName, file);
    EXPECT_STREQ(view.Graphic().ClassName(), "TDibGraphic");  // the source stays as it was
    EXPECT_EQ(view.Graphic().GetRGB(6, 4).Value(), kBlue.Value());
}

TEST_F(ImageScrollBoxTest, SaveThatFailsPartWayKeepsTheOldFile) {
    test::MakeSolid(view.Graphic(), 3, 3, kRed);
    std::string old = dir.File("photo.flx");
    test::WriteFileBytes(old, "the user's original picture");
    // A marker value: it must survive the failure, since FileName takes the new name after a
    // successful save.
    view.FileName = "before";

    try {
        view.SaveToFile(old);
        ADD_FAILURE() << "no error";
    } catch (const EOrmelinError& e) {
        EXPECT_EQ(e.Message(), old + ": Encoder gave up");
    }
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));  // back to normal after the failure
    EXPECT_EQ(test::ReadFileBytes(old), "the user's original picture");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"photo.flx"});
    EXPECT_EQ(view.FileName, "before");

    // A new name: nothing is left behind.
    EXPECT_THROW(view.SaveToFile(dir.File("new.flx")), EOrmelinError);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"photo.flx"});
}

TEST_F(ImageScrollBoxTest, UnregisteredExtensionFailsBeforeAnyFileIsTouched) {
    test::MakeSolid(view.Graphic(), 3, 3, kRed);
    // An icon can be loaded through the picture loader, but saving needs a registered format, so
    // .ico is refused here just like a missing extension.
    for (const char* name : {"out.ico", "noext"}) {
        SCOPED_TRACE(name);
        // Without an extension nothing stands between the two parts, so the expected message has
        // two spaces in a row.
        std::string message = std::string("Graphic files of ") + (std::strcmp(name, "out.ico") == 0 ? ".ico" : "") +
                              " format are not supported or not registered";
        try {
            view.SaveToFile(dir.File(name));
            ADD_FAILURE() << "no error";
        } catch (const EOrmelinError& e) {
            EXPECT_EQ(e.Message(), dir.File(name) + ": " + message);
        }
        EXPECT_TRUE(FolderEntries(dir.Path()).empty());
    }
    std::string existing = dir.File("out.ico");
    test::WriteFileBytes(existing, "an existing icon");
    EXPECT_THROW(view.SaveToFile(existing), EOrmelinError);
    EXPECT_EQ(test::ReadFileBytes(existing), "an existing icon");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"out.ico"});

    // Nothing loaded: said plainly, not in an encoder's words.
    TImageScrollBox empty;
    try {
        empty.SaveToFile(dir.File("out.jpg"));
        ADD_FAILURE() << "saved";
    } catch (const EOrmelinError& e) {
        EXPECT_EQ(e.Message(), dir.File("out.jpg") + ": There is no picture to save");
    }
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"out.ico"});

    TMemoryStream stream;
    EXPECT_THROW(view.SaveToStream(stream, "out.ico"), EOrmelinError);
    EXPECT_EQ(stream.Size(), 0);
    // Covers all the attempts above, since the list was not cleared in between: each one was
    // refused before the busy cursor was shown.
    EXPECT_TRUE(busy.empty()) << "refused before any work";
}

TEST_F(ImageScrollBoxTest, SaveKeepsAWriteProtectedFile) {
    // File permissions do not hold root back, so the refusal expected below would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    test::MakeSolid(view.Graphic(), 3, 3, kRed);
    std::string file = dir.File("locked.smi");
    test::WriteFileBytes(file, "protected");
    ::chmod(file.c_str(), 0444);
    // The folder itself is writable, so replacing the file by a rename would succeed whatever the
    // file's own mode is. The save has to respect the 0444 mode itself and refuse.
    EXPECT_THROW(view.SaveToFile(file), EFCreateError);
    EXPECT_EQ(test::ReadFileBytes(file), "protected");
}

}  // namespace
}  // namespace sw
