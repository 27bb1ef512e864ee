/*
 * Runs the slide show over a list of items. The constructor builds a SlideShowState over the
 * positions 0 to n-1. Start shows the window and calls ShowCurrent, which asks a thread-pool
 * worker to decode the current and the upcoming picture through prepare. Each result is queued
 * back to the GUI thread and handed to Prepared, and ready_ keeps only the slides for the current
 * and upcoming positions. Keys, left clicks and the single-shot timer all go through Apply, which
 * repaints, moves to another picture or ends the show. Movies play in a child QVideoWidget and
 * move the show on when they finish. ending_ makes sure ended is emitted only once, whether End or
 * a close by the window system comes first.
 */
#include "shell/slide_show_window.h"

#include <QAudioOutput>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>
#include <QVideoWidget>

#include "imaging/open_image.h"
#include "metadata/text_template.h"
#include "shell/key_scan_codes.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_painter.h"

namespace kavio::shell {

namespace {

const QColor kBackground(64, 64, 64);
// Fills the band of kSlideMargin pixels around the screen while the current picture is picked.
const QColor kPickFrame(255, 255, 0);
const QColor kTextBox(240, 240, 230);

// Converts the layout's rectangles, which are independent of Qt, into QRects for painting.
QRect ToQt(const output::SlideRect& r) { return QRect(r.x, r.y, r.width, r.height); }

}  // namespace

// Runs on a worker thread, so it only touches its arguments and its own locals. On any decode
// failure it returns failed with a null picture, and current_ready and paintEvent treat that
// exactly like a picture that has not arrived yet.
PreparedSlide PrepareSlide(const SlideShowItem& item, int position, QSize area, const output::SlideShowOptions& options,
                           const std::string& template_path) {
    PreparedSlide slide;
    slide.position = position;
    // Each call makes its own engine, so workers running at the same time share no decoder state.
    imaging::ImagingEngine engine;
    imaging::OpenResult opened = imaging::OpenImage(engine, item.path, imaging::SizeRequest::Full());
    // Either step can fail: the file does not open, or the decoded table yields no QImage.
    if (!opened.image) {
        slide.failed = true;
        return slide;
    }
    QImage image = ImageFromTable(engine.table, opened.handle);
    if (image.isNull()) {
        slide.failed = true;
        return slide;
    }
    // paintEvent lays the slide out again from this decoded size. Because the worker's layout and
    // the painter's layout start from the same numbers, they produce the same rectangles.
    slide.original = image.size();
    if (options.show_text) {
        metadata::TemplateContext context;
        context.file_name = item.name;
        // With no template, the plain caption is expanded; otherwise the caption is run through
        // the template file. In both cases the context carries the shown file name.
        const std::string text = template_path.empty()
                                     ? metadata::ExpandTextTemplateUtf8(opened.caption, std::nullopt, context)
                                     : metadata::ExpandTemplateFileUtf8(opened.caption, template_path, context);
        slide.text = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    const output::SlideLayout layout =
        output::LayoutSlide(area.width(), area.height(), image.width(), image.height(), options);
    // The scaling happens here, on the worker, so that paintEvent draws at 1:1. For example, a
    // 4000x3000 picture given an 800x600 rectangle is scaled once here. An empty rectangle or a
    // matching size leaves the image as decoded.
    if (!layout.picture.empty() && QSize(layout.picture.width, layout.picture.height) != image.size())
        image =
            image.scaled(layout.picture.width, layout.picture.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    slide.picture = std::move(image);
    return slide;
}

SlideShowWindow::SlideShowWindow(std::vector<SlideShowItem> items, const output::SlideShowSettings& settings,
                                 const output::SlideShowOptions& options, const core::UiTexts& texts,
                                 std::string template_path, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      items_(std::move(items)),
      settings_(settings),
      options_(options),
      texts_(texts),
      template_path_(std::move(template_path)),
      state_(
          [this] {
              // Show positions are indices into items_. With three items the state gets {0, 1, 2},
              // and picks are reported as positions that PickedListIndices maps back to list
              // indices.
              std::vector<int> positions(items_.size());
              for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<int>(i);
              return positions;
          }(),
          settings.loop) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::BlankCursor);
    setWindowTitle(QStringLiteral("Kavio"));
    // The lambda captures copies of the options and the template path, not this, so a worker never
    // reads the window. Tests replace this function after construction, but before Start.
    prepare = [opts = options_, tpl = template_path_](const SlideShowItem& item, int position, QSize area) {
        return PrepareSlide(item, position, area, opts, tpl);
    };
    // The timer is single-shot and ShowCurrent restarts it for each picture, so each delay counts
    // from the moment that picture is put up; it stays stopped while a movie plays.
    timer_.setSingleShot(true);
    // The delay is in seconds. A delay of 5 gives 5000 ms, and values outside the allowed range
    // are pulled to the nearest bound first.
    timer_.setInterval(std::clamp(settings_.delay, output::kMinSlideDelay, output::kMaxSlideDelay) * 1000);
    connect(&timer_, &QTimer::timeout, this, [this] { Apply(output::SlideCommand::kNext); });
    // When the state starts out already ended, End is deferred by a zero-time shot, so ended is
    // emitted only after the constructor has returned and the caller has connected to it.
    if (state_.ended()) QTimer::singleShot(0, this, [this] { End(); });
}

// The player is stopped and disconnected before the window goes, so no status change can queue an
// Apply on a dying widget.
SlideShowWindow::~SlideShowWindow() { StopMovie(); }

void SlideShowWindow::Start(bool full_screen) {
    // Without full screen the window keeps whatever size the caller gave it.
    if (full_screen) showFullScreen();
    else show();
    raise();
    activateWindow();
    setFocus();
    // started_ lets resizeEvent request pictures from now on. ShowCurrent then requests them at
    // the size the window now has.
    started_ = true;
    ShowCurrent();
}

// Picked positions are turned into list indices and sorted. For example, picks at positions 2 and
// 0 with list indices 7 and 3 give {3, 7}.
std::vector<int> SlideShowWindow::PickedListIndices() const {
    std::vector<int> out;
    for (int position : state_.picks()) out.push_back(items_[static_cast<std::size_t>(position)].list_index);
    std::sort(out.begin(), out.end());
    return out;
}

// A slide whose decode failed is present in ready_ but has a null picture, so it counts as not
// ready.
bool SlideShowWindow::current_ready() const {
    const auto it = ready_.find(state_.current());
    return it != ready_.end() && !it->second.picture.isNull();
}

void SlideShowWindow::Request(int position) {
    // Nothing is requested for -1 (no upcoming picture), for a position already decoded or on its
    // way, or for a movie, which the player handles.
    if (position < 0 || ready_.count(position) || pending_.count(position)) return;
    if (items_[static_cast<std::size_t>(position)].movie) return;
    pending_[position] = true;
    QPointer<SlideShowWindow> self(this);
    // The function, the item and the area are copied into the task, because the worker must not
    // read members that the GUI thread may change meanwhile.
    auto work = prepare;
    const SlideShowItem item = items_[static_cast<std::size_t>(position)];
    const QSize area = size();
    QThreadPool::globalInstance()->start([self, work, item, position, area] {
        PreparedSlide slide = work(item, position, area);
        // The result is posted to qApp, which lives on the GUI thread, so Prepared always runs
        // there. If the window has been destroyed in the meantime, the QPointer is null and the
        // slide is dropped.
        QMetaObject::invokeMethod(
            qApp,
            [self, slide = std::move(slide)]() mutable {
                if (self) self->Prepared(std::move(slide));
            },
            Qt::QueuedConnection);
    });
}

void SlideShowWindow::Prepared(PreparedSlide slide) {
    // The pending mark is cleared before the check below, so a result dropped as stale can still
    // be requested again later.
    pending_.erase(slide.position);
    const int position = slide.position;
    // Only the picture on screen and the next one are kept.
    if (position != state_.current() && position != state_.upcoming()) return;
    ready_[position] = std::move(slide);
    // Only the picture on screen is repainted and announced; an upcoming one just waits in ready_
    // until the show reaches it.
    if (position == state_.current()) {
        update();
        emit shown(position);
    }
}

void SlideShowWindow::ShowCurrent() {
    // Any movie from the previous position is torn down before the next item goes up.
    StopMovie();
    const int position = state_.current();
    if (position < 0) return;
    // ready_ is pruned to the new current and upcoming positions. Moving from 3 to 4 with 5
    // upcoming drops 3 and keeps 4 and 5.
    for (auto it = ready_.begin(); it != ready_.end();)
        it = it->first == position || it->first == state_.upcoming() ? std::next(it) : ready_.erase(it);
    const SlideShowItem& item = items_[static_cast<std::size_t>(position)];
    if (item.movie) {
        PlayMovie(item);
    } else {
        // Request is a no-op if the picture is already decoded or pending.
        Request(position);
        // If the picture was decoded ahead of time, shown is emitted now; otherwise Prepared emits
        // it when the worker delivers.
        if (current_ready()) emit shown(position);
        // The timer runs even while the picture is still decoding, so a slow decode shortens its
        // time on screen.
        if (options_.timer) timer_.start();
    }
    // The next picture is decoded while this one is on screen.
    Request(state_.upcoming());
    update();
}

void SlideShowWindow::Apply(output::SlideCommand command) {
    // Once the show is ending, keys, clicks and late timer or movie ticks are ignored.
    if (ending_) return;
    switch (state_.Apply(command)) {
        case output::SlideShowState::Change::kNone:
            // A timer tick that changed nothing (a single picture in a loop) keeps ticking.
            if (command == output::SlideCommand::kNext && options_.timer && !player_) timer_.start();
            return;
        // The picture stays the same and only the drawing changes, so nothing is decoded again.
        case output::SlideShowState::Change::kFrame: update(); return;
        case output::SlideShowState::Change::kPicture: ShowCurrent(); return;
        case output::SlideShowState::Change::kEnded: End(); return;
    }
}

void SlideShowWindow::End() {
    if (ending_) return;
    // The flag is set before close(), so the closeEvent that close() triggers does not stop
    // everything again or emit ended a second time.
    ending_ = true;
    timer_.stop();
    StopMovie();
    close();
    emit ended();
}

void SlideShowWindow::PlayMovie(const SlideShowItem& item) {
    timer_.stop();
    // The layout is built for a 16:9 area only to learn whether a name band is needed; the video
    // takes the whole window apart from a 5-pixel inset.
    const output::SlideLayout layout =
        output::LayoutSlide(width(), height(), 16, 9, {.show_name = options_.show_name, .resize = true});
    player_ = new QMediaPlayer(this);
    auto* audio = new QAudioOutput(player_);
    player_->setAudioOutput(audio);
    video_ = new QVideoWidget(this);
    // For example, in a 1920x1080 window with a name band, the video gets x 5, y 45, width 1910
    // and height 1030, leaving the top band for the name.
    video_->setGeometry(5, layout.name_band ? 45 : 5, width() - 10, height() - (layout.name_band ? 50 : 10));
    // Clicks pass through the video to mouseReleaseEvent, so a click still advances while a movie
    // plays.
    video_->setAttribute(Qt::WA_TransparentForMouseEvents);
    player_->setVideoOutput(video_);
    video_->show();
    // The advance is deferred out of the player's own signal, because Apply leads to StopMovie,
    // which stops and releases this player.
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        // The show goes on when the movie ends, or at once when it cannot play.
        if (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia)
            QTimer::singleShot(0, this, [this] { Apply(output::SlideCommand::kNext); });
    });
    player_->setSource(QUrl::fromLocalFile(PathToQt(item.path)));
    player_->play();
    // Focus is put back on the window so that keys keep reaching keyPressEvent after the video
    // widget appears.
    setFocus();
    emit shown(state_.current());
}

void SlideShowWindow::StopMovie() {
    if (player_) {
        // Disconnecting first means the status change caused by stop() cannot queue another
        // advance.
        player_->disconnect(this);
        player_->stop();
        // deleteLater is used because StopMovie can run while the player is still delivering
        // events. Setting the pointers to null is what lets Apply and resizeEvent see that no
        // movie is on.
        player_->deleteLater();
        player_ = nullptr;
    }
    if (video_) {
        video_->deleteLater();
        video_ = nullptr;
    }
}

void SlideShowWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    const int position = state_.current();
    if (position < 0) return;
    const SlideShowItem& item = items_[static_cast<std::size_t>(position)];
    // The frame around the screen tells whether this picture is picked.
    p.fillRect(rect(), state_.current_picked() ? kPickFrame : kBackground);
    // Refilling the inside with the background leaves only a frame kSlideMargin wide in the pick
    // colour.
    p.fillRect(
        rect().adjusted(output::kSlideMargin, output::kSlideMargin, -output::kSlideMargin, -output::kSlideMargin),
        kBackground);
    const auto it = ready_.find(position);
    const PreparedSlide* slide = it == ready_.end() ? nullptr : &it->second;
    // While the picture is missing or failed, the layout gets 0x0, and no picture is drawn.
    const QSize picture = slide && !slide->picture.isNull() ? slide->original : QSize(0, 0);
    // Movies are laid out with default options rather than the user's.
    const output::SlideLayout layout = output::LayoutSlide(width(), height(), picture.width(), picture.height(),
                                                           item.movie ? output::SlideShowOptions{} : options_);
    if (layout.name_band) {
        QFont font = p.font();
        font.setPixelSize(20);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(ToQt(layout.name), Qt::AlignCenter, QString::fromUtf8(item.name.c_str()));
    }
    // The picture is already at the size of the layout rectangle, as PrepareSlide scaled it for
    // this window size; resizeEvent throws slides away when that size changes.
    if (slide && !slide->picture.isNull() && !layout.picture.empty()) p.drawImage(ToQt(layout.picture), slide->picture);
    // A slide whose decode failed still reaches this point; its text is empty, so the box shows
    // blank.
    if (layout.text_box && slide) {
        p.fillRect(ToQt(layout.text), kTextBox);
        QFont font = p.font();
        font.setPixelSize(16);
        font.setBold(false);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(ToQt(layout.text).adjusted(6, 4, -6, -4), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                   slide->text);
    }
}

void SlideShowWindow::keyPressEvent(QKeyEvent* event) {
    output::SlideKeyPress key;
    // Space, Escape and Enter go through as special keys. Any other key goes through as its scan
    // code plus its character, but only when that character is ASCII.
    switch (event->key()) {
        case Qt::Key_Space: key.special = output::SlideKeyPress::kSpace; break;
        case Qt::Key_Escape: key.special = output::SlideKeyPress::kEscape; break;
        case Qt::Key_Return:
        case Qt::Key_Enter: key.special = output::SlideKeyPress::kEnter; break;
        default:
            key.scan = ScanCodeOfQtKey(event->key());
            if (!event->text().isEmpty() && event->text().at(0).unicode() < 128)
                key.ch = static_cast<char>(event->text().at(0).unicode());
    }
    const output::SlideCommand command = output::SlideCommandForKey(texts_, key);
    // Keys that map to no command go to QWidget's default handling.
    if (command == output::SlideCommand::kNone) return QWidget::keyPressEvent(event);
    Apply(command);
}

void SlideShowWindow::mouseReleaseEvent(QMouseEvent* event) {
    // Only the left button advances; other buttons do nothing.
    if (event->button() == Qt::LeftButton) Apply(output::SlideCommand::kNext);
}

void SlideShowWindow::resizeEvent(QResizeEvent*) {
    // Pictures were fitted for the old size: decode them again for this one.
    ready_.clear();
    // Before Start, or after the show has ended, nothing is decoded again.
    if (!started_ || state_.ended()) return;
    Request(state_.current());
    Request(state_.upcoming());
    // The video follows the new size, keeping the same 5-pixel inset.
    if (video_) video_->setGeometry(rect().adjusted(5, options_.show_name ? 45 : 5, -5, -5));
}

void SlideShowWindow::closeEvent(QCloseEvent* event) {
    // Closing from the window system, not just through End, also stops the timer and the movie and
    // emits ended, exactly once.
    if (!ending_) {
        ending_ = true;
        timer_.stop();
        StopMovie();
        emit ended();
    }
    event->accept();
}

}  // namespace kavio::shell
