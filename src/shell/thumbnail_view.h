// The central browser view: the current page of the image list laid out by the
// grid steps (file names in the cells until thumbnails arrive), paging, zoom,
// marking with the mouse and keys, and jumping to a name.
#pragma once

#include <QPainter>
#include <QScrollBar>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "browse/browser.h"
#include "browse/thumbnail_grid.h"
#include "core/ui_texts.h"

namespace kavio::shell {

class ThumbnailView : public QWidget {
    Q_OBJECT
public:
    ThumbnailView(const core::UiTexts& texts, QWidget* parent = nullptr);

    // The browser whose list is shown (not owned; may be replaced).
    void SetBrowser(browse::Browser* browser);
    browse::Browser* browser() const { return browser_; }

    // The list was re-read or re-sorted: fit the counters and repaint.
    void ListChanged();

    // Usable size of the grid: the client area less 17 pixels on each axis
    // (the vertical scroll bar lives in the right-hand strip).
    int GridWidth() const { return width() - 17; }
    int GridHeight() const { return height() - 17; }
    browse::PageLayout Page() const;
    int step() const { return step_; }
    void SetStep(int step);
    void ZoomIn() { SetStep(step_ + 1); }
    void ZoomOut() { SetStep(step_ - 1); }

    void PageDown();
    void PageUp();
    // Moves the current entry (and the page with it).
    void MoveCurrent(int delta);
    void MakeCurrent(int index);
    // The next entry after the current one whose name begins with ch.
    void JumpToInitial(char ch);
    // Entry under a point of the widget, or -1.
    int EntryAt(const QPoint& point) const;
    // Cell rectangle of a list entry on the current page (empty when off the page).
    QRect CellRect(int index) const;

    // A view action forwarded by the main window (mark, unmark, jump...).
    void RunViewAction(int action, QChar ch);

    QScrollBar* scrollBar() const { return scroll_; }

    // Draws one cell instead of the file name (set by the thumbnail drawing).
    std::function<void(QPainter& p, int index, const QRect& cell, bool marked, bool current)> paint_cell;
    // Told of the page after each paint, so its missing thumbnails can load.
    std::function<void(int first, int end)> page_shown;
    // Starts a drag of the marked pictures (in marking order) when the mouse
    // moves far enough with the button held on a marked picture; none set
    // means the view does not drag.
    std::function<void(const std::vector<std::string>& paths)> start_drag;
    // Whether a point of the widget lies on the label drawn under entry index.
    std::function<bool(int index, const QPoint& point)> label_hit;

signals:
    void currentChanged(int index);
    void stepChanged(int step);
    // The page, the current entry or the marks changed (the status line follows).
    void stateChanged();
    // A double click on an entry's label (see label_hit).
    void labelDoubleClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Click(int index, Qt::KeyboardModifiers modifiers);
    void SyncVisible();
    void SyncScrollBar();
    void ScrollTo(int row);

    const core::UiTexts& texts_;
    browse::Browser* browser_ = nullptr;
    int step_ = browse::kDefaultGridStep;
    int anchor_ = -1;  // start of a Shift-click range
    QScrollBar* scroll_;
    bool syncing_ = false;  // the scroll bar is being set from the list
    QPoint press_at_;
    int press_index_ = -1;         // the entry under a left press that may still start a drag
    bool deferred_click_ = false;  // that press's click waits for the release
};

}  // namespace kavio::shell
