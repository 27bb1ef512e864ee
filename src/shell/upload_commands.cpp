/*
 * Wires the window's upload and mail commands to the output engine. Upload collects the selection,
 * loads the saved settings, offers a password from the keyring and shows UploadDialog. It then
 * runs UploadImages on a thread-pool worker while a local event loop keeps this thread serving the
 * progress dialog. WorkerUi carries the engine's callbacks back to this thread: questions and
 * messages block until answered, while progress is queued. Mail hands the selection to the mail
 * program on a worker and reports through mailDone. When set, the ask, tell, open_url,
 * ask_settings, keeper and make_transport members replace the interactive and network parts.
 */
#include "shell/upload_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QThreadPool>
#include <QUrl>

#include "browse/browser.h"
#include "core/error_text.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "output/mail_files.h"
#include "platform/file_io.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/text_convert.h"
#include "shell/upload_dialog.h"

namespace kavio::shell {

namespace {

// Engine text is in the local 8-bit encoding; labels, questions, messages and addresses all pass
// through here before they reach a widget.
QString Local(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

// The engine's side of the run, on the worker: questions and messages wait
// for this thread's answer, progress goes over without waiting.
class WorkerUi final : public output::UploadUi {
public:
    // The references held here must outlive the run. Upload keeps the owner, the dialog and the
    // stop flag alive on its stack until its event loop returns, which happens only after
    // UploadImages has returned on the worker.
    WorkerUi(UploadCommands& owner, QProgressDialog& progress, std::atomic<bool>& stop,
             std::function<bool(const QString&)> ask, std::function<void(const QString&)> tell,
             std::function<void(const QString&)> open, std::function<void(const std::string&)> page)
        : owner_(owner),
          progress_(&progress),
          stop_(stop),
          ask_(std::move(ask)),
          tell_(std::move(tell)),
          open_(std::move(open)),
          page_(std::move(page)) {}

    void Status(const std::string& text) override {
        // A guarded copy: if the dialog is destroyed before the queued call runs, the label is
        // dropped instead of being set.
        QPointer<QProgressDialog> p = progress_;
        const QString label = Local(text);
        QMetaObject::invokeMethod(&owner_, [p, label] {
            if (p) p->setLabelText(label);
        });
    }
    bool Progress(std::uint64_t sent, std::uint64_t total) override {
        QPointer<QProgressDialog> p = progress_;
        // The dialog's range is 0..1000, so sent 300 of a total of 1200 gives 250. A total of zero
        // reports 0 instead of dividing.
        const int permille = total ? static_cast<int>(sent * 1000 / total) : 0;
        QMetaObject::invokeMethod(&owner_, [p, permille] {
            // Once Cancel has been pressed, values are no longer pushed, even while the abort
            // question is still open.
            if (p && !p->wasCanceled()) p->setValue(permille);
        });
        // Returning false tells the engine to stop. The flag is set only after the user confirms
        // the abort in Upload's cancel handler.
        return !stop_;
    }
    bool Ask(const std::string& question) override {
        bool yes = false;
        // BlockingQueuedConnection runs the lambda on the owner's thread and waits for it, so the
        // captures of yes and question by reference stay valid. This works only because the caller
        // is the pool worker and not the owner's thread.
        QMetaObject::invokeMethod(
            &owner_, [&] { yes = ask_(Local(question)); }, Qt::BlockingQueuedConnection);
        return yes;
    }
    void Tell(const std::string& message) override {
        QMetaObject::invokeMethod(
            &owner_, [&] { tell_(Local(message)); }, Qt::BlockingQueuedConnection);
    }
    void OpenAddress(const std::string& url) override {
        QMetaObject::invokeMethod(
            &owner_, [&] { open_(Local(url)); }, Qt::BlockingQueuedConnection);
    }
    void ShowErrorPage(const std::string& page) override {
        // The page stays as raw bytes, because ShowErrorPage writes it to a file unchanged.
        QMetaObject::invokeMethod(
            &owner_, [&] { page_(page); }, Qt::BlockingQueuedConnection);
    }

private:
    UploadCommands& owner_;
    // Reads as null once the dialog is destroyed, which Status and Progress check through their
    // copies.
    QPointer<QProgressDialog> progress_;
    // Shared with Upload's cancel handler, which sets it on the owner's thread while the worker
    // reads it.
    std::atomic<bool>& stop_;
    std::function<bool(const QString&)> ask_;
    std::function<void(const QString&)> tell_;
    std::function<void(const QString&)> open_;
    std::function<void(const std::string&)> page_;
};

}  // namespace

// Parented to the window, so it lives as long as the window. The keyring keeper and the curl
// transport factory set here can be replaced after construction, before a command runs.
UploadCommands::UploadCommands(MainWindow& window, FolderBrowser& browser, core::Session& session)
    : QObject(&window), window_(window), browser_(browser), session_(session) {
    keeper = output::CreateKeyringPasswords();
    make_transport = [] { return output::CreateCurlTransport(); };
    // Both commands are enabled only while there is something to send: a marked picture, or a
    // non-empty list, from which Selection then takes the current entry.
    auto has_pictures = [this] {
        browse::Browser* b = browser_.browser();
        return b && (b->MarkedCount() > 0 || b->list().count() > 0);
    };
    window_.commands().Register(
        core::cmd::kGallerionUpload, this, [this] { Upload(); }, has_pictures);
    window_.commands().Register(
        core::cmd::kSendMail, this, [this] { Mail(); }, has_pictures);
}

UploadCommands::~UploadCommands() = default;

std::vector<std::string> UploadCommands::Selection() {
    std::vector<std::string> paths;
    browse::Browser* b = browser_.browser();
    if (!b) return paths;
    for (const browse::MarkedItem& item : b->marked().InMarkingOrder()) paths.push_back(item.path);
    // The current index is clamped into the list. With five entries, -1 becomes 0 and 7 becomes 4.
    // With no browser or an empty list, the result is empty.
    if (paths.empty() && b->list().count() > 0) {
        const int current = std::clamp(b->list().current, 0, b->list().count() - 1);
        paths.push_back(b->list()[current].path);
    }
    return paths;
}

bool UploadCommands::Ask(const QString& question) {
    // An injected answer takes precedence over the message box. Tell and Open follow the same
    // rule, and Tell's title is used only by its box.
    if (ask) return ask(question);
    return QMessageBox::question(&window_, QStringLiteral("Kavio"), question, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void UploadCommands::Tell(const QString& message, const QString& title) {
    if (tell) return tell(message);
    QMessageBox::warning(&window_, title, message);
}

void UploadCommands::Open(const QString& url) {
    if (open_url) return open_url(url);
    QDesktopServices::openUrl(QUrl(url));
}

void UploadCommands::ShowErrorPage(const std::string& page) {
    // A private folder and a fresh name: nobody else can place or swap the file.
    if (!pages_) pages_ = std::make_unique<output::PrivateFolder>();
    // If the private folder cannot be made, the page is not shown at all.
    if (!pages_->ok()) return;
    // The names run error-1.htm, error-2.htm and so on. The counter advances even when the open
    // below fails, so each attempt gets a name that has not been tried.
    const std::string path = pages_->path() + "/error-" + std::to_string(++page_count_) + ".htm";
    // O_EXCL fails on an existing name and O_NOFOLLOW fails on a symbolic link; mode 0600 lets
    // only the owner read the file. Any failure drops the page silently.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const bool written = platform::WriteAll(fd, page);
    ::close(fd);
    if (written) Open(QUrl::fromLocalFile(PathToQt(path)).toString());
}

output::UploadResult UploadCommands::Upload() {
    output::UploadResult result;
    std::vector<std::string> files = Selection();
    if (files.empty()) return result;
    core::IniStore& ini = session_.ini();
    const std::string& work = session_.paths().work_folder;
    output::UploadSettings settings = output::LoadUploadSettings(ini, work);
    QString password;
    const bool keyring = keeper && keeper->Available();
    if (keyring) {
        // The saved address supplies the host for the keyring lookup. A saved address that does
        // not parse, or a missing entry, leaves the password field empty.
        if (Result<output::UploadAddress> a = output::SplitUploadAddress(settings.address); a.ok())
            if (std::optional<std::string> kept = keeper->Lookup(settings.user, a->host))
                password = QString::fromUtf8(kept->c_str());
    }
    UploadDialog dialog(settings, password, keyring, &window_);
    // ask_settings stands in for exec. Backing out returns a default result without saving
    // anything.
    if (!(ask_settings ? ask_settings(dialog) : dialog.exec() == QDialog::Accepted)) return result;
    settings = dialog.settings();
    Result<output::UploadAddress> address = output::SplitUploadAddress(settings.address);
    // The edited address is checked before anything is saved, so a bad address is reported and the
    // previous settings stay stored.
    if (!address.ok()) {
        Tell(Local(core::ErrorText(address.error(), &session_.texts())));
        return result;
    }
    // Saved before the transfer, so the settings persist even if the upload fails. The password is
    // not part of the settings.
    output::SaveUploadSettings(ini, work, settings);

    output::UploadJob job;
    job.work_folder = work;
    job.files = std::move(files);
    job.address = settings.address;
    job.user = settings.user;
    job.password = dialog.password().toUtf8().toStdString();
    job.size_choice = settings.size_choice;

    QProgressDialog progress(QStringLiteral("Uploading..."), QStringLiteral("Cancel"), 0, 1000, &window_);
    progress.setWindowTitle(QStringLiteral("Kavio"));
    progress.setWindowModality(Qt::WindowModal);
    // With auto-reset and auto-close off, reaching 1000 neither resets nor closes the dialog
    // before the run ends. A minimum duration of 0 shows it at once.
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setMinimumDuration(0);
    std::atomic<bool> stop{false};
    std::atomic<bool> asking{false};
    const QMetaObject::Connection cancel = connect(&progress, &QProgressDialog::canceled, this, [&] {
        // If canceled fires again while the question is still open, this guard returns without
        // asking a second time.
        if (asking.exchange(true)) return;
        // The transfer goes on while the question is open.
        if (Ask(QString::fromLatin1(output::kUploadAskAbort))) stop = true;
        else progress.show();
        asking = false;
    });
    // Each callback goes through the private helpers, so injected ask, tell and open_url also
    // answer the engine.
    WorkerUi ui(
        *this, progress, stop, [this](const QString& q) { return Ask(q); }, [this](const QString& m) { Tell(m); },
        [this](const QString& u) { Open(u); }, [this](const std::string& p) { ShowErrorPage(p); });
    std::unique_ptr<output::HttpTransport> transport = make_transport();
    QEventLoop loop;
    // The worker captures locals by reference. loop.exec below does not return until the worker's
    // queued quit arrives, so those locals outlive the run. A quit posted before exec starts waits
    // in the queue and still ends the loop.
    QThreadPool::globalInstance()->start([&] {
        result = output::UploadImages(job, *transport, ui);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // Closing the dialog reports a cancel of its own; nobody should be asked then.
    disconnect(cancel);
    progress.close();
    // The password is stored only after success, with Remember checked and a keeper present. The
    // address is known to be valid here because it was checked before the run.
    if (result.ok && dialog.remember() && keeper) keeper->Store(settings.user, address->host, job.password);
    output::WipePassword(job.password);
    // Cancelled runs, and failures that carry no error code, produce no message.
    if (!result.ok && !result.cancelled && result.error) Tell(Local(core::ErrorText(result.error, &session_.texts())));
    return result;
}

void UploadCommands::Mail() {
    std::vector<std::string> files = Selection();
    if (files.empty()) return;
    // The files are copied into the task. The guarded self lets a reply that arrives after this
    // object is gone do nothing, and the reply itself runs on qApp's thread.
    QPointer<UploadCommands> self(this);
    QThreadPool::globalInstance()->start([self, files] {
        const Status sent = output::SendMailWithFiles(files);
        QMetaObject::invokeMethod(qApp, [self, ok = sent.ok()] {
            if (!self) return;
            if (!ok)
                self->Tell(QString::fromLatin1(output::kMailLaunchFailed), QString::fromLatin1(output::kMailTitle));
            emit self->mailDone(ok);
        });
    });
}

// The returned object is owned by the window through its QObject parent.
UploadCommands* AttachUpload(MainWindow& window, FolderBrowser& browser, core::Session& session) {
    return new UploadCommands(window, browser, session);
}

}  // namespace kavio::shell
