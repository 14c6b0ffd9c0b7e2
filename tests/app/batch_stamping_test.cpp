// The command line for many files, end to end: the real program runs as a
// child process over a folder of pictures made here, with its settings beside
// a link to the executable; third-party readers judge what it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "image/format_table.h"
#include "image/stream.h"
#include "run_program.h"
#include "run_python.h"
#include "test_support.h"

// Each test here lays out pictures in a fresh temporary folder, starts the program through Run,
// and then judges the exit code, the two captured streams and the files left on disk. The
// fixture's SetUp must come first, since it puts the executable, the signature and the settings in
// place. ExpectStamped relies on the size and colour that MakePicture uses by default and on the
// width, margin and position in those settings, so a change to one of them needs a change to the
// others. Run reuses the same two capture files, which is why a result is copied into a TCliRun
// before the next run starts.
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

// ExitCode keeps its -1 when the program could not be started at all. An exit status lies between
// 0 and 255, so a failed start cannot be mistaken for a finished run.
struct TCliRun {
    int ExitCode = -1;  // 128 + the signal for a process a signal ended
    std::string Out;
    std::string Err;
};

// Compares channel by channel, limits included, because JPEG shifts colours a little. At a
// tolerance of 40, (12, 5, 190) still counts as kBlue, while kRed and kBlue lie 255 and 200 apart
// in two channels and cannot be confused.
bool Near(TRgb a, TRgb b, int tolerance) {
    return std::abs(a.Red - b.Red) <= tolerance && std::abs(a.Green - b.Green) <= tolerance &&
           std::abs(a.Blue - b.Blue) <= tolerance;
}

// Every file below `folder`, relative to it, sorted.
std::vector<std::string> FilesBelow(const std::string& folder) {
    std::vector<std::string> names;
    // The directory iterator would throw on a folder that does not exist; callers get an empty
    // list instead.
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (!e.is_directory()) names.push_back(fs::relative(e.path(), folder).string());
    // Directory iteration has no defined order, and callers compare these lists with ==.
    std::sort(names.begin(), names.end());
    return names;
}

// The newline that ends the last line adds no empty element, so for JSON output the size of the
// result is the number of reports; empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// GoogleTest builds a new fixture object for every test, so no test sees files or settings that
// another one left behind.
class BatchCli : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin_);
        std::error_code ec;
        // A hard link is a full name of its own, so /proc/self/exe gives the path inside bin_,
        // next to the settings made here; a symbolic link would resolve to the build's own folder.
        // Hard links cannot cross file systems, hence the error code instead of an exception and
        // the copy as a fallback.
        fs::create_hard_link(STAMPWRIGHT_EXE, exe_, ec);
        if (ec) fs::copy_file(STAMPWRIGHT_EXE, exe_);
        // A 40 x 20 signature: a white frame, its background, round a red
        // core. At 20 % of a 200-wide photo, 10 pixels in from the top left,
        // it covers (10, 10)-(50, 30).
        auto sig = CreateGraphicForFile(Sig());
        test::MakeSolid(*sig, 40, 20, kWhite);
        // The core fills x 2 to 37 and y 2 to 17. Stamped 10 pixels in, it lands on x 12 to 47 and
        // y 12 to 27, which contains the point (30, 20) that ExpectStamped probes.
        for (int y = 2; y < 18; ++y)
            for (int x = 2; x < 38; ++x) sig->SetRGB(x, y, kRed);
        sig->SaveToFile(Sig());
        // Item index 3 is the top left corner. The signature is given by its full path, so it does
        // not depend on the working folder. Edit1_Text is left out on purpose: a test looks for it
        // later to tell whether the program wrote to this file.
        WriteFileBytes(Settings(), "[Form1]\nEdit2_Text=" + Sig() +
                                       "\nedtWidthPercent_Text=20\nedtPadding_Text=10\nComboBox1_ItemIndex=3\n");
    }

    std::string Sig() const { return dir_.File("sig.png"); }
    std::string Settings() const { return bin_ + "/Stampwright.ini"; }

    // The extension of fileName selects the format. Pass a full path: the child runs inside the
    // temporary folder but the test process does not, so a relative name would end up somewhere
    // else.
    void MakePicture(const std::string& fileName, int w = 200, int h = 150, TRgb color = kBlue) {
        fs::create_directories(fs::path(fileName).parent_path());
        auto g = CreateGraphicForFile(fileName);
        test::MakeSolid(*g, w, h, color);
        g->SaveToFile(fileName);
    }
    // photos/a.jpg, photos/sub/b.png, photos/sub/deeper/c.pcx
    void MakeFolder() {
        // The three base names differ, so the files can be collected in one output folder without
        // a clash, and the three depths make a flattened result differ from a kept tree.
        MakePicture(photos_ + "/a.jpg");
        MakePicture(photos_ + "/sub/b.png");
        MakePicture(photos_ + "/sub/deeper/c.pcx");
    }

    // The stamped look: the signature's red core at the top left, the photo
    // elsewhere.
    void ExpectStamped(const std::string& fileName) {
        SCOPED_TRACE(fileName);
        // A fatal assertion leaves this helper but not the test that called it, so the remaining
        // files of a case are still checked.
        ASSERT_TRUE(FileExists(fileName));
        auto g = CreateGraphicForFile(fileName);
        g->LoadFromFile(fileName);
        EXPECT_EQ(g->Width(), 200);
        EXPECT_EQ(g->Height(), 150);
        // One probe inside the signature's core and one far outside it: the first fails when
        // nothing was stamped, the second when the stamp is too large or the photo was damaged.
        EXPECT_TRUE(Near(g->GetRGB(30, 20), kRed, 40));
        EXPECT_TRUE(Near(g->GetRGB(150, 100), kBlue, 40));
    }

    // Runs the program with `args`; standard input from `stdinFile` (or
    // nothing). `stopWhen`, when given, is asked every few milliseconds
    // with the output so far and sends SIGINT once it says so.
    TCliRun Run(const std::vector<std::string>& args, const std::string& stdinFile = "/dev/null",
                const std::function<bool(const std::string& out)>& stopWhen = nullptr) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            // The "=" belongs to the pattern, so that "HOME=" does not match a longer variable
            // name that merely starts with HOME. Without the two display variables the child
            // cannot reach the desktop of whoever runs the tests.
            for (const char* drop : {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_DATA_HOME=", "HOME="})
                if (v.rfind(drop, 0) == 0) v.clear();
            if (!v.empty()) env.push_back(v);
        }
        // The inherited values were dropped above, so these are the sole entries of their names.
        // Whatever the program puts into the user's data folder therefore lands below the
        // temporary folder.
        env.push_back("XDG_DATA_HOME=" + dir_.File("data"));
        env.push_back("HOME=" + dir_.Path());
        std::vector<char*> envp;
        // envp holds pointers into the strings of env, so env must not change from here until the
        // spawn. The same holds for store and argv below; both arrays must end in a null pointer.
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::vector<std::string> store = {exe_};
        store.insert(store.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : store) argv.push_back(a.data());
        argv.push_back(nullptr);

        // Files rather than pipes: the child cannot block on a full pipe while nobody reads, and
        // stopWhen can look at the output while the program is still running. O_TRUNC empties them
        // for every run.
        const std::string out = dir_.File("stdout.txt"), err = dir_.File("stderr.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdinFile.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // This makes relative arguments such as "photos/a.jpg" or "-o out" refer to the temporary
        // folder. File actions are carried out in the order they were added, so the three opens
        // above still happen in the test's own working folder.
        posix_spawn_file_actions_addchdir_np(&actions, dir_.Path().c_str());
        pid_t pid = 0;
        int rc = posix_spawn(&pid, exe_.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        TCliRun result;
        // posix_spawn returns the error number itself and need not set errno, so rc is what
        // strerror gets.
        EXPECT_EQ(rc, 0) << std::strerror(rc);
        if (rc != 0) return result;
        int status = 0;
        bool stopped = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        // With WNOHANG, waitpid returns 0 as long as the child runs, which leaves room in the loop
        // for the stop condition and the deadline.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            // The whole output so far is read again on each pass. The flag makes sure that one
            // SIGINT is sent at most, even though the condition stays true afterwards.
            if (stopWhen && !stopped && stopWhen(ReadFileBytes(out))) {
                ::kill(pid, SIGINT);
                stopped = true;
            }
            // A hanging child is killed and then waited for without WNOHANG, which both removes
            // the zombie and fills in status. The result then carries 128 + 9 = 137 beside the
            // recorded failure.
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "the program did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The convention of shells: death by SIGINT, signal 2, becomes 130. A program that catches
        // the signal and exits with 130 itself gives the same value, so callers cannot tell the
        // two apart.
        result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.Out = ReadFileBytes(out);
        result.Err = ReadFileBytes(err);
        return result;
    }

    // Members are initialised in the order of their declaration and the paths below are built from
    // dir_, so it has to stay first.
    TempDir dir_;
    // The blank in the folder name is deliberate: the program must find its settings in such a
    // path too.
    std::string bin_ = dir_.Path() + "/program folder";
    std::string exe_ = bin_ + "/stampwright";
    std::string photos_ = dir_.Path() + "/photos";
};

// Every case rebuilds the pictures and then compares the complete list of files in the temporary
// folder, so an output in the wrong place fails just as a missing one does.
TEST_F(BatchCli, OptionsAgainstAFolderOfPictures) {
    struct Case {
        const char* what;
        std::vector<std::string> args;   // "@" stands for the three pictures
        std::vector<std::string> added;  // files below the test folder afterwards, beside the pictures
        bool inPlace = false;
    } cases[] = {
        // A first argument without "-" would be one-shot mode.
        {"beside each input, the saved settings",
         {"--", "@"},
         {"photos/a_new.jpg", "photos/sub/b_new.png", "photos/sub/deeper/c_new.pcx"}},
        {"own suffix, options after the files",
         {"-j", "2", "@", "--suffix=.signed"},
         {"photos/a.signed.jpg", "photos/sub/b.signed.png", "photos/sub/deeper/c.signed.pcx"}},
        {"one output folder", {"-o", "out", "@"}, {"out/a_new.jpg", "out/b_new.png", "out/c_new.pcx"}},
        {"the tree kept below the base",
         {"--output-dir=out/x", "--keep-tree", "photos", "--suffix=", "@"},
         {"out/x/a.jpg", "out/x/sub/b.png", "out/x/sub/deeper/c.pcx"}},
        {"in place", {"--in-place", "@"}, {}, true},
        {"another format",
         {"--format", "tif", "-o", "tiffs", "@"},
         {"tiffs/a_new.tif", "tiffs/b_new.tif", "tiffs/c_new.tif"}},
        {"the settings overridden",
         {"--settings", "other.ini", "--signature", "sig.png", "--width-percent", "20", "--margin", "10", "--position",
          "top-left", "@"},
         {"photos/a_new.jpg", "photos/sub/b_new.png", "photos/sub/deeper/c_new.pcx"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Outputs of an earlier case must go before the listing below is taken. Otherwise they
        // would count as files that were there already, and a run that failed to write them again
        // would go unnoticed.
        fs::remove_all(dir_.File("out"));
        fs::remove_all(dir_.File("tiffs"));
        fs::remove_all(photos_);
        MakeFolder();
        // Settings that would stamp nothing useful: the options must win.
        WriteFileBytes(dir_.File("other.ini"), "[Form1]\nEdit2_Text=/nowhere.png\nedtWidthPercent_Text=x\n");
        const std::vector<std::string> before = FilesBelow(dir_.Path());
        std::vector<std::string> args;
        // The first case, for example, turns { "--", "@" } into "--" followed by the three
        // relative picture paths.
        for (const std::string& a : c.args) {
            if (a != "@")
                args.push_back(a);
            else
                for (const char* p : {"photos/a.jpg", "photos/sub/b.png", "photos/sub/deeper/c.pcx"}) args.push_back(p);
        }
        TCliRun run = Run(args);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Err, "");
        std::vector<std::string> expected = before;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        expected.push_back("stderr.txt");
        expected.push_back("stdout.txt");
        std::sort(expected.begin(), expected.end());
        // The first run creates the two capture files; from the second case on they are already in
        // the listing taken before, so adding them makes duplicates that have to go.
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        // The listing also covers the folders given as HOME and XDG_DATA_HOME, so a batch run that
        // registered a desktop entry or left a temporary file would fail here.
        EXPECT_EQ(FilesBelow(dir_.Path()), expected);
        if (c.inPlace)
            for (const char* p : {"photos/a.jpg", "photos/sub/b.png", "photos/sub/deeper/c.pcx"})
                ExpectStamped(dir_.File(p));
        for (const std::string& added : c.added) ExpectStamped(dir_.File(added));
    }
    // The settings beside the program are read, never written.
    EXPECT_EQ(ReadFileBytes(Settings()).find("Edit1_Text"), std::string::npos);
}

TEST_F(BatchCli, FormatConversionsThatThirdPartyReadersOpen) {
    MakePicture(photos_ + "/a.jpg");
    MakePicture(photos_ + "/b.png");
    struct Case {
        const char* ext;
        const char* pillowFormat;  // what Pillow calls it; null: Pillow does not read it
    } cases[] = {{"png", "PNG"}, {"jpg", "JPEG"}, {"tif", "TIFF"}, {"pcx", "PCX"},
                 {"ppm", "PPM"}, {"bmp", "BMP"},  {"pdf", nullptr}};
    // Both a JPEG and a PNG source go through every target format, so each target is written from
    // a lossy and from a lossless input. The quality option is passed throughout and must not
    // upset formats other than JPEG.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string out = dir_.File(std::string("conv-") + c.ext);
        TCliRun run = Run({"--format", c.ext, "-o", out, "-q", "90", photos_ + "/a.jpg", photos_ + "/b.png"});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        for (const char* base : {"a_new.", "b_new."}) {
            const std::string file = out + "/" + base + c.ext;
            ASSERT_TRUE(FileExists(file));
            if (c.pillowFormat) {
                // The format is read from a second, unconverted open, because the image that
                // convert() returns has no format. The two pixels are the points that
                // ExpectStamped probes.
                std::string seen = test::RunPython(
                    "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                    "print(Image.open(sys.argv[1]).format, im.size[0], im.size[1], *im.getpixel((30, 20)), "
                    "*im.getpixel((150, 100)))\n",
                    {file});
                std::istringstream in(seen);
                std::string format;
                int w = 0, h = 0, r1 = 0, g1 = 0, b1 = 0, r2 = 0, g2 = 0, b2 = 0;
                in >> format >> w >> h >> r1 >> g1 >> b1 >> r2 >> g2 >> b2;
                EXPECT_EQ(format, c.pillowFormat);
                EXPECT_EQ(w, 200);
                EXPECT_EQ(h, 150);
                EXPECT_TRUE(Near(MakeRgb(r1, g1, b1), kRed, 40)) << seen;
                EXPECT_TRUE(Near(MakeRgb(r2, g2, b2), kBlue, 40)) << seen;
            } else {
                // Pillow cannot judge a PDF, so qpdf checks its structure; it exits with 0 when it
                // finds neither errors nor warnings.
                test::ToolResult check = test::RunTool("qpdf --check '" + file + "'");
                EXPECT_EQ(check.status, 0) << check.output;
            }
        }
    }
    // The quality reaches the JPEG writer.
    ASSERT_EQ(Run({"--format=jpg", "-o", "q10", "-q", "10", photos_ + "/b.png"}).ExitCode, 0);
    ASSERT_EQ(Run({"--format=jpg", "-o", "q95", "-q", "95", photos_ + "/b.png"}).ExitCode, 0);
    std::string tables = test::RunPython(
        "import sys\nfrom PIL import Image\nprint(*(Image.open(f).quantization[0][0] for f in sys.argv[1:]))\n",
        {dir_.File("q10/b_new.jpg"), dir_.File("q95/b_new.jpg")});
    // A lower quality means coarser quantisation steps, so the first table entry must be larger at
    // 10 than at 95. Both values start at 0, so an empty answer from Python fails the comparison
    // as well.
    int q10 = 0, q95 = 0;
    std::istringstream(tables) >> q10 >> q95;
    EXPECT_GT(q10, q95) << tables;
}

TEST_F(BatchCli, KeepQualityLeavesThePhotoBelowTheSignatureAsItWas) {
    // testorig is 227 x 149 in MCUs of 16 x 16: the signature at the top
    // left, (10, 10)-(55, 32), touches the first three MCU rows. Coded
    // anew, every pixel below would change a little; kept, none does.
    for (const char* name : {"testorig.jpg", "testorig-progressive.jpg"}) {
        SCOPED_TRACE(name);
        fs::create_directories(photos_);
        const std::string photo = photos_ + "/" + name;
        fs::copy_file(test::Fixture(std::string("jpeg/") + name), photo, fs::copy_options::overwrite_existing);
        const TCliRun run = Run({"--keep-quality", photo});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        // Drops the four characters of ".jpg", so "testorig.jpg" becomes "testorig_new.jpg".
        const std::string output = photo.substr(0, photo.size() - 4) + "_new.jpg";
        auto before = CreateGraphicForFile(photo);
        before->LoadFromFile(photo);
        auto after = CreateGraphicForFile(output);
        after->LoadFromFile(output);
        EXPECT_TRUE(Near(after->GetRGB(30, 20), kRed, 60));
        int differing = 0;
        // Three rows of 16 end at y = 47. Row 48 is left out too, because a decoder that smooths
        // chroma of half the height blends it with the chroma row above, which belongs to the
        // changed area; row 49 blends with the one below. From there on the pixels must be equal,
        // without a tolerance.
        for (int y = 49; y < before->Height(); ++y)
            for (int x = 0; x < before->Width(); ++x) differing += !(before->GetRGB(x, y) == after->GetRGB(x, y));
        EXPECT_EQ(differing, 0);
        // Only the progressive file says how it was written.
        EXPECT_EQ(run.Err.find("its coefficients kept") != std::string::npos,
                  std::string(name) == "testorig-progressive.jpg")
            << run.Err;
    }
}

TEST_F(BatchCli, SkipExistingDoesOnlyWhatIsMissingOnARerun) {
    MakeFolder();
    const std::vector<std::string> args = {"--skip-existing", "--json", "photos/a.jpg", "photos/sub/b.png",
                                           "photos/sub/deeper/c.pcx"};
    ASSERT_EQ(Run(args).ExitCode, 0);
    // The time stamp of the first output is kept to show later that a skipped file was not
    // touched, not even rewritten with the same bytes.
    struct stat kept {};
    ASSERT_EQ(::stat(dir_.File("photos/a_new.jpg").c_str(), &kept), 0);
    // One output lost, one input changed after its output was written.
    fs::remove(dir_.File("photos/sub/b_new.png"));
    // A full hour ahead makes the input newer than its output whatever the resolution of the file
    // system's time stamps.
    fs::last_write_time(dir_.File("photos/sub/deeper/c.pcx"), fs::file_time_type::clock::now() + std::chrono::hours(1));

    TCliRun rerun = Run(args);
    EXPECT_EQ(rerun.ExitCode, 0) << rerun.Err;
    // A set, because workers may report the files in a different order from run to run.
    std::set<std::string> statuses;
    for (const std::string& line : Lines(rerun.Out)) {
        // The path is expected to start at offset 10 of the line and to run to the next quote, so
        // this depends on the first key of the JSON line. The same width of 10 is the length of
        // "status":" with its quotes in the next step. A line for a skipped file gives
        // "photos/a.jpg skipped".
        std::string input = line.substr(10, line.find('"', 10) - 10);
        std::size_t at = line.find("\"status\":\"") + 10;
        statuses.insert(input + " " + line.substr(at, line.find('"', at) - at));
    }
    EXPECT_EQ(statuses, (std::set<std::string>{"photos/a.jpg skipped", "photos/sub/b.png stamped",
                                               "photos/sub/deeper/c.pcx stamped"}));
    struct stat after {};
    ASSERT_EQ(::stat(dir_.File("photos/a_new.jpg").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, kept.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, kept.st_mtim.tv_nsec);
    ExpectStamped(dir_.File("photos/sub/b_new.png"));

    // A dry run writes nothing and says what it would write.
    fs::remove(dir_.File("photos/sub/b_new.png"));
    TCliRun dry = Run({"-n", "--skip-existing", "photos/a.jpg", "photos/sub/b.png"});
    EXPECT_EQ(dry.ExitCode, 0) << dry.Err;
    // The comparison is exact: a.jpg already has an output and is skipped, so it must not appear
    // in the plan.
    EXPECT_EQ(dry.Out, "photos/sub/b.png -> photos/sub/b_new.png\n");
    EXPECT_FALSE(FileExists(dir_.File("photos/sub/b_new.png")));
}

TEST_F(BatchCli, UsageErrorsExit2NamingTheOptionAndWriteNothing) {
    MakeFolder();
    // These settings lack Edit2_Text, which leads to the message that no signature is chosen, as
    // opposed to one that is chosen but does not exist.
    WriteFileBytes(dir_.File("unchosen.ini"), "[Form1]\nedtWidthPercent_Text=8\n");
    // The message names the long form of an option even when the short one was typed: "-j 0" is
    // reported as '--jobs'.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--bogus", "photos/a.jpg"}, "unknown option '--bogus'"},
        {{"-j", "0", "photos/a.jpg"}, "option '--jobs' needs a whole number"},
        {{"--format", "eps", "photos/a.jpg"}, "option '--format': no format writes \".eps\" files"},
        {{"--settings", "missing.ini", "photos/a.jpg"}, "option '--settings': there is no file \"missing.ini\""},
        {{"--files-from", "missing.txt"}, "option '--files-from': cannot open \"missing.txt\""},
        {{"--signature", "nowhere.png", "photos/a.jpg"}, "the signature \"nowhere.png\" does not exist"},
        {{"--settings", "unchosen.ini", "photos/a.jpg"}, "no signature is chosen"},
        {{"-"}, "'-' is not a picture"},
    };
    const std::vector<std::string> before = FilesBelow(photos_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TCliRun run = Run(c.args);
        // Exit code 2 is for a command line that cannot be carried out; a run in which some
        // pictures failed ends with 1, as the next test shows.
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_NE(run.Err.find(c.message), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(FilesBelow(photos_), before);
    }
}

TEST_F(BatchCli, AFailingFileStopsNoOtherAndIsNamedWithItsReason) {
    MakePicture(photos_ + "/good1.jpg");
    MakePicture(photos_ + "/good2.png");
    WriteFileBytes(photos_ + "/broken.jpg", "this is no JPEG");
    // The icon is a real picture file, so its failure comes from the extension and not from
    // damaged contents like those of broken.jpg.
    fs::copy_file(test::Fixture("bmp_ico/multi-size-im.ico"), photos_ + "/icon.ico");
    // Listed NUL-separated on standard input, as find -print0 writes.
    std::string list;
    // The terminator is appended as a character. As the string literal "\0" it would add nothing,
    // since a literal is read up to its first NUL, and the five names would run together.
    for (const char* name : {"good1.jpg", "broken.jpg", "missing.png", "icon.ico", "good2.png"})
        list += photos_ + "/" + name + '\0';
    WriteFileBytes(dir_.File("list"), list);
    TCliRun run = Run({"--files-from", "-", "-0", "-j", "2", "--json"}, dir_.File("list"));
    EXPECT_EQ(run.ExitCode, 1);
    ExpectStamped(photos_ + "/good1_new.jpg");
    ExpectStamped(photos_ + "/good2_new.png");
    for (const char* failed : {"broken", "missing", "icon"}) {
        SCOPED_TRACE(failed);
        EXPECT_FALSE(FileExists(photos_ + "/" + failed + "_new.jpg"));
        EXPECT_FALSE(FileExists(photos_ + "/" + failed + "_new.png"));
        EXPECT_FALSE(FileExists(photos_ + "/" + failed + "_new.ico"));
    }
    EXPECT_NE(run.Err.find(photos_ + "/broken.jpg: Not a JPEG file"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("missing.png"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find(photos_ + "/icon.ico: Unknown picture file extension (.ico)"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("3 of 5 files failed"), std::string::npos) << run.Err;
    std::vector<std::string> lines = Lines(run.Out);
    // Failed files get their JSON line too, so five inputs give five lines, whatever their order.
    ASSERT_EQ(lines.size(), 5u) << run.Out;
    for (const std::string& line : lines) {
        const bool good = line.find("good") != std::string::npos;
        SCOPED_TRACE(line);
        EXPECT_NE(line.find(good ? "\"status\":\"stamped\",\"error\":null" : "\"status\":\"failed\",\"error\":\""),
                  std::string::npos);
        EXPECT_NE(line.find("\"milliseconds\":"), std::string::npos);
    }
}

// With one worker the pictures are handled one after another, with four side by side. Anything
// that leaked from one picture into the next, or between threads, would show as a difference in
// the output bytes.
TEST_F(BatchCli, OneWorkerAndManyWriteTheSameBytes) {
    std::vector<std::string> names;
    const char* exts[] = {"jpg", "png", "pcx", "bmp", "ppm"};
    for (int i = 0; i < 15; ++i) {
        std::string name = photos_ + "/p" + std::to_string(i) + "." + exts[i % 5];
        // Size and colour vary with i, so no two pictures are alike and the signature is scaled
        // differently for each. For i = 14 the picture is 298 x 192, and its red value of 280
        // wraps to 24 in uint8_t.
        MakePicture(name, 200 + 7 * i, 150 + 3 * i, MakeRgb(uint8_t(20 * i), 90, uint8_t(200 - 9 * i)));
        names.push_back(name);
    }
    std::vector<std::string> one = {"-j", "1", "-o", "one"}, many = {"-j", "4", "-o", "many"};
    one.insert(one.end(), names.begin(), names.end());
    many.insert(many.end(), names.begin(), names.end());
    ASSERT_EQ(Run(one).ExitCode, 0);
    ASSERT_EQ(Run(many).ExitCode, 0);
    const std::vector<std::string> files = FilesBelow(dir_.File("one"));
    ASSERT_EQ(files.size(), names.size());
    EXPECT_EQ(FilesBelow(dir_.File("many")), files);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        EXPECT_EQ(ReadFileBytes(dir_.File("one/" + f)), ReadFileBytes(dir_.File("many/" + f)));
    }
}

TEST_F(BatchCli, ASettingsFileSharedByTwentyConcurrentRunsIsNeverWritten) {
    const std::string shared = dir_.File("shared.ini");
    fs::copy_file(Settings(), shared);
    struct stat before {};
    ASSERT_EQ(::stat(shared.c_str(), &before), 0);
    const std::string bytes = ReadFileBytes(shared);
    std::vector<pid_t> children;
    for (int i = 0; i < 20; ++i) {
        // Each run has a folder of its own, which leaves the settings file as the one thing they
        // share.
        const std::string folder = photos_ + "/run" + std::to_string(i);
        MakePicture(folder + "/a.png");
        std::vector<std::string> store = {exe_, "--settings", shared, "-j", "2", folder + "/a.png"};
        std::vector<char*> argv;
        for (auto& a : store) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // No file actions are passed, so the child keeps the test's working folder; that is why
        // every path in store is a full one. All twenty are started before the first is waited
        // for, so that they overlap.
        ASSERT_EQ(posix_spawn(&pid, exe_.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int i = 0; i < 20; ++i) ExpectStamped(photos_ + "/run" + std::to_string(i) + "/a_new.png");
    struct stat after {};
    ASSERT_EQ(::stat(shared.c_str(), &after), 0);
    // Three separate proofs: equal bytes rule out a change of contents, an equal time stamp rules
    // out rewriting the same contents, and the inode number below rules out a new file renamed
    // over the old one.
    EXPECT_EQ(ReadFileBytes(shared), bytes);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced by a new file either
    // No temporary file beside it either.
    for (const auto& e : fs::directory_iterator(dir_.Path())) EXPECT_NE(e.path().filename().string()[0], '.');
}

TEST_F(BatchCli, CtrlCFinishesThePicturesInProgressAndLeavesNoPartialFile) {
    std::vector<std::string> args = {"-j", "2", "--json"};
    for (int i = 0; i < 40; ++i) {
        std::string name = photos_ + "/p" + std::to_string(i) + ".png";
        // Large pictures, and forty of them, so that plenty of work is left when the signal
        // arrives after the first line of output.
        MakePicture(name, 1200, 900);
        args.push_back(name);
    }
    TCliRun run = Run(args, "/dev/null", [](const std::string& out) { return !out.empty(); });
    EXPECT_EQ(run.ExitCode, 128 + SIGINT) << run.Err;
    std::size_t reported = Lines(run.Out).size();
    EXPECT_GE(reported, 1u);
    EXPECT_LT(reported, 40u);
    // The same number appears twice: every file that was finished before the stop must also have
    // been stamped.
    EXPECT_NE(run.Err.find(Format("stopped after %zu files: %zu stamped", reported, reported)), std::string::npos)
        << run.Err;
    std::size_t outputs = 0;
    for (const std::string& f : FilesBelow(photos_)) {
        // All pictures lie directly in photos_, so the first character of the relative path is
        // that of the file name, and a leading dot marks a temporary file.
        EXPECT_NE(f[0], '.') << "a temporary file was left: " << f;
        if (f.find("_new") == std::string::npos) continue;
        ++outputs;
        auto g = CreateGraphicForFile(f);
        EXPECT_NO_THROW(g->LoadFromFile(photos_ + "/" + f)) << f;
    }
    // Together with the load above this ties report and disk to each other: no output without a
    // JSON line, and no JSON line without a complete output.
    EXPECT_EQ(outputs, reported);
}

// The README's recipe for many machines, with this machine as the only
// login: GNU parallel hands the names out, --skip-existing makes a rerun
// (after an interruption, or on another machine of a shared folder) do
// only what is missing.
TEST_F(BatchCli, GnuParallelRecipe) {
    if (test::RunTool("parallel --version").status != 0) GTEST_SKIP() << "GNU parallel is not installed";
    for (int i = 0; i < 12; ++i)
        MakePicture(photos_ + "/d" + std::to_string(i % 3) + "/p" + std::to_string(i) + ".jpg");
    // The program by name, as on the machines of the recipe.
    fs::create_directories(dir_.File("bin"));
    // This copy has no settings file beside it, so the recipe has to pass one with --settings.
    fs::copy_file(exe_, dir_.File("bin/stampwright"));
    // The command goes through a shell once more: no blank in its paths.
    fs::copy_file(Settings(), dir_.File("shared.ini"));
    // Leaving out *_new.jpg keeps the outputs of the first run from becoming inputs of the second.
    // "-S :" stands for the local machine, and "-N 5" allows at most five names for a command, so
    // the twelve pictures need at least three runs of the program.
    const std::string recipe = "cd '" + dir_.Path() + "' && export PATH=\"$PWD/bin:$PATH\" && " +
                               "find photos -name '*.jpg' ! -name '*_new.jpg' -print0 | " +
                               "parallel --will-cite -0 -S : -X -N 5 stampwright --settings '" +
                               dir_.File("shared.ini") + "' --skip-existing --json -j 2 -- {}";
    test::ToolResult first = test::RunTool(recipe);
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(Lines(first.output).size(), 12u) << first.output;
    for (int i = 0; i < 12; ++i)
        ExpectStamped(photos_ + "/d" + std::to_string(i % 3) + "/p" + std::to_string(i) + "_new.jpg");
    test::ToolResult again = test::RunTool(recipe);
    ASSERT_EQ(again.status, 0) << again.output;
    std::size_t skipped = 0;
    for (const std::string& line : Lines(again.output))
        skipped += line.find("\"status\":\"skipped\"") != std::string::npos;
    // The second pass finds an output for all twelve pictures; one that was stamped again would
    // lower the count.
    EXPECT_EQ(skipped, 12u) << again.output;
}

}  // namespace
}  // namespace sw
