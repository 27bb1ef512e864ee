/*
 * Draws the edited picture at a zoom and darkens what the crop leaves out. It also draws the
 * stored outlines, the polyline being drawn and the brush circle. Left-button mouse events are
 * forwarded to callbacks as picture-pixel positions. The widget's fixed size is always the picture
 * size times the scale, so SetPicture and SetScale keep the two in step.
 */
#include "shell/editor_canvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace kavio::shell {

EditorCanvas::EditorCanvas(QWidget* parent) : QWidget(parent) {
    // Mouse tracking delivers move events with no button held, so the brush circle can follow the
    // cursor.
    setMouseTracking(true);
    // paintEvent fills the whole widget itself first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void EditorCanvas::SetPicture(const QImage& picture) {
    // The sizes are compared before assigning; a same-size picture only repaints, while a new size
    // re-runs SetScale to resize the widget.
    const bool resized = picture.size() != picture_.size();
    picture_ = picture;
    if (resized) SetScale(scale_);
    update();
}

void EditorCanvas::SetScale(double scale) {
    // The scale is held between 1/64 and 16; a 1000x600 picture at 0.5 gives 500x300, and max(1,
    // ...) keeps at least one pixel, so a 10-pixel side at 1/64 rounds to 0 and becomes 1.
    scale_ = std::clamp(scale, 1.0 / 64, 16.0);
    setFixedSize(std::max(1, static_cast<int>(std::lround(picture_.width() * scale_))),
                 std::max(1, static_cast<int>(std::lround(picture_.height() * scale_))));
    update();
}

QPoint EditorCanvas::ToPicture(const QPoint& p) const {
    // floor rather than truncation: at scale 2, widget x 5 gives 2, and widget x -1 gives -1
    // rather than 0.
    return {static_cast<int>(std::floor(p.x() / scale_)), static_cast<int>(std::floor(p.y() / scale_))};
}

void EditorCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    if (picture_.isNull()) return;
    // Smoothing is used only when shrinking; when enlarged, picture pixels stay sharp squares.
    p.setRenderHint(QPainter::SmoothPixmapTransform, scale_ < 1.0);
    p.save();
    p.scale(scale_, scale_);
    p.drawImage(QPoint(0, 0), picture_);
    if (!band_.isNull()) p.drawImage(QPoint(0, 0), band_);
    // Crop shade: what the crop leaves out is darkened, not hidden.
    const double w = picture_.width(), h = picture_.height();
    // crop_ holds percentages; for example, left 10 and right 60 on a 400-pixel-wide picture give
    // x 40 and width 200.
    const QRectF keep(crop_.left() * w / 100, crop_.top() * h / 100, (crop_.right() - crop_.left()) * w / 100,
                      (crop_.bottom() - crop_.top()) * h / 100);
    if (keep != QRectF(0, 0, w, h)) {
        QPainterPath shade;
        shade.addRect(QRectF(0, 0, w, h));
        // Both rectangles share one path, and with the default odd-even fill only the area outside
        // keep is darkened.
        shade.addRect(keep);
        p.fillPath(shade, QColor(0, 0, 0, 120));
    }
    p.restore();

    // Outlines in screen pixels, so they stay thin at every zoom.
    auto screen = [this](const QPolygon& poly) {
        QPolygonF out;
        // Adding 0.5 puts the line through pixel centres; picture pixel (3,4) at scale 2 lands at
        // (7,9).
        for (const QPoint& q : poly) out << QPointF((q.x() + 0.5) * scale_, (q.y() + 0.5) * scale_);
        return out;
    };
    QPen dark(Qt::black, 1, Qt::SolidLine), light(Qt::white, 1, Qt::DashLine);
    if (show_outlines_) {
        for (const QPolygon& o : outlines_) {
            // Each line is drawn solid black and then dashed white over it, so it shows on both
            // light and dark pictures.
            p.setPen(dark);
            p.drawPolygon(screen(o));
            p.setPen(light);
            p.drawPolygon(screen(o));
        }
    }
    if (drawing_.size() > 1) {
        p.setPen(dark);
        p.drawPolyline(screen(drawing_));
        p.setPen(light);
        p.drawPolyline(screen(drawing_));
    }
    // hover_ is in widget pixels, and x -1 means the mouse has left; the radius for a brush side
    // of 10 at scale 2 is 10.
    if (brush_side_ > 0 && hover_.x() >= 0) {
        const double r = brush_side_ * scale_ / 2.0;
        p.setPen(dark);
        p.drawEllipse(QPointF(hover_), r, r);
        p.setPen(light);
        p.drawEllipse(QPointF(hover_), r, r);
    }
}

void EditorCanvas::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && pressed) pressed(ToPicture(e->position().toPoint()), e->modifiers());
}

void EditorCanvas::mouseMoveEvent(QMouseEvent* e) {
    hover_ = e->position().toPoint();
    // Moves repaint only while a brush is shown, since nothing else follows the cursor.
    if (brush_side_ > 0) update();
    if ((e->buttons() & Qt::LeftButton) && moved) moved(ToPicture(hover_), e->modifiers());
}

void EditorCanvas::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && released) released(ToPicture(e->position().toPoint()), e->modifiers());
}

void EditorCanvas::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && double_clicked) double_clicked(ToPicture(e->position().toPoint()));
}

void EditorCanvas::leaveEvent(QEvent*) {
    // -1 marks the cursor as outside, which hides the brush circle on the next paint.
    hover_ = {-1, -1};
    update();
}

}  // namespace kavio::shell
