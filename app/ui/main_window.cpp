/*
 * Turns what the user does in the window into changes of core state and core commands, then copies
 * the core's state back into the widgets. A handler first stores the widget's new value in the
 * core and then runs its command, usually inside Guarded, which ends by calling ShowCoreValues; a
 * value left out of the core would be overwritten at that point. Loading, saving, stamping and
 * undo also keep the unsaved mark, the title, the recent list and the status text in step. The
 * controls must exist before handlers are connected, and the hooks that capture the window are
 * taken back in the destructor.
 */
#include "app/ui/main_window.h"

#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QThread>
#include <QUrl>

#include "app/drop_batch.h"
#include "app/output_naming.h"
#include "app/ui/color_box.h"
#include "app/ui/form_dialogs.h"
#include "app/ui/image_view_widget.h"
#include "app/ui/status_texts.h"
#include "app/watermark_command.h"
#include "formats/library_versions.h"
#include "image/format_table.h"
#include "image/stream.h"
#include "platform/qt/desktop_exchange.h"
#include "platform/shell_verb.h"

namespace sw {

namespace {

// Equal text is left alone because setText moves the cursor to the end, and this runs after nearly
// every keystroke in a number field. When the text does differ, the blocker keeps the change from
// looking like a new edit.
void SetEditText(QLineEdit* edit, const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (edit->text() == value) return;
    const QSignalBlocker block(edit);
    edit->setText(value);
}

}  // namespace

// The members are built in the order the header declares them, so core_ and png_ exist before
// pngCommands_ is given them. CreateControls fills the widget pointers that ConnectHandlers and
// ShowCoreValues dereference, so it has to come first.
TForm1::TForm1(const std::string& iniFileName, std::unique_ptr<TFormDialogs> dialogs, QWidget* parent)
    : QMainWindow(parent),
      core_(std::make_unique<TAppCore>()),
      storage_(std::make_unique<TFormStorage>(iniFileName)),
      dialogs_(dialogs ? std::move(dialogs) : std::make_unique<TQtFormDialogs>()),
      pngCommands_(std::make_unique<TPngCommands>(*core_, png_)) {
    setAcceptDrops(true);
    CreateControls();
    ConnectHandlers();
    ShowCoreValues();
    resize(635, 451);
    move(0, 0);

    // Images made without a resolution take the screen's.
    SetScreenDotsPerInch(static_cast<uint16_t>(ScreenPixelsPerInch()));
    SetBusyCursorHook([](bool busy) {
        // Batch workers load and save too; only the window's own thread
        // shows a busy cursor.
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) return;
        // Override cursors form a stack in Qt, so each busy(true) needs its own busy(false); an
        // unmatched one would leave the wait cursor showing.
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
    ShowPngWarningsWith([this](const std::string& message) {
        dialogs_->ShowWarning(this, QStringLiteral("PNG Error"), QString::fromStdString(message));
    });
}

// The running batch is stopped before anything else is taken apart. The settings are written only
// if they had been restored earlier, so a window that never read the file does not replace it with
// starting values.
TForm1::~TForm1() {
    StopBatch();
    // Destroyed without having closed (the application quit): the settings
    // still go to disk. There is nobody left to tell about a failure.
    if (storage_->Restored() && !settingsSaved_) {
        // An exception leaving a destructor would end the program, so a failed write is swallowed
        // here.
        try {
            SaveFormPlacement();
        } catch (const std::exception&) {
        }
    }
    // Both hooks are set outside this object, and the PNG one captures this; left in place, it
    // would call into a destroyed window.
    ShowPngWarningsWith({});
    SetBusyCursorHook({});
    core_->OnSelectionModeSet = nullptr;
    core_->OnWarning = nullptr;
    // The views live in the core, which goes before the child widgets do.
    ImageScrollBox->Unhook();
    ImageScrollBox1->Unhook();
    ImageScrollBox2->Unhook();
}

// Most signals used here (clicked, activated, idClicked, textEdited, splitterMoved) fire for user
// actions and not when code sets the value. The tab widget's currentChanged fires for both, which
// is why ShowCoreValues has to block it.
void TForm1::ConnectHandlers() {
    // A typed name is only a name until Enter loads it: the name saved and
    // stored is always the loaded picture's.
    connect(Edit1, &QLineEdit::returnPressed, this, [this] { LoadPictureNamed(Edit1->text().toStdString()); });
    connect(Edit2, &QLineEdit::returnPressed, this,
            [this] { Guarded([&] { core_->LoadSignatureFN(Edit2->text().toStdString()); }); });
    connect(Edit1SaveButton, &QAction::triggered, this, [this] { SaveImage(); });
    connect(Edit1LoadButton, &QAction::triggered, this, [this] { LoadImage(); });
    connect(Edit2LoadButton, &QAction::triggered, this, [this] { LoadSignature(); });

    // The transparency controls run the preview; the colour is kept for the PNG export.
    connect(cbIsTranspareancy, &QCheckBox::clicked, this, [this](bool checked) {
        // The core gets the new state before the command runs, since the command reads its
        // settings from the core and ShowCoreValues would otherwise flip the box back.
        core_->cbIsTranspareancy.Checked = checked;
        cbIsTranspareancyClick();
    });
    connect(accTranspareancyColor, &QComboBox::activated, this, [this](int index) {
        core_->accTranspareancyColor.ItemIndex = index;
        cbIsTranspareancyClick();
    });
    connect(accTranspareancyBackground, &QComboBox::activated, this, [this](int index) {
        core_->accTranspareancyBackground.ItemIndex = index;
        cbIsTranspareancyClick();
    });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(rgResizeSaveTypesItems, &QButtonGroup::idClicked, this,
            [this](int id) { core_->rgResizeSaveTypes.ItemIndex = id; });
    connect(cbSaveInPath, &QCheckBox::clicked, this, [this](bool checked) { core_->cbSaveInPath.Checked = checked; });
    connect(cbKeepJpegQuality, &QCheckBox::clicked, this,
            [this](bool checked) { core_->cbKeepJpegQuality.Checked = checked; });
    connect(edtSaveInPathChooseButton, &QAction::triggered, this, [this] { ChooseSaveInPath(); });

    // Every keystroke in these fields restamps the preview once, and so does
    // a click into them.
    auto restampOnEdit = [this](QLineEdit* edit, TEditValue TAppCore::*field) {
        // The member pointer lets one lambda serve all six fields. The text is stored even when it
        // is not a valid number, so a later ShowCoreValues finds field and core equal and does not
        // wipe what the user is typing.
        connect(edit, &QLineEdit::textEdited, this, [this, edit, field](const QString& text) {
            ((*core_).*field).Text = text.toStdString();
            NumberFieldChanged(edit);
        });
        edit->installEventFilter(this);
    };
    restampOnEdit(edtSaveInPath, &TAppCore::edtSaveInPath);
    restampOnEdit(edtOpacity, &TAppCore::edtOpacity);
    restampOnEdit(edtWidthPercent, &TAppCore::edtWidthPercent);
    restampOnEdit(edtPadding, &TAppCore::edtPadding);
    restampOnEdit(edtResizeWidth, &TAppCore::edtResizeWidth);
    restampOnEdit(edtResizeHeight, &TAppCore::edtResizeHeight);

    // An item picked from the list, or text typed over it: a typed corner
    // name takes effect at once, any other text selects no item.
    ComboBox1->setCompleter(nullptr);
    connect(ComboBox1, &QComboBox::activated, this, [this](int index) {
        core_->ComboBox1.ItemIndex = index;
        core_->ComboBox1.Text = ComboBox1->itemText(index).toStdString();
        DrawSignature();
    });
    connect(ComboBox1->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        // MatchFixedString compares the whole text without regard to case, and the blanks around
        // it are trimmed first, so an item's name typed in lower case still selects that item.
        // With no match findText gives -1. The text itself is stored untrimmed, so the edit keeps
        // exactly what was typed.
        core_->ComboBox1.ItemIndex = ComboBox1->findText(text.trimmed(), Qt::MatchFixedString);
        core_->ComboBox1.Text = text.toStdString();
        DrawSignature();
    });
    ComboBox1->lineEdit()->installEventFilter(this);

    connect(Button4, &QPushButton::clicked, this, [this] { DrawSignature(); });
    connect(ResizeFilesButton, &QPushButton::clicked, this, [this] { ResizeFilesFromDialog(); });
    connect(BatchCancel, &QPushButton::clicked, this, [this] { CancelBatch(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
        // The core learns of the page first; PageControl1Change then only updates the status bar.
        core_->SelectPage(index);
        PageControl1Change();
    });
    connect(AdvSplitter1, &QSplitter::splitterMoved, this, [this] { TakeWidgetSizes(); });

    for (TImageViewWidget* view : {ImageScrollBox, ImageScrollBox1, ImageScrollBox2})
        view->OnRubberbandChange = [this](const TRect& rect) { ImageScrollBoxRubberbandChange(rect); };
    core_->OnSelectionModeSet = [this](TImageScrollBox& view) {
        // The core reports any of its views here, so the address is compared to act on the main
        // one alone.
        if (&view == &core_->ImageScrollBox) ImageScrollBox->SetRubberbandStyle(true, true);
    };
    core_->OnWarning = [this](const std::string& message) {
        // Kept as well as shown, because a save overwrites the status bar straight afterwards;
        // ShowSaved adds the kept warning to its own text.
        lastWarning_ = message;
        StatusBar1->setText(QString::fromStdString(message));
        std::fprintf(stderr, "%s\n", message.c_str());
    };
}

// Watches clicks into the fields that ConnectHandlers installed it on. The event is passed on to
// the base class and not consumed, so the click still places the cursor.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        for (QLineEdit* field : {edtSaveInPath, edtOpacity, edtWidthPercent, edtPadding, edtResizeWidth,
                                 edtResizeHeight, ComboBox1->lineEdit()}) {
            if (watched == field) {
                NumberFieldChanged(field);
                break;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Copies core state to the widgets and never the other way. It may run in the middle of typing, so
// the edits and the combo box are touched only where they differ. A name typed into Edit1 or Edit2
// without Enter is replaced by the core's name here.
void TForm1::ShowCoreValues() {
    const TAppCore& c = *core_;
    SetEditText(Edit1, c.Edit1.Text);
    SetEditText(Edit2, c.Edit2.Text);
    SetEditText(edtSaveInPath, c.edtSaveInPath.Text);
    SetEditText(edtOpacity, c.edtOpacity.Text);
    SetEditText(edtWidthPercent, c.edtWidthPercent.Text);
    SetEditText(edtPadding, c.edtPadding.Text);
    SetEditText(edtResizeWidth, c.edtResizeWidth.Text);
    SetEditText(edtResizeHeight, c.edtResizeHeight.Text);
    {
        const QSignalBlocker block(cbIsTranspareancy);
        cbIsTranspareancy->setChecked(c.cbIsTranspareancy.Checked);
    }
    {
        const QSignalBlocker block(cbSaveInPath);
        cbSaveInPath->setChecked(c.cbSaveInPath.Checked);
    }
    {
        const QSignalBlocker block(cbKeepJpegQuality);
        cbKeepJpegQuality->setChecked(c.cbKeepJpegQuality.Checked);
    }
    {
        const QSignalBlocker a(accTranspareancyColor), b(accTranspareancyBackground);
        accTranspareancyColor->SetItemIndex(c.accTranspareancyColor.ItemIndex);
        accTranspareancyBackground->SetItemIndex(c.accTranspareancyBackground.ItemIndex);
    }
    {
        // An exclusive group cannot be emptied while it is exclusive.
        const int option = c.rgResizeSaveTypes.ItemIndex;
        // An ItemIndex that is no button's id gives null, which stands for no choice, and every
        // button is then cleared.
        QAbstractButton* item = rgResizeSaveTypesItems->button(option);
        if (!item) {
            rgResizeSaveTypesItems->setExclusive(false);
            for (QAbstractButton* b : rgResizeSaveTypesItems->buttons()) b->setChecked(false);
            rgResizeSaveTypesItems->setExclusive(true);
        } else {
            item->setChecked(true);
        }
    }
    {
        const QSignalBlocker block(ComboBox1);
        const QSignalBlocker blockEdit(ComboBox1->lineEdit());
        // Text typed over an item selects none; the edit keeps its text and
        // cursor as long as it shows the core's text.
        const int index = c.ComboBox1.ItemIndex;
        const QString text = QString::fromStdString(c.ComboBox1.Text);
        // With a valid index the item is selected, and the last step puts back the user's own
        // spelling if it differs. With index -1 and text the edit already shows, nothing is
        // touched. With index -1 and other text, the selection is dropped, which empties the edit,
        // and the text is then set again.
        if (index >= 0 && index < ComboBox1->count()) {
            if (ComboBox1->currentIndex() != index) ComboBox1->setCurrentIndex(index);
        } else if (ComboBox1->currentText() != text) {
            ComboBox1->setCurrentIndex(-1);
        }
        if (ComboBox1->currentText() != text) ComboBox1->setEditText(text);
    }
    {
        // The restore of the active page does not announce itself.
        const QSignalBlocker block(PageControl1);
        PageControl1->setCurrentIndex(c.PageControl1.TabIndex);
    }
    const QList<int> sizes = AdvSplitter1->sizes();
    // A stored width of zero or less leaves the splitter as it is. With sizes 200 and 400 and a
    // stored width of 250, the panes become 250 and 350. A width beyond the total leaves the
    // second pane at 1, because a size of 0 would collapse it.
    if (c.Panel1.Width > 0 && sizes.size() == 2 && sizes[0] != c.Panel1.Width) {
        const int total = sizes[0] + sizes[1];
        AdvSplitter1->setSizes({c.Panel1.Width, std::max(total - c.Panel1.Width, 1)});
    }
}

void TForm1::TakeWidgetSizes() {
    // Widgets have no settled layout before they are shown, so the widths held in the core are
    // kept until then.
    if (!isVisible()) return;
    core_->Panel1.Width = Panel1->width();
    core_->PageControl1.Width = PageControl1->width();
}

void TForm1::ShowError(const std::string& text) { dialogs_->ShowError(this, QString::fromStdString(text)); }

void TForm1::LoadImage() {
    PointDialogsAtPicture();
    const auto name = dialogs_->OpenPicture(this, QStringLiteral("Load image"), ReadablePictureFilter());
    if (name) LoadPictureNamed(*name);
}

// Everything after LoadImageFN is skipped if it throws, so a failed load leaves the saved name,
// the unsaved mark and the recent list alone. SetUnsaved comes after the load because the title is
// built from the core's picture and name.
void TForm1::LoadPictureNamed(const std::string& fileName) {
    Guarded([&] {
        core_->LoadImageFN(fileName);
        core_->RefreshPristine();
        // The new picture has not been saved anywhere yet, so the next SaveToCurrent asks for a
        // name and does not overwrite the file of the previous one.
        savedName_.clear();
        SetUnsaved(false);
        AddRecent(fileName);
        const TSourceDocument* document = core_->ImageScrollBox.Graphic().SourceDocument.get();
        if (document && document->PageCount > 1)
            StatusBar1->setText(QStringLiteral("Page 1 of %1 (Page Up, Page Down)").arg(document->PageCount));
    });
}

// Does nothing without a document of several pages or when the step leaves its range: on page 1 a
// delta of -1 gives 0, and on page 3 of 3 a delta of 1 gives 4.
void TForm1::ShowPage(int delta) {
    const TSourceDocument* document = core_->ImageScrollBox.Graphic().SourceDocument.get();
    if (!document || document->PageCount < 2) return;
    const int page = document->PageNo + delta;
    if (page < 1 || page > document->PageCount) return;
    // Copied before loading, because the load replaces the picture and the document pointer must
    // not be used after it.
    const int count = document->PageCount;
    Guarded([&] {
        core_->LoadImageFN(core_->Edit1.Text, page);
        core_->RefreshPristine();
        SetUnsaved(false);
        StatusBar1->setText(QStringLiteral("Page %1 of %2").arg(page).arg(count));
    });
}

void TForm1::ChooseSaveInPath() {
    Guarded([&] {
        // A cancelled chooser leaves the stored path as it was. A chosen "/photos/out" is stored
        // as "/photos/out/", while "/" stays as it is.
        const auto folder = dialogs_->ChooseFolder(this, QStringLiteral("New Path"), core_->edtSaveInPath.Text);
        if (!folder) return;
        // Joined with the file name as it stands, so it ends with "/".
        core_->edtSaveInPath.Text = folder->empty() || folder->back() != '/' ? *folder + "/" : *folder;
        SetEditText(edtSaveInPath, core_->edtSaveInPath.Text);
    });
}

void TForm1::SaveImage() {
    Guarded([&] {
        // Stored in the member and not passed directly, because Button2Click opens its dialog with
        // whatever title was set last.
        saveDialogTitle_ = QStringLiteral("Save Image with Signature");
        PointDialogsAtPicture();
        const auto chosen = dialogs_->SavePicture(this, saveDialogTitle_, WritablePictureFilter(),
                                                  WritableNewFormName(core_->Edit1.Text), QStringLiteral("jpg"));
        if (!chosen) return;
        // The extension rule may change the chosen name, so the result, and not the dialog's
        // answer, is what gets saved, remembered and shown.
        const std::string name = ApplySaveExtensionRule(*chosen, core_->Edit1.Text);
        // Cleared just before saving, so the warning ShowSaved appends can only come from this
        // save.
        lastWarning_.clear();
        core_->SaveImageFN(name);
        // Set after SaveImageFN has returned; a failed save leaves the earlier target for
        // SaveToCurrent.
        savedName_ = name;
        ShowSaved(name);
    });
}

void TForm1::SaveToCurrent() {
    if (savedName_.empty()) {
        SaveImage();
        return;
    }
    Guarded([&] {
        lastWarning_.clear();
        core_->SaveImageFN(savedName_);
        ShowSaved(savedName_);
    });
}

// Builds a text such as "Saved a.jpg, coding (warning)". The coding appears only if JPEG quality
// is to be kept and the core recorded one, the warning only if lastWarning_ is not empty.
void TForm1::ShowSaved(const std::string& fileName) {
    SetUnsaved(false);
    QString text = QStringLiteral("Saved ") + QString::fromStdString(fileName);
    if (core_->cbKeepJpegQuality.Checked && !core_->LastJpegCoding.empty())
        text += QStringLiteral(", ") + QString::fromStdString(core_->LastJpegCoding);
    if (!lastWarning_.empty()) text += QStringLiteral(" (") + QString::fromStdString(lastWarning_) + QLatin1Char(')');
    StatusBar1->setText(text);
}

// Copies the snapshot back into the main view. The snapshot is cleared after the copy, so it
// survives if Assign throws. The picture counts as unsaved afterwards, even if the undone state
// matches the file.
void TForm1::UndoStamp() {
    TDibGraphic& undo = core_->FUndoGraphic;
    if (undo.IsEmpty()) {
        StatusBar1->setText(QStringLiteral("Nothing to undo"));
        return;
    }
    Guarded([&] {
        core_->ImageScrollBox.Graphic().Assign(&undo);
        // One step: the snapshot is used up.
        undo.Clear();
        core_->ImageScrollBox.Redraw();
        SetUnsaved(true);
        StatusBar1->setText(QStringLiteral("Undone"));
    });
}

void TForm1::SetUnsaved(bool unsaved) {
    unsaved_ = unsaved;
    UpdateTitle();
}

void TForm1::UpdateTitle() {
    const bool picture = !core_->ImageScrollBox.Graphic().IsEmpty();
    const QString name = QString::fromStdString(ExtractFileName(core_->Edit1.Text));
    setWindowTitle(picture && !name.isEmpty() ? name + QStringLiteral("[*] \u2014 Stampwright")
                                              : QStringLiteral("Stampwright"));
    setWindowModified(picture && unsaved_);
}

// Uses the folder of the current picture if its path is absolute and the folder still exists.
// Otherwise it falls back to the user's pictures folder, and to the home folder if that is missing
// too.
void TForm1::PointDialogsAtPicture() {
    const QFileInfo picture(QString::fromStdString(core_->Edit1.Text));
    if (picture.isAbsolute() && picture.dir().exists()) {
        dialogs_->Folder = picture.absolutePath().toStdString();
        return;
    }
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty() || !QDir(pictures).exists()) pictures = QDir::homePath();
    dialogs_->Folder = pictures.toStdString();
}

void TForm1::CopyImage() {
    Guarded([&] { CopyToClipboard(core_->ImageScrollBox.Graphic()); });
}

void TForm1::PasteImage() {
    Guarded([&] { core_->PasteImage(PasteFromClipboard()); });
}

void TForm1::LoadSignature() {
    PointDialogsAtPicture();
    Guarded([&] {
        const auto name = dialogs_->OpenPicture(this, QStringLiteral("Load Signature image"), ReadablePictureFilter());
        if (!name) return;
        core_->LoadSignatureFN(*name);
    });
}

void TForm1::Button1Click() {
    PointDialogsAtPicture();
    Guarded([&] {
        const auto name = dialogs_->OpenPicture(this, QStringLiteral("Open watermark image"), ReadablePictureFilter());
        if (!name) return;
        AddWatermark(*core_, *name);
        // Reached only if AddWatermark did not throw, so a cancelled or failed watermark does not
        // mark the picture as changed.
        SetUnsaved(true);
    });
}

// Shared by the check box and both colour boxes. It reads the colours from the core, so those
// handlers must store their value before calling it.
void TForm1::cbIsTranspareancyClick() {
    Guarded([&] {
        pngCommands_->cbIsTranspareancyClick(ColorBoxColor(core_->accTranspareancyColor.ItemIndex),
                                             ColorBoxColor(core_->accTranspareancyBackground.ItemIndex));
    });
}

void TForm1::Button2Click() {
    PointDialogsAtPicture();
    Guarded([&] {
        const auto chosen = dialogs_->SavePicture(this, saveDialogTitle_, WritablePictureFilter(),
                                                  pngCommands_->PngSaveProposal(), QStringLiteral("jpg"));
        if (!chosen) return;
        pngCommands_->SavePngWithTransparency(*chosen, ColorBoxColor(core_->accTranspareancyColor.ItemIndex));
        ShowSaved(*chosen);
    });
}

// Qt delivers no drop unless the drag was accepted here. Whether the URLs are local files is
// checked later, in dropEvent.
void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

namespace {

constexpr const char* kRecentSection = "Recent Pictures";
// Limits both the settings keys and the menu. ShowRecentMenu labels every entry from the tenth on
// as 10, so a larger limit needs new numbering there.
constexpr std::size_t kRecentCount = 10;

}  // namespace

// Reads File1 to File10 and skips empty entries, so File1 and File3 without a File2 become a list
// of two.
void TForm1::ReadRecent() {
    recent_.clear();
    for (std::size_t i = 1; i <= kRecentCount; ++i) {
        const std::string name = storage_->Ini().ReadString(kRecentSection, "File" + std::to_string(i), "");
        if (!name.empty()) recent_.push_back(name);
    }
}

// Kept in the settings file in a section of its own, written with it.
void TForm1::AddRecent(const std::string& fileName) {
    // A name already listed moves to the front: adding c to a, b, c gives c, a, b. An empty name
    // adds nothing and just writes the list out, which OpenRecent relies on after removing an
    // entry.
    if (!fileName.empty()) {
        recent_.erase(std::remove(recent_.begin(), recent_.end(), fileName), recent_.end());
        recent_.insert(recent_.begin(), fileName);
        if (recent_.size() > kRecentCount) recent_.resize(kRecentCount);
    }
    TIniFile& ini = storage_->Ini();
    // The whole section goes first, so a list that got shorter leaves no old entries behind.
    ini.EraseSection(kRecentSection);
    for (std::size_t i = 0; i < recent_.size(); ++i)
        ini.WriteString(kRecentSection, "File" + std::to_string(i + 1), recent_[i]);
}

void TForm1::ShowRecentMenu() {
    RecentMenu->clear();
    int number = 1;
    for (const std::string& name : recent_) {
        // Numbered for the keyboard; "&" in a name is not a mnemonic.
        QString text = QString::fromStdString(name);
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // The number is filled in before the file name, so a "%2" inside a name is not taken for a
        // placeholder.
        QAction* action = RecentMenu->addAction(number < 10 ? QStringLiteral("&%1  %2").arg(number).arg(text)
                                                            : QStringLiteral("1&0  %1").arg(text));
        // The name is captured by value, because opening it reorders recent_ and a reference into
        // the list would then point at another entry or at nothing.
        connect(action, &QAction::triggered, this, [this, name] { OpenRecent(name); });
        ++number;
    }
    if (recent_.empty()) RecentMenu->addAction(QStringLiteral("(none)"))->setEnabled(false);
}

void TForm1::OpenRecent(const std::string& fileName) {
    if (!FileExists(fileName)) {
        recent_.erase(std::remove(recent_.begin(), recent_.end(), fileName), recent_.end());
        ShowError(fileName + ": the file no longer exists");
        // Writes the shortened list to the settings without adding a name.
        AddRecent({});
        return;
    }
    LoadPictureNamed(fileName);
}

void TForm1::ShowAbout() {
    QString text = QStringLiteral("<b>Stampwright</b> %1<br>Stamps a signature picture onto photos.<br><br>")
                       .arg(QStringLiteral(STAMPWRIGHT_VERSION));
    text += QStringLiteral("Qt %1<br>").arg(QLatin1String(qVersion()));
    for (const auto& [library, version] : LibraryVersions())
        text += QString::fromStdString(library) + QLatin1Char(' ') + QString::fromStdString(version) +
                QStringLiteral("<br>");
    text += QStringLiteral("<br>Free software under the GNU General Public License, version 3 or later.");
    dialogs_->ShowAbout(this, QStringLiteral("About Stampwright"), text);
}

void TForm1::dropEvent(QDropEvent* event) {
    std::vector<std::string> names;
    // Names are taken whole, in the order the file manager lists them.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) names.push_back(url.toLocalFile().toStdString());
    event->acceptProposedAction();
    if (!names.empty()) DropFiles(names);
}

void TForm1::DrawSignature() {
    Guarded([&] {
        // A skipped stamp left the picture as it was, so the unsaved mark stays as it is too.
        if (core_->DrawSignature() != TStampResult::Skipped) SetUnsaved(true);
    });
}

// Looks up the field's rule and marks the field by the result; a field without a rule, such as
// edtSaveInPath, counts as valid. Blanks around the number are ignored. Empty text, "12.5" and
// numbers too large for an int are not whole numbers here, and a resize width of "0" fails with
// "must be at least 1".
bool TForm1::CheckNumberField(QLineEdit* edit) {
    struct Rule {
        QLineEdit* Field;
        const char* Caption;
        int Minimum;
    };
    // INT_MIN means that any int passes, so for these three fields only the number format is
    // checked.
    const Rule rules[] = {{edtWidthPercent, "% Width", INT_MIN},
                          {edtPadding, "Margins", INT_MIN},
                          {edtOpacity, "Opacity", INT_MIN},
                          {edtResizeWidth, "Width", 1},
                          {edtResizeHeight, "Height", 1}};
    for (const Rule& rule : rules) {
        if (rule.Field != edit) continue;
        bool number = false;
        const int value = edit->text().trimmed().toInt(&number);
        QString why;
        if (!number)
            why = QStringLiteral("%1: \"%2\" is not a whole number").arg(QLatin1String(rule.Caption), edit->text());
        else if (value < rule.Minimum)
            why = QStringLiteral("%1: must be at least %2").arg(QLatin1String(rule.Caption)).arg(rule.Minimum);
        // The field's own tooltip comes back once the value is valid again.
        if (!edit->property("plainToolTip").isValid()) edit->setProperty("plainToolTip", edit->toolTip());
        edit->setProperty("invalid", !why.isEmpty());
        edit->setStyleSheet(why.isEmpty() ? QString() : QStringLiteral("QLineEdit { background: #ffd6d6; }"));
        edit->setToolTip(why.isEmpty() ? edit->property("plainToolTip").toString() : why);
        // A valid value leaves the status bar alone, so an earlier message stays until something
        // else is shown.
        if (!why.isEmpty()) StatusBar1->setText(why);
        return why.isEmpty();
    }
    return true;
}

// An invalid opacity or resize size is marked but does not stop the stamping; an invalid width or
// margin does, whichever field was edited. Typing "x" as opacity therefore still reaches
// DrawSignature, while "x" as margin returns early.
void TForm1::NumberFieldChanged(QLineEdit* edit) {
    const bool valid = CheckNumberField(edit);
    // The preview reads the width and the margin: with either invalid it
    // keeps the last one, and the status bar says why.
    if (!valid && (edit == edtWidthPercent || edit == edtPadding)) return;
    // The other field is checked again even though it was not touched, so its complaint returns to
    // the status bar and explains why the preview stands still.
    if (edit != edtWidthPercent && !CheckNumberField(edtWidthPercent)) return;
    if (edit != edtPadding && !CheckNumberField(edtPadding)) return;
    DrawSignature();
}

void TForm1::PageControl1Change() {
    // A page without a text of its own gives null and keeps the current status.
    if (const char* text = PageStatusText(PageControl1->currentIndex())) StatusBar1->setText(QString::fromLatin1(text));
}

void TForm1::ImageScrollBoxRubberbandChange(const TRect& rect) {
    StatusBar1->setText(QString::fromStdString(RubberbandStatusText(rect)));
}

}  // namespace sw
