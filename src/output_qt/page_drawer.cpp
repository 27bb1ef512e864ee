/*
 * Turns a page plan into QPainter calls, one item at a time in list order, so later items cover
 * earlier ones. The two helpers convert colours and rectangles, and each item kind has its own
 * drawing function.
 */
#include "output_qt/page_drawer.h"

#include <QFont>
#include <QImage>
#include <QPen>

namespace kavio::output_qt {

namespace {

// Only the low byte of each component is kept, so 256 becomes 0.
QColor ToQColor(const output::PlanColour& c) { return QColor(c.red & 0xFF, c.green & 0xFF, c.blue & 0xFF); }

QRectF ToRectF(const output::DeviceRect& r) { return QRectF(r.left, r.top, r.width(), r.height()); }

void DrawFrame(QPainter& p, const output::PageItem& item) {
    if (item.thickness <= 0) return;
    QPen pen(ToQColor(item.colour));
    pen.setWidth(item.thickness);
    // Miter joins keep the frame's corners square; with no brush, only the outline is drawn.
    pen.setStyle(item.dotted ? Qt::DotLine : Qt::SolidLine);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(ToRectF(item.rect));
}

void DrawText(QPainter& p, const output::PageItem& item) {
    if (item.rect.empty() || item.text.empty()) return;
    QFont font(item.font_name.empty() ? QString() : QString::fromUtf8(item.font_name));
    font.setPixelSize(std::max(1, item.font_pixels));
    font.setItalic(item.italic);
    font.setWeight(item.bold ? QFont::Bold : QFont::Normal);
    p.setFont(font);
    p.setPen(ToQColor(item.colour));
    int flags = Qt::AlignTop | Qt::TextExpandTabs;
    // align 0 centres, 1 aligns right, and any other value aligns left.
    flags |= item.align == 0 ? Qt::AlignHCenter : item.align == 1 ? Qt::AlignRight : Qt::AlignLeft;
    if (item.multiline) flags |= Qt::TextWordWrap;
    // The clip keeps long text inside its rectangle; save and restore remove the clip again, so
    // later items are not cut by it.
    p.save();
    p.setClipRect(ToRectF(item.rect));
    p.drawText(ToRectF(item.rect), flags, QString::fromUtf8(item.text));
    p.restore();
}

void DrawPicture(QPainter& p, const output::PageItem& item) {
    const output::PlanPicture* pic = item.picture.get();
    if (!pic || pic->width <= 0 || pic->height <= 0 || item.rect.empty()) return;
    const int bpp = pic->gray ? 1 : 3;
    // Rows are taken as tightly packed: a 100 x 50 colour picture needs 15000 bytes, and a shorter
    // buffer skips the item rather than reading past it.
    if (pic->pixels.size() < std::size_t(pic->width) * std::size_t(pic->height) * std::size_t(bpp)) return;
    const QImage image(pic->pixels.data(), pic->width, pic->height, pic->width * bpp,
                       pic->gray ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    p.drawImage(ToRectF(item.rect), image);
}

}  // namespace

void DrawPagePlan(QPainter& painter, const output::PagePlan& page) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    for (const output::PageItem& item : page.items) {
        switch (item.kind) {
            case output::PageItem::Kind::kFrame: DrawFrame(painter, item); break;
            case output::PageItem::Kind::kFill: painter.fillRect(ToRectF(item.rect), ToQColor(item.colour)); break;
            case output::PageItem::Kind::kText: DrawText(painter, item); break;
            case output::PageItem::Kind::kPicture: DrawPicture(painter, item); break;
        }
    }
}

}  // namespace kavio::output_qt
