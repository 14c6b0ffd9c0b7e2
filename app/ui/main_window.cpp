#include "app/ui/main_window.h"

#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>

#include "app/output_naming.h"
#include "app/ui/color_box.h"
#include "app/ui/form_dialogs.h"
#include "app/ui/image_view_widget.h"
#include "app/ui/status_texts.h"
#include "app/watermark_command.h"
#include "image/format_table.h"
#include "platform/qt/desktop_exchange.h"
#include "platform/shell_verb.h"

namespace sw {

namespace {

void SetEditText(QLineEdit* edit, const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (edit->text() == value) return;
    const QSignalBlocker block(edit);
    edit->setText(value);
}

}  // namespace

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
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
    ShowPngWarningsWith([this](const std::string& message) {
        dialogs_->ShowWarning(this, QStringLiteral("PNG Error"), QString::fromStdString(message));
    });
}

TForm1::~TForm1() {
    // Destroyed without having closed (the application quit): the settings
    // still go to disk. There is nobody left to tell about a failure.
    if (storage_->Restored() && !settingsSaved_) {
        try {
            SaveFormPlacement();
        } catch (const std::exception&) {
        }
    }
    ShowPngWarningsWith({});
    SetBusyCursorHook({});
    core_->OnSelectionModeSet = nullptr;
    core_->OnWarning = nullptr;
    // The views live in the core, which goes before the child widgets do.
    ImageScrollBox->Unhook();
    ImageScrollBox1->Unhook();
    ImageScrollBox2->Unhook();
}

void TForm1::ConnectHandlers() {
    connect(Edit1, &QLineEdit::textEdited, this, [this](const QString& t) { core_->Edit1.Text = t.toStdString(); });
    connect(Edit2, &QLineEdit::textEdited, this, [this](const QString& t) { core_->Edit2.Text = t.toStdString(); });
    connect(Edit1SaveButton, &QAction::triggered, this, [this] { SaveImage(); });
    connect(Edit1LoadButton, &QAction::triggered, this, [this] { LoadImage(); });
    connect(Edit2LoadButton, &QAction::triggered, this, [this] { LoadSignature(); });
    // Text fields keep these keys for their own text while they have focus.
    auto* copy = new QAction(this);
    copy->setShortcut(QKeySequence::Copy);
    connect(copy, &QAction::triggered, this, [this] { CopyImage(); });
    auto* paste = new QAction(this);
    paste->setShortcut(QKeySequence::Paste);
    connect(paste, &QAction::triggered, this, [this] { PasteImage(); });
    addActions({copy, paste});

    // The transparency controls run the preview; the colour is kept for the PNG export.
    connect(cbIsTranspareancy, &QCheckBox::clicked, this, [this](bool checked) {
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
    connect(edtSaveInPathChooseButton, &QAction::triggered, this, [this] { ChooseSaveInPath(); });

    // Every keystroke in these fields restamps the preview once, and so does
    // a click into them.
    auto restampOnEdit = [this](QLineEdit* edit, TEditValue TAppCore::*field) {
        connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) {
            ((*core_).*field).Text = text.toStdString();
            DrawSignature();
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
        core_->ComboBox1.ItemIndex = ComboBox1->findText(text.trimmed(), Qt::MatchFixedString);
        core_->ComboBox1.Text = text.toStdString();
        DrawSignature();
    });
    ComboBox1->lineEdit()->installEventFilter(this);

    connect(Button4, &QPushButton::clicked, this, [this] { DrawSignature(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
        core_->SelectPage(index);
        PageControl1Change();
    });
    connect(AdvSplitter1, &QSplitter::splitterMoved, this, [this] { TakeWidgetSizes(); });

    for (TImageViewWidget* view : {ImageScrollBox, ImageScrollBox1, ImageScrollBox2})
        view->OnRubberbandChange = [this](const TRect& rect) { ImageScrollBoxRubberbandChange(rect); };
    core_->OnSelectionModeSet = [this](TImageScrollBox& view) {
        if (&view == &core_->ImageScrollBox) ImageScrollBox->SetRubberbandStyle(true, true);
    };
    core_->OnWarning = [this](const std::string& message) {
        StatusBar1->setText(QString::fromStdString(message));
        std::fprintf(stderr, "%s\n", message.c_str());
    };
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        for (QObject* field : {static_cast<QObject*>(edtSaveInPath), static_cast<QObject*>(edtOpacity),
                               static_cast<QObject*>(edtWidthPercent), static_cast<QObject*>(edtPadding),
                               static_cast<QObject*>(edtResizeWidth), static_cast<QObject*>(edtResizeHeight),
                               static_cast<QObject*>(ComboBox1->lineEdit())}) {
            if (watched == field) {
                DrawSignature();
                break;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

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
        const QSignalBlocker a(accTranspareancyColor), b(accTranspareancyBackground);
        accTranspareancyColor->SetItemIndex(c.accTranspareancyColor.ItemIndex);
        accTranspareancyBackground->SetItemIndex(c.accTranspareancyBackground.ItemIndex);
    }
    {
        // An exclusive group cannot be emptied while it is exclusive.
        const int option = c.rgResizeSaveTypes.ItemIndex;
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
    if (c.Panel1.Width > 0 && sizes.size() == 2 && sizes[0] != c.Panel1.Width) {
        const int total = sizes[0] + sizes[1];
        AdvSplitter1->setSizes({c.Panel1.Width, std::max(total - c.Panel1.Width, 1)});
    }
}

void TForm1::TakeWidgetSizes() {
    if (!isVisible()) return;
    core_->Panel1.Width = Panel1->width();
    core_->PageControl1.Width = PageControl1->width();
}

void TForm1::ShowError(const std::string& text) { dialogs_->ShowError(this, QString::fromStdString(text)); }

void TForm1::LoadImage() {
    Guarded([&] {
        const auto name =
            dialogs_->OpenPicture(this, QStringLiteral("Load image"), QtFilterFromPictureFilter(PictureFilter()));
        if (!name) return;
        core_->LoadImageFN(*name);
        core_->RefreshPristine();
    });
}

void TForm1::ChooseSaveInPath() {
    Guarded([&] {
        const auto folder = dialogs_->ChooseFolder(this, QStringLiteral("New Path"), core_->edtSaveInPath.Text);
        if (!folder) return;
        // Joined with the file name as it stands, so it ends with "/".
        core_->edtSaveInPath.Text = folder->empty() || folder->back() != '/' ? *folder + "/" : *folder;
        SetEditText(edtSaveInPath, core_->edtSaveInPath.Text);
    });
}

void TForm1::SaveImage() {
    Guarded([&] {
        saveDialogTitle_ = QStringLiteral("Save Image with Signature");
        const auto chosen = dialogs_->SavePicture(this, saveDialogTitle_, QtFilterFromPictureFilter(PictureFilter()),
                                                  WritableNewFormName(core_->Edit1.Text), QStringLiteral("jpg"));
        if (!chosen) return;
        core_->SaveImageFN(ApplySaveExtensionRule(*chosen, core_->Edit1.Text));
    });
}

void TForm1::CopyImage() {
    Guarded([&] { CopyToClipboard(core_->ImageScrollBox.Graphic()); });
}

void TForm1::PasteImage() {
    Guarded([&] { core_->PasteImage(PasteFromClipboard()); });
}

void TForm1::LoadSignature() {
    Guarded([&] {
        const auto name = dialogs_->OpenPicture(this, QStringLiteral("Load Signature image"), ReadablePictureFilter());
        if (!name) return;
        core_->LoadSignatureFN(*name);
    });
}

void TForm1::Button1Click() {
    Guarded([&] {
        const auto name = dialogs_->OpenPicture(this, QStringLiteral("Open watermark image"), ReadablePictureFilter());
        if (!name) return;
        AddWatermark(*core_, *name);
    });
}

void TForm1::cbIsTranspareancyClick() {
    Guarded([&] {
        pngCommands_->cbIsTranspareancyClick(ColorBoxColor(core_->accTranspareancyColor.ItemIndex),
                                             ColorBoxColor(core_->accTranspareancyBackground.ItemIndex));
    });
}

void TForm1::Button2Click() {
    Guarded([&] {
        const auto chosen = dialogs_->SavePicture(this, saveDialogTitle_, QtFilterFromPictureFilter(PictureFilter()),
                                                  pngCommands_->PngSaveProposal(), QStringLiteral("jpg"));
        if (!chosen) return;
        pngCommands_->SavePngWithTransparency(*chosen, ColorBoxColor(core_->accTranspareancyColor.ItemIndex));
    });
}

void TForm1::DropFiles(const std::vector<std::string>& names) {
    Guarded([&] { pngCommands_->DropFiles(names, [this] { return PageControl1->currentIndex(); }); });
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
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
    Guarded([&] { core_->DrawSignature(); });
}

void TForm1::PageControl1Change() {
    if (const char* text = PageStatusText(PageControl1->currentIndex())) StatusBar1->setText(QString::fromLatin1(text));
}

void TForm1::ImageScrollBoxRubberbandChange(const TRect& rect) {
    StatusBar1->setText(QString::fromStdString(RubberbandStatusText(rect)));
}

}  // namespace sw
