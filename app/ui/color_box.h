// The 16-colour drop-down lists of the transparency settings: items "0" to
// "15" whose index is the colour number, each drawn with the colour's name
// and a swatch.
#pragma once

#include <QComboBox>
#include <QStyledItemDelegate>

#include "image/colors.h"

class QPainter;
class QPalette;
class QRect;

namespace sw {

inline constexpr int kColorBoxItemCount = 16;

struct TColorBoxEntry {
    const char* Name;
    TColor Color;  // class-library colour value, 0x00BBGGRR
};
// The sixteen standard colours in item order.
extern const TColorBoxEntry kColorBoxEntries[kColorBoxItemCount];

// The colour of an item index: clNone for no item (or any index outside
// the list).
TColor ColorBoxColor(int index);

// Paints item `index` into `rect`: the background (highlighted when
// selected), the name one pixel in from the left, vertically centred, and a
// swatch from 51 pixels right of the left edge to one pixel inside the other
// edges, outlined in the text colour. An index outside 0..15 draws "???"
// with a white swatch.
void DrawColorItem(QPainter& painter, const QRect& rect, int index, bool selected, const QPalette& palette);

class TColorItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class TColorBox : public QComboBox {
    Q_OBJECT
public:
    explicit TColorBox(QWidget* parent = nullptr);

    // -1 when no item is selected.
    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int index);
    TColor SelectedColor() const { return ColorBoxColor(currentIndex()); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace sw
