// "Acquire Image..." of the Image menu: the scanner and its options in a
// dialog, the scan on a worker with a progress dialog whose Cancel ends it
// quietly, each page saved as the scan actions say and the first one handed
// to the editor. SANE is loaded on the first use, never at start-up.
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

    // The whole command: dialog, scan, pages saved. False when nothing was scanned.
    bool Acquire();
    // Edits "Edit/ScanAction" in its dialog; false when cancelled or not written.
    bool EditScanActions(QWidget* parent);

    // Whether anything of SANE has been made yet (nothing is by start-up).
    bool sane_loaded() const;
    // The files saved by the last scan, in page order.
    const std::vector<std::string>& saved() const { return saved_; }
    const std::string& scan_actions_path() const { return actions_path_; }

    // Replace the modal parts (tests drive them themselves).
    std::function<bool(ScanDialog& dialog)> run_dialog;
    std::function<bool(ScanActionDialog& dialog)> run_actions_dialog;
    std::function<void(const QString& message)> tell;
    std::function<void(const std::string& path)> open_in_editor;

signals:
    // The device list arrived in the open dialog; a scan ended.
    void devicesListed(int count);
    void optionsShown();
    void scanEnded(int pages);

private:
    struct Worker;
    void Post(std::function<void()> job);
    void ShowOptions(ScanDialog* dialog, const QString& device);
    void Receive(const acquire::ScannedPage& page);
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
    std::vector<std::string> saved_;
    int counter_ = 1;
    bool editor_given_ = false;
};

ScanCommands* AttachScanning(MainWindow& window, FolderBrowser& folders, EditorLauncher* editors,
                             core::Session& session);

}  // namespace kavio::shell
