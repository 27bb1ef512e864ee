// The full-screen thumbnail window (request 1200 with 200 opens it, 201
// closes it): the browsed list's pages filling the screen, drawn and loaded
// like the main window's, with Return and a double click opening previews
// and Escape going back to the main window.
#pragma once

#include <QWidget>
#include <functional>

#include "core/ui_texts.h"

namespace kavio::browse {
class Browser;
}  // namespace kavio::browse

namespace kavio::shell {

class ThumbnailView;

class FullScreenThumbnails : public QWidget {
    Q_OBJECT
public:
    FullScreenThumbnails(const core::UiTexts& texts, browse::Browser* browser);

    ThumbnailView* view() const { return view_; }

    // Return on the grid (the current picture, or the marked ones).
    std::function<void()> open_current;
    // A double click on an entry.
    std::function<void(int index)> open_entry;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ThumbnailView* view_;
};

}  // namespace kavio::shell
