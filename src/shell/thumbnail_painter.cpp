/*
 * Converts table images into screen images and paints one grid cell. Each cell gets its background
 * and frame, the picture scaled down and centred above a label, icons for movies, sounds and files
 * without a picture, an optional priority square, and the label lines, each elided. Label joins
 * the display name with lines expanded from an optional template over the entry's caption record.
 * LabelArea and Paint both size the label through ShownLines, so the label area it reports is the
 * one Paint draws into. Converted pictures are kept in the table as display bitmaps per handle, so
 * a redraw skips the conversion.
 */
#include "shell/thumbnail_painter.h"

#include <QApplication>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QStyle>
#include <algorithm>
#include <memory>

#include "core/file_names.h"
#include "core/file_types.h"
#include "metadata/iptc_fields.h"
#include "metadata/iptc_record.h"
#include "shell/text_convert.h"

namespace kavio::shell {

namespace {

constexpr int kMargin = 4;
constexpr int kMaxLabelLines = 3;
constexpr int kPriorityMark = 10;

// The label takes at most a third of the cell, so small cells stay pictures.
int ShownLines(const QRect& cell, const QFontMetrics& fm, int lines) {
    // With line spacing 15, a cell 120 high gives 40 / 15 = 2 lines and a cell 300 high gives 20,
    // cut to 3. Even a tiny cell keeps 1 line, and a label never gets more lines than it has.
    const int fit_lines = std::clamp((cell.height() / 3) / std::max(1, fm.lineSpacing()), 1, kMaxLabelLines);
    return std::min(fit_lines, lines);
}

// The screen copy of a table slot, kept with the slot so a page redraws
// without converting pixels again; the table drops it when the slot changes.
struct ScreenCopy : imaging::DisplayBitmap {
    // Deriving from DisplayBitmap lets the table own the copy; CachedImage finds it again with
    // dynamic_cast.
    explicit ScreenCopy(QImage i) : image(std::move(i)) {}
    QImage image;
};

}  // namespace

QImage ImageFromTable(imaging::ImageTable& table, imaging::ImageHandle handle) {
    std::int32_t w = 0, h = 0;
    int bits = 0;
    // The table stores rows bottom-up, so output row y reads source row h - 1 - y, each row stride
    // bytes from the last.
    const std::uint8_t* rows = table.GetImageBits(handle, &w, &h, &bits);
    if (rows == nullptr || w <= 0 || h <= 0) return {};
    QImage out;
    // The stride comes from the width and the bytes per pixel, so rows may be padded beyond w *
    // bits / 8.
    const std::size_t stride = imaging::RowStride(w, bits / 8);
    if (bits == 8) {
        out = QImage(w, h, QImage::Format_Grayscale8);
        for (int y = 0; y < h; ++y)
            std::copy_n(rows + stride * std::size_t(h - 1 - y), std::size_t(w), out.scanLine(y));
    } else if (bits == 24) {
        out = QImage(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* src = rows + stride * std::size_t(h - 1 - y);
            std::uint8_t* dst = out.scanLine(y);
            for (int x = 0; x < w; ++x) {
                // The source stores blue first; the channels are swapped into RGB888 order.
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        }
    } else if (bits == 32) {
        // Inverted CMYK (0 = full ink), shown by a plain ink subtraction.
        out = QImage(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* src = rows + stride * std::size_t(h - 1 - y);
            std::uint8_t* dst = out.scanLine(y);
            for (int x = 0; x < w; ++x) {
                // Each colour byte loses k, floored at 0. For example, a black byte of 235 gives k
                // = 20, and a colour byte of 200 becomes 180.
                const int k = 255 - src[4 * x + 3];
                for (int c = 0; c < 3; ++c) dst[3 * x + c] = std::uint8_t(std::max(0, src[4 * x + c] - k));
            }
        }
    }
    // Bit depths other than 8, 24 and 32 leave the image null, but the bits are still released.
    table.ReleaseImageBits(handle);
    return out;
}

int PriorityOf(const browse::EntryCaption& caption) {
    if (caption.stream.empty()) return -1;
    metadata::IptcRecord record;
    record.stream = caption.stream;
    const std::optional<std::string> value = metadata::IptcGetField(record, 10);
    if (!value || value->empty()) return -1;
    const char c = value->front();
    // Only the first character counts: "5abc" gives 5, while "9" or " 5" gives -1.
    return c >= '0' && c <= '8' ? c - '0' : -1;
}

QColor PriorityColour(int priority) {
    const metadata::PriorityColour c = metadata::IptcFieldTable::ColourOfPriority(priority);
    return QColor(c.red, c.green, c.blue);
}

ThumbnailPainter::ThumbnailPainter(imaging::ImageTable& table) : table_(table) {}

void ThumbnailPainter::SetLabelTemplate(const std::string& path) {
    // The template is loaded again only for a different path; setting the same path keeps the
    // loaded one.
    if (path.empty()) label_template_.reset();
    else if (!label_template_ || label_template_->path() != path) label_template_.emplace(path);
}

QString ThumbnailPainter::Label(const browse::ImageListEntry& entry) {
    QString label = TextToQt(core::DisplayEscape(entry.display_name));
    // Without a template, or before the caption is read, the label is the escaped file name alone.
    if (!label_template_ || !entry.caption.read) return label;
    metadata::IptcRecord record;
    record.stream = entry.caption.stream;
    record.resources = entry.caption.resources;
    record.envelope = entry.caption.envelope;
    record.trailer = entry.caption.trailer;
    metadata::TemplateContext context;
    context.file_name = entry.display_name;
    const QString text = TextToQt(label_template_->Expand(record, context)).trimmed();
    // Runs of CR and LF split the text and empty pieces are skipped, so blank template lines add
    // no label lines.
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts))
        label += QLatin1Char('\n') + line.trimmed();
    return label;
}

QRect ThumbnailPainter::LabelArea(const QRect& cell, const browse::ImageListEntry& entry, const QFontMetrics& fm) {
    // The number of lines is the number of newlines plus one, the same count that Paint gets by
    // splitting.
    const int shown = ShownLines(cell, fm, int(Label(entry).count(QLatin1Char('\n')) + 1));
    const int label_height = shown * fm.lineSpacing();
    return {cell.x() + kMargin, cell.bottom() - kMargin - label_height + 1, cell.width() - 2 * kMargin, label_height};
}

QRect ThumbnailPainter::PictureArea(const QRect& cell, int label_height) {
    return cell.adjusted(kMargin, kMargin, -kMargin, -kMargin - label_height);
}

QImage ThumbnailPainter::CachedImage(imaging::ImageHandle handle) {
    // A null conversion is never stored, so a handle that fails is converted again on each paint.
    if (auto* copy = dynamic_cast<ScreenCopy*>(table_.GetDisplayBitmap(handle))) return copy->image;
    QImage image = ImageFromTable(table_, handle);
    if (!image.isNull()) table_.SetDisplayBitmap(handle, std::make_unique<ScreenCopy>(image));
    return image;
}

void ThumbnailPainter::Paint(QPainter& p, const QRect& cell, const browse::ImageListEntry& entry, const CellLook& look,
                             const QPalette& palette) {
    p.save();
    p.fillRect(cell, look.marked ? palette.highlight() : palette.alternateBase());
    p.setPen(look.current ? palette.color(QPalette::Text) : palette.color(QPalette::Mid));
    p.drawRect(cell.adjusted(0, 0, -1, -1));

    const QFontMetrics fm = p.fontMetrics();
    const QStringList lines = Label(entry).split(QLatin1Char('\n'));
    const int shown = ShownLines(cell, fm, int(lines.size()));
    const int label_height = shown * fm.lineSpacing();
    // The extra kMargin leaves a gap between the picture and the label.
    const QRect area = PictureArea(cell, label_height + kMargin);

    // A type of 0 falls back to the type derived from the path.
    core::FileType type = entry.type != 0 ? entry.type : core::TypeFromPath(entry.path);
    const QImage image = entry.thumbnail >= 0 ? CachedImage(entry.thumbnail) : QImage();
    if (!image.isNull() && area.width() > 0 && area.height() > 0) {
        // A picture smaller than its cell keeps its own size: enlarging would only show blur.
        QSize size = image.size();
        // Only shrinking happens. For example, 160x120 into a 100x100 area becomes 100x75, while
        // 80x60 stays 80x60.
        if (size.width() > area.width() || size.height() > area.height()) size.scale(area.size(), Qt::KeepAspectRatio);
        const QRect target(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                           size.width(), size.height());
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(target, image);
        // Save and restore keep the overlay's pen and brush changes out of the rest of the cell.
        if (overlay) {
            p.save();
            overlay(p, target, entry);
            p.restore();
        }
    }
    // Icons: a movie or sound marks its picture; a file that cannot be shown gets the generic one.
    QStyle* style = QApplication::style();
    // The icon is a quarter of the picture width, kept within 16..48: an area 100 wide gives 25,
    // 40 gives 16 and 300 gives 48.
    const int icon = std::clamp(area.width() / 4, 16, 48);
    if (core::IsMovieType(type) || core::IsSoundType(type)) {
        const QIcon i = style->standardIcon(core::IsMovieType(type) ? QStyle::SP_MediaPlay : QStyle::SP_MediaVolume);
        // With no picture the icon is centred; over a picture it sits in the bottom-right corner
        // of the area.
        const QRect r = image.isNull() ? QRect(area.center().x() - icon / 2, area.center().y() - icon / 2, icon, icon)
                                       : QRect(area.right() - icon, area.bottom() - icon, icon, icon);
        i.paint(&p, r);
    } else if (image.isNull() && entry.colour_mode == browse::ColourMode::Other) {
        style->standardIcon(QStyle::SP_FileIcon)
            .paint(&p, QRect(area.center().x() - icon / 2, area.center().y() - icon / 2, icon, icon));
    }

    if (look.show_priority) {
        const int priority = PriorityOf(entry.caption);
        // Priorities 0 and -1 get no mark. Priority 1 is hidden while flash_off is set, so
        // toggling it makes the mark blink.
        if (priority > 0 && !(priority == 1 && look.flash_off)) {
            const QRect mark(cell.x() + kMargin, cell.y() + kMargin, kPriorityMark, kPriorityMark);
            p.fillRect(mark, PriorityColour(priority));
            p.setPen(palette.color(QPalette::Dark));
            p.drawRect(mark.adjusted(0, 0, -1, -1));
        }
    }

    p.setPen(look.marked ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text));
    // This is the same rectangle that LabelArea computes.
    const QRect text(cell.x() + kMargin, cell.bottom() - kMargin - label_height + 1, cell.width() - 2 * kMargin,
                     label_height);
    for (int i = 0; i < shown; ++i) {
        const QRect line(text.x(), text.y() + i * fm.lineSpacing(), text.width(), fm.lineSpacing());
        // Lines beyond shown are dropped, and each drawn line is elided at its right end to the
        // cell width.
        p.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter, fm.elidedText(lines[i], Qt::ElideRight, line.width()));
    }
    p.restore();
}

}  // namespace kavio::shell
