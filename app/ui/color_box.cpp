/*
 * Paints a list of sixteen named colours, the same way in the open list and in the closed field.
 * The item texts are mere numbers: the row index is what counts, and it picks the name and colour
 * out of kColorBoxEntries. The delegate's paint and the box's own paintEvent both end in
 * DrawColorItem, so the two places cannot drift apart. An index of -1 stands for no choice, which
 * ColorBoxColor turns into clNone.
 */
#include "app/ui/color_box.h"

#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace sw {

// The position in the table is the item number, so reordering the rows changes what a given index
// means.
const TColorBoxEntry kColorBoxEntries[kColorBoxItemCount] = {
    {"Black", 0x000000},  {"Maroon", 0x000080},  {"Green", 0x008000}, {"Olive", 0x008080},
    {"Navy", 0x800000},   {"Purple", 0x800080},  {"Teal", 0x808000},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},     {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00},  {"White", 0xFFFFFF},
};

TColor ColorBoxColor(int index) {
    if (index < 0 || index >= kColorBoxItemCount) return clNone;
    return kColorBoxEntries[index].Color;
}

namespace {

// Red is the lowest byte, so 0x000080 becomes QColor(128, 0, 0), maroon and not navy.
QColor ToQColor(TColor color) {
    auto c = static_cast<uint32_t>(color);
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

}  // namespace

void DrawColorItem(QPainter& painter, const QRect& rect, int index, bool selected, const QPalette& palette) {
    const bool known = index >= 0 && index < kColorBoxItemCount;
    const QColor text = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect, palette.color(selected ? QPalette::Highlight : QPalette::Base));

    painter.setPen(text);
    const QRect textRect(rect.left() + 1, rect.top(), rect.width() - 1, rect.height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QString::fromLatin1(known ? kColorBoxEntries[index].Name : "???"));

    // Edges as exclusive bounds: left + 51 up to one pixel inside the right,
    // one pixel inside the top and the bottom.
    const int left = rect.left() + 51, top = rect.top() + 1;
    // With rect.left() 0 and a width of 100, left is 51 and right is 99, so the swatch covers
    // columns 51 to 98. At a width of 52 or less no column remains and no swatch is drawn.
    const int right = rect.left() + rect.width() - 1, bottom = rect.top() + rect.height() - 1;
    if (right > left && bottom > top) {
        const QRect swatch(left, top, right - left, bottom - top);
        painter.fillRect(swatch, known ? ToQColor(kColorBoxEntries[index].Color) : QColor(Qt::white));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel past the given width and height, so the rectangle
        // is shrunk to keep it on the swatch.
        painter.drawRect(swatch.adjusted(0, 0, -1, -1));
    }
    painter.restore();
}

void TColorItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool selected = option.state & (QStyle::State_Selected | QStyle::State_HasFocus);
    DrawColorItem(*painter, option.rect, index.row(), selected, option.palette);
}

QSize TColorItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& /*index*/) const {
    // Fixed-height items, wide enough for the longest name and a swatch.
    return QSize(51 + 40, option.fontMetrics.height() + 4);
}

TColorBox::TColorBox(QWidget* parent) : QComboBox(parent) {
    for (int i = 0; i < kColorBoxItemCount; ++i) addItem(QString::number(i));
    setItemDelegate(new TColorItemDelegate(this));
    // Qt selects the first item added to an empty combo box, so the choice is cleared after the
    // items are in.
    setCurrentIndex(-1);
}

void TColorBox::SetItemIndex(int index) { setCurrentIndex(index >= 0 && index < count() ? index : -1); }

void TColorBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0) return;
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    DrawColorItem(painter, field, currentIndex(), hasFocus(), palette());
}

}  // namespace sw
