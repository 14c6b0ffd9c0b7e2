// The widget side of an image view: paints the view's picture fitted to the
// page through a display copy rebuilt whenever the picture changes, and in
// selection mode lets the user drag a rubber band over the picture. The
// scaling and the coordinate arithmetic live in app/display_scaler.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

#include "app/display_scaler.h"
#include "view/image_scroll_box.h"

namespace sw {

class TImageViewWidget : public QWidget {
    Q_OBJECT
public:
    // Hooks itself into `view`; the owner unhooks it (Unhook) before the view
    // goes, since the view usually outlives the widget's parent.
    explicit TImageViewWidget(TImageScrollBox& view, QWidget* parent = nullptr);

    TImageScrollBox& View() { return view_; }
    void Unhook();

    // Rubber-band look: marching dashes and grips on the corners and sides.
    void SetRubberbandStyle(bool animated, bool showGrips);
    bool RubberbandAnimated() const { return animated_; }
    bool RubberbandShowGrips() const { return showGrips_; }

    // The selection in picture pixels; all zero when there is none.
    const TRect& Selection() const { return selection_; }
    // Drops the selection, reporting the change when there was one.
    void ClearSelection();

    // The display copy as last built, and where it stands in the widget.
    const TDisplayImage& DisplayImage() const { return display_; }
    const TDisplayGeometry& DisplayGeometry() const { return geometry_; }

    // Every change of the selection rectangle, in picture pixels.
    std::function<void(const TRect&)> OnRubberbandChange;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void PictureChanged();
    void RebuildDisplay();
    void SetSelection(const TRect& rect);
    QRect SelectionInView() const;

    TImageScrollBox& view_;
    TDisplayImage display_;
    TDisplayGeometry geometry_;
    bool stale_ = true;  // the picture changed while the widget was hidden

    bool animated_ = false;
    bool showGrips_ = false;
    bool dragging_ = false;
    int anchorX_ = 0, anchorY_ = 0;
    TRect selection_{};
    int dashOffset_ = 0;
    QTimer antsTimer_;
};

}  // namespace sw
