/*
 * Draws image markers over thumbnails. MarkerPainter keeps the marker sets read from the ini and a
 * cache of decoded bitmap files. Draw picks a set by number and tests each marker's condition
 * against the entry's path and caption. It paints a frame, a cross, a bitmap or a built-in icon
 * for each marker that applies, then the lettered printed and notes signs. AttachMarkers installs
 * a shared painter as the thumbnail painter's overlay, which reads the marker set of the folder
 * browser's current record at every paint.
 */
#include "shell/marker_painter.h"

#include <QApplication>
#include <QStyle>
#include <memory>

#include "browse/browser.h"
#include "core/startup.h"
#include "metadata/iptc_record.h"
#include "shell/folder_browser.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_browsing.h"

namespace kavio::shell {

namespace {

QColor ColourOf(const collections::MarkerColour& c) { return QColor(c.red, c.green, c.blue); }

// A small lettered sign at the picture's bottom left (printed, notes).
void DrawSign(QPainter& p, const QRect& picture, int slot, QChar letter, QColor colour) {
    // The side is a sixth of the picture height, clamped to 10..18. A picture 120 high gives 18
    // (20 clamped down), and one 48 high gives 10 (8 clamped up). Each slot moves the sign side+2
    // to the right.
    const int side = std::clamp(picture.height() / 6, 10, 18);
    const QRect r(picture.left() + 2 + slot * (side + 2), picture.bottom() - side - 1, side, side);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(r);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(side * 2 / 3);
    f.setBold(true);
    p.setFont(f);
    p.drawText(r, Qt::AlignCenter, QString(letter));
}

}  // namespace

QIcon MarkerPainter::BuiltInIcon(int id) {
    static constexpr QStyle::StandardPixmap kIcons[] = {QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxWarning,
                                                        QStyle::SP_MessageBoxCritical,    QStyle::SP_MessageBoxQuestion,
                                                        QStyle::SP_DialogApplyButton,     QStyle::SP_DialogCancelButton,
                                                        QStyle::SP_FileDialogInfoView,    QStyle::SP_DriveCDIcon};
    static_assert(sizeof(kIcons) / sizeof(kIcons[0]) == kBuiltInIcons);
    const int n = kBuiltInIcons;
    // The double modulo maps any id, negative ones too, into 0..7. For example, -3 gives ((-3 % 8)
    // + 8) % 8 = 5, and 10 gives 2.
    return QApplication::style()->standardIcon(kIcons[((id % n) + n) % n]);
}

bool MarkerPainter::Load(core::IniStore& ini) {
    // Dropping the decoded bitmaps makes the next paint read the files again under the newly
    // loaded settings.
    bitmaps_.clear();
    return sets_.Load(ini, work_folder_);
}

void MarkerPainter::DrawFrame(QPainter& p, const QRect& area, QColor colour, int width) {
    // w nested one-pixel rectangles, each one pixel inside the one before.
    p.setPen(QPen(colour, 1));
    p.setBrush(Qt::NoBrush);
    // A one-pixel outline of a QRect covers one pixel more than its width and height, so shrinking
    // by one keeps the frame inside the area. On a 12-wide area the widths run 11, 9, 7, 5, 3, 1,
    // so at most 6 rings are drawn.
    QRect r = area.adjusted(0, 0, -1, -1);
    for (int i = 0; i < width && r.width() > 0 && r.height() > 0; ++i) {
        p.drawRect(r);
        r.adjust(1, 1, -1, -1);
    }
}

void MarkerPainter::DrawCross(QPainter& p, const QRect& area, QColor colour, int width) {
    // Corner to corner, each end pulled in by half the line width so the caps stay inside.
    const int half = width / 2;
    p.setPen(QPen(colour, std::max(1, width), Qt::SolidLine, Qt::SquareCap));
    // With width 4 on a 100-pixel area, half is 2 and the line runs from 2 to 96. The square caps
    // reach 2 pixels past each end, so the stroke spans 0..98.
    const QRect r = area.adjusted(half, half, -half - 1, -half - 1);
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
}

QImage MarkerPainter::Bitmap(const collections::ImageMarker& marker) {
    const std::string path = collections::MarkerBitmapPath(work_folder_, marker.bitmap_name);
    // A name with no file behind it returns an empty image and is not cached.
    if (path.empty()) return {};
    // The key includes the transparency flag and colour, so one file used with two transparent
    // colours gets two cache entries.
    const std::string key = marker.bitmap_name + (marker.use_transparent ? "|t" : "|") +
                            collections::FormatMarkerColour(marker.transparent_colour);
    auto it = bitmaps_.find(key);
    if (it != bitmaps_.end()) return it->second;
    QImage image(PathToQt(path));
    if (!image.isNull()) {
        // Converting to ARGB32 makes each pixel one QRgb whose alpha can be set to zero.
        image = image.convertToFormat(QImage::Format_ARGB32);
        if (image.width() > collections::kMaxMarkerBitmapSide || image.height() > collections::kMaxMarkerBitmapSide)
            image = image.scaled(collections::kMaxMarkerBitmapSide, collections::kMaxMarkerBitmapSide,
                                 Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (marker.use_transparent) {
            const QRgb clear = ColourOf(marker.transparent_colour).rgb();
            for (int y = 0; y < image.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    if ((row[x] & 0xFFFFFF) == (clear & 0xFFFFFF)) row[x] = 0;
            }
        }
    }
    // A file that cannot be read is remembered as such, so it is not tried at every paint.
    bitmaps_.emplace(key, image);
    return image;
}

void MarkerPainter::Draw(QPainter& p, const QRect& picture, const browse::ImageListEntry& entry, int set) {
    // Sets are numbered from 1 to kMarkerSets. Set 0, any other number, or an empty picture
    // rectangle draws nothing.
    if (set < 1 || set > collections::kMarkerSets || picture.isEmpty()) return;
    const collections::MarkerSet& s = sets_.sets()[std::size_t(set - 1)];
    metadata::IptcRecord caption;
    // Only the caption stream is copied into a fresh record. The marker conditions and both signs
    // read this copy.
    caption.stream = entry.caption.stream;
    // With antialiasing off, frames and crosses land on whole pixels.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const collections::ImageMarker& m : s.markers) {
        if (!collections::MarkerApplies(m, entry.path, caption)) continue;
        const QColor colour = ColourOf(m.colour);
        if (m.type == collections::kMarkerFrame) {
            // A frame may be at most half the picture width and a cross a quarter, both at least
            // 1. On a 40-wide picture those limits are 20 and 10.
            DrawFrame(p, picture, colour, std::clamp(m.line_width, 1, std::max(1, picture.width() / 2)));
        } else if (m.type == collections::kMarkerCross) {
            DrawCross(p, picture, colour, std::clamp(m.line_width, 1, std::max(1, picture.width() / 4)));
        } else if (m.type == collections::kMarkerBitmap) {
            // The offset leaves at least 8 pixels of picture to the right. On a 100-wide picture
            // an offset of 200 puts the bitmap at left + 92.
            const int x = picture.left() + std::clamp(m.x_offset, 0, std::max(0, picture.width() - 8));
            // A marker with no file name shows a built-in icon. A named file that cannot be read
            // shows nothing, since neither branch below runs for it.
            const QImage bitmap = m.bitmap_name.empty() ? QImage() : Bitmap(m);
            if (!bitmap.isNull()) {
                // Never larger than the picture it marks.
                QSize size = bitmap.size();
                if (size.width() > picture.width() || size.height() > picture.height())
                    size.scale(picture.size(), Qt::KeepAspectRatio);
                p.drawImage(QRect(QPoint(x, picture.top() + 2), size), bitmap);
            } else if (m.bitmap_name.empty()) {
                // The icon is at most 32 pixels square and never larger than the picture.
                const int side = std::min({32, picture.width(), picture.height()});
                BuiltInIcon(m.bitmap_id).paint(&p, QRect(x, picture.top() + 2, side, side));
            }
        }
    }
    // The slot counts the signs already drawn, so the notes sign takes the first place when no
    // printed sign is shown.
    int slot = 0;
    if (s.use_printed_marker) {
        // The printed sign appears when dataset 231 of the caption contains the text "Print".
        if (metadata::IptcContainsText(caption, "Print", 231))
            DrawSign(p, picture, slot++, QLatin1Char('P'), Qt::darkBlue);
    }
    // The notes sign appears when dataset 230 is present and not empty.
    if (s.use_notes_marker && metadata::IptcGetField(caption, 230).value_or(std::string()).size() > 0)
        DrawSign(p, picture, slot, QLatin1Char('N'), QColor(0, 120, 0));
}

MarkerPainter* AttachMarkers(ThumbnailBrowsing& thumbs, FolderBrowser& folders, core::Session& session) {
    // The overlay lambda holds the shared pointer, so the painter lives as long as the overlay.
    // The returned raw pointer stays usable only while the overlay does.
    auto painter = std::make_shared<MarkerPainter>(session.paths().work_folder);
    painter->Load(session.ini());
    MarkerPainter* raw = painter.get();
    thumbs.painter().overlay = [painter, &folders](QPainter& p, const QRect& picture,
                                                   const browse::ImageListEntry& entry) {
        browse::Browser* b = folders.browser();
        // With no browser nothing is drawn. The current record's marker set chooses the set, and 0
        // draws nothing.
        if (b) painter->Draw(p, picture, entry, b->Current().marker_set);
    };
    return raw;
}

}  // namespace kavio::shell
