// The file-operation commands of the browser: Delete (and the Del key) to the
// Trash, Rename, Copy/Move to a folder, sending to the output shortcuts, the
// Drag & Drop View, and drop records asked for by other programs. Each works
// through the marked pictures with progress and Cancel and asks its questions
// through replaceable functions, so tests can answer them.
#pragma once

#include <QMessageBox>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collections/album_moves.h"
#include "fileops/companions.h"
#include "output/drop_quick.h"
#include "output/send_launch.h"

namespace kavio::core {
class Session;
}  // namespace kavio::core

namespace kavio::shell {

class CopyDialog;
class DropView;
class FolderBrowser;
class MainWindow;
class RenameDialog;
class SendDialog;
class ThumbnailBrowsing;
enum class LoopAnswer;

class FileOperations : public QObject {
    Q_OBJECT
public:
    FileOperations(MainWindow& window, FolderBrowser& browser, ThumbnailBrowsing& thumbs, core::Session& session);
    ~FileOperations() override;

    // The marked pictures in marking order.
    std::vector<std::string> MarkedPaths();

    // Delete Marked Images: write protection question, one Trash request for
    // the pictures and their companions. Returns the number of files trashed
    // or deleted.
    int DeleteMarked();
    int RenameMarked();
    int CopyMarked();
    // Send to output shortcut `index` (1..20 of the output group).
    int SendMarked(int index, bool ctrl_held = false);
    void ToggleDropView();
    DropView* drop_view() const;
    // The data a drag of these pictures carries (files and the first one's
    // drop record), as the thumbnail view and the Drag & Drop View send it.
    QMimeData* DragData(const std::vector<std::string>& paths);
    // A drag started on the thumbnail view; a direct drop that a target took
    // adds its history line.
    void DragFromView(const std::vector<std::string>& paths);

    // Questions: a message box with the given buttons; returns the button chosen.
    std::function<QMessageBox::StandardButton(const QString& caption, const QString& text,
                                              QMessageBox::StandardButtons buttons)>
        ask;
    // Runs a dialog; returns how it was closed (tests fill it in and close it).
    std::function<LoopAnswer(CopyDialog&)> run_copy_dialog;
    std::function<LoopAnswer(RenameDialog&)> run_rename_dialog;
    std::function<LoopAnswer(SendDialog&)> run_send_dialog;
    // Told of pictures moved or renamed (old and new paths), so that an album
    // shown in the list view can follow its members.
    std::function<void(const std::vector<collections::MovedFile>& moves)> files_moved;
    // Runs a drag of the data (taking it over) and returns what the target did.
    std::function<Qt::DropAction(QMimeData* data)> run_drag;
    // A file name asked for a list file or script (empty = the default).
    std::function<QString(const QString& title, const QString& default_name)> ask_file_name;

    output::ProgramLauncher& launcher() { return launcher_; }

private:
    QString Text(const char* key, const char* fallback) const;
    fileops::CompanionRule Companions();
    std::string Owner();
    void AfterChange();
    void HandleRequest(int code, const QStringList& strings);
    std::string DropRecordFor(const std::string& path, bool direct);
    bool DropsDirectly();
    void DirectDropDone(const std::string& path);

    MainWindow& window_;
    FolderBrowser& browser_;
    ThumbnailBrowsing& thumbs_;
    core::Session& session_;
    bool move_choice_ = false;  // remembered between copy dialogs
    output::ProgramLauncher launcher_;
    QPointer<DropView> drop_view_;
    std::unique_ptr<output::QuickDropRing> quick_drop_;
};

// Creates the file operations for the window and registers their commands.
FileOperations* AttachFileOperations(MainWindow& window, FolderBrowser& browser, ThumbnailBrowsing& thumbs,
                                     core::Session& session);

}  // namespace kavio::shell
