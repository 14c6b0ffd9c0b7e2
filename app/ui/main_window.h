// The program's one window: the controls of the three pages, the main and
// signature views, the status bar and the settings on screen. It holds no
// logic of its own: every value lives in TAppCore and every command is the
// core's; the window copies values between widgets and core and shows errors.
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "app/png_batch.h"
#include "app/settings.h"
#include "app/ui/form_dialogs.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class QWidget;

namespace sw {

class TColorBox;
class TImageViewWidget;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // `iniFileName`: the settings file (the one beside the executable unless
    // a test gives another). `dialogs`: the desktop's dialogs when null.
    explicit TForm1(const std::string& iniFileName = TFormStorage::DefaultFileName(),
                    std::unique_ptr<TFormDialogs> dialogs = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    TAppCore& Core() { return *core_; }
    TFormStorage& Storage() { return *storage_; }
    TFormDialogs& Dialogs() { return *dialogs_; }

    // --- Commands and handlers (each shows its errors in the error box) ------
    void LoadImage();
    void SaveImage();
    void LoadSignature();
    void DrawSignature();
    void PageControl1Change();
    // The "Transpareancy" preview, from the check box and the colour boxes.
    void cbIsTranspareancyClick();
    // "PNG Save as With transparancy".
    void Button2Click();
    // "Add Signature (WaterMark)": a picture blended in at the centre.
    void Button1Click();
    // Files dropped on the window: one batch, by the active page.
    void DropFiles(const std::vector<std::string>& names);
    void ImageScrollBoxRubberbandChange(const TRect& rect);

    // Restores the settings now, as the first showing does (placement, the
    // stored values, the pictures they name). Errors propagate.
    void RestoreFormPlacement();
    // Writes the settings now, as closing does. Errors propagate.
    void SaveFormPlacement();

    // The window's standard error box.
    void ShowError(const std::string& text);

    // --- Controls, under their designer names ----------------------------------
    QWidget* Panel1 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QWidget* TabSheet3 = nullptr;
    QSplitter* AdvSplitter1 = nullptr;
    QLabel* StatusBar1 = nullptr;  // panel 0 of the status bar

    QLineEdit* Edit1 = nullptr;
    QAction* Edit1SaveButton = nullptr;  // left button
    QAction* Edit1LoadButton = nullptr;  // right button
    QCheckBox* cbIsTranspareancy = nullptr;
    TColorBox* accTranspareancyColor = nullptr;
    TColorBox* accTranspareancyBackground = nullptr;
    QPushButton* Button2 = nullptr;
    QGroupBox* rgResizeSaveTypes = nullptr;
    QButtonGroup* rgResizeSaveTypesItems = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QCheckBox* cbSaveInPath = nullptr;
    QLineEdit* edtSaveInPath = nullptr;

    QLineEdit* Edit2 = nullptr;
    QAction* Edit2LoadButton = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button1 = nullptr;
    QLineEdit* edtOpacity = nullptr;
    QLineEdit* edtWidthPercent = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLineEdit* edtPadding = nullptr;

    QGroupBox* GroupBox2 = nullptr;
    QLineEdit* edtResizeWidth = nullptr;
    QLineEdit* edtResizeHeight = nullptr;

    TImageViewWidget* ImageScrollBox = nullptr;   // main view
    TImageViewWidget* ImageScrollBox1 = nullptr;  // signature view
    TImageViewWidget* ImageScrollBox2 = nullptr;  // pristine copy, hidden

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // main_window_layout.cpp
    void CreateControls();
    QWidget* CreateMainImagePage();
    QWidget* CreateBlendLayerPage();
    QWidget* CreateResizePage();
    void ConnectHandlers();

    // Core values into the widgets, without firing their change handlers.
    void ShowCoreValues();
    // Widget state the core keeps but the widgets own (panel widths).
    void TakeWidgetSizes();
    // Runs a command; an error ends it and shows the error box. The widgets
    // show the core's values afterwards either way.
    template <typename F>
    void Guarded(F&& command);

    // main_window_settings.cpp
    TFormPlacement CurrentPlacement() const;
    void ApplyPlacement(const TFormPlacement& placement);
    static int ScreenPixelsPerInch();
    static std::vector<TRect> MonitorRects();

    std::unique_ptr<TAppCore> core_;
    std::unique_ptr<TFormStorage> storage_;
    std::unique_ptr<TFormDialogs> dialogs_;
    TPngWorkingPictures png_;  // PngImageCollection1
    std::unique_ptr<TPngCommands> pngCommands_;
    QString saveDialogTitle_;  // the save dialog keeps the last title it was given
    bool shownOnce_ = false;
    bool settingsSaved_ = false;
};

}  // namespace sw

namespace sw {

template <typename F>
void TForm1::Guarded(F&& command) {
    try {
        command();
    } catch (const std::exception& e) {
        ShowCoreValues();
        ShowError(e.what());
        return;
    }
    ShowCoreValues();
}

}  // namespace sw
