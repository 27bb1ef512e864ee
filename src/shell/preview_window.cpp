/*
 * Shows list entries in preview windows and lets the user zoom, pan and step through them, with a
 * manager that owns every open window and the work they share. PreviewManager::Open makes a
 * window, which loads the entry's stored preview through the thumbnail cache. When a view would
 * draw that preview larger than it is, the window asks the manager for a full decode. The decode
 * runs on a worker, and its result comes back on the manager's thread keyed by id, reaching only a
 * window still waiting for that id. The manager also places and tiles windows on one screen's work
 * area and holds the caption-line switch all windows follow. A window's placing_ flag marks moves
 * made by code, so that only the user's own moves set where the next window opens.
 */
#include "shell/preview_window.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "core/file_names.h"
#include "imaging/resample.h"
#include "metadata/iptc_record.h"
#include "platform/file_times.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_painter.h"

namespace kavio::shell {

namespace {

// The caption band is one text line plus this much above and below; the text is also inset twice
// this from both sides.
constexpr int kCaptionPadding = 4;
// A user's move shorter than this is taken for the window manager settling the window.
constexpr int kPlacementSlack = 24;

// Turns and shades a table image by the picture's description, then hands
// back a screen copy and frees the slot.
QImage TakeImage(imaging::ImageTable& table, imaging::ImageHandle h, const imaging::ImageInfo& info) {
    // No handle gives a null image, which callers such as Load take as failure.
    if (h == imaging::kNoImage) return {};
    // The rotation is rounded to whole degrees and only quarter turns move pixels; any other angle
    // leaves them as they are.
    const int angle = int(std::lround(info.rotation));
    if (angle == 90 || angle == 180 || angle == 270 || angle == -180) imaging::RotateImage(table, h, angle);
    // The crop shading runs after the turn, on the pixels as they will be shown.
    imaging::ApplyCropShade(table, h, info, true);
    QImage image = ImageFromTable(table, h);
    // The slot is freed here, so the handle must not be used after this call.
    table.FreeImage(h);
    return image;
}

// The picture's own size as shown: its description turned like the pixels,
// unless the description is missing or smaller than what we hold.
QSize PictureSize(const imaging::ImageInfo& info, QSize held) {
    // Example: a 4000x3000 description turned 90 becomes 3000x4000; held 600x800 has the same
    // ratio 0.75, so 3000x4000 is returned; held 800x600 (ratio 1.33) gives back 800x600. A
    // missing description (0 wide) is smaller than the held image and also yields it.
    QSize own(info.width, info.height);
    const int angle = int(std::lround(info.rotation));
    if (angle == 90 || angle == 270) own.transpose();
    if (own.width() < held.width() || own.height() < held.height()) return held;
    // A description of another shape belongs to another picture: trust the pixels.
    const double a = double(own.width()) / own.height(), b = double(held.width()) / held.height();
    // Shapes count as equal within 3 % of the larger aspect ratio.
    if (std::abs(a - b) > 0.03 * std::max(a, b)) return held;
    return own;
}

// Keeps a frame rectangle's title bar (its top edge) on the work area and
// the whole frame inside it where it fits.
QRect KeepInside(QRect frame, const QRect& area) {
    // Shrinking first lets the later moves always leave the whole frame inside; left and top come
    // last so the title bar wins in any case.
    frame.setSize(frame.size().boundedTo(area.size()));
    if (frame.right() > area.right()) frame.moveRight(area.right());
    if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
    if (frame.left() < area.left()) frame.moveLeft(area.left());
    if (frame.top() < area.top()) frame.moveTop(area.top());
    return frame;
}

// The window manager's decoration around a window: its own once shown, else
// that of another shown top-level window (decorations match), else none.
QMargins FrameMargins(const QWidget* w) {
    // Decoration is the gap between the frame rectangle and the client rectangle on each side.
    auto of = [](const QWidget* t) {
        const QRect f = t->frameGeometry(), g = t->geometry();
        return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
    };
    if (w->isVisible()) return of(w);
    for (const QWidget* t : QApplication::topLevelWidgets())
        if (t != w && t->isVisible() && t->isWindow()) {
            const QMargins m = of(t);
            // A window with no decoration gives null margins and is passed over in favour of one
            // that has some.
            if (!m.isNull()) return m;
        }
    // With nothing to borrow, frame and client rectangle are treated as the same.
    return {};
}

}  // namespace

// ---------------------------------------------------------------- window

PreviewWindow::PreviewWindow(PreviewManager& manager, int index) : manager_(manager), index_(index) {
    setWindowFlag(Qt::Window);
    // Closing deletes the window, so its destructor cancels its decode and takes it off the
    // manager's list.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(160, 120);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::darkGray);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
}

// A pending decode is cancelled so its result is never handed to a deleted window.
PreviewWindow::~PreviewWindow() {
    if (decode_id_ != 0) manager_.CancelDecode(decode_id_);
    manager_.Forget(this);
}

// Any failure returns false before anything changes, so the old picture and any decode still
// running for it stay as they were.
bool PreviewWindow::Load(int index) {
    browse::ImageList* list = manager_.list();
    if (!list || index < 0 || index >= list->count()) return false;
    imaging::ImageInfo info;
    QImage image = manager_.LoadImage(index, &info);
    if (image.isNull()) return false;
    // The running decode belongs to the previous picture; once cancelled and its id cleared,
    // TakeFullImage ignores whatever it reports.
    if (decode_id_ != 0) manager_.CancelDecode(decode_id_);
    decode_id_ = 0;
    full_ = QImage();
    image_ = std::move(image);
    // picture_ is the full picture size, the space in which centre_ and the scales are measured.
    picture_ = PictureSize(info, image_.size());
    // A preview that holds every pixel of the picture is its full image.
    if (image_.size() == picture_) full_ = image_;
    index_ = index;
    UpdateTitle();
    update();
    // entryShown is emitted only after a successful load, with the new index already stored.
    emit entryShown(index);
    return true;
}

void PreviewWindow::UpdateTitle() {
    browse::ImageList* list = manager_.list();
    if (!list || index_ < 0 || index_ >= list->count()) return;
    // The title reads like "name  3 of 12", counting from 1.
    setWindowTitle(TextToQt(core::DisplayEscape((*list)[index_].display_name)) +
                   QStringLiteral("  %1 of %2").arg(index_ + 1).arg(list->count()));
}

// In 100 % mode the view stays at 100 % on the next picture; in any other mode it returns to the
// centred fitted view.
bool PreviewWindow::ShowEntry(int index) {
    const QSize old_picture = picture_;
    const QPointF old_centre = centre_;
    if (!Load(index)) return false;
    if (actual_ && old_picture.width() > 0 && old_picture.height() > 0) {
        // The same relative spot of the next picture: a series is checked alike.
        centre_ = QPointF(old_centre.x() / old_picture.width() * picture_.width(),
                          old_centre.y() / old_picture.height() * picture_.height());
        ClampCentre();
        NeedFullPixels();
    } else {
        actual_ = false;
        zoom_ = 1.0;
        centre_ = QPointF(picture_.width() / 2.0, picture_.height() / 2.0);
    }
    update();
    return true;
}

// The caption is an optional note, then the two IPTC datasets' text, joined by " — "; the list
// label is used only when both datasets are empty.
QString PreviewWindow::CaptionText() const {
    browse::ImageList* list = manager_.list();
    if (!list || index_ < 0 || index_ >= list->count()) return {};
    const browse::ImageListEntry& entry = (*list)[index_];
    metadata::IptcRecord record;
    record.stream = entry.caption.stream;
    auto field = [&](int dataset) {
        const std::optional<std::string> v = metadata::IptcGetField(record, dataset);
        return v ? TextToQt(metadata::IptcValueToUtf8(record, *v)).simplified() : QString();
    };
    QStringList parts;
    if (manager_.caption_note)
        if (QString note = manager_.caption_note(entry); !note.isEmpty()) parts << note;
    // Remembers how many parts came from the note, so it can tell later whether the datasets added
    // any.
    const qsizetype notes = parts.size();
    for (int dataset : {105, 120})
        if (QString text = field(dataset); !text.isEmpty()) parts << text;
    if (parts.size() == notes && manager_.label_text) {
        // The label's first line is the file name, which the title already shows.
        QStringList lines = manager_.label_text(entry).split(QLatin1Char('\n'));
        if (!lines.isEmpty()) lines.removeFirst();
        if (QString label = lines.join(QStringLiteral("  \u00b7  ")).simplified(); !label.isEmpty()) {
            // Example: note "offline" and label "a.jpg\n4000 x 3000\n12 MB" give "offline — 4000 x
            // 3000  ·  12 MB"; with no note only the label part is returned.
            if (notes == 0) return label;
            parts << label;
        }
    }
    return parts.join(QStringLiteral(" \u2014 "));
}

QRect PreviewWindow::PictureArea() const {
    // With the caption line on, the band at the bottom is kept out of the picture area that every
    // scale, clamp and paint uses.
    if (!manager_.caption_line()) return rect();
    const int band = fontMetrics().lineSpacing() + 2 * kCaptionPadding;
    return rect().adjusted(0, 0, 0, -band);
}

// Example: a 4000x3000 picture in an 800x600 area gives 0.2; a 300x200 picture gives 1.
double PreviewWindow::FitScale() const {
    if (picture_.isEmpty()) return 1.0;
    const QRect area = PictureArea();
    // Pictures smaller than the window are never enlarged.
    return std::min({1.0, double(area.width()) / picture_.width(), double(area.height()) / picture_.height()});
}

// zoom is relative to the fitted view; at 100 % it reports what 100 % amounts to, so with a fit of
// 0.2 it is 5.
double PreviewWindow::zoom() const { return actual_ ? 1.0 / FitScale() : zoom_; }

// scale is screen pixels per picture pixel.
double PreviewWindow::scale() const { return actual_ ? 1.0 : FitScale() * zoom_; }

bool PreviewWindow::Pannable() const {
    const QRect area = PictureArea();
    const double s = scale();
    // The half pixel keeps rounding from making a fitted picture pannable.
    return picture_.width() * s > area.width() + 0.5 || picture_.height() * s > area.height() + 0.5;
}

// The view covers area / s picture pixels; along an axis where the whole picture fits, the centre
// is pinned to the middle.
void PreviewWindow::ClampCentre() {
    const QRect area = PictureArea();
    const double s = scale();
    auto clamp = [](double c, double extent, double view) {
        if (extent <= view) return extent / 2.0;
        // Example: a picture 4000 wide, area 800 and s 0.5 show 1600 picture pixels, so centre.x
        // stays within 800..3200.
        return std::clamp(c, view / 2.0, extent - view / 2.0);
    };
    centre_ = QPointF(clamp(centre_.x(), picture_.width(), area.width() / s),
                      clamp(centre_.y(), picture_.height(), area.height() / s));
}

// Nothing is started while full pixels are held, a decode is running or no preview is loaded.
void PreviewWindow::NeedFullPixels() {
    if (!full_.isNull() || decode_id_ != 0 || image_.isNull()) return;
    // The preview serves as long as it is not drawn larger than it is.
    if (scale() * picture_.width() <= image_.width() + 0.5) return;
    // A 0 id from the manager leaves no decode pending, so a later zoom can try again.
    decode_id_ = manager_.StartFullDecode(this, index_);
}

void PreviewWindow::TakeFullImage(std::uint64_t id, QImage image) {
    // Ids of cancelled or earlier decodes no longer match and their results are dropped.
    if (id != decode_id_) return;
    decode_id_ = 0;
    if (image.isNull()) return;  // the fitted view stays
    const QSizeF old = picture_;
    full_ = std::move(image);
    // The picture takes the decoded size, which can differ from the description; the centre is
    // rescaled to the same relative spot.
    picture_ = full_.size();
    centre_ = QPointF(centre_.x() / old.width() * picture_.width(), centre_.y() / old.height() * picture_.height());
    ClampCentre();
    update();
    emit fullImageReady();
}

// Turning 100 % on keeps the spot in view; turning it off recentres. zoom_ is reset either way, so
// leaving 100 % returns to the fitted view.
void PreviewWindow::ShowActualSize(bool on) {
    actual_ = on;
    zoom_ = 1.0;
    if (!on) centre_ = QPointF(picture_.width() / 2.0, picture_.height() / 2.0);
    ClampCentre();
    NeedFullPixels();
    update();
}

void PreviewWindow::ZoomIn() {
    // The limit lets the zoom reach kMaxZoom over the fitted view, or enough that the absolute
    // scale reaches kMaxZoom when the fit is below 1; stepping starts from zoom() so that 100 %
    // continues from its equivalent.
    const double limit = std::max(kMaxZoom, kMaxZoom / FitScale());
    zoom_ = std::min(limit, zoom() * kZoomStep);
    actual_ = false;
    ClampCentre();
    NeedFullPixels();
    update();
}

void PreviewWindow::ZoomOut() {
    // Zooming out starts no decode; a decode already running still delivers.
    zoom_ = std::max(kMinZoom, zoom() / kZoomStep);
    actual_ = false;
    ClampCentre();
    update();
}

void PreviewWindow::Pan(QPointF screen_delta) {
    // Screen pixels become picture pixels: 100 screen pixels at scale 0.5 move the centre 200
    // picture pixels.
    centre_ += screen_delta / scale();
    ClampCentre();
    update();
}

void PreviewWindow::FitWindow() {
    // A maximized window keeps its size.
    if (image_.isNull() || isMaximized()) return;
    // band is the caption band's height while it shows, else 0.
    const int band = PictureArea().height() == height() ? 0 : height() - PictureArea().height();
    // The stored preview's own size is the comfortable first view.
    QSize want = image_.size() + QSize(0, band);
    // The window is sized to the stored preview plus the band, grown to the minimum size and
    // bounded to the work area less the decoration.
    want = want.expandedTo(QSize(kMinimumWidth, kMinimumHeight));
    const QMargins m = FrameMargins(this);
    const QRect area = manager_.WorkArea();
    want = want.boundedTo(area.size().shrunkBy(m));
    resize(want);
}

void PreviewWindow::CaptionLineChanged() {
    // Showing or hiding the band changes the picture area, so the centre must be clamped again.
    ClampCentre();
    update();
}

void PreviewWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect area = PictureArea();
    // The band is painted before the picture checks, so it shows even when no picture is loaded.
    if (manager_.caption_line()) {
        const QRect band(0, area.bottom() + 1, width(), height() - area.height());
        p.fillRect(band, QColor(40, 40, 40));
        p.setPen(Qt::white);
        const QRect text = band.adjusted(kCaptionPadding * 2, 0, -kCaptionPadding * 2, 0);
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(CaptionText(), Qt::ElideRight, text.width()));
    }
    if (image_.isNull() || picture_.isEmpty()) return;
    p.setClipRect(area);

    double s = scale();
    QPointF centre = centre_;
    const QImage* source = &full_;
    // Without full pixels the preview is drawn; a view that would enlarge it falls back to the
    // fitted scale and centre.
    if (full_.isNull()) {
        source = &image_;
        // Never an enlarged preview: until the full pixels arrive the fitted view shows.
        if (s * picture_.width() > image_.width() + 0.5) {
            s = FitScale();
            centre = QPointF(picture_.width() / 2.0, picture_.height() / 2.0);
        }
    }
    // Where the picture lies on the screen, in picture pixels scaled by s.
    const QSizeF shown(picture_.width() * s, picture_.height() * s);
    QPointF origin;
    // A picture narrower than the area is centred in it; a wider one is placed so that centre lies
    // at the middle of the area. Example: area 800 wide at x 0, s 1, centre.x 1500 give origin x
    // -1100.
    origin.setX(shown.width() <= area.width() ? area.x() + (area.width() - shown.width()) / 2.0
                                              : area.x() + area.width() / 2.0 - centre.x() * s);
    origin.setY(shown.height() <= area.height() ? area.y() + (area.height() - shown.height()) / 2.0
                                                : area.y() + area.height() / 2.0 - centre.y() * s);
    const QRectF on_screen = QRectF(origin, shown) & QRectF(area);
    if (on_screen.isEmpty()) return;
    // Only the visible part is handed to the painter, in the source's own pixels.
    const double per_pixel = double(source->width()) / picture_.width();
    const QRectF from((on_screen.x() - origin.x()) / s * per_pixel, (on_screen.y() - origin.y()) / s * per_pixel,
                      on_screen.width() / s * per_pixel, on_screen.height() / s * per_pixel);
    // Reduced pictures are smoothed; at 100 % and above every picture pixel stays sharp.
    p.setRenderHint(QPainter::SmoothPixmapTransform, s * per_pixel < 0.999);
    // At exactly one source pixel per screen pixel an integer copy of rounded rectangles is drawn,
    // which leaves no resampling blur.
    if (std::abs(s * per_pixel - 1.0) < 1e-6) {
        const QRect exact = on_screen.toAlignedRect() & area;
        p.drawImage(exact.topLeft(), *source,
                    QRect(QPoint(int(std::floor(from.x() + 0.5)), int(std::floor(from.y() + 0.5))), exact.size()));
    } else {
        p.drawImage(on_screen, *source, from);
    }
    if (decoding()) {
        // The note is drawn with clipping off, at the top left of the picture area.
        p.setClipping(false);
        const QString note = QStringLiteral("loading full resolution\u2026");
        const QRect r = fontMetrics().boundingRect(note).adjusted(-6, -3, 6, 3);
        const QRect box(area.x() + 8, area.y() + 8, r.width(), r.height());
        p.fillRect(box, QColor(0, 0, 0, 160));
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, note);
    }
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const int key = event->key();
    const core::UiTexts& t = manager_.texts();
    // Ctrl with the plus or minus key zooms; Ctrl with a letter runs the command whose shortcut in
    // the UI texts is that letter.
    if (ctrl && (key == Qt::Key_Plus || key == Qt::Key_Minus)) {
        if (key == Qt::Key_Plus) ZoomIn();
        else ZoomOut();
        return;
    }
    if (ctrl && key >= Qt::Key_A && key <= Qt::Key_Z) {
        const char letter = char('A' + (key - Qt::Key_A));
        if (letter == t.Shortcut("SC_CLOSEPV")) return (void)close();
        if (letter == t.Shortcut("SC_CLOSEALLPV")) return manager_.CloseAll();
        if (letter == t.Shortcut("SC_TILEPREVIEW")) return manager_.Tile();
        if (letter == t.Shortcut("SC_SHOWPVIEW")) return manager_.ShowAll();
        if (letter == t.Shortcut("SC_SHOWMAIN")) {
            if (manager_.show_main) manager_.show_main();
            return;
        }
        // Ctrl+U and Ctrl+Tab always move to the next preview window.
        if (letter == 'U') return manager_.FocusNext();
    }
    if (ctrl && key == Qt::Key_Tab) return manager_.FocusNext();
    if (!ctrl) {
        // Arrows pan a picture larger than the window and step through the list otherwise.
        const QRect area = PictureArea();
        // One arrow step is an eighth of the picture area, at least 16 pixels.
        const double step_x = std::max(16, area.width() / 8), step_y = std::max(16, area.height() / 8);
        const bool pan = Pannable();
        switch (key) {
            case Qt::Key_1: ToggleActualSize(); return;
            case Qt::Key_0: ShowActualSize(false); return;
            case Qt::Key_C: manager_.SetCaptionLine(!manager_.caption_line()); return;
            case Qt::Key_Right:
                if (pan) return Pan({step_x, 0});
                Next();
                return;
            case Qt::Key_Left:
                if (pan) return Pan({-step_x, 0});
                Previous();
                return;
            case Qt::Key_Down:
                if (pan) return Pan({0, step_y});
                // Up and Down on a picture that cannot pan are passed on to the base class.
                break;
            case Qt::Key_Up:
                if (pan) return Pan({0, -step_y});
                break;
            case Qt::Key_PageDown:
            case Qt::Key_Space: Next(); return;
            case Qt::Key_PageUp:
            case Qt::Key_Backspace: Previous(); return;
            case Qt::Key_Escape: close(); return;
            default: break;
        }
    }
    // Keys not handled here go to QWidget's handling.
    QWidget::keyPressEvent(event);
}

void PreviewWindow::mouseDoubleClickEvent(QMouseEvent*) { ToggleActualSize(); }

void PreviewWindow::mousePressEvent(QMouseEvent* event) {
    // A drag starts only on a picture that can pan; drag_from_ being set marks the drag.
    if (event->button() == Qt::LeftButton && Pannable()) {
        drag_from_ = event->position().toPoint();
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    QWidget::mousePressEvent(event);
}

void PreviewWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!drag_from_) return QWidget::mouseMoveEvent(event);
    const QPoint now = event->position().toPoint();
    // The picture follows the hand: dragging left shows more of the right.
    Pan(QPointF(*drag_from_ - now));
    drag_from_ = now;
}

void PreviewWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (!drag_from_) return QWidget::mouseReleaseEvent(event);
    drag_from_.reset();
    unsetCursor();
}

void PreviewWindow::wheelEvent(QWheelEvent* event) {
    // Without Ctrl, turning the wheel towards the user goes to the next entry and away from the
    // user to the previous one.
    const int dy = event->angleDelta().y();
    if (event->modifiers() & Qt::ControlModifier) {
        if (dy > 0) ZoomIn();
        else if (dy < 0) ZoomOut();
    } else if (dy < 0) {
        Next();
    } else if (dy > 0) {
        Previous();
    }
    event->accept();
}

void PreviewWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Moves made by code (placing_) and moves of hidden windows are not the user's.
    if (placing_ || !isVisible()) return;
    // Only a move beyond the slack from where the window was placed is recorded, and it then
    // becomes where the next window opens.
    if ((frameGeometry().topLeft() - placed_at_).manhattanLength() > kPlacementSlack)
        manager_.Placed(this, frameGeometry().topLeft());
}

void PreviewWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new size changes the view extent, so the centre is clamped again.
    ClampCentre();
}

void PreviewWindow::contextMenuEvent(QContextMenuEvent* event) {
    const core::UiTexts& t = manager_.texts();
    QMenu menu(this);
    QAction* fit = menu.addAction(TextToQt(t.UiText("IDS_FITINWINDOW")) + QStringLiteral("\t0"));
    fit->setCheckable(true);
    // "Fit" is checked only in the fitted view itself, not at 100 % and not when zoomed.
    fit->setChecked(!actual_ && zoom_ == 1.0);
    QAction* actual = menu.addAction(QStringLiteral("100 %\t1"));
    actual->setCheckable(true);
    actual->setChecked(actual_);
    menu.addSeparator();
    QAction* text = menu.addAction(TextToQt(t.UiText("IDS_SHOWTEXT")) + QStringLiteral("\tC"));
    text->setCheckable(true);
    text->setChecked(manager_.caption_line());
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == fit) ShowActualSize(false);
    else if (chosen == actual) ShowActualSize(true);
    else if (chosen == text) manager_.SetCaptionLine(!manager_.caption_line());
}

// ---------------------------------------------------------------- manager

PreviewManager::PreviewManager(thumbcache::ThumbnailCache& cache, imaging::ImagingEngine& engine,
                               const core::UiTexts& texts, QObject* parent)
    : QObject(parent), cache_(cache), engine_(engine), texts_(texts) {}

// The list is copied because each deleted window calls Forget, which edits windows_ during the
// loop.
PreviewManager::~PreviewManager() {
    // Windows outliving the manager would call back into it.
    std::vector<PreviewWindow*> open = windows_;
    for (PreviewWindow* w : open) delete w;
    // No worker may report to a manager that is gone.
    for (auto& [id, d] : decodes_) d.task->Cancel();
    for (auto& [id, d] : decodes_) d.task->Wait();
    own_pool_.reset();
}

void PreviewManager::Forget(PreviewWindow* window) {
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

// An offline copy first tries its original's preview, storing nothing; otherwise the entry's own
// preview is loaded, and stored unless store_allowed says no. A failure returns a null image.
QImage PreviewManager::LoadImage(int index, imaging::ImageInfo* info) {
    if (!list_ || index < 0 || index >= list_->count()) return {};
    browse::ImageListEntry& entry = (*list_)[index];
    // An offline copy without a preview of its own shows its original's, when that is at hand.
    if (const std::string original = original_of ? original_of(entry, false) : std::string(); !original.empty()) {
        thumbcache::ThumbnailCache::Preview preview =
            cache_.LoadPreview(browse::MakeEntry(original, platform::FileStampOf(original)), false);
        if (preview.handle != imaging::kNoImage) {
            if (info) *info = preview.info;
            return TakeImage(engine_.table, preview.handle, preview.info);
        }
    }
    if (before_load) before_load(entry.path);
    // With no store_allowed hook, storing is allowed.
    thumbcache::ThumbnailCache::Preview preview = cache_.LoadPreview(entry, !store_allowed || store_allowed());
    if (preview.damaged && loaded_damaged) loaded_damaged(entry.path);
    if (info) *info = preview.info;
    return TakeImage(engine_.table, preview.handle, preview.info);
}

// Runs on a worker with an engine of its own, so its image table is not engine_'s; only the decode
// services are shared.
QImage PreviewManager::DecodeFull(const std::string& path,
                                  const std::shared_ptr<const imaging::DecodeServices>& services, bool* damaged) {
    imaging::ImagingEngine engine;
    engine.services = services;
    imaging::OpenResult r = imaging::OpenImage(engine, path, imaging::SizeRequest::Full());
    if (damaged) *damaged = r.damaged;
    const imaging::ImageInfo info = r.info;
    return TakeImage(engine.table, r.image.Release(), info);
}

std::uint64_t PreviewManager::StartFullDecode(PreviewWindow* window, int index) {
    // 0 is returned for an index outside the list, and callers treat 0 as no decode.
    if (!list_ || index < 0 || index >= list_->count()) return 0;
    std::string path = (*list_)[index].path;
    // The full pixels of an offline copy are its original's (the user may be asked for the medium).
    if (original_of)
        if (std::string original = original_of((*list_)[index], true); !original.empty()) path = std::move(original);
    if (before_load) before_load(path);
    // Decodes given up before they started never report: forget them here.
    std::erase_if(decodes_, [](const auto& e) { return !e.second.window && e.second.task->settled(); });
    const std::uint64_t id = next_decode_++;
    Decode d;
    d.window = window;
    // The result and the damaged flag are shared with the worker, so they stay valid while the
    // entry is moved within decodes_.
    d.result = std::make_shared<QImage>();
    d.damaged = std::make_shared<bool>(false);
    d.path = path;
    // The result is reported through a queued call, so FullDecodeDone runs on the manager's
    // thread, not on the worker.
    auto work = [this, id, path, services = engine_.ShareServices(), result = d.result, damaged = d.damaged] {
        *result = DecodeFull(path, services, damaged.get());
        // The manager waits for every decode before it goes, so it is alive here.
        QMetaObject::invokeMethod(
            this, [this, id] { FullDecodeDone(id); }, Qt::QueuedConnection);
    };
    // A run_in_background hook takes the work when one is set; otherwise a single-worker pool is
    // made on first use.
    if (run_in_background) {
        d.task = run_in_background(std::move(work));
    } else {
        if (!own_pool_) own_pool_ = std::make_unique<platform::WorkerPool>(1);
        d.task = own_pool_->Submit(std::move(work));
    }
    decodes_.emplace_back(id, std::move(d));
    return id;
}

// The entry is kept and only its window cleared, so a later report finds it and drops the result.
void PreviewManager::CancelDecode(std::uint64_t id) {
    for (auto& [key, d] : decodes_)
        if (key == id) {
            d.task->Cancel();
            d.window = nullptr;
        }
}

void PreviewManager::FullDecodeDone(std::uint64_t id) {
    auto it = std::find_if(decodes_.begin(), decodes_.end(), [id](const auto& e) { return e.first == id; });
    if (it == decodes_.end()) return;
    // The entry is moved out and erased before the window is called, since TakeFullImage's signal
    // may start new decodes that change decodes_.
    Decode d = std::move(it->second);
    decodes_.erase(it);
    if (!d.window) return;
    if (*d.damaged && loaded_damaged) loaded_damaged(d.path);
    d.window->TakeFullImage(id, std::move(*d.result));
}

PreviewWindow* PreviewManager::Open(int index) {
    // The window is listed before loading; when loading fails its destructor takes it off the list
    // again.
    auto* w = new PreviewWindow(*this, index);
    windows_.push_back(w);
    if (!w->ShowEntry(index)) {
        delete w;
        return nullptr;
    }
    w->FitWindow();
    Place(w);
    // placing_ around show keeps the window manager's first placement from being taken for the
    // user's move.
    w->placing_ = true;
    w->show();
    w->placing_ = false;
    if (auto_tile_) Tile();
    w->raise();
    w->activateWindow();
    return w;
}

QRect PreviewManager::WorkArea() const {
    const QScreen* s = nullptr;
    // The screen is the one under the thumbnail area's centre, else the first window's, else the
    // primary; with none at all, a fixed 1024x768 rectangle is used.
    if (thumbnail_area) s = QGuiApplication::screenAt(thumbnail_area().center());
    if (!s && !windows_.empty()) s = windows_.front()->screen();
    if (!s) s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

void PreviewManager::Place(PreviewWindow* window) {
    const QRect area = WorkArea();
    const QMargins m = FrameMargins(window);
    // Placement works on the frame, decoration included, and the client size is derived from it
    // afterwards.
    QRect frame(QPoint(), window->size().grownBy(m));
    if (last_placed_) {
        // After the user has moved a window, new ones open at that spot; before that they are
        // centred over the thumbnail area, or over the work area when it has none.
        frame.moveTopLeft(*last_placed_);
    } else {
        const QRect over = thumbnail_area ? thumbnail_area() : QRect();
        frame.moveCenter(over.isValid() ? over.center() : area.center());
    }
    frame = KeepInside(frame, area);
    window->placing_ = true;
    window->resize(frame.size().shrunkBy(m));
    window->move(frame.topLeft());
    window->placed_at_ = frame.topLeft();
    window->placing_ = false;
}

void PreviewManager::Placed(PreviewWindow* window, QPoint at) {
    window->placed_at_ = at;
    last_placed_ = at;
}

void PreviewManager::SetCaptionLine(bool on) {
    // No change does nothing; otherwise every window reclamps and repaints, and the hook hears of
    // it.
    if (on == caption_line_) return;
    caption_line_ = on;
    for (PreviewWindow* w : windows_) w->CaptionLineChanged();
    if (caption_line_changed) caption_line_changed(on);
}

PreviewWindow* PreviewManager::Focused() const {
    for (PreviewWindow* w : windows_)
        if (w->isActiveWindow()) return w;
    // With no active preview window, the last one opened counts as focused.
    return windows_.empty() ? nullptr : windows_.back();
}

void PreviewManager::Tile() {
    if (windows_.empty()) return;
    const QRect area = WorkArea();
    const int n = int(windows_.size());
    // Example: 5 windows give 3 columns and 2 rows; on a 1200x800 area each tile is 400x400, and
    // window 4 lands in column 1, row 1.
    const int columns = int(std::ceil(std::sqrt(double(n))));
    const int rows = (n + columns - 1) / columns;
    const int w = area.width() / columns;
    const int h = area.height() / rows;
    for (int i = 0; i < n; ++i) {
        PreviewWindow* win = windows_[std::size_t(i)];
        win->placing_ = true;
        // showNormal first, so a maximized window accepts the tile's geometry.
        win->showNormal();
        // Each tile is the whole frame, decoration included, so none reaches past the work area.
        const QRect tile(area.x() + (i % columns) * w, area.y() + (i / columns) * h, w, h);
        win->setGeometry(tile.marginsRemoved(FrameMargins(win)));
        win->placed_at_ = tile.topLeft();
        win->placing_ = false;
    }
}

void PreviewManager::MaximizeAll() {
    for (PreviewWindow* w : windows_) w->showMaximized();
}

void PreviewManager::ShowAll() {
    for (PreviewWindow* w : windows_) {
        if (w->isMinimized()) w->showNormal();
        w->show();
        w->raise();
    }
}

void PreviewManager::CloseAll() {
    std::vector<PreviewWindow*> open = windows_;
    for (PreviewWindow* w : open) w->close();
}

void PreviewManager::CloseFocused() {
    if (PreviewWindow* w = Focused()) w->close();
}

void PreviewManager::FocusNext() {
    if (windows_.empty()) return;
    PreviewWindow* current = Focused();
    auto it = std::find(windows_.begin(), windows_.end(), current);
    // After the last window, or when the focused one is not listed, focus wraps to the first.
    PreviewWindow* next = (it == windows_.end() || ++it == windows_.end()) ? windows_.front() : *it;
    next->raise();
    next->activateWindow();
}

// Returns whether the command was handled; the zoom commands report false when no window is open.
bool PreviewManager::HandleCommand(int command) {
    switch (command) {
        case core::cmd::kTile: Tile(); return true;
        case core::cmd::kMaximize: MaximizeAll(); return true;
        case core::cmd::kCloseAll: CloseAll(); return true;
        case core::cmd::kShowPreviews: ShowAll(); return true;
        case core::cmd::kAutoTile:
            auto_tile_ = !auto_tile_;
            if (auto_tile_) Tile();
            return true;
        case core::cmd::kZoomIn:
        case core::cmd::kZoomOut:
            if (PreviewWindow* w = Focused()) {
                if (command == core::cmd::kZoomIn) w->ZoomIn();
                else w->ZoomOut();
                return true;
            }
            return false;
        default: return false;
    }
}

}  // namespace kavio::shell
