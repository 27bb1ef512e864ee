// Caption editing from the browser: "Image Label..." (and its key) edits the
// current picture or each marked picture in turn; "Copy text to all" merges one
// text into every marked picture; tagging sets or clears Priority "7". Every
// save writes the caption into the file with a "Text Saved" history line and
// updates the image list entry.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ui_texts.h"
#include "metadata/caption_edit.h"
#include "metadata/caption_merge.h"
#include "metadata/iptc_fields.h"
#include "shell/caption_editor.h"

namespace kavio::core {
class Session;
}  // namespace kavio::core
namespace kavio::browse {
struct ImageListEntry;
}  // namespace kavio::browse

namespace kavio::metadata {
class CaptionQuickLists;
class CaptionSaveBatch;
class CharsetTables;
}  // namespace kavio::metadata

namespace kavio::shell {

class FolderBrowser;
class MainWindow;

class CaptionEditing : public QObject {
    Q_OBJECT
public:
    // The command of "Image Label..." and of SC_TEXT's view action.
    static constexpr int kEditCaptionCommand = 1015;
    static constexpr int kNewIptcFileCommand = core::cmd::kNewIptcFile;
    static constexpr int kNewImageFileCommand = core::cmd::kNewImageFile;

    CaptionEditing(MainWindow& window, FolderBrowser& browser, core::Session& session);
    ~CaptionEditing() override;

    // Edits the marked pictures one after the other, or the current one when
    // none is marked. Returns the number of captions saved.
    int EditCaptions();
    // Asks for a text and the merge choices, then merges it into every marked
    // picture. Returns the number of pictures written.
    int CopyTextToAll();
    // Merges text, held as files store it, into each of these pictures (those
    // that can carry a caption and are not write-protected); the number written.
    int MergeTextInto(const std::vector<std::string>& paths, const metadata::IptcRecord& text,
                      const metadata::MergeOptions& options);
    // Tags the marked pictures (or the current one): "7" becomes "0", any other
    // priority becomes chosen.
    int TagMarked(const std::string& chosen = "7");
    // Edits a text that belongs to no picture (an album's text) under title;
    // nullopt when cancelled.
    std::optional<metadata::IptcRecord> EditLooseText(const metadata::IptcRecord& start, const QString& title);
    // Edits these pictures one after the other; the number of captions saved.
    int EditPaths(const std::vector<std::string>& paths);
    // "New IPTC File" / "New Image File": an empty caption edited and written
    // to a new caption file, or into a copy of the placeholder picture. The
    // path written, empty when cancelled or failed.
    std::string NewCaptionFile(bool image);

    const metadata::IptcFieldTable& table() const { return table_; }
    metadata::IptcFieldTable& table() { return table_; }
    CaptionEditorMemory& memory() { return memory_; }
    metadata::CaptionQuickLists& quick_lists() { return *quick_lists_; }

    // The editor options, read from the program settings at every command so a
    // changed setting counts from the next edit on.
    const metadata::EditorOptions& options() const { return options_; }
    void ReloadOptions();

    // Tests drive the windows through these: each editor as it opens (before
    // exec; the hook may confirm or reject it), the merge choices, and the
    // message boxes.
    std::function<void(CaptionEditor&)> on_editor;
    std::function<std::optional<metadata::MergeOptions>()> ask_merge;
    std::function<bool(const QString& text, bool question)> ask;
    // Sees each batch of saves before it runs (tests trace its syncs).
    std::function<void(metadata::CaptionSaveBatch&)> on_batch;
    // The name of the new file (New IPTC File, New Image File); empty cancels.
    std::function<QString(bool image)> ask_new_path;

    // The last error of a save, for the status line and tests.
    const QString& last_error() const { return last_error_; }

private:
    // The pictures a command works on: the marked ones in marking order, or the current one.
    std::vector<std::string> Targets();
    // Runs one edit; nullopt when cancelled. quit_all is set by "Cancel all images and Quit Edit".
    // start is the caption as files store it, or as the editor shows it when
    // start_shown; the result is as files store it.
    std::optional<metadata::IptcRecord> RunEditor(const CaptionEditorSetup& setup, const metadata::IptcRecord& start,
                                                  bool series, bool* quit_all, bool start_shown = false);
    CaptionEditorSetup SetupFor(const std::string& path);
    // Writes the caption with its history line; *written gets the record as
    // written. With a batch the file is written at the batch's Flush and the
    // list entry is updated by SaveAll.
    bool Save(const std::string& path, const metadata::IptcRecord& record, metadata::CaptionSaveBatch* batch = nullptr,
              metadata::IptcRecord* written = nullptr);
    // Saves a set of captions with one sync pass for all of them; the number
    // written. not_read lists the pictures left out beforehand, told with the
    // failures of the save in one message.
    int SaveAll(const std::vector<std::pair<std::string, metadata::IptcRecord>>& captions,
                const QStringList& not_read = {});
    void UpdateEntry(const std::string& path, metadata::IptcRecord record);
    bool Ask(const QString& text, bool question);
    QString Ui(const char* name) const;

    MainWindow& window_;
    FolderBrowser& browser_;
    core::Session& session_;
    metadata::IptcFieldTable& table_;  // the window's shared table
    std::unique_ptr<metadata::CaptionQuickLists> quick_lists_;
    CaptionEditorMemory memory_;
    metadata::EditorOptions options_;
    std::unique_ptr<metadata::CharsetTables> tables_;  // for the storage conversion; built on first use
    QString last_error_;
};

CaptionEditing* AttachCaptionEditing(MainWindow& window, FolderBrowser& browser, core::Session& session);

}  // namespace kavio::shell
