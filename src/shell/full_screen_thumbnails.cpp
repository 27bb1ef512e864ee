/*
 * Shows a ThumbnailView on the browsed list in a top-level window that deletes itself when closed.
 * An event filter on the view turns Escape into close(), Return into open_current and a double
 * click on an entry into open_entry with its index.
 */
#include "shell/full_screen_thumbnails.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "shell/thumbnail_view.h"

namespace kavio::shell {

FullScreenThumbnails::FullScreenThumbnails(const core::UiTexts& texts, browse::Browser* browser)
    : view_(new ThumbnailView(texts, this)) {
    setWindowFlag(Qt::Window);
    // Because of this attribute, close() on Escape also destroys the window.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->SetBrowser(browser);
    view_->installEventFilter(this);
    // Focus given to the window goes to the view, whose keys then pass through this filter.
    setFocusProxy(view_);
}

bool FullScreenThumbnails::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
        // Without open_current set, Return goes on to the view.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && open_current) {
            open_current();
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonDblClick && open_entry) {
        const int index = view_->EntryAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (index >= 0) open_entry(index);
        // The click is consumed only when it hit an entry, so clicks on empty space still reach
        // the view.
        return index >= 0;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kavio::shell
