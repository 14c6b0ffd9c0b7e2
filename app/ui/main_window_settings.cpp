// The settings on screen: restored the first time the window shows, saved
// when it closes, with the window placement taken from and given to Qt.
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

#include "app/ui/main_window.h"

namespace sw {

namespace {

TRect ToRect(const QRect& r) { return TRect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

}  // namespace

int TForm1::ScreenPixelsPerInch() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInch()) : 96;
}

std::vector<TRect> TForm1::MonitorRects() {
    std::vector<TRect> rects;
    for (const QScreen* screen : QGuiApplication::screens()) rects.push_back(ToRect(screen->geometry()));
    return rects;
}

// The placement keeps the client rectangle: that is what Qt can put back
// exactly before the window has a frame.
TFormPlacement TForm1::CurrentPlacement() const {
    TFormPlacement p;
    p.ShowCmd = isMinimized() ? 2 : isMaximized() ? 3 : 1;
    p.Flags = 0;
    p.PixelsPerInch = ScreenPixelsPerInch();
    p.MinPosition = storage_->Placement().MinPosition;
    p.MaxPosition = storage_->Placement().MaxPosition;
    QRect normal = geometry();
    if ((isMinimized() || isMaximized()) && normalGeometry().isValid()) normal = normalGeometry();
    p.NormalPosition = ToRect(normal);
    return p;
}

void TForm1::ApplyPlacement(const TFormPlacement& p) {
    if (PlacementApplies(p, ScreenPixelsPerInch(), MonitorRects())) {
        const TRect& r = p.NormalPosition;
        setGeometry(r.Left, r.Top, r.Right - r.Left, std::max(r.Bottom - r.Top, 1));
    }
    switch (p.ShowCmd) {
        case 3: setWindowState(windowState() | Qt::WindowMaximized); break;
        case 2:
        case 6:
        case 7: setWindowState(windowState() | Qt::WindowMinimized); break;
        default: setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized)); break;
    }
}

void TForm1::RestoreFormPlacement() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        storage_->DesktopWidth = screen->geometry().width();
        storage_->DesktopHeight = screen->geometry().height();
    }
    storage_->OnGetPlacement = [this] { return CurrentPlacement(); };
    storage_->OnApplyPlacement = [this](const TFormPlacement& p) { ApplyPlacement(p); };
    try {
        storage_->Restore(*core_);
    } catch (...) {
        // A stored picture that fails to load still leaves every restored
        // value on screen.
        ShowCoreValues();
        throw;
    }
    ShowCoreValues();
}

void TForm1::SaveFormPlacement() {
    TakeWidgetSizes();
    storage_->Save(*core_);
    settingsSaved_ = true;
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    Guarded([&] { RestoreFormPlacement(); });
    ReadRecent();
    UpdateTitle();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // An unwritable settings file loses the settings but never keeps the
    // window from closing. A batch still running ends with the pictures in
    // progress.
    CancelBatch();
    WaitForBatch();
    Guarded([&] { SaveFormPlacement(); });
    QMainWindow::closeEvent(event);
}

}  // namespace sw
