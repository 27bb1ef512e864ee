// The editor's picture area: the picture as the live curve tables show it,
// scaled by the zoom, with the crop shade, the selection and its feather
// band, the lasso being drawn and the brush outline on top. Pointer events
// are handed to the window in picture coordinates.
#pragma once

#include <QImage>
#include <QPolygon>
#include <QWidget>
#include <functional>
#include <vector>

namespace kavio::shell {

class EditorCanvas : public QWidget {
    Q_OBJECT
public:
    explicit EditorCanvas(QWidget* parent = nullptr);

    // The picture as shown (already through the curve tables).
    void SetPicture(const QImage& picture);
    const QImage& picture() const { return picture_; }
    // Screen pixels per picture pixel.
    void SetScale(double scale);
    double scale() const { return scale_; }
    // Crop rectangle in percent of the picture (left, top, right, bottom).
    void SetCrop(const QRectF& percent) {
        crop_ = percent;
        update();
    }
    void SetOutlines(std::vector<QPolygon> outlines, bool show) {
        outlines_ = std::move(outlines);
        show_outlines_ = show;
        update();
    }
    // The lasso being drawn, in picture coordinates.
    void SetDrawing(const QPolygon& drawing) {
        drawing_ = drawing;
        update();
    }
    // The feather band (a translucent tint where the mask is between 0 and 255), picture-sized.
    void SetFeatherBand(const QImage& band) {
        band_ = band;
        update();
    }
    // The brush side in picture pixels; 0 hides the outline.
    void SetBrushSide(int side) {
        brush_side_ = side;
        update();
    }
    QPoint ToPicture(const QPoint& widget_point) const;

    std::function<void(QPoint, Qt::KeyboardModifiers)> pressed;
    std::function<void(QPoint, Qt::KeyboardModifiers)> moved;
    std::function<void(QPoint, Qt::KeyboardModifiers)> released;
    std::function<void(QPoint)> double_clicked;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QImage picture_;
    double scale_ = 1.0;
    QRectF crop_{0, 0, 100, 100};
    std::vector<QPolygon> outlines_;
    bool show_outlines_ = true;
    QPolygon drawing_;
    QImage band_;
    int brush_side_ = 0;
    QPoint hover_{-1, -1};
};

}  // namespace kavio::shell
