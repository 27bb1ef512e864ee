#include "shell/preview_window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "core/file_names.h"
#include "imaging/resample.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_painter.h"

namespace kavio::shell {

namespace {

// Turns and shades a table image by the picture's description, then hands
// back a screen copy and frees the slot.
QImage TakeImage(imaging::ImageTable& table, imaging::ImageHandle h, const imaging::ImageInfo& info) {
    if (h == imaging::kNoImage) return {};
    const int angle = int(std::lround(info.rotation));
    if (angle == 90 || angle == 180 || angle == 270 || angle == -180) imaging::RotateImage(table, h, angle);
    imaging::ApplyCropShade(table, h, info, true);
    QImage image = ImageFromTable(table, h);
    table.FreeImage(h);
    return image;
}

}  // namespace

// ---------------------------------------------------------------- window

PreviewWindow::PreviewWindow(PreviewManager& manager, int index) : manager_(manager), index_(index) {
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(100, 100);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::darkGray);
    setPalette(pal);
}

PreviewWindow::~PreviewWindow() { manager_.Forget(this); }

bool PreviewWindow::Load(int index, bool full) {
    browse::ImageList* list = manager_.list();
    if (!list || index < 0 || index >= list->count()) return false;
    QImage image = manager_.LoadImage(index, full);
    if (image.isNull()) return false;
    image_ = std::move(image);
    index_ = index;
    full_size_ = full;
    setWindowTitle(TextToQt(core::DisplayEscape((*list)[index].display_name)));
    update();
    emit entryShown(index);
    return true;
}

bool PreviewWindow::ShowEntry(int index) {
    if (!Load(index, false)) return false;
    zoom_ = 1.0;
    FitWindow();
    return true;
}

bool PreviewWindow::ToggleFullSize() {
    if (!Load(index_, !full_size_)) return false;
    zoom_ = 1.0;
    FitWindow();
    return true;
}

void PreviewWindow::FitWindow() {
    if (image_.isNull() || isMaximized()) return;
    QSize want = (QSizeF(image_.size()) * zoom_).toSize();
    if (const QScreen* s = screen()) want = want.boundedTo(s->availableGeometry().size() * 0.95);
    resize(want.expandedTo(minimumSize()));
}

void PreviewWindow::ZoomIn() {
    zoom_ = std::min(kMaxZoom, zoom_ * kZoomStep);
    FitWindow();
    update();
}

void PreviewWindow::ZoomOut() {
    zoom_ = std::max(kMinZoom, zoom_ / kZoomStep);
    FitWindow();
    update();
}

void PreviewWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (image_.isNull()) return;
    // At zoom 1 the picture fits the window; zooming scales from there.
    const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    const double base = std::min(1.0, double(fitted.width()) / image_.width());
    const QSize shown = (QSizeF(image_.size()) * base * zoom_).toSize();
    const QRect target((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height());
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(target, image_);
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const int key = event->key();
    const core::UiTexts& t = manager_.texts();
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
        if (letter == 'U') return manager_.FocusNext();
    }
    if (ctrl && key == Qt::Key_Tab) return manager_.FocusNext();
    switch (key) {
        case Qt::Key_Right:
        case Qt::Key_PageDown:
        case Qt::Key_Space: Next(); return;
        case Qt::Key_Left:
        case Qt::Key_PageUp:
        case Qt::Key_Backspace: Previous(); return;
        case Qt::Key_Escape: close(); return;
        default: break;
    }
    QWidget::keyPressEvent(event);
}

void PreviewWindow::mouseDoubleClickEvent(QMouseEvent*) { ToggleFullSize(); }

void PreviewWindow::wheelEvent(QWheelEvent* event) {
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

// ---------------------------------------------------------------- manager

PreviewManager::PreviewManager(thumbcache::ThumbnailCache& cache, imaging::ImagingEngine& engine,
                               const core::UiTexts& texts, QObject* parent)
    : QObject(parent), cache_(cache), engine_(engine), texts_(texts) {}

PreviewManager::~PreviewManager() {
    // Windows outliving the manager would call back into it.
    std::vector<PreviewWindow*> open = windows_;
    for (PreviewWindow* w : open) delete w;
}

void PreviewManager::Forget(PreviewWindow* window) {
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

QImage PreviewManager::LoadImage(int index, bool full_size) {
    if (!list_ || index < 0 || index >= list_->count()) return {};
    browse::ImageListEntry& entry = (*list_)[index];
    if (before_load) before_load(entry.path);
    if (!full_size) {
        thumbcache::ThumbnailCache::Preview preview = cache_.LoadPreview(entry);
        if (preview.damaged && loaded_damaged) loaded_damaged(entry.path);
        return TakeImage(engine_.table, preview.handle, preview.info);
    }
    imaging::OpenResult r = imaging::OpenImage(engine_, entry.path, imaging::SizeRequest::Full());
    if (r.damaged && loaded_damaged) loaded_damaged(entry.path);
    return TakeImage(engine_.table, r.image.Release(), r.info);
}

PreviewWindow* PreviewManager::Open(int index) {
    auto* w = new PreviewWindow(*this, index);
    windows_.push_back(w);
    if (!w->ShowEntry(index)) {
        delete w;
        return nullptr;
    }
    w->show();
    if (auto_tile_) Tile();
    w->raise();
    w->activateWindow();
    return w;
}

PreviewWindow* PreviewManager::Focused() const {
    for (PreviewWindow* w : windows_)
        if (w->isActiveWindow()) return w;
    return windows_.empty() ? nullptr : windows_.back();
}

void PreviewManager::Tile() {
    if (windows_.empty()) return;
    const QScreen* s = windows_.front()->screen();
    const QRect area = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
    const int n = int(windows_.size());
    const int columns = int(std::ceil(std::sqrt(double(n))));
    const int rows = (n + columns - 1) / columns;
    const int w = area.width() / columns;
    const int h = area.height() / rows;
    for (int i = 0; i < n; ++i) {
        PreviewWindow* win = windows_[std::size_t(i)];
        win->showNormal();
        win->setGeometry(area.x() + (i % columns) * w, area.y() + (i / columns) * h, w, h);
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
    PreviewWindow* next = (it == windows_.end() || ++it == windows_.end()) ? windows_.front() : *it;
    next->raise();
    next->activateWindow();
}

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
