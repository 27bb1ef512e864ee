// Offline archives in the shell: "Offline Storage..." lists the resources and
// creates, updates, retitles and removes them; a resource is browsed as the
// offline view (record 99); and the originals of offline copies are looked
// up, asking for the medium with "Cancel All" for the rest of an operation.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "collections/offline.h"
#include "shell/offline_dialogs.h"

namespace kavio::core {
class Session;
}  // namespace kavio::core

namespace kavio::shell {

class FolderBrowser;
class MainWindow;

class OfflineCommands : public QObject {
    Q_OBJECT
public:
    OfflineCommands(MainWindow& window, FolderBrowser& folders, core::Session& session);

    std::string Storage() const;
    std::vector<collections::OfflineRecord> Resources() const;

    // "Offline Storage...": the list of resources (modal).
    void Manage();
    // "Add offline resource", then the copies with a progress window. start
    // presets the fields (an update passes the resource's own record).
    bool Create(QWidget* parent, const collections::OfflineRecord& start);
    // Makes the copies that are missing for a resource.
    bool Update(QWidget* parent, const collections::OfflineRecord& record);
    // The texts of a resource's record, rewritten in place.
    bool EditTitle(QWidget* parent, const collections::OfflineRecord& record);
    bool Remove(QWidget* parent, const collections::OfflineRecord& record);
    // Browses a resource as the offline view.
    bool Show(const collections::OfflineRecord& record);

    // Starts an operation over several pictures: "Cancel All" counts until the next one.
    void BeginOperation() { finder_.cancel_all = false; }
    // The original of a picture (itself when it is no offline copy); nullopt
    // when it cannot be found or the user cancelled.
    std::optional<std::string> FindSourceImage(const std::string& path, bool ask);

    // The report of the last creation (for the status line and tests).
    const QString& last_report() const { return last_report_; }
    OfflineListDialog* dialog() const { return dialog_; }

private:
    bool Run(QWidget* parent, collections::OfflineRecord record);
    void RefillDialog(int select);

    MainWindow& window_;
    FolderBrowser& folders_;
    core::Session& session_;
    collections::SourceFinder finder_;
    QPointer<OfflineListDialog> dialog_;
    QString last_report_;
};

OfflineCommands* AttachOffline(MainWindow& window, FolderBrowser& folders, core::Session& session);

}  // namespace kavio::shell
