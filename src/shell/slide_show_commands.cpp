/*
 * Runs the slide show command. It collects the shown list, lets the user set options unless the
 * dialog is to be skipped, and then either writes the images to a movie or opens a
 * SlideShowWindow. While a show runs, show_ is set, the main window is disabled and the command is
 * off. Finish is called on the window's ended signal; it turns picks into marks and enables the
 * window again.
 */
#include "shell/slide_show_commands.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>

#include "browse/browser.h"
#include "core/error_text.h"
#include "core/file_types.h"
#include "core/startup.h"
#include "output/slide_show_movie.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/slide_show_dialog.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_view.h"

namespace kavio::shell {

SlideShowCommands::SlideShowCommands(MainWindow& window, FolderBrowser& browser, core::Session& session)
    : QObject(&window), window_(window), browser_(browser), session_(session) {
    window_.commands().Register(
        kSlideShowCommand, this, [this] { Run(); },
        [this] {
            browse::Browser* b = browser_.browser();
            // Enabled only with a non-empty list and no show running.
            return b && b->list().count() > 0 && !show_;
        });
}

std::vector<SlideShowItem> SlideShowCommands::Items() {
    std::vector<SlideShowItem> items;
    browse::Browser* b = browser_.browser();
    if (!b) return items;
    const browse::ImageList& list = b->list();
    // When anything is marked only marked files are shown; with no marks, the whole list.
    const bool any_marked = b->MarkedCount() > 0;
    for (int i = 0; i < list.count(); ++i) {
        const browse::ImageListEntry& e = list[i];
        if (any_marked && !b->IsMarked(e.path)) continue;
        SlideShowItem item;
        item.path = e.path;
        // The part after the last slash, or the whole path when it has none, since npos + 1 wraps
        // to 0.
        item.name = e.path.substr(e.path.find_last_of('/') + 1);
        // Finish uses this position in the browser list to mark picked files.
        item.list_index = i;
        item.movie = core::IsMovieType(core::TypeFromPath(e.path));
        items.push_back(std::move(item));
    }
    return items;
}

void SlideShowCommands::Run() {
    if (show_) return;
    std::vector<SlideShowItem> items = Items();
    if (items.empty()) return;
    core::IniStore& ini = session_.ini();
    const std::string& work = session_.paths().work_folder;
    output::SlideShowSettings settings = output::LoadSlideShowSettings(ini, work);
    int answer = QDialog::Accepted;
    // Holding Alt brings the dialog back even when it is set to be skipped.
    const bool alt = QApplication::queryKeyboardModifiers() & Qt::AltModifier;
    if (!skip_dialog_ || alt) {
        bool skip = skip_dialog_;
        if (ask_options) {
            answer = ask_options(settings, options_, skip);
        } else {
            SlideShowDialog dialog(settings, options_, skip, &window_);
            answer = dialog.exec();
            settings = dialog.settings();
            options_ = dialog.options();
            skip = dialog.skip_next_time();
        }
        // Rejecting leaves skip_dialog_ and the saved settings as they were.
        if (answer == QDialog::Rejected) return;
        skip_dialog_ = skip;
        // DELAY and LOOP are written back, so a missing DELAY becomes 10 in the file.
        output::SaveSlideShowSettings(ini, work, settings);
    }
    // A skipped dialog leaves answer at Accepted, so saving a movie is reached only through the
    // dialog.
    if (answer == SlideShowDialog::kSaveAsMovie) {
        const QString out = ask_movie_file
                                ? ask_movie_file()
                                : QFileDialog::getSaveFileName(&window_, QStringLiteral("Save as Movie"), QString(),
                                                               QStringLiteral("MP4 movie (*.mp4)"));
        // An empty name from a cancelled save dialog writes nothing.
        if (!out.isEmpty()) SaveAsMovie(items, settings.delay, out);
        return;
    }
    const std::string template_path =
        session_.configuration().loaded() ? session_.configuration().record().thumb_view_template : std::string();
    show_ = new SlideShowWindow(std::move(items), settings, options_, session_.texts(), template_path);
    show_->setAttribute(Qt::WA_DeleteOnClose);
    connect(show_, &SlideShowWindow::ended, this, &SlideShowCommands::Finish);
    // With show_ set, the enabled test turns the command off until Finish.
    window_.setEnabled(false);
    window_.UpdateMenuStates();
    show_->resize(window_.size());
    show_->Start(full_screen);
}

void SlideShowCommands::Finish() {
    // Picks replace the marks; a show without picks leaves them alone.
    if (show_ && !show_->state().picks().empty()) {
        if (browse::Browser* b = browser_.browser()) {
            const std::vector<int> picked = show_->PickedListIndices();
            b->marked().Clear();
            for (int index : picked)
                if (index >= 0 && index < b->list().count()) b->marked().Mark(b->list()[index].path);
            if (browser_.view()) browser_.view()->update();
        }
    }
    // The window deletes itself once its close is processed; a new show may start before that.
    show_ = nullptr;
    window_.setEnabled(true);
    window_.activateWindow();
    window_.UpdateMenuStates();
}

bool SlideShowCommands::SaveAsMovie(const std::vector<SlideShowItem>& items, int delay, const QString& out) {
    std::vector<std::string> files;
    for (const SlideShowItem& item : items) files.push_back(item.path);
    QProgressDialog progress(QStringLiteral("Saving the movie..."), QStringLiteral("Cancel"), 0,
                             static_cast<int>(files.size()), &window_);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    output::SlideMovieOptions options;
    options.delay = delay;
    // Advances the bar and returns false once Cancel is pressed, which stops the writer.
    const Status done = output::WriteSlideShowMovie(files, PathFromQt(out), options, [&](int n, int) {
        progress.setValue(n);
        QCoreApplication::processEvents();
        return !progress.wasCanceled();
    });
    progress.reset();
    // A user cancel returns false without a message; any other error is shown as text.
    if (done.ok() || done.error().code == ErrorCode::kCancelled) return done.ok();
    QMessageBox::warning(&window_, QStringLiteral("Kavio"),
                         QString::fromLocal8Bit(core::ErrorText(done.error(), &session_.texts()).c_str()));
    return false;
}

// The commands have the window as their QObject parent.
SlideShowCommands* AttachSlideShow(MainWindow& window, FolderBrowser& browser, core::Session& session) {
    return new SlideShowCommands(window, browser, session);
}

}  // namespace kavio::shell
