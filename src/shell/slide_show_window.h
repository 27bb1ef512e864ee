// The slide show: a borderless full-screen window that shows the pictures one
// after another, decoding the next one on a worker before it is due, with the
// name band, the caption box and the pick frame; movies play in place.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/ui_texts.h"
#include "output/slide_show.h"

class QMediaPlayer;
class QVideoWidget;

namespace kavio::shell {

struct SlideShowItem {
    std::string path;
    std::string name;  // the file name as shown (UTF-8)
    int list_index = -1;
    bool movie = false;
};

// One picture made ready for the screen.
struct PreparedSlide {
    int position = -1;
    QImage picture;  // already at the size it is drawn
    QSize original;
    QString text;  // the caption through the thumbnail text template
    bool failed = false;
};

class SlideShowWindow : public QWidget {
    Q_OBJECT
public:
    // template_path: the thumbnail text template (empty: the plain caption).
    SlideShowWindow(std::vector<SlideShowItem> items, const output::SlideShowSettings& settings,
                    const output::SlideShowOptions& options, const core::UiTexts& texts, std::string template_path,
                    QWidget* parent = nullptr);
    ~SlideShowWindow() override;

    // Covers the screen (or keeps the size set by the caller when not full
    // screen) and shows the first picture.
    void Start(bool full_screen = true);

    const output::SlideShowState& state() const { return state_; }
    const std::vector<SlideShowItem>& items() const { return items_; }
    // The list indices picked during the show, in list order.
    std::vector<int> PickedListIndices() const;
    // Applies a command as a key would.
    void Apply(output::SlideCommand command);
    // True once the picture on screen has arrived from the worker.
    bool current_ready() const;
    // True once the picture at this position has arrived from the worker.
    bool prepared(int position) const {
        const auto it = ready_.find(position);
        return it != ready_.end() && !it->second.picture.isNull();
    }
    QTimer& timer() { return timer_; }

    // Decodes one picture for a screen area (runs on a worker thread). Tests
    // and benchmarks may replace it before the first show.
    std::function<PreparedSlide(const SlideShowItem& item, int position, QSize area)> prepare;

signals:
    void ended();
    // A picture is on screen (position in the show).
    void shown(int position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowCurrent();
    void Request(int position);
    void Prepared(PreparedSlide slide);
    void PlayMovie(const SlideShowItem& item);
    void StopMovie();
    void End();

    std::vector<SlideShowItem> items_;
    output::SlideShowSettings settings_;
    output::SlideShowOptions options_;
    const core::UiTexts& texts_;
    std::string template_path_;
    output::SlideShowState state_;
    QTimer timer_;
    std::map<int, PreparedSlide> ready_;  // by position: the current and the next
    std::map<int, bool> pending_;
    QMediaPlayer* player_ = nullptr;
    QVideoWidget* video_ = nullptr;
    bool ending_ = false;
    bool started_ = false;
};

// Decodes and fits one picture as the show does; usable from any thread.
PreparedSlide PrepareSlide(const SlideShowItem& item, int position, QSize area, const output::SlideShowOptions& options,
                           const std::string& template_path);

}  // namespace kavio::shell
