/*
 * Shows a view's picture and lets the user zoom, scroll, pan and select on it. A change of
 * picture, size, zoom or scroll position goes through RebuildDisplay, which works out geometry_
 * first and then the scaled copy display_; painting and the mouse code read these two. While the
 * widget is hidden, picture and size changes only set stale_, and the rebuild waits until it is
 * shown. The selection is kept in picture pixels and mapped to the widget when needed, so it stays
 * on the same part of the picture through zooming and scrolling. Its changes pass through
 * SetSelection, which also runs the timer and tells the listener.
 */
#include "app/ui/image_view_widget.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

namespace sw {

namespace {

constexpr int kGripSize = 5;
constexpr int kAntsIntervalMs = 120;

bool IsEmptyRect(const TRect& r) { return r.Width() == 0 || r.Height() == 0; }

}  // namespace

TImageViewWidget::TImageViewWidget(TImageScrollBox& view, QWidget* parent) : QWidget(parent), view_(view) {
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
    setMinimumSize(16, 16);
    antsTimer_.setInterval(kAntsIntervalMs);
    connect(&antsTimer_, &QTimer::timeout, this, [this] {
        // The dash pattern is 4 on and 4 off, so it repeats after 8 pixels and the step from 7
        // back to 0 does not show.
        dashOffset_ = (dashOffset_ + 1) % 8;
        update(SelectionInView().adjusted(-kGripSize, -kGripSize, kGripSize, kGripSize));
    });
    view_.OnPictureChanged = [this] { PictureChanged(); };
    view_.OnClearSelection = [this] { ClearSelection(); };
}

// The two callbacks hold a bare pointer to this widget, so they must be removed before the widget
// is destroyed if the view lives on.
void TImageViewWidget::Unhook() {
    view_.OnPictureChanged = nullptr;
    view_.OnClearSelection = nullptr;
}

// The timer runs only while the band is both animated and present, so an idle view is not
// repainted.
void TImageViewWidget::SetRubberbandStyle(bool animated, bool showGrips) {
    animated_ = animated;
    showGrips_ = showGrips;
    if (!animated_)
        antsTimer_.stop();
    else if (!IsEmptyRect(selection_))
        antsTimer_.start();
    update();
}

void TImageViewWidget::PictureChanged() {
    // A hidden view (the pristine copy) never paints: its copy is built
    // only if it is ever shown.
    if (!isVisible()) {
        stale_ = true;
        return;
    }
    RebuildDisplay();
    update();
}

void TImageViewWidget::RebuildDisplay() {
    const TDibGraphic& picture = std::as_const(view_).Graphic();
    int shownWidth, shownHeight;  // upright, as viewers show a turned photo
    ShownSize(picture, shownWidth, shownHeight);
    geometry_ = fit_ ? FitToPage(shownWidth, shownHeight, width(), height())
                     : ZoomedGeometry(shownWidth, shownHeight, width(), height(), scale_, scrollX_, scrollY_);
    // Made at device pixels, so that a high-density screen shows the
    // picture sharp; never larger than the picture, which the painter then
    // enlarges pixel by pixel.
    const double ratio = devicePixelRatioF();
    // For a 400 x 300 placement at ratio 2 the copy is 800 x 600. If the picture itself is only
    // 640 x 480, the copy stays at 640 x 480.
    int w = static_cast<int>(std::lround(geometry_.Width * ratio));
    int h = static_cast<int>(std::lround(geometry_.Height * ratio));
    if (w >= shownWidth || h >= shownHeight) {
        w = shownWidth;
        h = shownHeight;
    }
    ScaleForDisplay(picture, w, h, display_);
    // Cleared before the selection check, because ClearSelection can call OnRubberbandChange and
    // the listener should find the display up to date.
    stale_ = false;
    // A selection cannot outlive the picture it was made on.
    if (selection_.Right > geometry_.SourceWidth || selection_.Bottom > geometry_.SourceHeight) ClearSelection();
}

void TImageViewWidget::resizeEvent(QResizeEvent*) {
    if (isVisible())
        RebuildDisplay();
    else
        stale_ = true;
}

void TImageViewWidget::showEvent(QShowEvent*) {
    if (stale_) RebuildDisplay();
}

void TImageViewWidget::paintEvent(QPaintEvent*) {
    // Must come before the QImage below, which points straight into display_.Pixels; a rebuild
    // would replace the pixels under it.
    if (stale_) RebuildDisplay();
    QPainter painter(this);
    if (!display_.Pixels.empty()) {
        // Wraps the display copy without copying it.
        const QImage image(reinterpret_cast<const uchar*>(display_.Pixels.data()), display_.Width, display_.Height,
                           display_.Width * 4, QImage::Format_RGB32);
        // Only the part in view: a zoomed picture may be far larger.
        const QRect placed(geometry_.Left, geometry_.Top, geometry_.Width, geometry_.Height);
        const QRect shown = placed.intersected(rect());
        if (!shown.isEmpty()) {
            // These factors lead from widget to copy coordinates. A copy 1600 wide placed 800 wide
            // gives sx = 2, so a visible part starting 100 pixels into the picture is read from
            // column 200.
            const double sx = double(display_.Width) / geometry_.Width, sy = double(display_.Height) / geometry_.Height;
            const QRectF from((shown.left() - placed.left()) * sx, (shown.top() - placed.top()) * sy,
                              shown.width() * sx, shown.height() * sy);
            painter.drawImage(QRectF(shown), image, from);
        }
    }
    if (IsEmptyRect(selection_)) return;

    const QRect band = SelectionInView();
    painter.setBrush(Qt::NoBrush);
    // Solid white goes underneath and black dashes on top, so the band shows on dark and light
    // pictures alike.
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(band);
    QPen dashes(Qt::black, 1, Qt::CustomDashLine);
    dashes.setDashPattern({4, 4});
    dashes.setDashOffset(animated_ ? dashOffset_ : 0);
    painter.setPen(dashes);
    painter.drawRect(band);
    if (showGrips_) {
        painter.setPen(Qt::black);
        painter.setBrush(Qt::white);
        // Three columns by three rows, with the centre skipped below, leave the corners and the
        // middles of the sides. Each grip is drawn 4 wide, which the one-pixel pen makes 5,
        // centred on its point.
        const int xs[] = {band.left(), band.center().x(), band.right()};
        const int ys[] = {band.top(), band.center().y(), band.bottom()};
        for (int gx : xs)
            for (int gy : ys)
                if (gx != xs[1] || gy != ys[1])
                    painter.drawRect(gx - kGripSize / 2, gy - kGripSize / 2, kGripSize - 1, kGripSize - 1);
    }
}

QRect TImageViewWidget::SelectionInView() const {
    int l, t, r, b;
    geometry_.ImageToView(selection_.Left, selection_.Top, l, t);
    geometry_.ImageToView(selection_.Right, selection_.Bottom, r, b);
    // The selection's right and bottom are exclusive, but QRect's corner points are inclusive.
    // Edges mapped to 10 and 20 give pixels 10 to 19, a width of 10.
    return QRect(QPoint(l, t), QPoint(r - 1, b - 1));
}

void TImageViewWidget::SetSelection(const TRect& rect) {
    if (rect == selection_) return;
    const QRect before = SelectionInView();
    selection_ = rect;
    if (animated_ && !IsEmptyRect(selection_))
        antsTimer_.start();
    else
        antsTimer_.stop();
    // Covers the old band and the new one, widened for the grips, so that no trace of the old band
    // remains.
    update(before.united(SelectionInView()).adjusted(-kGripSize, -kGripSize, kGripSize, kGripSize));
    if (OnRubberbandChange) OnRubberbandChange(selection_);
}

void TImageViewWidget::ClearSelection() {
    dragging_ = false;
    SetSelection(TRect{});
}

double TImageViewWidget::Zoom() const {
    if (!fit_) return scale_;
    // In fit mode the scale follows from the placement: a picture 1600 wide shown 400 wide gives
    // 0.25. Without a picture it is 1.
    return geometry_.SourceWidth > 0 && geometry_.Width > 0 ? double(geometry_.Width) / geometry_.SourceWidth : 1.0;
}

void TImageViewWidget::ZoomToFit() {
    fit_ = true;
    scrollX_ = scrollY_ = 0;
    RebuildDisplay();
    update();
}

void TImageViewWidget::SetZoom(double scale, const QPoint* anchor) {
    const QPoint at = anchor ? *anchor : rect().center();
    // Zoom() depends on fit_ and geometry_, so the old scale is read before either changes. This
    // lets a zoom that starts from the fitted view begin at the scale on screen.
    const double from = Zoom();
    int sx = scrollX_, sy = scrollY_;
    ZoomAround(from, scale, at.x(), at.y(), geometry_.Left, geometry_.Top, sx, sy);
    fit_ = false;
    scale_ = scale;
    scrollX_ = sx;
    scrollY_ = sy;
    RebuildDisplay();
    update();
}

void TImageViewWidget::ZoomBy(int direction, const QPoint* anchor) { SetZoom(NextZoomStep(Zoom(), direction), anchor); }

void TImageViewWidget::ScrollBy(int dx, int dy) {
    if (fit_) return;
    scrollX_ += dx;
    scrollY_ += dy;
    RebuildDisplay();
    update();
}

void TImageViewWidget::wheelEvent(QWheelEvent* event) {
    // A wheel notch is 120 units, and QPoint's division rounds: a delta of 40 gives 0 and does not
    // zoom. Only the sign is used, so a fast turn still moves one zoom step per event.
    const QPoint steps = event->angleDelta() / 120;
    if (event->modifiers() & Qt::ControlModifier) {
        const QPoint at = event->position().toPoint();
        if (steps.y() != 0) ZoomBy(steps.y() > 0 ? 1 : -1, &at);
    } else if (event->modifiers() & Qt::ShiftModifier) {
        ScrollBy(-event->angleDelta().y() / 2, 0);
    } else {
        // One notch scrolls 60 pixels. The sign is reversed because turning the wheel up gives a
        // positive delta but must lower the scroll position.
        ScrollBy(-event->angleDelta().x() / 2, -event->angleDelta().y() / 2);
    }
    event->accept();
}

void TImageViewWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        panning_ = true;
        panFrom_ = event->position().toPoint();
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (view_.MouseMode != mmSelect || event->button() != Qt::LeftButton || geometry_.Empty()) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A new drag replaces the old selection; a plain click just clears it.
    ClearSelection();
    const QPoint p = event->position().toPoint();
    geometry_.ViewToImage(p.x(), p.y(), anchorX_, anchorY_);
    // Set after ClearSelection, which resets it. The anchor is in picture pixels, so scrolling
    // during the drag does not shift it.
    dragging_ = true;
}

void TImageViewWidget::mouseMoveEvent(QMouseEvent* event) {
    if (panning_) {
        const QPoint p = event->position().toPoint();
        ScrollBy(panFrom_.x() - p.x(), panFrom_.y() - p.y());
        // Each move scrolls by the distance since the last one; without this update the earlier
        // distance would be added again.
        panFrom_ = p;
        return;
    }
    if (!dragging_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint p = event->position().toPoint();
    int x, y;
    geometry_.ViewToImage(p.x(), p.y(), x, y);
    const TRect rect = NormalizedRect(anchorX_, anchorY_, x, y);
    // An empty band becomes the all-zero rectangle, so SetSelection sees a drag along a line as no
    // change and does not report it.
    SetSelection(IsEmptyRect(rect) ? TRect{} : rect);
}

void TImageViewWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (panning_ && event->button() == Qt::MiddleButton) {
        panning_ = false;
        unsetCursor();
        return;
    }
    if (!dragging_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Takes in the release point, which may lie beyond the last move. It has to run while
    // dragging_ is still set, or the point would be ignored.
    mouseMoveEvent(event);
    dragging_ = false;
}

}  // namespace sw
