// Offline archives in the shell: "Offline Storage..." lists the resources and
// creates, updates, retitles and removes them; a resource is browsed as the
// offline view (record 99); and the originals of offline copies are looked
// up, asking for the medium with "Cancel All" for the rest of an operation.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "collections/offline.h"
#include "shell/offline_dialogs.h"

namespace kavio::browse {
struct ImageListEntry;
}  // namespace kavio::browse
namespace kavio::core {
class Session;
}  // namespace kavio::core

namespace kavio::shell {

class FolderBrowser;
class MainWindow;
class OfflineWizard;
class PreviewManager;

class OfflineCommands : public QObject {
    Q_OBJECT
public:
    OfflineCommands(MainWindow& window, FolderBrowser& folders, core::Session& session);

    std::string Storage() const;
    std::vector<collections::OfflineRecord> Resources() const;

    // "Offline Storage...": the list of resources (modal).
    void Manage();
    // The creation wizard, then the copies with a progress window; start
    // presets the texts and options.
    bool Create(QWidget* parent, const collections::OfflineRecord& start);
    // Makes the copies that are missing for a resource.
    bool Update(QWidget* parent, const collections::OfflineRecord& record);
    // The texts of a resource's record, rewritten in place.
    bool EditTitle(QWidget* parent, const collections::OfflineRecord& record);
    bool Remove(QWidget* parent, const collections::OfflineRecord& record);
    // Browses a resource as the offline view.
    bool Show(const collections::OfflineRecord& record);

    // Previews of offline copies: the medium's location on the caption line,
    // the original's preview when the copy has none (without asking, when the
    // setting allows), and the original's full pixels (asking for the medium).
    void ServePreviews(PreviewManager& previews);
    // "If online preview is missing, try finding the offline high res image." (KAVIO.INI).
    static constexpr const char* kFindOriginalKey = "FIND_OFFLINE_ORIGINAL";
    bool find_original() const;
    void SetFindOriginal(bool on);
    // The caption line's note for an entry: "OFFLINE image on: LOCATION", or empty.
    QString OfflineNote(const browse::ImageListEntry& entry);

    // Starts an operation over several pictures: "Cancel All" counts until the next one.
    void BeginOperation() { finder_.cancel_all = false; }
    // The original of a picture (itself when it is no offline copy); nullopt
    // when it cannot be found or the user cancelled.
    std::optional<std::string> FindSourceImage(const std::string& path, bool ask);

    // Sees each creation wizard before it runs (tests drive it from here).
    std::function<void(OfflineWizard&)> on_wizard;

    // The report of the last creation (for the status line and tests).
    const QString& last_report() const { return last_report_; }
    OfflineListDialog* dialog() const { return dialog_; }

private:
    bool Run(QWidget* parent, collections::OfflineRecord record);
    void RefillDialog(int select);

    MainWindow& window_;
    FolderBrowser& folders_;
    core::Session& session_;
    // The record of each resource folder seen, read once per list.
    std::optional<collections::OfflineRecord> RecordFor(const std::string& copy_path);
    std::string OriginalFor(const browse::ImageListEntry& entry, bool ask);

    collections::SourceFinder finder_;
    std::map<std::string, std::optional<collections::OfflineRecord>> records_;
    QPointer<OfflineListDialog> dialog_;
    QString last_report_;
};

OfflineCommands* AttachOffline(MainWindow& window, FolderBrowser& folders, core::Session& session);

}  // namespace kavio::shell
