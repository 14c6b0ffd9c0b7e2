// One-shot mode end to end: the real program runs as a child process on
// pictures in a temporary folder, with its settings file beside a link to
// the executable and its desktop data in a temporary folder too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "formats/metafile/metafile_test_data.h"
#include "formats/tiff/tiff.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "platform/ini_file.h"
#include "run_program.h"
#include "test_support.h"

// POSIX leaves the declaration of this variable to the program; Run walks it to build the child's
// environment.
extern char** environ;

namespace sw {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

const TRgb kBlue = MakeRgb(0, 0, 200);
const TRgb kRed = MakeRgb(255, 0, 0);
const TRgb kWhite = MakeRgb(255, 255, 255);

// What one run of the program left behind. ExitCode stays -1 when the program could not be
// started, and a run ended by a signal gives 128 plus the signal's number, so neither passes for
// the 0 or 1 the tests expect.
struct TRunResult {
    int ExitCode = -1;
    std::string StdErr;
    double CpuSeconds = 0;  // user and system
    long PeakKiB = 0;       // the largest resident size, when measured
};

// Each test gets its own instance, and with it its own program path, settings file, desktop data
// and pictures' folder. A test writes settings and pictures, calls Run, then looks at the exit
// code, the standard error, the folder and the settings file.
class OneShot : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin_);
        fs::create_directories(folder_);
        // The program reads its settings beside its own path: give it a
        // path of its own here (a hard link where the file system allows).
        std::error_code ec;
        // The error_code overload reports failure instead of throwing, so a temporary folder on
        // another file system falls through to the copy below.
        fs::create_hard_link(STAMPWRIGHT_EXE, exe_, ec);
        if (ec) fs::copy_file(STAMPWRIGHT_EXE, exe_);
    }

    // A 40 x 20 signature: a white frame, its background, round a red core.
    void MakeSignature(const std::string& fileName) {
        // The extension of the name picks the format, so the same signature can be made as PNG or
        // PPM.
        auto sig = CreateGraphicForFile(fileName);
        test::MakeSolid(*sig, 40, 20, kWhite);
        // The red core is pixels (2, 2) to (37, 17), which leaves a white frame two pixels wide.
        // Drawn at its own size at (10, 10), the core begins at (12, 12); the pixel checks in the
        // tests rest on this.
        for (int y = 2; y < 18; ++y)
            for (int x = 2; x < 38; ++x) sig->SetRGB(x, y, kRed);
        sig->SaveToFile(fileName);
    }
    void MakePicture(const std::string& fileName, int w, int h, TRgb color) {
        auto g = CreateGraphicForFile(fileName);
        test::MakeSolid(*g, w, h, color);
        g->SaveToFile(fileName);
    }
    std::unique_ptr<TDibGraphic> Load(const std::string& fileName) {
        auto g = CreateGraphicForFile(fileName);
        g->LoadFromFile(fileName);
        return g;
    }
    // Replaces the whole file, so a test that calls it again starts from just these lines. Each
    // line must bring its own line break; an empty string leaves the bare section.
    void WriteSettings(const std::string& lines) { WriteFileBytes(Ini(), "[Form1]\n" + lines); }
    // The settings most runs stamp with: that signature at 20 % of the
    // width, 10 pixels in from the top left corner (on a 200-wide photo it
    // covers (10, 10)-(50, 30)).
    std::string TopLeftSignature() {
        // Besides returning the lines, this writes sig.png, so the call must come before the run.
        // The text ends in a line break and can follow other lines, as in the tests that put
        // Edit1_Text in front of it.
        MakeSignature(dir_.File("sig.png"));
        return "Edit2_Text=" + dir_.File("sig.png") +
               "\nedtWidthPercent_Text=20\nedtPadding_Text=10\nComboBox1_ItemIndex=3\n";
    }
    std::string Ini() const { return bin_ + "/Stampwright.ini"; }
    std::string StoredImageName() const { return TIniFile(Ini()).ReadString("Form1", "Edit1_Text", "<none>"); }

    // measurePeak: runs the program under /usr/bin/time for its largest
    // resident size. A child's own count would start from this process's:
    // the kernel keeps the high-water mark across the spawn's exec.
    TRunResult Run(const std::vector<std::string>& args, const std::string& workingFolder = "",
                   bool measurePeak = false) {
        // The child gets a filtered copy of this process's environment; the test's own stays as it
        // is.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            // No desktop session (so no message box), and no real home.
            for (const char* drop : {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_DATA_HOME=", "HOME=", "QT_QPA_PLATFORM="})
                if (v.rfind(drop, 0) == 0) v.clear();
            // A dropped variable was emptied above, which is what marks it here. HOME,
            // XDG_DATA_HOME and QT_QPA_PLATFORM are dropped first so that the values added below
            // are not duplicates of inherited ones.
            if (!v.empty()) env.push_back(v);
        }
        env.push_back("XDG_DATA_HOME=" + dataHome_);
        env.push_back("HOME=" + dir_.Path());
        // Any attempt to open a window-system connection would abort here.
        env.push_back("QT_QPA_PLATFORM=no-such-platform");
        // These pointers lead into the strings of env, so env must not change from here until the
        // spawn.
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        // The first entry is both the path to start and the child's argv[0]. It is a full path, so
        // it still holds when the run gets another working folder.
        std::vector<std::string> argStore = {exe_};
        argStore.insert(argStore.end(), args.begin(), args.end());
        const std::string peakFile = dir_.File("peak.txt");
        // The measured figure goes to a file of its own through -o, which keeps it out of the
        // standard error that the tests compare.
        if (measurePeak) argStore.insert(argStore.begin(), {"/usr/bin/time", "-f", "%M", "-o", peakFile});
        std::string program = argStore.front();
        if (fileSizeLimitBlocks_ > 0) {
            // The shell's ulimit, then the program in its place.
            program = "/bin/sh";
            // With sh -c, the first argument after the script becomes $0 and the rest "$@": {exe,
            // input} runs as exec "exe" "input", and the quotes keep the blanks in the folder
            // names whole. Because of exec the shell's process becomes the program, so the exit
            // status collected below is the program's own.
            argStore.insert(
                argStore.begin(),
                {program, "-c", "ulimit -f " + std::to_string(fileSizeLimitBlocks_) + " && exec \"$0\" \"$@\""});
        }
        // Built after the last insertion into argStore, since inserting moves the strings and
        // would leave these pointers dangling.
        std::vector<char*> argv;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);

        std::string errFile = dir_.File("stderr.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // O_TRUNC empties the file on each run, so a test that runs the program several times sees
        // the messages of the latest run alone.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Only the child changes its folder; the test process keeps its own, and relative paths
        // elsewhere in the tests are not affected.
        if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
        pid_t pid = 0;
        // posix_spawn takes the path as given, without a search through PATH, and returns the
        // error number itself instead of setting errno. That is why rc goes to strerror below.
        int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << std::strerror(rc);
        TRunResult result;
        if (rc != 0) return result;
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        struct rusage usage {};
        // With WNOHANG, wait4 returns 0 as long as the child runs, which leaves room for the
        // deadline. Unlike waitpid it also hands over the resource usage of this one child, so
        // earlier runs do not add to the figures.
        while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
            // A hanging program is killed and then waited for, so no zombie stays behind and
            // status is filled in: the result then reads 128 + 9 = 137, beside the failure
            // recorded here.
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::wait4(pid, &status, 0, &usage);
                ADD_FAILURE() << "the program did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.StdErr = ReadFileBytes(errFile);
        // Processor time, not time on the clock, so a busy machine does not push a run over a
        // test's limit.
        result.CpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        if (measurePeak) {
            // Its last line; a failing command's status line comes first.
            std::string text = ReadFileBytes(peakFile);
            while (!text.empty() && text.back() == '\n') text.pop_back();
            // For a failing run the file may hold "Command exited with non-zero status 1", then
            // "51200": the text after the last line break left is 51200. An empty file gives 0,
            // which the test of huge pictures rejects.
            result.PeakKiB =
                std::atol(text.c_str() + (text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1));
        }
        return result;
    }

    // The files of the pictures' folder, by name.
    std::vector<std::string> FolderContents() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
        // A directory iterator gives no particular order; sorting lets the tests compare against a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    int fileSizeLimitBlocks_ = 0;  // the shell's ulimit -f for the run, 0 for none
    // Members are initialised in the order they are declared: dir_ has to stand before the four
    // paths built from it, and bin_ before exe_.
    TempDir dir_;
    // The blank in this name, as in "my photos" below, puts every run through paths that need
    // quoting.
    std::string bin_ = dir_.Path() + "/program folder";
    std::string exe_ = bin_ + "/stampwright";
    std::string dataHome_ = dir_.Path() + "/data";
    std::string folder_ = dir_.Path() + "/my photos";
};

// NAME_new.EXT beside NAME.EXT.
std::string NewNameOf(const std::string& fileName) {
    // The last dot counts, so "a.b.png" gives "a.b_new.png". The name must have an extension:
    // without a dot, substr would throw.
    size_t dot = fileName.rfind('.');
    return fileName.substr(0, dot) + "_new" + fileName.substr(dot);
}

// Compares channel by channel, for pictures that went through JPEG, which does not keep exact
// colours. With a tolerance of 40, (220, 30, 10) still passes for red, while the blue of the
// photos is far off.
bool Near(TRgb a, TRgb b, int tolerance) {
    return std::abs(a.Red - b.Red) <= tolerance && std::abs(a.Green - b.Green) <= tolerance &&
           std::abs(a.Blue - b.Blue) <= tolerance;
}

TEST_F(OneShot, StampsAPngBesideItAndRemembersIt) {
    std::string input = folder_ + "/a.png";
    MakePicture(input, 200, 150, kBlue);
    WriteSettings(TopLeftSignature());

    TRunResult run = Run({input});
    EXPECT_EQ(run.ExitCode, 0) << run.StdErr;
    // Warnings go to the standard error even when the exit code is 0, so a clean run has to leave
    // it empty.
    EXPECT_EQ(run.StdErr, "");
    ASSERT_TRUE(FileExists(folder_ + "/a_new.png"));
    auto out = Load(folder_ + "/a_new.png");
    ASSERT_EQ(out->Width(), 200);
    ASSERT_EQ(out->Height(), 150);
    // Top Left with margin 10: the 40 x 20 signature covers (10, 10)-(50, 30).
    EXPECT_EQ(out->GetRGB(30, 20), kRed);
    // A photo pixel shows the signature's pixel 10 less in each direction: (12, 12) is its (2, 2),
    // the first red one, and (11, 11) its (1, 1), still in the white frame.
    EXPECT_EQ(out->GetRGB(12, 12), kRed);
    EXPECT_EQ(out->GetRGB(11, 11), kBlue);  // the white frame is left out
    EXPECT_EQ(out->GetRGB(9, 9), kBlue);
    // The right edge is exclusive: the signature's 40 columns are 10 to 49, so column 50 is photo
    // again.
    EXPECT_EQ(out->GetRGB(50, 20), kBlue);
    EXPECT_EQ(out->GetRGB(150, 100), kBlue);
    EXPECT_EQ(Load(input)->GetRGB(30, 20), kBlue) << "the input was changed";

    // The settings now name the stamped file and keep the rest.
    TIniFile ini(Ini());
    EXPECT_EQ(ini.ReadString("Form1", "Edit1_Text", ""), input);
    EXPECT_EQ(ini.ReadString("Form1", "edtPadding_Text", ""), "10");
    EXPECT_EQ(ini.ReadString("Form1", "ComboBox1_ItemIndex", ""), "3");

    // The verb was registered for this very executable.
    std::string entry = ReadFileBytes(dataHome_ + "/applications/stampwright-verb.desktop");
    EXPECT_NE(entry.find("Exec=\"" + exe_ + "\" %f\n"), std::string::npos) << entry;
}

TEST_F(OneShot, StampsAJpegInAFolderWithBlanks) {
    // Moves the pictures' folder for this test, so that the output is looked for beside the input
    // there too.
    folder_ += "/summer 2024";
    fs::create_directories(folder_);
    std::string input = folder_ + "/holiday photo.jpg";
    const TRgb green = MakeRgb(30, 140, 60);
    MakePicture(input, 400, 300, green);
    MakeSignature(dir_.File("logo sig.ppm"));
    WriteSettings("Edit2_Text=" + dir_.File("logo sig.ppm") +
                  "\nedtWidthPercent_Text=10\nedtPadding_Text=5\nComboBox1_ItemIndex=0\n");

    TRunResult run = Run({input});
    EXPECT_EQ(run.ExitCode, 0) << run.StdErr;
    std::string output = folder_ + "/holiday photo_new.jpg";
    ASSERT_TRUE(FileExists(output));
    auto out = Load(output);
    ASSERT_EQ(out->Width(), 400);
    // Bottom Right, 40 x 20 at margin 5: (360, 275)-(395, 295), squeezed by the margin.
    EXPECT_PRED3(Near, out->GetRGB(377, 285), kRed, 40);
    EXPECT_PRED3(Near, out->GetRGB(370, 289), kRed, 40);
    EXPECT_PRED3(Near, out->GetRGB(200, 150), green, 12);
    // These two lie 10 pixels above the signature and 3 below it, within the margin. Being close
    // to a sharp edge they get the wider tolerance, while the middle of the photo is held to 12.
    EXPECT_PRED3(Near, out->GetRGB(377, 265), green, 40);
    EXPECT_PRED3(Near, out->GetRGB(377, 298), green, 40);
    EXPECT_EQ(StoredImageName(), input);
}

TEST_F(OneShot, MissingFileEndsWithItsMessageAndLeavesNothing) {
    WriteSettings("edtPadding_Text=7\n");
    std::string before = ReadFileBytes(Ini());
    TRunResult run = Run({folder_ + "/missing.png"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.StdErr.find("missing.png"), std::string::npos) << run.StdErr;
    EXPECT_TRUE(FolderContents().empty());
    // Compared byte by byte: a failed run must not even rewrite the settings with the same values.
    EXPECT_EQ(ReadFileBytes(Ini()), before);

    // An extension without a writer fails the same way, before any output exists.
    test::WriteFileBytes(folder_ + "/notes.txt", "text");
    run = Run({folder_ + "/notes.txt"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.StdErr, "");
    EXPECT_EQ(FolderContents(), std::vector<std::string>{"notes.txt"});
}

TEST_F(OneShot, OnlyTheFirstArgumentIsStampedAndStoredWithItsFullPath) {
    MakePicture(folder_ + "/a.png", 60, 40, kBlue);
    MakePicture(folder_ + "/b.png", 60, 40, kBlue);
    WriteSettings("");
    // The relative name resolves against the working folder given here, and the stored name must
    // come out in full and without the "./", or a later start from another folder would not find
    // the picture.
    TRunResult run = Run({"./a.png", "b.png"}, folder_);
    EXPECT_EQ(run.ExitCode, 0) << run.StdErr;
    EXPECT_EQ(FolderContents(), (std::vector<std::string>{"a.png", "a_new.png", "b.png"}));
    EXPECT_EQ(StoredImageName(), folder_ + "/a.png");
}

TEST_F(OneShot, TheArgumentsPictureWinsOverTheStoredOne) {
    std::string input = folder_ + "/a.png";
    MakePicture(input, 200, 150, kBlue);
    // Differs from the input in size and colour, so the width of 200 below shows which of the two
    // was stamped.
    MakePicture(dir_.File("stored.png"), 50, 40, MakeRgb(0, 255, 0));
    WriteSettings("Edit1_Text=" + dir_.File("stored.png") + "\n" + TopLeftSignature());
    TRunResult run = Run({input});
    EXPECT_EQ(run.ExitCode, 0) << run.StdErr;
    auto out = Load(folder_ + "/a_new.png");
    EXPECT_EQ(out->Width(), 200);
    EXPECT_EQ(out->GetRGB(30, 20), kRed);
    EXPECT_EQ(out->GetRGB(150, 100), kBlue);
    EXPECT_FALSE(FileExists(dir_.File("stored_new.png")));
    EXPECT_EQ(StoredImageName(), input);
}

TEST_F(OneShot, StampsATiffPhotoAsTiffKeepingItsAnnotation) {
    std::string input = folder_ + "/scan.tif";
    {
        auto photo = CreateGraphicForFile(input);
        test::MakeSolid(*photo, 200, 150, kBlue);
        // The annotation is a member of the TIFF class, not of the general graphic, hence the
        // cast; it has to be set before SaveToFile to reach the input file.
        auto* tiff = dynamic_cast<TTiffGraphic*>(photo.get());
        ASSERT_NE(tiff, nullptr);
        tiff->SetAnnotationTag("page 4");
        photo->SaveToFile(input);
    }
    WriteSettings(TopLeftSignature());
    TRunResult run = Run({input});
    EXPECT_EQ(run.ExitCode, 0) << run.StdErr;
    ASSERT_TRUE(FileExists(folder_ + "/scan_new.tif"));
    TTiffGraphic out;
    out.LoadFromFile(folder_ + "/scan_new.tif");
    EXPECT_EQ(out.Width(), 200);
    EXPECT_EQ(out.GetRGB(30, 20), kRed);
    EXPECT_EQ(out.GetRGB(150, 100), kBlue);
    EXPECT_EQ(out.Compression(), tcPackbits);
    EXPECT_EQ(out.AnnotationTag(), "page 4");
}

TEST_F(OneShot, StampsAPcxThatNetpbmReads) {
    std::string input = folder_ + "/scan.pcx";
    MakePicture(input, 200, 150, kBlue);
    WriteSettings(TopLeftSignature());
    TRunResult run = Run({input});
    EXPECT_EQ(run.ExitCode, 0) << run.StdErr;
    const std::string output = folder_ + "/scan_new.pcx";
    ASSERT_TRUE(FileExists(output));

    // Another decoder reads the output, so a mistake that the program's own writer and reader
    // share would still show.
    const std::string decoded = dir_.File("decoded.ppm");
    const int rc = test::RunProgram({"pcxtoppm", output}, decoded);
    ASSERT_NE(rc, -1) << "pcxtoppm (netpbm) is missing: run scripts/install-deps.sh";
    ASSERT_EQ(rc, 0) << "pcxtoppm refused the stamped file";
    auto reference = Load(decoded);
    ASSERT_EQ(reference->Width(), 200);
    ASSERT_EQ(reference->Height(), 150);
    EXPECT_EQ(reference->GetRGB(30, 20), kRed);
    EXPECT_EQ(reference->GetRGB(11, 11), kBlue);
    EXPECT_EQ(reference->GetRGB(150, 100), kBlue);
}

TEST_F(OneShot, AStoredPictureThatNoLongerReadsDoesNotStopANewJob) {
    std::string input = folder_ + "/good.jpg";
    MakePicture(input, 200, 150, kBlue);
    // The stored picture's first bytes overwritten: no longer a JPEG.
    MakePicture(dir_.File("stored.jpg"), 50, 40, kRed);
    std::string stored = ReadFileBytes(dir_.File("stored.jpg"));
    // The text is 16 characters long, so it replaces the opening bytes one for one: the JPEG start
    // marker is gone while the file keeps its length.
    stored.replace(0, 16, "overwritten here");
    WriteFileBytes(dir_.File("stored.jpg"), stored);
    WriteSettings("Edit1_Text=" + dir_.File("stored.jpg") + "\n" + TopLeftSignature());

    TRunResult run = Run({input});
    EXPECT_EQ(run.ExitCode, 0) << run.StdErr;
    ASSERT_TRUE(FileExists(folder_ + "/good_new.jpg"));
    EXPECT_PRED3(Near, Load(folder_ + "/good_new.jpg")->GetRGB(30, 20), kRed, 40);
    EXPECT_EQ(StoredImageName(), input);
}

TEST_F(OneShot, ASignatureThatIsNotThereOrDoesNotReadLeavesAnUnstampedCopyAndSaysWhy) {
    const std::string input = folder_ + "/a.png";
    MakePicture(input, 200, 150, kBlue);
    MakeSignature(dir_.File("sig.png"));
    std::string damagedMessage;
    // Fetches the PNG reader's own message for the two bytes "no", the same content bad.png gets
    // below. The damaged case can then ask for that reason without spelling out its wording here.
    try {
        TMemoryStream bytes(std::vector<uint8_t>{'n', 'o'});
        CreateGraphicForFile("x.png")->LoadFromStream(bytes);
    } catch (const std::exception& e) {
        damagedMessage = e.what();
    }
    ASSERT_FALSE(damagedMessage.empty());
    struct Case {
        const char* what;
        std::string settings;
        std::string mention;  // in the warning beside "Warning"
    } cases[] = {
        {"missing", "Edit2_Text=" + dir_.File("gone.png") + "\n",
         dir_.File("gone.png") + "\" was not stamped: there is no such file"},
        {"damaged", "Edit2_Text=" + dir_.File("bad.png") + "\n", dir_.File("bad.png")},
        {"none chosen", "", "none is chosen"},
        {"empty width", "Edit2_Text=" + dir_.File("sig.png") + "\nedtWidthPercent_Text=\n", "the width or the margin"},
    };
    WriteFileBytes(dir_.File("bad.png"), "no");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the output of the case before, so that finding the file proves this run wrote
        // it. On the first round there is nothing to remove, which is no error.
        fs::remove(folder_ + "/a_new.png");
        WriteSettings(c.settings);
        TRunResult run = Run({input});
        EXPECT_EQ(run.ExitCode, 0) << run.StdErr;
        ASSERT_TRUE(FileExists(folder_ + "/a_new.png"));
        EXPECT_EQ(Load(folder_ + "/a_new.png")->GetRGB(30, 20), kBlue) << "copied unstamped";
        // rfind with position 0 can match at the very start alone, so this asks for a prefix and
        // not for the word somewhere in the text.
        EXPECT_EQ(run.StdErr.rfind("Warning: ", 0), 0u) << run.StdErr;
        EXPECT_NE(run.StdErr.find(c.mention), std::string::npos) << run.StdErr;
        if (std::string(c.what) == "damaged") {
            EXPECT_NE(run.StdErr.find(damagedMessage), std::string::npos) << "the reason: " << run.StdErr;
        }
    }
    // With the signature there nothing is said.
    WriteSettings(TopLeftSignature());
    TRunResult run = Run({input});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.StdErr, "");
    EXPECT_EQ(Load(folder_ + "/a_new.png")->GetRGB(30, 20), kRed);
}

TEST_F(OneShot, APictureWhoseFormatCannotBeWrittenIsSavedAsPngBesideIt) {
    // An EPS with a 200 x 150 blue TIFF preview, and a metafile.
    TTiffGraphic preview;
    test::MakeSolid(preview, 200, 150, kBlue);
    TMemoryStream tiff;
    preview.SaveToStream(tiff);
    const std::vector<uint8_t> eps = test::Eps({}, tiff.Data());
    WriteFileBytes(folder_ + "/scan.eps", std::string(eps.begin(), eps.end()));
    const std::vector<uint8_t> wmf = test::RectangleWmf(200, 150, 0, 0, 200, 150, 0xC80000);
    WriteFileBytes(folder_ + "/logo.wmf", std::string(wmf.begin(), wmf.end()));
    WriteSettings(TopLeftSignature());

    for (const char* base : {"scan.eps", "logo.wmf"}) {
        SCOPED_TRACE(base);
        const std::string input = folder_ + "/" + base;
        const std::string output = input.substr(0, input.rfind('.')) + "_new.png";
        TRunResult run = Run({input});
        EXPECT_EQ(run.ExitCode, 0) << run.StdErr;
        ASSERT_TRUE(FileExists(output)) << run.StdErr;
        // A PNG file opens with one byte outside ASCII and then these three letters, so this
        // checks the content and not just the extension.
        EXPECT_EQ(ReadFileBytes(output).substr(1, 3), "PNG");
        EXPECT_EQ(Load(output)->GetRGB(30, 20), kRed);
        EXPECT_NE(run.StdErr.find(output + ": saved as PNG"), std::string::npos) << run.StdErr;
    }
    EXPECT_FALSE(FileExists(folder_ + "/scan_new.eps"));
    EXPECT_FALSE(FileExists(folder_ + "/logo_new.wmf"));
}

TEST_F(OneShot, AFileNameWithALineBreakIsStampedButNeverWrittenIntoTheSettings) {
    MakeSignature(dir_.File("sig.png"));
    WriteSettings("Edit2_Text=" + dir_.File("sig.png") + "\nedtWidthPercent_Text=20\nedtPadding_Text=10\n");
    const std::string good = folder_ + "/good.png";
    MakePicture(good, 60, 40, kBlue);
    // Stores a harmless name first; the loop then checks that this name is still there after each
    // job with a line break in its name.
    ASSERT_EQ(Run({good}).ExitCode, 0);

    // Written raw, the first name would put "edtPadding_Text=oops" on a line of its own in the
    // settings. The second tries the same with a carriage return, which a reader may also take as
    // the end of a line.
    for (const char* evil : {"evil\nedtPadding_Text=oops\nx.png", "evil\redtPadding_Text=oops.png"}) {
        SCOPED_TRACE(evil);
        const std::string input = folder_ + "/" + evil;
        MakePicture(input, 60, 40, kBlue);
        TRunResult run = Run({input});
        EXPECT_EQ(run.ExitCode, 0) << run.StdErr;
        EXPECT_TRUE(FileExists(NewNameOf(input)));
        TIniFile ini(Ini());
        EXPECT_EQ(ini.ReadString("Form1", "edtPadding_Text", ""), "10");
        EXPECT_EQ(StoredImageName(), good);
        // The next job runs with the settings as they were.
        run = Run({good});
        // A padding of "oops" would show here as well, as a run that no longer works with the
        // stored settings.
        EXPECT_EQ(run.ExitCode, 0) << run.StdErr;
    }
}

TEST_F(OneShot, ASaveCutShortByAFileSizeLimitFailsWithItsReasonAndLeavesNothing) {
    // A noisy picture whose PNG is far above the limit of 64 blocks.
    std::string input = folder_ + "/big.png";
    auto g = CreateGraphicForFile(input);
    test::MakeSolid(*g, 300, 300, kBlue);
    uint32_t seed = 12345;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) {
            // Simple pseudo-random noise with a fixed seed, the same on every run; the unsigned
            // arithmetic wraps by definition. The shift leaves 24 bits, one full colour. Noise
            // hardly compresses, so the file stays near 300 x 300 x 3 = 270,000 bytes.
            seed = seed * 1103515245 + 12345;
            g->SetRGB(x, y, TRgb::FromValue(seed >> 8));
        }
    g->SaveToFile(input);
    WriteSettings("edtPadding_Text=7\n");
    const std::string before = ReadFileBytes(Ini());

    // Set only now, after the input is written; the limit applies to the child and not to the test
    // process.
    fileSizeLimitBlocks_ = 64;
    TRunResult run = Run({input});
    EXPECT_EQ(run.ExitCode, 1) << run.StdErr;
    EXPECT_NE(run.StdErr.find("big_new.png"), std::string::npos) << run.StdErr;
    // Writing past the limit raises SIGXFSZ, which by default ends the process. An exit code of 1
    // with this text means the program outlived the signal and reported the failed write itself.
    EXPECT_NE(run.StdErr.find(std::strerror(EFBIG)), std::string::npos) << run.StdErr;
    EXPECT_EQ(FolderContents(), std::vector<std::string>{"big.png"});
    EXPECT_EQ(ReadFileBytes(Ini()), before);
}

TEST_F(OneShot, GreyPngsWithABackgroundColourStamp) {
    MakeSignature(dir_.File("sig.png"));
    WriteSettings("Edit2_Text=" + dir_.File("sig.png") + "\nedtWidthPercent_Text=20\nedtPadding_Text=1\n");
    for (const char* name : {"bgbn4a08.png", "bggn4a16.png", "tbbn0g04.png"}) {
        SCOPED_TRACE(name);
        // Works on a copy, because the output is written beside the input and must not land among
        // the fixtures.
        fs::copy_file(test::Fixture(std::string("pngsuite/") + name), folder_ + "/" + name);
        TRunResult run = Run({folder_ + "/" + name});
        EXPECT_EQ(run.ExitCode, 0) << run.StdErr;
        EXPECT_TRUE(FileExists(NewNameOf(folder_ + "/" + name)));
    }
}

TEST_F(OneShot, SettingsThatCannotBeWrittenOnlyWarnAfterTheOutputIsMade) {
    std::string input = folder_ + "/a.png";
    MakePicture(input, 60, 40, kBlue);
    // A folder in the file's place makes the write fail even for root, whom file permissions would
    // not stop.
    fs::create_directories(Ini());  // "Stampwright.ini" is a folder
    TRunResult run = Run({input});
    EXPECT_EQ(run.ExitCode, 0) << run.StdErr;
    EXPECT_TRUE(FileExists(folder_ + "/a_new.png"));
    EXPECT_NE(run.StdErr.find("Warning"), std::string::npos) << run.StdErr;
    EXPECT_NE(run.StdErr.find(Ini()), std::string::npos) << "names the settings file: " << run.StdErr;
}

TEST_F(OneShot, BitmapsAreStampedWithoutTheWindowProgram) {
    // The program here has no stampwright-window beside it.
    std::string input = folder_ + "/scan.bmp";
    MakePicture(input, 200, 150, kBlue);
    WriteSettings(TopLeftSignature());
    TRunResult run = Run({input});
    EXPECT_EQ(run.ExitCode, 0) << run.StdErr;
    ASSERT_TRUE(FileExists(folder_ + "/scan_new.bmp"));
    auto out = Load(folder_ + "/scan_new.bmp");
    EXPECT_EQ(out->GetRGB(30, 20), kRed);
    EXPECT_EQ(out->GetRGB(150, 100), kBlue);
}

TEST_F(OneShot, PipesAndDevicesAreRefusedAtOnceByName) {
    WriteSettings("");
    std::string pipe = folder_ + "/p.jpg";
    // Opening a pipe for reading waits for a writer, and none comes here: a program that simply
    // opened it would hang until the deadline in Run. /dev/zero, in turn, would never reach its
    // end.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& input : {pipe, std::string("/dev/zero"), folder_ + "/folder.jpg"}) {
        SCOPED_TRACE(input);
        if (input.find("folder") != std::string::npos) fs::create_directories(input);
        TRunResult run = Run({input});
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_NE(run.StdErr.find(input), std::string::npos) << run.StdErr;
    }
    // A stored picture name never makes the run hang either; should the
    // stored picture be read at all, its error names it.
    WriteSettings("Edit1_Text=" + pipe + "\n");
    MakePicture(folder_ + "/a.png", 20, 20, kBlue);
    TRunResult run = Run({folder_ + "/a.png"});
    // Either outcome is accepted, stamping the new picture or failing over the stored one, as long
    // as a failure names the pipe; Run's deadline catches a hang.
    if (run.ExitCode != 0) {
        EXPECT_NE(run.StdErr.find(pipe), std::string::npos) << run.StdErr;
    }
}

TEST_F(OneShot, ErrorsNameTheFile) {
    WriteSettings("");
    std::string input = folder_ + "/notapicture.jpg";
    test::WriteFileBytes(input, "hello, this is text");
    TRunResult run = Run({input});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.StdErr.find(input), std::string::npos) << run.StdErr;
    EXPECT_NE(run.StdErr.find("Not a JPEG file"), std::string::npos) << run.StdErr;
}

TEST_F(OneShot, FilesClaimingHugePicturesEndQuicklyInAnError) {
    WriteSettings("");
    // Each file only claims its size. Decoded at three bytes a pixel, 40000 x 40000 would take 4.8
    // GB, so the limits below hold only if the claim is refused before memory is set aside for it.
    const std::pair<std::string, std::string> bombs[] = {
        {"progressive-40000.jpg", test::JpegClaiming(40000, 40000, true)},
        {"progressive-30000x65500.jpg", test::JpegClaiming(30000, 65500, true)},
        {"baseline-20000.jpg", test::JpegClaiming(20000, 20000, false)},
        {"grey-1000000x1000.png", test::GreyPngClaiming(1000000, 1000)},
    };
    for (const auto& [name, bytes] : bombs) {
        SCOPED_TRACE(name);
        std::string input = folder_ + "/" + name;
        test::WriteFileBytes(input, bytes);
        TRunResult run = Run({input}, "", true);
        EXPECT_EQ(run.ExitCode, 1) << run.StdErr;
        EXPECT_NE(run.StdErr.find(input), std::string::npos) << run.StdErr;
        // The bare text of a library exception, such as std::bad_alloc, does not count as a
        // message for the user.
        EXPECT_EQ(run.StdErr.find("std::"), std::string::npos) << run.StdErr;
        EXPECT_LT(run.CpuSeconds, 1.0);
        // Shows that the peak was measured at all: a missing figure reads as 0 and would slip
        // under the limit of 100 MiB below.
        EXPECT_GT(run.PeakKiB, 0);
        EXPECT_LT(run.PeakKiB, 100 * 1024);
        EXPECT_FALSE(FileExists(folder_ + "/" + NewNameOf(name)));
    }
}

// Without arguments the program hands over to the window beside it; this
// folder holds none, which is a failure and says so.
TEST_F(OneShot, WithoutTheWindowProgramNoArgumentsEndWithOne) {
    TRunResult run = Run({});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.StdErr.find("Cannot start the window"), std::string::npos) << run.StdErr;
}

}  // namespace
}  // namespace sw
