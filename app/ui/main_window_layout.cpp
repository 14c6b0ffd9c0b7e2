// The window's controls: what each one is called, says and starts with, and
// where it sits. Behaviour is in main_window.cpp.
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/ui/color_box.h"
#include "app/ui/image_view_widget.h"
#include "app/ui/main_window.h"
#include "app/ui/status_texts.h"

namespace sw {

namespace {

constexpr int kPanelWidth = 206;
constexpr int kSplitterWidth = 6;

// ImageList1: icon 0 loads, icon 1 saves.
QIcon ImageListIcon(int index) {
    return QApplication::style()->standardIcon(index == 0 ? QStyle::SP_DialogOpenButton : QStyle::SP_DialogSaveButton);
}

// A button inside a text field. The field's buttons take no focus, so each
// also answers a key while its field has it; its tooltip names the key.
QAction* AddEditButton(QLineEdit* edit, int icon, const char* hint, QLineEdit::ActionPosition position,
                       const QKeySequence& key) {
    QAction* action = edit->addAction(ImageListIcon(icon), position);
    action->setText(QString::fromLatin1(hint));
    action->setToolTip(QString::fromLatin1(hint));
    action->setStatusTip(
        QStringLiteral("%1 (%2 in the field)").arg(QString::fromLatin1(hint), key.toString(QKeySequence::NativeText)));
    auto* shortcut = new QShortcut(key, edit, nullptr, nullptr, Qt::WidgetShortcut);
    QObject::connect(shortcut, &QShortcut::activated, action, &QAction::trigger);
    return action;
}

const QKeySequence kLoadKey(Qt::ALT | Qt::Key_Down);
const QKeySequence kSaveKey(Qt::ALT | Qt::Key_Up);

// Empty until the window shows the core's values: the defaults live in the
// table of stored values and in TAppCore, nowhere else.
QLineEdit* NamedEdit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

template <typename W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A label and its field on one row; both hidden together for a hidden row.
QWidget* LabelledRow(const char* label, QWidget* field, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(QString::fromLatin1(label), row);
    caption->setBuddy(field);
    caption->setMinimumWidth(60);
    layout->addWidget(caption);
    field->setParent(row);
    layout->addWidget(field, 1);
    return row;
}

// A radio item or check box whose caption wraps onto more lines instead of
// being cut when the panel is narrower than it: the caption is a label beside the button
// that selects it when clicked, and the button keeps the text for screen
// readers and for its own shortcut.
class TCaptionLabel : public QLabel {
public:
    TCaptionLabel(const QString& text, QAbstractButton* button, QWidget* parent)
        : QLabel(text, parent), button_(button) {
        setWordWrap(true);
    }

protected:
    void mousePressEvent(QMouseEvent*) override {
        button_->setFocus(Qt::MouseFocusReason);
        button_->click();
    }

private:
    QAbstractButton* button_;
};

QWidget* WrappingButton(QAbstractButton* radio, const QString& caption, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    radio->setParent(row);
    radio->setAccessibleName(caption);
    radio->setToolTip(caption);
    layout->addWidget(radio, 0, Qt::AlignTop);
    layout->addWidget(new TCaptionLabel(caption, radio, row), 1);
    return row;
}

}  // namespace

void TForm1::CreateControls() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Stampwright"));
    // The layout was made for a narrow sans serif; where it is missing a
    // condensed face keeps the captions within their controls.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow")});
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);

    AdvSplitter1 = Named(new QSplitter(Qt::Horizontal, this), "AdvSplitter1");
    AdvSplitter1->setHandleWidth(kSplitterWidth);
    AdvSplitter1->setChildrenCollapsible(false);

    Panel1 = Named(new QWidget(AdvSplitter1), "Panel1");
    // Narrower than its longest caption, as the user may make it: the
    // captions are cut then.
    Panel1->setMinimumWidth(60);
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    PageControl1 = Named(new QTabWidget(Panel1), "PageControl1");
    // Tabs as tight as the designed ones, so that all three fit the panel.
    PageControl1->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 3px 5px; }"));
    panelLayout->addWidget(PageControl1);
    TabSheet1 = CreateMainImagePage();
    TabSheet2 = CreateBlendLayerPage();
    TabSheet3 = CreateResizePage();
    PageControl1->addTab(TabSheet1, QStringLiteral("Main Image"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Blend Layer"));
    PageControl1->addTab(TabSheet3, QStringLiteral("Resize"));
    PageControl1->setCurrentIndex(core_->PageControl1.TabIndex);

    ImageScrollBox = Named(new TImageViewWidget(core_->ImageScrollBox, AdvSplitter1), "ImageScrollBox");
    AdvSplitter1->addWidget(Panel1);
    AdvSplitter1->addWidget(ImageScrollBox);
    // A light face that darkens under the mouse, no border. Styled on the
    // handle alone: a style sheet on the splitter would stop the window's
    // font reaching the controls.
    AdvSplitter1->handle(1)->setStyleSheet(QStringLiteral(
        "QSplitterHandle { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 white, stop:1 silver); }"
        "QSplitterHandle:hover { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 white, stop:1 gray); }"));
    AdvSplitter1->setStretchFactor(0, 0);
    AdvSplitter1->setStretchFactor(1, 1);
    Panel1->resize(kPanelWidth, Panel1->height());
    AdvSplitter1->setSizes({kPanelWidth, 635 - kPanelWidth - kSplitterWidth});
    setCentralWidget(AdvSplitter1);

    // The pristine copy is a view like the others but is never shown.
    ImageScrollBox2 = Named(new TImageViewWidget(core_->ImageScrollBox2, this), "ImageScrollBox2");
    ImageScrollBox2->hide();

    StatusBar1 = Named(new QLabel(QString::fromLatin1(kCreatedStatusText)), "StatusBar1");
    StatusBar1->setMinimumWidth(50);
    // A saved file's path or a failure's reason can be selected and copied.
    StatusBar1->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->addWidget(StatusBar1, 1);
    CreateBatchProgress();
    CreateMenus();
}

void TForm1::CreateBatchProgress() {
    BatchProgress = Named(new QProgressBar, "BatchProgress");
    BatchProgress->setMaximumWidth(160);
    BatchProgress->setFormat(QStringLiteral("%v of %m"));
    BatchCancel = Named(new QPushButton(QStringLiteral("Cancel")), "BatchCancel");
    BatchCancel->setToolTip(QStringLiteral("Start no further picture; those in progress are finished"));
    statusBar()->addPermanentWidget(BatchProgress);
    statusBar()->addPermanentWidget(BatchCancel);
    BatchProgress->hide();
    BatchCancel->hide();
}

namespace {

// The desktop's keys for a standard command (which the user may remap), and
// the usual Linux key besides when the platform names none or another.
QList<QKeySequence> Keys(QKeySequence::StandardKey standard, const QKeySequence& usual) {
    QList<QKeySequence> keys = QKeySequence::keyBindings(standard);
    if (!usual.isEmpty() && !keys.contains(usual)) keys.append(usual);
    return keys;
}

QList<QKeySequence> Keys(const QKeySequence& key) { return key.isEmpty() ? QList<QKeySequence>{} : QList{key}; }

}  // namespace

void TForm1::CreateMenus() {
    auto add = [this](QMenu* menu, const QString& text, const QList<QKeySequence>& keys, auto handler) {
        QAction* action = menu->addAction(text);
        action->setShortcuts(keys);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);  // the keys work with the menu bar hidden too
        return action;
    };
    FileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    OpenPictureAction = add(FileMenu, QStringLiteral("&Open Picture..."),
                            Keys(QKeySequence::Open, QKeySequence(Qt::CTRL | Qt::Key_O)), [this] { LoadImage(); });
    OpenSignatureAction =
        add(FileMenu, QStringLiteral("Open &Signature..."), Keys(QKeySequence()), [this] { LoadSignature(); });
    RecentMenu = FileMenu->addMenu(QStringLiteral("Open &Recent"));
    connect(RecentMenu, &QMenu::aboutToShow, this, [this] { ShowRecentMenu(); });
    FileMenu->addSeparator();
    SaveAction = add(FileMenu, QStringLiteral("&Save"), Keys(QKeySequence::Save, QKeySequence(Qt::CTRL | Qt::Key_S)),
                     [this] { SaveToCurrent(); });
    SaveAsAction =
        add(FileMenu, QStringLiteral("Save &As..."),
            Keys(QKeySequence::SaveAs, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)), [this] { SaveImage(); });
    FileMenu->addSeparator();
    QuitAction = add(FileMenu, QStringLiteral("&Quit"), Keys(QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)),
                     [this] { close(); });

    // Text fields keep Undo, Copy and Paste for their own text while they
    // have focus.
    EditMenu = menuBar()->addMenu(QStringLiteral("&Edit"));
    UndoAction = add(EditMenu, QStringLiteral("&Undo Stamping"),
                     Keys(QKeySequence::Undo, QKeySequence(Qt::CTRL | Qt::Key_Z)), [this] { UndoStamp(); });
    EditMenu->addSeparator();
    CopyAction = add(EditMenu, QStringLiteral("&Copy Picture"),
                     Keys(QKeySequence::Copy, QKeySequence(Qt::CTRL | Qt::Key_C)), [this] { CopyImage(); });
    PasteAction = add(EditMenu, QStringLiteral("&Paste Picture"),
                      Keys(QKeySequence::Paste, QKeySequence(Qt::CTRL | Qt::Key_V)), [this] { PasteImage(); });

    ViewMenu = menuBar()->addMenu(QStringLiteral("&View"));
    FitAction = add(ViewMenu, QStringLiteral("&Fit to Window"), Keys(QKeySequence(Qt::CTRL | Qt::Key_0)),
                    [this] { ImageScrollBox->ZoomToFit(); });
    ActualSizeAction = add(ViewMenu, QStringLiteral("&Actual Size"), Keys(QKeySequence(Qt::CTRL | Qt::Key_1)),
                           [this] { ImageScrollBox->SetZoom(1.0); });
    ZoomInAction =
        add(ViewMenu, QStringLiteral("Zoom &In"), Keys(QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)),
            [this] { ImageScrollBox->ZoomBy(1); });
    ZoomOutAction =
        add(ViewMenu, QStringLiteral("Zoom &Out"), Keys(QKeySequence::ZoomOut, QKeySequence(Qt::CTRL | Qt::Key_Minus)),
            [this] { ImageScrollBox->ZoomBy(-1); });
    ViewMenu->addSeparator();
    PreviousPageAction =
        add(ViewMenu, QStringLiteral("Pre&vious Page"),
            Keys(QKeySequence::MoveToPreviousPage, QKeySequence(Qt::Key_PageUp)), [this] { ShowPage(-1); });
    NextPageAction = add(ViewMenu, QStringLiteral("&Next Page"),
                         Keys(QKeySequence::MoveToNextPage, QKeySequence(Qt::Key_PageDown)), [this] { ShowPage(1); });

    HelpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
    AboutAction = add(HelpMenu, QStringLiteral("&About Stampwright"), Keys(QKeySequence()), [this] { ShowAbout(); });
}

QWidget* TForm1::CreateMainImagePage() {
    auto* page = Named(new QWidget, "TabSheet1");
    auto* layout = new QVBoxLayout(page);
    // Rows closer than the style's default, so that the naming options'
    // captions on two lines still fit below the JPEG quality check box.
    layout->setSpacing(2);

    Edit1 = NamedEdit("Edit1", page);
    Edit1->setToolTip(QStringLiteral("The picture to stamp: type a name and press Enter to load it"));
    Edit1SaveButton = AddEditButton(Edit1, 1, "Save Image", QLineEdit::LeadingPosition, kSaveKey);
    Edit1LoadButton = AddEditButton(Edit1, 0, "Load Image", QLineEdit::TrailingPosition, kLoadKey);
    layout->addWidget(Edit1);
    cbKeepJpegQuality = Named(new QCheckBox(page), "cbKeepJpegQuality");
    layout->addWidget(WrappingButton(cbKeepJpegQuality, QStringLiteral("Keep the photo's JPEG quality"), page));
    cbKeepJpegQuality->setToolTip(
        QStringLiteral("A JPEG saved as JPEG after stamping: only the blocks under the signature are coded again, "
                       "the rest of the photo is kept as it was"));

    cbIsTranspareancy = Named(new QCheckBox(QStringLiteral("Transpareancy"), page), "cbIsTranspareancy");
    layout->addWidget(cbIsTranspareancy);
    accTranspareancyColor = Named(new TColorBox(page), "accTranspareancyColor");
    layout->addWidget(LabelledRow("Color", accTranspareancyColor, page));
    accTranspareancyBackground = Named(new TColorBox(page), "accTranspareancyBackground");
    layout->addWidget(LabelledRow("Background", accTranspareancyBackground, page));
    Button2 = Named(new QPushButton(QStringLiteral("PNG Save as With transparancy"), page), "Button2");
    layout->addWidget(Button2);

    rgResizeSaveTypes = Named(new QGroupBox(QStringLiteral(" SaveAs FileName Options "), page), "rgResizeSaveTypes");
    auto* radioLayout = new QVBoxLayout(rgResizeSaveTypes);
    // Tight, so that captions on two lines still fit the page's height.
    radioLayout->setSpacing(1);
    radioLayout->setContentsMargins(6, 2, 4, 4);
    rgResizeSaveTypesItems = new QButtonGroup(rgResizeSaveTypes);
    const char* items[kSaveNameOptionCount] = {"Save in the same name (overwrite)",
                                               "Save in name with \"- width x height\"", "Save with \"_new\" extension",
                                               "Save as OriginalName + Signature FileName"};
    for (int i = 0; i < kSaveNameOptionCount; ++i) {
        auto* radio = new QRadioButton(rgResizeSaveTypes);
        rgResizeSaveTypesItems->addButton(radio, i);
        radioLayout->addWidget(WrappingButton(radio, QString::fromLatin1(items[i]), rgResizeSaveTypes));
    }
    layout->addWidget(rgResizeSaveTypes);

    GroupBox1 = Named(new QGroupBox(QStringLiteral("SaveAs Directory "), page), "GroupBox1");
    auto* folderLayout = new QVBoxLayout(GroupBox1);
    cbSaveInPath = Named(new QCheckBox(QStringLiteral("Save In Seperate path"), GroupBox1), "cbSaveInPath");
    folderLayout->addWidget(cbSaveInPath);
    // Shown, with a folder chooser: hidden, the folder could not be chosen
    // at all and its default sent every output into "/".
    edtSaveInPath = NamedEdit("edtSaveInPath", GroupBox1);
    edtSaveInPathChooseButton = AddEditButton(edtSaveInPath, 0, "Choose Folder", QLineEdit::TrailingPosition, kLoadKey);
    folderLayout->addWidget(LabelledRow("New Path: ", edtSaveInPath, GroupBox1));
    layout->addWidget(GroupBox1);
    layout->addStretch(1);
    return page;
}

QWidget* TForm1::CreateBlendLayerPage() {
    auto* page = Named(new QWidget, "TabSheet2");
    auto* layout = new QVBoxLayout(page);

    Edit2 = NamedEdit("Edit2", page);
    Edit2->setToolTip(QStringLiteral("The signature: type a name and press Enter to load it"));
    Edit2LoadButton = AddEditButton(Edit2, 0, "Load Signature", QLineEdit::TrailingPosition, kLoadKey);
    layout->addWidget(Edit2);
    Button4 = Named(new QPushButton(QStringLiteral("Draw Signature (Preview)"), page), "Button4");
    layout->addWidget(Button4);
    Button1 = Named(new QPushButton(QStringLiteral("Add Signature (WaterMark)"), page), "Button1");
    layout->addWidget(Button1);

    edtOpacity = NamedEdit("edtOpacity", page);
    // Typing here restamps the preview from the pristine copy.
    edtOpacity->setToolTip(
        QStringLiteral("Set the opacity before adding the watermark: a change here redraws the signature preview "
                       "and removes a watermark already added."));
    QWidget* opacityRow = LabelledRow("Opacity: ", edtOpacity, page);
    layout->addWidget(opacityRow);
    edtWidthPercent = NamedEdit("edtWidthPercent", page);
    layout->addWidget(LabelledRow("% Width:", edtWidthPercent, page));
    ComboBox1 = Named(new QComboBox(page), "ComboBox1");
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    for (const char* item : kPositionItems) ComboBox1->addItem(QString::fromLatin1(item));
    layout->addWidget(LabelledRow("Position:", ComboBox1, page));
    edtPadding = NamedEdit("edtPadding", page);
    layout->addWidget(LabelledRow("Margins:", edtPadding, page));

    ImageScrollBox1 = Named(new TImageViewWidget(core_->ImageScrollBox1, page), "ImageScrollBox1");
    layout->addWidget(ImageScrollBox1, 1);
    return page;
}

QWidget* TForm1::CreateResizePage() {
    auto* page = Named(new QWidget, "TabSheet3");
    auto* layout = new QVBoxLayout(page);
    GroupBox2 = Named(new QGroupBox(QStringLiteral(" Absolute pixels dimantion "), page), "GroupBox2");
    auto* groupLayout = new QVBoxLayout(GroupBox2);
    edtResizeWidth = NamedEdit("edtResizeWidth", GroupBox2);
    groupLayout->addWidget(LabelledRow("Width:", edtResizeWidth, GroupBox2));
    edtResizeHeight = NamedEdit("edtResizeHeight", GroupBox2);
    groupLayout->addWidget(LabelledRow("Height:", edtResizeHeight, GroupBox2));
    layout->addWidget(GroupBox2);
    // The command without drag and drop: the chosen files are resized as
    // dropped ones are.
    ResizeFilesButton = Named(new QPushButton(QStringLiteral("Resize Pictures..."), page), "ResizeFilesButton");
    ResizeFilesButton->setToolTip(QStringLiteral("Choose pictures to resize to this size, as files dropped here are"));
    layout->addWidget(ResizeFilesButton);
    layout->addStretch(1);
    return page;
}

}  // namespace sw
