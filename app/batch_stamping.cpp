#include "app/batch_stamping.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "app/app_core.h"
#include "app/command_line.h"
#include "app/output_naming.h"
#include "app/png_batch.h"
#include "app/settings.h"
#include "app/watermark_command.h"
#include "formats/jpeg/jpeg.h"
#include "formats/library_versions.h"
#include "image/exceptions.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "platform/metafile_picture.h"
#include "view/image_scroll_box.h"

#ifndef STAMPWRIGHT_VERSION
#define STAMPWRIGHT_VERSION "unknown"
#endif

namespace sw {

namespace {

namespace fs = std::filesystem;

// Set by SIGINT or SIGTERM: no new picture is started.
std::atomic<bool> g_cancel{false};
volatile sig_atomic_t g_signal = 0;

extern "C" void OnStopSignal(int sig) {
    if (g_signal == 0) {
        g_signal = sig;
        static const char kMessage[] = "\nstampwright: stopping: the pictures in progress are finished first\n";
        ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
        (void)ignored;
    }
    g_cancel.store(true);
}

// A second Ctrl+C changes nothing: ending at once could leave half-written
// files behind, and the pictures in progress end soon.
void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM}) ::sigaction(sig, &action, nullptr);
    // A reader of --json output that goes away (`| head`) ends the run
    // through a failed write, not by killing a save half-way.
    ::signal(SIGPIPE, SIG_IGN);
}

// Ends the process by the signal that stopped it, as the shell expects of
// an interrupted program.
[[noreturn]] void EndBySignal(int sig) {
    std::fflush(nullptr);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    ::_exit(128 + sig);
}

// Pictures only the desktop's picture loader reads (icons) are not read
// here: the command line is the same in both programs, with or without Qt.
// Metafiles are played by our own code, one at a time.
std::unique_ptr<TDibGraphic> CommandLinePictureLoader(const std::string& fileName) {
    if (IsMetafileName(fileName)) return LoadMetafilePicture(fileName);
    std::string ext = ExtractFileExt(fileName);
    throw EInvalidGraphic(
        Format("Unknown picture file extension (.%s): from the command line only the formats "
               "stampwright writes, EPS and metafiles are read; open it in the window",
               ext.empty() ? "" : ext.c_str() + 1));
}

// The names of the list, as it is consumed: the FILE arguments, then the
// --files-from list read piece by piece, so a list of any length costs a
// buffer.
class TNameSource {
public:
    TNameSource(const std::vector<std::string>& files, int listFd, char separator)
        : files_(files), fd_(listFd), separator_(separator) {}
    ~TNameSource() {
        if (fd_ > STDERR_FILENO) ::close(fd_);
    }
    TNameSource(const TNameSource&) = delete;
    TNameSource& operator=(const TNameSource&) = delete;

    bool Next(std::string& name) {
        if (next_ < files_.size()) {
            name = files_[next_++];
            return true;
        }
        while (ReadName(name))
            if (!name.empty()) return true;  // blank lines name nothing
        return false;
    }
    // Why the list ended early; empty when it was read to its end.
    const std::string& Error() const { return error_; }

private:
    bool ReadName(std::string& name) {
        name.clear();
        for (;;) {
            if (start_ == end_ && !Fill()) return !name.empty();
            const char* from = buffer_ + start_;
            const void* stop = std::memchr(from, separator_, end_ - start_);
            if (stop) {
                const std::size_t length = static_cast<const char*>(stop) - from;
                name.append(from, length);
                start_ += length + 1;
                return true;
            }
            name.append(from, end_ - start_);
            start_ = end_;
        }
    }
    // Waits in short steps, so that Ctrl+C ends a list read from a pipe or a
    // terminal that sends nothing more.
    bool Fill() {
        if (fd_ < 0 || ended_) return false;
        start_ = end_ = 0;
        for (;;) {
            if (g_cancel.load()) return false;
            struct pollfd ready {
                fd_, POLLIN, 0
            };
            int polled = ::poll(&ready, 1, 200);
            if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
            ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) error_ = std::strerror(errno);
            if (n <= 0) {
                ended_ = true;
                return false;
            }
            end_ = static_cast<std::size_t>(n);
            return true;
        }
    }

    const std::vector<std::string>& files_;
    std::size_t next_ = 0;
    int fd_;
    char separator_;
    bool ended_ = false;
    char buffer_[64 * 1024];
    std::size_t start_ = 0, end_ = 0;
    std::string error_;
};

// Counts the names of a list held in a regular file, for the progress
// bar's time left; nothing for a pipe, which can be read only once.
std::optional<std::size_t> CountListNames(const std::string& fileName, char separator) {
    struct stat info {};
    if (fileName == "-" || ::stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::vector<std::string> none;
    TNameSource names(none, ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC), separator);
    std::size_t count = 0;
    std::string name;
    while (names.Next(name)) ++count;
    return count;
}

// What every worker stamps with, checked once before any file.
struct TStampPlan {
    std::string SettingsFile;
    const TCommandLine* Line = nullptr;
};

// One worker's own state: settings and signature loaded once.
struct TWorker {
    TAppCore Core;
    bool HasSignature = false;
    std::unique_ptr<TDibGraphic> Watermark;
};

// Raises ECommandLineError for what the settings and options leave
// unusable, and the loaders' errors for a signature or watermark that
// cannot be read.
std::unique_ptr<TWorker> MakeWorker(const TStampPlan& plan) {
    const TCommandLine& line = *plan.Line;
    auto worker = std::make_unique<TWorker>();
    TAppCore& core = worker->Core;
    // Read only: nothing here ever calls Save, so runs share the file.
    TFormStorage storage(plan.SettingsFile);
    storage.Restore(core, TRestorePictures::None);
    if (line.Signature) core.Edit2.Text = *line.Signature;
    if (line.WidthPercent) core.edtWidthPercent.Text = std::to_string(*line.WidthPercent);
    if (line.Margin) core.edtPadding.Text = std::to_string(*line.Margin);
    if (line.Position) {
        core.ComboBox1.ItemIndex = *line.Position;
        core.ComboBox1.Text = kPositionItems[*line.Position];
    }
    if (line.Opacity) core.edtOpacity.Text = std::to_string(*line.Opacity);
    if (line.KeepQuality) core.cbKeepJpegQuality.Checked = true;

    const std::string settingsName = "the settings \"" + plan.SettingsFile + "\"";
    if (IsSignatureChosen(core.Edit2.Text)) {
        auto checkNumber = [&](const std::string& text, const char* key, const char* option) {
            if (!TIniFile::ParseInteger(text))
                throw ECommandLineError(Format("%s give %s=\"%s\", which is not a whole number; give '%s N'",
                                               settingsName.c_str(), key, text.c_str(), option));
        };
        checkNumber(core.edtWidthPercent.Text, "edtWidthPercent_Text", "--width-percent");
        checkNumber(core.edtPadding.Text, "edtPadding_Text", "--margin");
        if (!FileExists(core.Edit2.Text))
            throw ECommandLineError(Format("the signature \"%s\" does not exist%s", core.Edit2.Text.c_str(),
                                           line.Signature ? "" : (" (named by " + settingsName + ")").c_str()));
        core.LoadSignatureFN();
        worker->HasSignature = true;
    } else if (!line.Watermark) {
        throw ECommandLineError("no signature is chosen in " + settingsName +
                                ": give '--signature FILE' (or '--watermark FILE')");
    }
    if (line.Watermark) {
        if (!FileExists(*line.Watermark))
            throw ECommandLineError("the watermark \"" + *line.Watermark + "\" does not exist");
        worker->Watermark = LoadWatermark(*line.Watermark);
    }
    if (line.Quality) {
        const int quality = *line.Quality;
        core.ImageScrollBox.OnPrepareWriter = [quality](TDibGraphic& writer) {
            if (auto* jpeg = dynamic_cast<TJpegGraphic*>(&writer))
                jpeg->SaveQuality = static_cast<TJpegQuality>(quality);
        };
    }
    return worker;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// An output that is not older than its input (the rule of make): a rerun
// leaves it alone.
bool UpToDate(const std::string& output, const std::string& input) {
    struct stat in {};
    struct stat out {};
    if (::stat(output.c_str(), &out) != 0 || ::stat(input.c_str(), &in) != 0) return false;
    if (out.st_mtim.tv_sec != in.st_mtim.tv_sec) return out.st_mtim.tv_sec > in.st_mtim.tv_sec;
    return out.st_mtim.tv_nsec >= in.st_mtim.tv_nsec;
}

void StampOne(TWorker& worker, const TCommandLine& line, const TBatchNaming& naming, const std::string& input,
              TBatchOutcome& outcome) {
    outcome.Output = BatchOutputFileName(input, naming);
    if (!line.InPlace && SameFile(input, outcome.Output))
        throw Exception("the output \"" + outcome.Output + "\" is the input itself; '--in-place' allows that");
    if (!naming.OutputDir.empty()) EnsureOutputFolder(ExtractFilePath(outcome.Output));
    TAppCore& core = worker.Core;
    core.OnWarning = [&outcome](const std::string& message) { outcome.Warnings.push_back(message); };
    // The PNG reader's warnings go into the file's outcome.
    TThreadPngWarnings pngWarnings(
        [&outcome](const std::string& message) { outcome.Warnings.push_back(outcome.Input + ": PNG: " + message); });
    struct TDetach {
        TAppCore& Core;
        ~TDetach() { Core.OnWarning = nullptr; }
    } detach{core};
    // A watermark changes the whole picture: only a stamp alone keeps the
    // photo's coding.
    if (!worker.HasSignature || worker.Watermark || !core.StampKeepingJpegQuality(input, outcome.Output)) {
        core.LoadImageFN(input);
        core.RefreshPristine();
        if (worker.HasSignature) core.DrawSignature();
        if (worker.Watermark) AddWatermark(core, *worker.Watermark);
        core.SaveImageFN(outcome.Output);
    }
    if (naming.Format.empty() && !SameText(ExtractFileExt(outcome.Output), ExtractFileExt(input)))
        outcome.Warnings.insert(outcome.Warnings.begin(), outcome.Output + ": " + SavedAsReason(input, outcome.Output));
}

// JSON strings: UTF-8 as it is; a byte that is no part of valid UTF-8 (file
// names are bytes) as the lone surrogate U+DC80..U+DCFF that Python's
// "surrogateescape" gives it, so that a reader can get the name back.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : Format("\\u%04x", c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // The length of a well-formed sequence starting here, or 0.
            std::size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                                 : c >= 0xE0 && c <= 0xEF ? 3
                                 : c >= 0xF0 && c <= 0xF4 ? 4
                                                          : 0;
            if (length && i + length <= n) {
                for (std::size_t k = 1; k < length; ++k)
                    if ((s[i + k] & 0xC0) != 0x80) length = 0;
                if (length == 3 && ((c == 0xE0 && s[i + 1] < 0xA0) || (c == 0xED && s[i + 1] >= 0xA0))) length = 0;
                if (length == 4 && ((c == 0xF0 && s[i + 1] < 0x90) || (c == 0xF4 && s[i + 1] >= 0x90))) length = 0;
            } else {
                length = 0;
            }
            if (length) {
                out.append(text, i, length);
                i += length;
            } else {
                out += Format("\\udc%02x", c);
                ++i;
            }
        }
    }
    return out + "\"";
}

class TReporter {
public:
    TReporter(const TCommandLine& line, std::optional<std::size_t> total)
        : json_(line.Json), total_(total), start_(std::chrono::steady_clock::now()) {
        bar_ = line.Progress && ::isatty(STDERR_FILENO);
        stdoutIsTerminal_ = ::isatty(STDOUT_FILENO);
    }

    // Called from the workers and the list reader, one at a time or not.
    void Report(const TBatchOutcome& outcome, const char* status) {
        std::lock_guard<std::mutex> lock(lock_);
        ++done_;
        if (std::strcmp(status, "stamped") == 0) ++stamped_;
        if (std::strcmp(status, "skipped") == 0) ++skipped_;
        if (std::strcmp(status, "failed") == 0) {
            ++failed_;
            // Most errors name their file already.
            const bool named = outcome.Error.find(outcome.Input) != std::string::npos;
            Message("stampwright: " + (named ? outcome.Error : outcome.Input + ": " + outcome.Error));
        }
        for (const std::string& warning : outcome.Warnings) Message("stampwright: warning: " + warning);
        if (std::strcmp(status, "planned") == 0 && !json_) Line(outcome.Input + " -> " + outcome.Output);
        if (json_) Line(BatchJsonLine(outcome, status));
        DrawBar(false);
    }
    void SetTotal(std::size_t total) {
        std::lock_guard<std::mutex> lock(lock_);
        total_ = total;
    }
    // Something that concerns the whole run, on standard error.
    void Note(const std::string& text) {
        std::lock_guard<std::mutex> lock(lock_);
        Message(text);
    }
    void Finish() {
        std::lock_guard<std::mutex> lock(lock_);
        DrawBar(true);
        if (bar_ && drawn_) std::fputc('\n', stderr);
        drawn_ = false;
    }

    std::size_t Done() const { return done_; }
    std::size_t Stamped() const { return stamped_; }
    std::size_t Skipped() const { return skipped_; }
    std::size_t Failed() const { return failed_; }
    bool OutputLost() const { return outputLost_; }

private:
    // A message never runs into the bar: the bar's line is cleared first
    // and drawn again after it.
    void Message(const std::string& text) {
        if (bar_ && drawn_) std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "%s\n", text.c_str());
        drawn_ = false;
    }
    void Line(const std::string& text) {
        if (outputLost_) return;
        if (bar_ && drawn_ && stdoutIsTerminal_) {
            std::fputs("\r\033[K", stderr);
            drawn_ = false;
        }
        if (std::fputs(text.c_str(), stdout) < 0 || std::fputc('\n', stdout) < 0 || std::fflush(stdout) != 0) {
            // Whoever read the results is gone: start nothing more.
            outputLost_ = true;
            g_cancel.store(true);
        }
    }
    void DrawBar(bool last) {
        if (!bar_) return;
        auto now = std::chrono::steady_clock::now();
        if (!last && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double rate = seconds > 0 ? double(done_) / seconds : 0;
        std::string text;
        if (total_ && *total_ > 0) {
            const int width = 30;
            const int filled = static_cast<int>(width * std::min<std::size_t>(done_, *total_) / *total_);
            text = "[" + std::string(filled, '#') + std::string(width - filled, ' ') + "] " +
                   Format("%zu/%zu", done_, *total_);
        } else {
            text = Format("%zu done", done_);
        }
        text += Format("  %.1f/s", rate);
        if (total_ && rate > 0 && done_ <= *total_) {
            const long left = static_cast<long>(double(*total_ - done_) / rate + 0.5);
            text += Format("  %ld:%02ld left", left / 60, left % 60);
        }
        std::fprintf(stderr, "\r\033[K%s", text.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

    std::mutex lock_;
    bool json_;
    bool bar_ = false;
    bool drawn_ = false;
    bool outputLost_ = false;
    bool stdoutIsTerminal_ = false;
    std::optional<std::size_t> total_;
    std::chrono::steady_clock::time_point start_, lastDraw_;
    std::size_t done_ = 0, stamped_ = 0, skipped_ = 0, failed_ = 0;
};

int Usage(const std::string& message) {
    std::fprintf(stderr, "stampwright: %s\nTry 'stampwright --help' for more information.\n", message.c_str());
    return 2;
}

// Every writer of the format table, for --format's error message.
std::string WrittenExtensions() {
    std::string list;
    for (const TFormatEntry& entry : RegisteredFormats())
        if (GraphicClassWrites(entry.GraphicClass)) list += (list.empty() ? "" : ", ") + LowerCase(entry.Extension);
    return list;
}

int RunStamping(const TCommandLine& line) {
    if (!line.Format.empty() &&
        (!FindGraphicFormat("x." + line.Format) || !GraphicClassWrites(FindGraphicFormat("x." + line.Format))))
        return Usage("option '--format': no format writes \"." + line.Format +
                     "\" files; these are written: " + WrittenExtensions());
    if (line.SettingsFile && !FileExists(*line.SettingsFile))
        return Usage("option '--settings': there is no file \"" + *line.SettingsFile + "\"");

    int listFd = -1;
    if (line.FilesFrom) {
        listFd = *line.FilesFrom == "-" ? STDIN_FILENO : ::open(line.FilesFrom->c_str(), O_RDONLY | O_CLOEXEC);
        if (listFd < 0)
            return Usage("option '--files-from': cannot open \"" + *line.FilesFrom + "\": " + std::strerror(errno));
    }
    const char separator = line.NulSeparated ? '\0' : '\n';
    TNameSource names(line.Files, listFd, separator);

    TStampPlan plan;
    plan.SettingsFile = line.SettingsFile ? *line.SettingsFile : TFormStorage::DefaultFileName();
    plan.Line = &line;
    TBatchNaming naming;
    naming.Suffix = line.Suffix;
    naming.OutputDir = line.OutputDir;
    naming.KeepTreeBase = line.KeepTreeBase;
    naming.Format = line.Format;
    naming.InPlace = line.InPlace;

    // The first worker is made here, so that a setting that cannot work
    // stops the run before any file is touched.
    std::vector<std::unique_ptr<TWorker>> workers(1);
    try {
        workers[0] = MakeWorker(plan);
    } catch (const ECommandLineError& e) {
        return Usage(e.what());
    } catch (const std::exception& e) {
        return Usage(e.what());
    }

    std::optional<std::size_t> total;
    if (!line.FilesFrom)
        total = line.Files.size();
    else if (line.Progress && ::isatty(STDERR_FILENO))
        if (auto listed = CountListNames(*line.FilesFrom, separator)) total = line.Files.size() + *listed;
    TReporter reporter(line, total);

    CatchStopSignals();
    // Warnings outside a file's stamping (the signature read before the
    // first file) go to standard error.
    TThreadPngWarnings pngWarnings(
        [](const std::string& message) { std::fprintf(stderr, "stampwright: PNG: %s\n", message.c_str()); });

    // Outputs that are already there, and the dry run, cost no worker: they
    // are settled as the names are read.
    std::size_t listed = 0;
    TBatchSource source = [&](std::string& name) {
        for (;;) {
            if (!names.Next(name)) {
                reporter.SetTotal(listed);
                return false;
            }
            ++listed;
            if (!line.SkipExisting && !line.DryRun) return true;
            TBatchOutcome outcome;
            outcome.Input = name;
            try {
                outcome.Output = BatchOutputFileName(name, naming);
            } catch (const std::exception& e) {
                if (!line.DryRun) return true;  // the worker reports why
                outcome.Error = e.what();
                reporter.Report(outcome, "failed");
                continue;
            }
            if (line.SkipExisting && UpToDate(outcome.Output, name)) {
                outcome.Ok = true;
                reporter.Report(outcome, "skipped");
                continue;
            }
            if (!line.DryRun) return true;
            outcome.Ok = true;
            reporter.Report(outcome, "planned");
            if (g_cancel.load()) return false;
        }
    };

    int jobs = line.Jobs ? *line.Jobs : DefaultBatchJobs();
    if (total && *total < static_cast<std::size_t>(jobs)) jobs = std::max<int>(1, static_cast<int>(*total));
    workers.resize(static_cast<std::size_t>(jobs));
    TBatchSummary summary;
    if (line.DryRun) {
        std::string ignored;
        source(ignored);
        summary.Cancelled = g_cancel.load();
    } else {
        summary = RunBatch(
            source, jobs,
            [&](int index, const std::string& input, TBatchOutcome& outcome) {
                // Each slot belongs to one thread: the others are made on
                // their own worker's thread, when it takes its first file.
                std::unique_ptr<TWorker>& worker = workers[static_cast<std::size_t>(index)];
                if (!worker) worker = MakeWorker(plan);
                StampOne(*worker, line, naming, input, outcome);
            },
            [&](const TBatchOutcome& outcome) { reporter.Report(outcome, outcome.Ok ? "stamped" : "failed"); },
            &g_cancel);
    }
    reporter.Finish();

    if (!names.Error().empty())
        reporter.Note("stampwright: cannot read the list \"" + *line.FilesFrom + "\": " + names.Error());
    if (summary.Cancelled || g_signal != 0 || reporter.OutputLost()) {
        reporter.Note(
            Format("stampwright: stopped after %zu files: %zu stamped, %zu skipped, %zu failed; the "
                   "pictures in progress were finished and no other was started",
                   reporter.Done(), reporter.Stamped(), reporter.Skipped(), reporter.Failed()));
        if (g_signal != 0) EndBySignal(g_signal);
        return 1;
    }
    if (reporter.Failed() > 0)
        reporter.Note(Format("stampwright: %zu of %zu files failed; %zu stamped, %zu skipped", reporter.Failed(),
                             reporter.Done(), reporter.Stamped(), reporter.Skipped()));
    return reporter.Failed() > 0 || !names.Error().empty() ? 1 : 0;
}

}  // namespace

std::string BatchJsonLine(const TBatchOutcome& outcome, const char* status) {
    std::string warnings;
    for (const std::string& w : outcome.Warnings) warnings += (warnings.empty() ? "" : ",") + JsonString(w);
    return "{\"input\":" + JsonString(outcome.Input) + ",\"output\":" + JsonString(outcome.Output) + ",\"status\":\"" +
           status + "\",\"error\":" + (outcome.Ok ? "null" : JsonString(outcome.Error)) +
           ",\"milliseconds\":" + Format("%.1f", outcome.Milliseconds) + ",\"warnings\":[" + warnings + "]}";
}

int RunCommandLine(const std::vector<std::string>& arguments) {
    TCommandLine line;
    try {
        line = ParseCommandLine(arguments);
    } catch (const ECommandLineError& e) {
        return Usage(e.what());
    }
    if (line.Action == TCommandAction::Help) {
        std::fputs(CommandLineHelp().c_str(), stdout);
        return 0;
    }
    if (line.Action == TCommandAction::Version) {
        std::printf("stampwright %s\n", STAMPWRIGHT_VERSION);
        for (const auto& [library, version] : LibraryVersions())
            std::printf("%s %s\n", library.c_str(), version.c_str());
        return 0;
    }
    SetFallbackPictureLoader(&CommandLinePictureLoader);
    return RunStamping(line);
}

}  // namespace sw
