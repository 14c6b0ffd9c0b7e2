// The widget side of an image view: paints the view's picture fitted to the
// page, or at a zoom the user picks, through a display copy made at the
// screen's device pixels and rebuilt whenever the picture or the zoom
// changes; in selection mode it lets the user drag a rubber band over the
// picture. Ctrl+wheel zooms around the cursor, the wheel scrolls and the
// middle button pans. The scaling and the coordinate arithmetic live in
// app/display_scaler.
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

    // --- Zoom ------------------------------------------------------------------
    void ZoomToFit();
    // A fixed scale (1: actual size), keeping the picture point under
    // `anchor` (widget coordinates; the centre when none) in place.
    void SetZoom(double scale, const QPoint* anchor = nullptr);
    // The next zoom step in or out (direction 1 or -1).
    void ZoomBy(int direction, const QPoint* anchor = nullptr);
    bool FitsToPage() const { return fit_; }
    // Picture pixels per view pixel as shown now.
    double Zoom() const;
    // Moves a picture larger than the view by (dx, dy) view pixels.
    void ScrollBy(int dx, int dy);
    QPoint ScrollPosition() const { return QPoint(scrollX_, scrollY_); }

    // The display copy as last built (in device pixels), and where the
    // picture stands in the widget (in widget coordinates).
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
    void wheelEvent(QWheelEvent* event) override;

private:
    void PictureChanged();
    void RebuildDisplay();
    void SetSelection(const TRect& rect);
    QRect SelectionInView() const;

    TImageScrollBox& view_;
    TDisplayImage display_;
    TDisplayGeometry geometry_;
    bool stale_ = true;  // the picture changed while the widget was hidden
    bool fit_ = true;
    double scale_ = 1;
    int scrollX_ = 0, scrollY_ = 0;
    bool panning_ = false;
    QPoint panFrom_;

    bool animated_ = false;
    bool showGrips_ = false;
    bool dragging_ = false;
    int anchorX_ = 0, anchorY_ = 0;
    TRect selection_{};
    int dashOffset_ = 0;
    QTimer antsTimer_;
};

}  // namespace sw
