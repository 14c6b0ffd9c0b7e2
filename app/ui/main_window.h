// The program's one window: the controls of the three pages, the main and
// signature views, the status bar and the settings on screen. It holds no
// logic of its own: every value lives in TAppCore and every command is the
// core's; the window copies values between widgets and core and shows errors.
#pragma once

#include <QMainWindow>
#include <deque>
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
class QMenu;
class QProgressBar;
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
    // Ctrl+C: the stamped picture to the clipboard. Ctrl+V: the clipboard's
    // picture becomes the main picture (Edit1 and the settings stay).
    void CopyImage();
    void PasteImage();
    // The folder chooser of the "New Path: " row.
    void ChooseSaveInPath();
    void LoadSignature();
    void DrawSignature();
    void PageControl1Change();
    // The "Transpareancy" preview, from the check box and the colour boxes.
    void cbIsTranspareancyClick();
    // "PNG Save as With transparancy".
    void Button2Click();
    // "Add Signature (WaterMark)": a picture blended in at the centre.
    void Button1Click();
    // Files dropped on the window: one batch, by the active page, on worker
    // threads; returns at once. A drop during a batch waits for it.
    void DropFiles(const std::vector<std::string>& names);
    bool BatchRunning() const { return batch_ != nullptr; }
    // No new file of the batch starts; those in progress are finished.
    void CancelBatch();
    // Handles events until the batch and the drops waiting for it are done.
    void WaitForBatch();
    // "Resize Pictures...": the files of a multi-file dialog, resized as a
    // drop on the "Resize" page would be.
    void ResizeFilesFromDialog();

    // --- Menu commands ---------------------------------------------------------
    // Save: to the name the picture was last saved under, else as Save As.
    void SaveToCurrent();
    // Undo: the main picture as it was before the last stamping or
    // watermark, one step.
    void UndoStamp();
    void OpenRecent(const std::string& fileName);
    const std::vector<std::string>& RecentPictures() const { return recent_; }
    void ShowAbout();
    // Page Up / Page Down in a picture of several pages.
    void ShowPage(int delta);
    // Whether the main picture changed since it was loaded or saved.
    bool Unsaved() const { return unsaved_; }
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
    QLabel* StatusBar1 = nullptr;           // panel 0 of the status bar
    QProgressBar* BatchProgress = nullptr;  // in the status bar while a batch runs
    QPushButton* BatchCancel = nullptr;

    QMenu* FileMenu = nullptr;
    QMenu* RecentMenu = nullptr;
    QMenu* EditMenu = nullptr;
    QMenu* ViewMenu = nullptr;
    QMenu* HelpMenu = nullptr;
    QAction* OpenPictureAction = nullptr;
    QAction* OpenSignatureAction = nullptr;
    QAction* SaveAction = nullptr;
    QAction* SaveAsAction = nullptr;
    QAction* QuitAction = nullptr;
    QAction* UndoAction = nullptr;
    QAction* CopyAction = nullptr;
    QAction* PasteAction = nullptr;
    QAction* FitAction = nullptr;
    QAction* ActualSizeAction = nullptr;
    QAction* ZoomInAction = nullptr;
    QAction* ZoomOutAction = nullptr;
    QAction* PreviousPageAction = nullptr;
    QAction* NextPageAction = nullptr;
    QAction* AboutAction = nullptr;

    QLineEdit* Edit1 = nullptr;
    QAction* Edit1SaveButton = nullptr;  // left button
    QAction* Edit1LoadButton = nullptr;  // right button
    QCheckBox* cbIsTranspareancy = nullptr;
    QCheckBox* cbKeepJpegQuality = nullptr;
    TColorBox* accTranspareancyColor = nullptr;
    TColorBox* accTranspareancyBackground = nullptr;
    QPushButton* Button2 = nullptr;
    QGroupBox* rgResizeSaveTypes = nullptr;
    QButtonGroup* rgResizeSaveTypesItems = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QCheckBox* cbSaveInPath = nullptr;
    QLineEdit* edtSaveInPath = nullptr;
    QAction* edtSaveInPathChooseButton = nullptr;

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
    QPushButton* ResizeFilesButton = nullptr;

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
    void CreateMenus();
    void CreateBatchProgress();

    // The number fields: checks `edit`'s text, marks the field and says why
    // in the status bar when it is not a number it may hold; true when it is.
    bool CheckNumberField(QLineEdit* edit);
    // A field edit or click: restamps unless a field stamping reads is invalid.
    void NumberFieldChanged(QLineEdit* edit);
    // The title names the picture and marks it while unsaved.
    void SetUnsaved(bool unsaved);
    void UpdateTitle();
    // The folder file dialogs open in.
    void PointDialogsAtPicture();
    void AddRecent(const std::string& fileName);
    void ReadRecent();
    void ShowRecentMenu();
    // The status text after a save, with what the save could not keep.
    void ShowSaved(const std::string& fileName);
    void LoadPictureNamed(const std::string& fileName);

    // main_window_batch.cpp
    struct TRunningBatch;
    void StartBatch(int page, std::vector<std::string> names);
    void ShowBatchProgress();
    void FinishBatch();
    // Cancels a running batch and waits for its thread, handling no events.
    void StopBatch();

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
    bool unsaved_ = false;
    std::string savedName_;    // where the picture shown was last saved
    std::string lastWarning_;  // the core's last warning, for the save's status text
    std::vector<std::string> recent_;
    std::shared_ptr<TRunningBatch> batch_;
    std::deque<std::pair<int, std::vector<std::string>>> waitingDrops_;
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
