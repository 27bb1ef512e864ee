// "Acquire Image..." of the Image menu: the scanner and its options in a
// dialog, the scan on a worker with a progress dialog whose Cancel ends it
// quietly, each page handed to the editor as an unsaved picture. Pages that
// arrive while the editor holds a picture wait in spool files and follow,
// newest first, as the editor frees. SANE is loaded on the first use, never
// at start-up.
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquire/scan_actions.h"
#include "acquire/scan_page.h"
#include "acquire/scan_spool.h"
#include "acquire/scanner.h"

namespace kavio::core {
class Session;
}  // namespace kavio::core

namespace kavio::shell {

class EditorLauncher;
class FolderBrowser;
class MainWindow;
class ScanActionDialog;
class ScanDialog;

class ScanCommands : public QObject {
    Q_OBJECT
public:
    ScanCommands(MainWindow& window, FolderBrowser& folders, EditorLauncher* editors, core::Session& session);
    ~ScanCommands() override;

    // The whole command: dialog, scan, pages handed over. False when nothing was scanned.
    bool Acquire();
    // Hands the newest waiting page to the editor when it is free (called
    // when the editor closes).
    void TakeQueued();
    // Pages waiting in spool files.
    int queued() const { return spool_ ? spool_->pending() : 0; }
    // Edits "Edit/ScanAction" in its dialog; false when cancelled or not written.
    bool EditScanActions(QWidget* parent);

    // Whether anything of SANE has been made yet (nothing is by start-up).
    bool sane_loaded() const;
    // Pages written as files instead: when the editor could not take them, or
    // when kavio closed while they were waiting.
    const std::vector<std::string>& saved() const { return saved_; }
    const std::string& scan_actions_path() const { return actions_path_; }

    // Replace the modal parts (tests drive them themselves).
    std::function<bool(ScanDialog& dialog)> run_dialog;
    std::function<bool(ScanActionDialog& dialog)> run_actions_dialog;
    std::function<void(const QString& message)> tell;
    // Whether the editor holds a picture; the default asks the editor launcher.
    std::function<bool()> editor_busy;
    // Gives a page to the editor with the name offered when it is saved; the
    // default opens an editor window. False when the editor could not take it.
    std::function<bool(const acquire::ScannedPage& page, const std::string& suggested_path)> open_in_editor;

signals:
    // The device list arrived in the open dialog; a scan ended.
    void devicesListed(int count);
    void optionsShown();
    void scanEnded(int pages);

private:
    struct Worker;
    void Post(std::function<void()> job);
    // Fills the dialog from the device, after setting option to value when one is given.
    void ShowOptions(ScanDialog* dialog, const QString& device, const std::string& option = {},
                     const std::string& value = {});
    void Receive(const acquire::ScannedPage& page);
    bool EditorBusy() const;
    void HandOver(const acquire::ScannedPage& page);
    // Writes a page the editor cannot take as a file, so no scan is lost.
    void SaveAsFile(const acquire::ScannedPage& page);
    std::string ScanFolder();
    void Tell(const QString& message);
    QString Text(const char* key) const;
    const acquire::ScanActions& Actions();

    MainWindow& window_;
    FolderBrowser& folders_;
    EditorLauncher* editors_;
    core::Session& session_;
    std::string actions_path_;
    std::string device_settings_;
    std::unique_ptr<acquire::ScanActions> actions_;  // read at the first scan
    std::shared_ptr<Worker> worker_;
    // One thread, so the calls into SANE never overlap.
    QThreadPool pool_;
    std::unique_ptr<acquire::ScanSpool> spool_;  // made at the first page
    std::vector<std::string> saved_;
    std::string scan_folder_;  // where the last batch belonged
    int counter_ = 1;
    int received_ = 0;
    bool closing_ = false;
};

ScanCommands* AttachScanning(MainWindow& window, FolderBrowser& folders, EditorLauncher* editors,
                             core::Session& session);

}  // namespace kavio::shell
