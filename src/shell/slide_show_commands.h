// "Slide Show..." of the View menu: the options dialog, the show over the
// marked pictures with the main window disabled, the picks becoming the marks,
// and "Save as Movie".
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "output/slide_show.h"
#include "shell/slide_show_window.h"

namespace kavio::core {
class Session;
}  // namespace kavio::core

namespace kavio::shell {

class FolderBrowser;
class MainWindow;

class SlideShowCommands : public QObject {
    Q_OBJECT
public:
    // The View menu's command number of "Slide Show...".
    static constexpr int kSlideShowCommand = 1016;

    SlideShowCommands(MainWindow& window, FolderBrowser& browser, core::Session& session);

    // Runs the command: the dialog (unless skipped this session and Alt is not
    // held), then the show or the movie.
    void Run();
    // The pictures to show: the marked ones in list order, or the whole list
    // when nothing is marked.
    std::vector<SlideShowItem> Items();
    // Writes the movie with a progress dialog; false on failure or cancel.
    bool SaveAsMovie(const std::vector<SlideShowItem>& items, int delay, const QString& out);

    SlideShowWindow* show_window() const { return show_; }

    // Replace the questions (tests answer them). The dialog returns its
    // result code (QDialog::Accepted, Rejected or SlideShowDialog::kSaveAsMovie).
    std::function<int(output::SlideShowSettings&, output::SlideShowOptions&, bool& skip)> ask_options;
    std::function<QString()> ask_movie_file;
    // Set false by tests, so the show keeps the size they give it.
    bool full_screen = true;

private:
    void Finish();

    MainWindow& window_;
    FolderBrowser& browser_;
    core::Session& session_;
    output::SlideShowOptions options_;
    bool skip_dialog_ = false;
    QPointer<SlideShowWindow> show_;
};

SlideShowCommands* AttachSlideShow(MainWindow& window, FolderBrowser& browser, core::Session& session);

}  // namespace kavio::shell
