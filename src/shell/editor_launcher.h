// Opens the image editor from the main window: the Edit Image command on the
// current picture, and request 1100 with a list of files, edited one after
// the other.
#pragma once

#include <QObject>
#include <QPointer>
#include <deque>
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
    EditorWindow* current() const { return current_; }

private:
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
