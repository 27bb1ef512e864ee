// "Upload to server" and "Send mail" of the File menu. The upload runs on a
// worker with a progress dialog whose Cancel asks before it stops; the
// engine's questions and messages come back to this thread as message boxes.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output/upload_images.h"
#include "output/upload_password.h"

namespace kavio::core {
class Session;
}  // namespace kavio::core

namespace kavio::shell {

class FolderBrowser;
class MainWindow;
class UploadDialog;

class UploadCommands : public QObject {
    Q_OBJECT
public:
    UploadCommands(MainWindow& window, FolderBrowser& browser, core::Session& session);
    ~UploadCommands() override;

    // The marked pictures in marking order, or the current one when none is marked.
    std::vector<std::string> Selection();
    // Asks for the settings and uploads; returns the run's result (not ok when cancelled).
    output::UploadResult Upload();
    // Hands the selection to the mail program; mailDone tells how it went.
    void Mail();

    // Replace the questions and the browser (tests answer them).
    std::function<bool(UploadDialog& dialog)> ask_settings;
    std::function<bool(const QString& question)> ask;
    std::function<void(const QString& message)> tell;
    std::function<void(const QString& url)> open_url;
    std::unique_ptr<output::PasswordKeeper> keeper;
    std::function<std::unique_ptr<output::HttpTransport>()> make_transport;

signals:
    void mailDone(bool ok);

private:
    bool Ask(const QString& question);
    void Tell(const QString& message, const QString& title = QStringLiteral("Kavio"));
    void Open(const QString& url);
    void ShowErrorPage(const std::string& page);

    MainWindow& window_;
    FolderBrowser& browser_;
    core::Session& session_;
    // Error pages live here until the program ends, so the browser can read them.
    std::unique_ptr<output::PrivateFolder> pages_;
    int page_count_ = 0;
};

UploadCommands* AttachUpload(MainWindow& window, FolderBrowser& browser, core::Session& session);

}  // namespace kavio::shell
