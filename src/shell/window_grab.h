// kavio --grab OUT.png [--edit | --preview [--actual]] [FILE|FOLDER]: a private instance that shows
// a folder (or a picture), waits until the window is idle (the first page's
// thumbnails loaded), saves a picture of the window and quits. Tests and
// documentation screenshots use it to look at windows without a screen.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kavio::shell {

class FolderBrowser;
class MainWindow;
class ThumbnailBrowsing;

struct GrabRequest {
    std::string output;    // the PNG to write
    bool edit = false;     // open FILE in the editor
    bool preview = false;  // open FILE's preview window
    bool actual = false;   // the preview at 100 %, its full pixels decoded
    std::string target;    // a folder or a picture file; empty: the window as it starts
    // The size the main window is grabbed at, so pictures of it compare across machines.
    static constexpr QSize kWindowSize{1024, 768};
};

// The grab arguments when args[1] is "--grab"; nullopt otherwise. A malformed
// command line gives a request with an empty output and the reason in error.
// The arguments are argv's own bytes, so any file name is taken as it is.
std::optional<GrabRequest> ParseGrabArguments(const std::vector<std::string>& args, std::string* error);

class WindowGrabber : public QObject {
    Q_OBJECT
public:
    // How long the window may take to become idle before the grab fails.
    static constexpr int kTimeoutMs = 60000;

    WindowGrabber(GrabRequest request, MainWindow& window, FolderBrowser& folders, ThumbnailBrowsing& thumbs);
    // Opens the target and starts watching for the idle window.
    void Start();
    // 0 after a written picture; 1 with a message on standard error otherwise.
    int exit_code() const { return exit_code_; }
    // Opens the editor on a picture for --edit; null when it cannot.
    std::function<QWidget*(const std::string& path)> open_editor;

private:
    void Check();
    bool Idle() const;
    void Finish(const std::string& failure);

    GrabRequest request_;
    MainWindow& window_;
    FolderBrowser& folders_;
    ThumbnailBrowsing& thumbs_;
    QPointer<QWidget> shown_;  // the window to grab
    QTimer poll_;
    int waited_ms_ = 0;
    int exit_code_ = 1;
};

}  // namespace kavio::shell
