// Program entry: the window without arguments, one-shot stamping of the
// first argument otherwise. The shell verb is written at every start.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/app_core.h"
#include "app/one_shot.h"
#include "app/settings.h"
#include "platform/shell_verb.h"

#if defined(STAMPWRIGHT_HAVE_UI)
#include <QApplication>

#include "app/ui/main_window.h"
#endif

#if defined(STAMPWRIGHT_HAVE_WIDGETS)
#include <QApplication>
#include <QMessageBox>
#include <QString>
#endif

namespace {

bool HaveDesktopSession() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// A file manager gives no terminal, so the error is also shown in a box when
// a desktop session is there. The box runs in a child process: a display
// that cannot be reached makes Qt abort, and that must not change how this
// process ends.
void ShowErrorBox(const std::string& message) {
#if defined(STAMPWRIGHT_HAVE_WIDGETS)
    if (!HaveDesktopSession()) return;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Qt's own complaints about the display would only follow the
        // message already printed.
        int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) ::dup2(devNull, STDERR_FILENO);
        int argc = 1;
        char name[] = "stampwright";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        QMessageBox::critical(nullptr, QStringLiteral("Stampwright"), QString::fromStdString(message));
        ::_exit(0);
    }
    if (pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
#else
    (void)message;
#endif
}

int RunInteractive(int argc, char** argv) {
#if defined(STAMPWRIGHT_HAVE_UI)
    QApplication app(argc, argv);
    sw::TForm1 form;
    form.show();
    return app.exec();
#else
    std::printf(
        "Usage: stampwright [PICTURE]\n"
        "  PICTURE  stamp the signature of the saved settings onto this picture and\n"
        "           save the result beside it under its _new name.\n");
    return 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    sw::RegisterShellVerbs(sw::ExecutablePath());
    if (argc < 2) return RunInteractive(argc, argv);

    // One-shot mode: the first argument only.
    try {
        sw::TAppCore core;
        sw::TFormStorage storage;
        sw::StampOneFile(core, storage, sw::CommandLineFileName(argv[1]));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        ShowErrorBox(e.what());
        return 1;
    }
}
