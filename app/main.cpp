// Program entry: the window without arguments, the command line for many
// files when the first argument begins with "-", one-shot stamping of the
// first argument otherwise. The shell verb is written at every start but
// the command line's.
//
// Built twice: `stampwright` links no Qt and stamps pictures the format
// table reads; everything else (the window, pictures only the desktop's
// picture loader reads, the error box) it hands on to `stampwright-window`
// beside it, which is the same entry point with Qt.
#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "app/batch_stamping.h"
#include "app/one_shot.h"
#include "app/settings.h"
#include "formats/register_formats.h"
#include "image/exceptions.h"
#include "image/file_names.h"
#include "image/format_table.h"
#include "platform/metafile_picture.h"
#include "platform/shell_verb.h"
#include "view/image_scroll_box.h"

#if defined(STAMPWRIGHT_HAVE_UI)
#include <fcntl.h>

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "app/ui/main_window.h"
#include "platform/qt/picture_loader.h"
#endif

extern char** environ;

namespace {

// Shows an error or a warning in a message box; only `stampwright-window`
// does this.
constexpr const char* kShowErrorOption = "--show-error";
constexpr const char* kShowWarningOption = "--show-warning";

bool HaveDesktopSession() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

#if defined(STAMPWRIGHT_HAVE_UI)

int ShowMessageBoxNow(int argc, char** argv, const char* option, const char* message) {
    QApplication app(argc, argv);
    if (std::strcmp(option, kShowWarningOption) == 0)
        QMessageBox::warning(nullptr, QStringLiteral("Stampwright"), QString::fromUtf8(message));
    else
        QMessageBox::critical(nullptr, QStringLiteral("Stampwright"), QString::fromUtf8(message));
    return 0;
}

// A file manager gives no terminal, so the message is also shown in a box
// when a desktop session is there. The box runs in a child process: a
// display that cannot be reached makes Qt abort, and that must not change
// how this process ends.
void ShowMessageBox(const char* option, const std::string& message) {
    if (!HaveDesktopSession()) return;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) ::dup2(devNull, STDERR_FILENO);
        int argc = 1;
        char name[] = "stampwright";
        char* argv[] = {name, nullptr};
        ::_exit(ShowMessageBoxNow(argc, argv, option, message.c_str()));
    }
    if (pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

int RunInteractive(int argc, char** argv) {
    QApplication app(argc, argv);
    sw::TForm1 form;
    form.show();
    return app.exec();
}

#else

std::string WindowProgram() { return sw::ExecutableFolder() + "/stampwright-window"; }

// Replaces this process by the window program with the same arguments.
// Returns only when that program cannot be started.
void HandOver(char** argv) {
    std::string program = WindowProgram();
    std::vector<char*> args;
    args.push_back(const_cast<char*>("stampwright-window"));
    for (char** a = argv + 1; *a; ++a) args.push_back(*a);
    args.push_back(nullptr);
    ::execv(program.c_str(), args.data());
}

void ShowMessageBox(const char* option, const std::string& message) {
    if (!HaveDesktopSession()) return;
    std::string program = WindowProgram();
    if (::access(program.c_str(), X_OK) != 0) return;
    std::fflush(nullptr);
    // Arguments as a list, no shell: the message is only ever text.
    const char* args[] = {"stampwright-window", option, message.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(args), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

int RunInteractive(int /*argc*/, char** argv) {
    HandOver(argv);
    std::fprintf(stderr, "Cannot start the window %s: %s\n", WindowProgram().c_str(), std::strerror(errno));
    std::fprintf(stderr,
                 "Usage: stampwright [PICTURE]\n"
                 "  PICTURE  stamp the signature of the saved settings onto this picture and\n"
                 "           save the result beside it under its _new name.\n");
    return 1;
}

// Raised by the view when a picture needs the desktop's picture loader,
// which this program does not carry (bitmaps and icons). Nothing has been written by then:
// every picture is read before the stamped one is saved.
struct TNeedsPictureLoader {
    std::string Message;
};

std::unique_ptr<sw::TDibGraphic> NeedPictureLoader(const std::string& fileName) {
    // Metafiles are played without Qt.
    if (sw::IsMetafileName(fileName)) return sw::LoadMetafilePicture(fileName);
    std::string ext = sw::ExtractFileExt(fileName);
    throw TNeedsPictureLoader{sw::Format("Unknown picture file extension (.%s)", ext.empty() ? "" : ext.c_str() + 1)};
}

#endif

void ShowErrorBox(const std::string& message) { ShowMessageBox(kShowErrorOption, message); }

int StampOneShot(char** argv) {
    try {
        sw::TAppCore core;
        sw::TFormStorage storage;
        // The stamped picture is written: the run succeeded, so what did not
        // go as asked is a warning, never an error.
        std::string box;
        for (const std::string& warning : sw::StampOneFile(core, storage, sw::CommandLineFileName(argv[1]))) {
            std::fprintf(stderr, "%s\n", warning.c_str());
            box += (box.empty() ? "" : "\n") + warning;
        }
        if (!box.empty()) ShowMessageBox(kShowWarningOption, box);
        return 0;
    } catch (const std::bad_alloc&) {
        // Not the library's internal name for it.
        const char* message = "Not enough memory to stamp this picture";
        std::fprintf(stderr, "%s\n", message);
        ShowErrorBox(message);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        ShowErrorBox(e.what());
        return 1;
    }
}

// The file manager's verb runs the lean program when it is there.
std::string ShellVerbProgram() {
    std::string lean = sw::ExecutableFolder() + "/stampwright";
    return ::access(lean.c_str(), X_OK) == 0 ? lean : sw::ExecutablePath();
}

}  // namespace

int main(int argc, char** argv) {
#if defined(STAMPWRIGHT_HAVE_UI)
    if (argc == 3 && (std::strcmp(argv[1], kShowErrorOption) == 0 || std::strcmp(argv[1], kShowWarningOption) == 0))
        return ShowMessageBoxNow(1, argv, argv[1], argv[2]);
    sw::SetFallbackPictureLoader(&sw::LoadPictureFile);
#endif
    sw::RegisterStandardFormats();
    // A first argument beginning with "-" selects the command line for many
    // files. Scripts and servers run it, so it leaves the desktop alone.
    if (argc >= 2 && argv[1][0] == '-') return sw::RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    sw::RegisterShellVerbs(ShellVerbProgram());
    if (argc < 2) return RunInteractive(argc, argv);

#if defined(STAMPWRIGHT_HAVE_UI)
    return StampOneShot(argv);
#else
    sw::SetFallbackPictureLoader(&NeedPictureLoader);
    try {
        return StampOneShot(argv);
    } catch (const TNeedsPictureLoader& need) {
        HandOver(argv);
        std::fprintf(stderr, "%s\n", need.Message.c_str());
        return 1;
    }
#endif
}
