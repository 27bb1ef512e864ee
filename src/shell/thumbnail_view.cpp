/*
 * Shows the browser's image list as a paged grid. Its layout comes from browse::LayoutPage using
 * the widget's grid size, the grid step and the list's first_visible, and the view keeps
 * first_visible, current and last_visible stored in the list. Each change of position, step or
 * size ends in ListChanged, which clamps the list, resyncs the scroll bar, repaints and emits
 * stateChanged. Clicks and keys mark entries through the browser and move the current entry. The
 * paint_cell, start_drag and label_hit hooks replace or extend the built-in behaviour, and
 * page_shown reports the drawn range after each paint.
 */
#include "shell/thumbnail_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

#include "core/file_names.h"
#include "core/keyboard.h"
#include "shell/key_scan_codes.h"
#include "shell/text_convert.h"

namespace kavio::shell {

namespace {

// View actions of the menu and the keyboard rules.
constexpr int kActionMarkVisible = 1;
constexpr int kActionUnmarkAll = 2;
constexpr int kActionJumpToName = 9;
constexpr int kActionMarkAll = 25;

}  // namespace

ThumbnailView::ThumbnailView(const core::UiTexts& texts, QWidget* parent)
    : QWidget(parent), texts_(texts), scroll_(new QScrollBar(Qt::Vertical, this)) {
    // Strong focus lets both clicks and Tab bring the keys to the grid.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    setMinimumSize(120, 120);
    // The bar shows where the page lies in the list; it never takes the keyboard from the grid.
    scroll_->setFocusPolicy(Qt::NoFocus);
    // The guard stops SyncScrollBar's own setRange and setValue from calling ScrollTo, which would
    // snap first_visible to a row start and could move current.
    connect(scroll_, &QScrollBar::valueChanged, this, [this](int row) {
        if (!syncing_) ScrollTo(row);
    });
}

void ThumbnailView::SetBrowser(browse::Browser* browser) {
    browser_ = browser;
    // The step read from the config is clamped into the valid range. The anchor is reset because
    // it indexes the previous list.
    if (browser_) step_ = std::clamp(browser_->config().grid_step, 0, browse::kGridSteps - 1);
    anchor_ = -1;
    ListChanged();
}

browse::PageLayout ThumbnailView::Page() const {
    if (!browser_) return {};
    const browse::ImageList& list = browser_->list();
    return browse::LayoutPage(GridWidth(), GridHeight(), step_, list.first_visible, list.count());
}

void ThumbnailView::SyncVisible() {
    if (!browser_) return;
    browse::ImageList& list = browser_->list();
    list.ClampView();
    browse::PageLayout page = Page();
    // last_visible takes the page's exclusive end.
    list.last_visible = page.end;
}

void ThumbnailView::ListChanged() {
    SyncVisible();
    SyncScrollBar();
    update();
    emit stateChanged();
}

void ThumbnailView::SyncScrollBar() {
    const browse::PageLayout page = Page();
    const int columns = std::max(1, page.columns);
    const int count = browser_ ? browser_->list().count() : 0;
    // Rows round up: 23 entries in 5 columns give 5 rows.
    const int rows = (count + columns - 1) / columns;
    const int page_rows = std::max(1, page.rows);
    syncing_ = true;
    scroll_->setGeometry(width() - 17, 0, 17, height() - 17);
    // The maximum puts the last page at the bottom: 10 rows with 4 per page give a range of 0..6.
    scroll_->setRange(0, std::max(0, rows - page_rows));
    scroll_->setPageStep(page_rows);
    scroll_->setValue(browser_ ? browser_->list().first_visible / columns : 0);
    // The bar hides when every row fits on one page.
    scroll_->setVisible(rows > page_rows);
    syncing_ = false;
}

void ThumbnailView::ScrollTo(int row) {
    if (!browser_) return;
    browse::ImageList& list = browser_->list();
    const browse::PageLayout page = Page();
    const int columns = std::max(1, page.columns);
    // first_visible is kept within the entries, not within the last full page.
    list.first_visible = std::clamp(row * columns, 0, std::max(0, list.count() - 1));
    const int per_page = std::max(1, page.rows * columns);
    // The current entry stays on the page, so the keys go on from what is seen.
    if (list.current < list.first_visible || list.current >= list.first_visible + per_page)
        list.current = list.first_visible;
    ListChanged();
}

void ThumbnailView::SetStep(int step) {
    step = std::clamp(step, 0, browse::kGridSteps - 1);
    // Keep to steps that exist for this view size.
    auto steps = browse::ComputeGridSteps(GridWidth(), GridHeight());
    while (step > 0 && steps[std::size_t(step)].empty()) --step;
    // Returning early avoids a signal and relayout when the step is unchanged.
    if (step == step_) return;
    step_ = step;
    if (browser_) browser_->config().grid_step = step_;
    emit stepChanged(step_);
    ListChanged();
}

void ThumbnailView::PageDown() {
    if (!browser_) return;
    browse::PageLayout page = Page();
    const int per_page = std::max(1, page.rows * page.columns);
    browse::ImageList& list = browser_->list();
    // Paging happens only when the next page starts on an entry. With 20 per page, first_visible
    // 40 and 55 entries, 60 is not below 55, so nothing moves.
    if (list.first_visible + per_page < list.count()) {
        list.first_visible += per_page;
        list.current = list.first_visible;
    }
    ListChanged();
}

void ThumbnailView::PageUp() {
    if (!browser_) return;
    browse::PageLayout page = Page();
    const int per_page = std::max(1, page.rows * page.columns);
    browse::ImageList& list = browser_->list();
    // Even at the top, current is reset to the first shown entry.
    list.first_visible = std::max(0, list.first_visible - per_page);
    list.current = list.first_visible;
    ListChanged();
}

void ThumbnailView::MakeCurrent(int index) {
    if (!browser_ || browser_->list().count() == 0) return;
    browse::ImageList& list = browser_->list();
    index = std::clamp(index, 0, list.count() - 1);
    list.current = index;
    browse::PageLayout page = Page();
    const int per_page = std::max(1, page.rows * page.columns);
    // Scrolling up aligns to the row start: index 13 with 5 columns gives first_visible 10.
    if (index < list.first_visible) list.first_visible = index - index % std::max(1, page.columns);
    else if (index >= list.first_visible + per_page)
        list.first_visible =
            std::max(0, index - per_page + std::max(1, page.columns) - index % std::max(1, page.columns));
    ListChanged();
    emit currentChanged(index);
}

void ThumbnailView::MoveCurrent(int delta) {
    if (browser_) MakeCurrent(browser_->list().current + delta);
}

void ThumbnailView::JumpToInitial(char ch) {
    if (!browser_) return;
    browse::ImageList& list = browser_->list();
    // A result of -1 means no name matches, and the current entry stays.
    int next = core::NextByInitial(list.count(), list.current, ch, [&](int i) { return list[i].display_name; });
    if (next >= 0) MakeCurrent(next);
}

QRect ThumbnailView::CellRect(int index) const {
    browse::PageLayout page = Page();
    // An empty rectangle marks an index off the page or a layout without columns.
    if (index < page.first || index >= page.end || page.columns == 0) return {};
    browse::CellPosition c = browse::CellOf(page, index - page.first, 0, 0);
    return QRect(c.x, c.y, page.cell, page.cell);
}

int ThumbnailView::EntryAt(const QPoint& point) const {
    browse::PageLayout page = Page();
    // This checks each cell on the page in turn and returns the first that holds the point.
    for (int i = page.first; i < page.end; ++i)
        if (CellRect(i).contains(point)) return i;
    return -1;
}

void ThumbnailView::Click(int index, Qt::KeyboardModifiers modifiers) {
    if (!browser_ || index < 0) return;
    if (modifiers & Qt::ShiftModifier) {
        // Shift adds the range from the anchor, or from current, to index without clearing other
        // marks, and it keeps the anchor.
        int from = anchor_ >= 0 ? anchor_ : browser_->list().current;
        for (int i = std::min(from, index); i <= std::max(from, index); ++i) browser_->Mark(i);
    } else if (modifiers & Qt::ControlModifier) {
        const std::string& path = browser_->list()[index].path;
        // Ctrl toggles the entry's mark and moves the anchor there.
        if (browser_->IsMarked(path)) browser_->Unmark(index);
        else browser_->Mark(index);
        anchor_ = index;
    } else {
        // A plain click leaves only this entry marked.
        browser_->UnmarkAll();
        browser_->Mark(index);
        anchor_ = index;
    }
    MakeCurrent(index);
    emit stateChanged();
}

void ThumbnailView::RunViewAction(int action, QChar ch) {
    if (!browser_) return;
    switch (action) {
        case kActionMarkVisible: {
            browse::PageLayout page = Page();
            for (int i = page.first; i < page.end; ++i) browser_->Mark(i);
            break;
        }
        case kActionMarkAll: browser_->MarkAll(); break;
        case kActionUnmarkAll: browser_->UnmarkAll(); break;
        case kActionJumpToName:
            if (!ch.isNull()) JumpToInitial(char(ch.toLatin1()));
            break;
        // Unknown actions return without repainting or signalling.
        default: return;
    }
    update();
    emit stateChanged();
}

void ThumbnailView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    if (!browser_) return;
    browse::PageLayout page = Page();
    browse::ImageList& list = browser_->list();
    const QFontMetrics fm = p.fontMetrics();
    // When paint_cell is set, it draws every cell instead of the built-in frame and name.
    for (int i = page.first; i < page.end; ++i) {
        QRect cell = CellRect(i);
        const bool marked = browser_->IsMarked(list[i].path);
        if (paint_cell) {
            paint_cell(p, i, cell, marked, i == list.current);
            continue;
        }
        p.fillRect(cell, marked ? palette().highlight() : palette().alternateBase());
        p.setPen(i == list.current ? palette().color(QPalette::Text) : palette().color(QPalette::Mid));
        p.drawRect(cell.adjusted(0, 0, -1, -1));
        p.setPen(marked ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::Text));
        const QString name = TextToQt(core::DisplayEscape(list[i].display_name));
        QRect text = cell.adjusted(4, 4, -4, -4);
        // Eliding to twice the width lets a long name wrap onto about two lines.
        p.drawText(text, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWrapAnywhere,
                   fm.elidedText(name, Qt::ElideMiddle, text.width() * 2));
    }
    // The focus frame around the current cell shows where the keys act.
    if (hasFocus() && list.current >= page.first && list.current < page.end) {
        // The frame is drawn only while the widget has focus; the focus handlers repaint so it
        // appears and vanishes.
        QPen pen(palette().color(QPalette::Highlight), 2, Qt::DashLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(CellRect(list.current).adjusted(1, 1, -2, -2));
    }
    // page_shown runs after each paint with the drawn range [first, end).
    if (page_shown) page_shown(page.first, page.end);
}

void ThumbnailView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void ThumbnailView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void ThumbnailView::mousePressEvent(QMouseEvent* event) {
    setFocus();
    const int index = EntryAt(event->position().toPoint());
    press_at_ = event->position().toPoint();
    // Only a left press records an entry for dragging or a deferred click.
    press_index_ = event->button() == Qt::LeftButton ? index : -1;
    // A plain press on a marked picture may be the start of dragging the whole
    // marked set, so the marks change only if the button comes up undragged.
    deferred_click_ = start_drag && browser_ && index >= 0 && event->button() == Qt::LeftButton &&
                      event->modifiers() == Qt::NoModifier && browser_->IsMarked(browser_->list()[index].path);
    // Otherwise the click applies at press time; an index of -1 from empty space is ignored by
    // Click.
    if (!deferred_click_) Click(index, event->modifiers());
}

void ThumbnailView::mouseMoveEvent(QMouseEvent* event) {
    // A drag needs the left button held after a press on an entry, and a start_drag hook.
    if (!(event->buttons() & Qt::LeftButton) || press_index_ < 0 || !start_drag || !browser_) return;
    if ((event->position().toPoint() - press_at_).manhattanLength() < QApplication::startDragDistance()) return;
    // Clearing both fields keeps the release from turning the drag into a click.
    press_index_ = -1;
    deferred_click_ = false;
    std::vector<std::string> paths;
    // Every marked entry is dragged. A press on an unmarked entry was already clicked at press
    // time, so that entry is marked as well.
    for (int i = 0; i < browser_->MarkedCount(); ++i)
        if (const browse::ImageListEntry* e = browser_->MarkedItem(i)) paths.push_back(e->path);
    if (!paths.empty()) start_drag(paths);
}

void ThumbnailView::mouseReleaseEvent(QMouseEvent* event) {
    // The deferred click is plain, so the other marks are cleared only now.
    if (deferred_click_) Click(press_index_, Qt::NoModifier);
    deferred_click_ = false;
    press_index_ = -1;
    QWidget::mouseReleaseEvent(event);
}

void ThumbnailView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    const int index = EntryAt(point);
    // label_hit decides whether the point lies on the label; other double clicks go to the base
    // class.
    if (index >= 0 && label_hit && label_hit(index, point)) emit labelDoubleClicked(index);
    else QWidget::mouseDoubleClickEvent(event);
}

void ThumbnailView::keyPressEvent(QKeyEvent* event) {
    const int scan = ScanCodeOfQtKey(event->key());
    browse::PageLayout page = Page();
    const int columns = std::max(1, page.columns);
    if (scan >= 0 && browser_) {
        // The navigation keys are compared with the scan codes that texts_ names, not with fixed
        // Qt keys.
        if (scan == texts_.ScanCode("SC_KPGDN")) return PageDown();
        if (scan == texts_.ScanCode("SC_KPGUP")) return PageUp();
        if (scan == texts_.ScanCode("SC_KLEFT")) return MoveCurrent(-1);
        if (scan == texts_.ScanCode("SC_KRIGHT")) return MoveCurrent(1);
        // Up and down move by a whole row. MakeCurrent clamps the result, so Up in the first row
        // goes to entry 0.
        if (scan == texts_.ScanCode("SC_KUP")) return MoveCurrent(-columns);
        if (scan == texts_.ScanCode("SC_KDOWN")) return MoveCurrent(columns);
        if (scan == texts_.ScanCode("SC_KHOME")) return MakeCurrent(0);
        if (scan == texts_.ScanCode("SC_KEND")) return MakeCurrent(browser_->list().count() - 1);
    }
    // Marking keys come from the shortcut table through the main window.
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->key() == Qt::Key_Plus) return ZoomIn();
        if (event->key() == Qt::Key_Minus) return ZoomOut();
    }
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && event->text().size() == 1) {
        const QChar c = event->text().at(0);
        // Only ASCII letters and digits jump, matched in upper case.
        if (c.isLetterOrNumber() && c.unicode() < 128) return JumpToInitial(char(c.toUpper().toLatin1()));
    }
    QWidget::keyPressEvent(event);
}

void ThumbnailView::wheelEvent(QWheelEvent* event) {
    const int dy = event->angleDelta().y();
    if (event->modifiers() & Qt::ControlModifier) {
        // Ctrl with the wheel turned up zooms out and turned down zooms in.
        if (dy > 0) ZoomOut();
        else if (dy < 0) ZoomIn();
    } else if (dy < 0) {
        // Without Ctrl, each wheel event moves exactly one page, whatever its delta.
        PageDown();
    } else if (dy > 0) {
        PageUp();
    }
    // The event is always accepted, so the parent does not scroll as well.
    event->accept();
}

void ThumbnailView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new size changes the layout, so the page and the scroll bar are recomputed.
    ListChanged();
}

}  // namespace kavio::shell
