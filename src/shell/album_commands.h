// Albums in the shell: the "Albums..." administration dialog, "Add Images to
// Album", the disk scan with its progress and Cancel, the albums listed in the
// folder panel, and an album shown as the list view (record 100) with the
// question about members whose files are gone.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collections/album_moves.h"
#include "collections/albums.h"
#include "collections/disk_scan.h"
#include "shell/album_dialogs.h"

class QListWidgetItem;
class QWidget;

namespace kavio::core {
class Session;
}  // namespace kavio::core

namespace kavio::shell {

class CaptionEditing;
class FolderBrowser;
class MainWindow;

class AlbumCommands : public QObject {
    Q_OBJECT
public:
    // Folder panel items of albums carry the album name in this role.
    static constexpr int kAlbumRole = Qt::UserRole + 2;

    AlbumCommands(MainWindow& window, FolderBrowser& folders, core::Session& session);
    ~AlbumCommands() override;

    // The albums, loaded (and reloaded when another client changed them).
    // nullptr when no albums folder can be listed and the user gave none.
    collections::AlbumStore* Store();

    // "Albums...": the administration dialog (modal).
    void Administer();
    // Asks a name and creates the album; its index, or -1.
    int NewAlbum(QWidget* parent);
    bool RenameAlbum(int index, QWidget* parent);
    bool RemoveAlbum(int index, QWidget* parent);
    // Adds the marked pictures; the number added, or -1 on an error (told).
    // With offer_text (from the administration dialog) the album text may
    // then be copied to the new members.
    int AddMarked(int index, QWidget* parent, bool offer_text = false);
    // "Do you want to copy the project text to the new images?": on Yes the
    // album text is edited for them, merged into them by the album's copy
    // choices and kept as the album text. The number of pictures written.
    int OfferAlbumText(int index, const std::vector<std::string>& added, QWidget* parent);
    // "Add Images to Album": picks or creates the album, then adds the marked pictures.
    int AddMarkedWithDialog(QWidget* parent);
    // Removes the marked pictures from the album; the number removed, or -1.
    int RemoveMarked(int index, QWidget* parent);
    // Removes the members whose files are gone (where their folder is there).
    int RemoveMissing(int index, QWidget* parent);
    // Members of every album follow pictures moved or renamed by the file
    // operations; the number of members that now name their new place.
    int FollowMoves(const std::vector<collections::MovedFile>& moves);
    // The album text in the caption editor, then the two copy-text choices.
    bool EditText(int index, QWidget* parent);
    // The disk scan options, then the scan into the default album with a progress window.
    bool ScanDisks(QWidget* parent);

    // Shows an album as the list view and deals with its missing members.
    bool ShowAlbum(int index);
    // The name of the album the list view shows (empty: none).
    const std::string& shown_album() const { return shown_; }

    // Lists the albums below the folder records in the folder panel.
    void FillPanel();

    collections::MissingMemberFlow& missing_flow() { return missing_; }
    AlbumsDialog* dialog() const { return dialog_; }

    // Edits an album text (serialised caption bytes) with the caption editor;
    // nullopt when cancelled. Without it the text button is greyed.
    std::function<std::optional<std::string>(const std::string& caption, QWidget* parent)> edit_text;
    // Merges an album text (serialised caption bytes) into pictures by the
    // album's copy-text bits; the number written. Without it no text is offered.
    std::function<int(const std::vector<std::string>& paths, const std::string& caption, std::uint32_t copy_options)>
        apply_text;
    // Asks for the folder holding a moved member (tests answer it); empty: cancelled.
    std::function<std::string(const std::string& path)> pick_relocation_folder;

signals:
    // Albums were created, renamed, removed or filled.
    void albumsChanged();

private:
    // Tells an engine failure in a message box under title.
    void Tell(QWidget* parent, const QString& title, const std::string& text);
    // Asks a name until it passes the checks; nullopt when the user gave up.
    std::optional<std::string> AskName(QWidget* parent, const QString& title, const std::string& start,
                                       int except_index);
    void RefillDialog(int select);
    void CheckMissing(int index);
    void OnPanelItem(QListWidgetItem* item);

    MainWindow& window_;
    FolderBrowser& folders_;
    core::Session& session_;
    std::unique_ptr<collections::AlbumStore> store_;
    collections::MissingMemberFlow missing_;
    QPointer<AlbumsDialog> dialog_;
    std::string shown_;
};

// With captions, the album text is edited in the caption editor.
AlbumCommands* AttachAlbums(MainWindow& window, FolderBrowser& folders, core::Session& session,
                            CaptionEditing* captions = nullptr);

}  // namespace kavio::shell
