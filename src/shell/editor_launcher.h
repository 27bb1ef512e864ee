// Opens the image editor from the main window: the Edit Image command on the
// current picture, and request 1100 with a list of files, edited one after
// the other.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "shell/editor_window.h"

namespace kavio::core {
class Session;
}  // namespace kavio::core

namespace kavio::shell {

class FolderBrowser;
class MainWindow;

class EditorLauncher : public QObject {
    Q_OBJECT
public:
    EditorLauncher(MainWindow& window, FolderBrowser& folders, core::Session& session);

    // A new editor window on the picture; null (with the reason shown) when it cannot be edited.
    EditorWindow* Open(const std::string& path);
    // A new editor window on a picture held in memory (see EditorWindow::OpenPixels).
    EditorWindow* OpenPixels(const uint8_t* rows, int32_t width, int32_t height, int channels, double resolution,
                             const std::string& suggested_path);
    EditorWindow* current() const { return current_; }

signals:
    // The editor window closed and no request is waiting for it.
    void editorFreed();

private:
    EditorWindow* Show(const std::function<bool(EditorWindow&)>& load);
    void OpenNextQueued();

    MainWindow& window_;
    FolderBrowser& folders_;
    core::Session& session_;
    int current_entry_ = -1;
    std::deque<std::string> queue_;
    QPointer<EditorWindow> current_;
};

EditorLauncher* AttachEditor(MainWindow& window, FolderBrowser& folders, core::Session& session);

}  // namespace kavio::shell
