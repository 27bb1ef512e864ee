#include "shell/scan_commands.h"

#include <QEventLoop>
#include <algorithm>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "acquire/scan_save.h"
#include "colour/convert.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "platform/atomic_file.h"
#include "shell/command_registry.h"
#include "shell/editor_launcher.h"
#include "shell/editor_window.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/scan_dialog.h"
#include "shell/text_convert.h"

namespace kavio::shell {

namespace {

constexpr int kAcquireCommand = 1018;  // IDM_SCAN, "Acquire Image..."

QStringList ToQt(const std::vector<std::string>& items) {
    QStringList out;
    for (const std::string& s : items) out << TextToQt(s);
    return out;
}

}  // namespace

// The scanner session (its helper process and open device), used only on the
// pool's thread; the scanner pointer is published so Cancel can reach it from
// the dialog.
struct ScanCommands::Worker {
    std::unique_ptr<acquire::Scanner> scanner;
    std::atomic<acquire::Scanner*> active{nullptr};
    // Raised by Cancel; it reaches a scan that has not begun yet, while the
    // device is still being opened and set up.
    std::atomic<bool> stop{false};
    std::atomic<bool> loaded{false};

    acquire::Scanner& Get() {
        if (!scanner) {
            scanner = std::make_unique<acquire::Scanner>();
            loaded = true;
            active = scanner.get();
        }
        return *scanner;
    }
    ~Worker() {
        active = nullptr;
        scanner.reset();
    }
};

ScanCommands::ScanCommands(MainWindow& window, FolderBrowser& folders, EditorLauncher* editors, core::Session& session)
    : QObject(&window),
      window_(window),
      folders_(folders),
      editors_(editors),
      session_(session),
      actions_path_(acquire::ScanActionsPath(session.paths().work_folder)),
      device_settings_(session.paths().work_folder + "/LocalSettings/Scanner.ini"),
      worker_(std::make_shared<Worker>()) {
    pool_.setMaxThreadCount(1);
    window.commands().Register(kAcquireCommand, this, [this] { Acquire(); });
    if (editors_) connect(editors_, &EditorLauncher::editorFreed, this, &ScanCommands::TakeQueued);
}

ScanCommands::~ScanCommands() {
    // Pages still waiting for the editor become files rather than vanish with the spool.
    // The folder browser is gone by now (it is a sibling in the window), so
    // they go where the batch was scanned, and nothing can be shown.
    closing_ = true;
    if (spool_) {
        while (std::optional<acquire::ScannedPage> page = spool_->Take()) SaveAsFile(*page);
        spool_->Clear();
    }
    if (acquire::Scanner* s = worker_->active.load()) s->Cancel();
    pool_.waitForDone();
    // The worker (and SANE with it) goes on the pool's thread's last job or here.
    pool_.start([w = std::move(worker_)]() mutable { w.reset(); });
    pool_.waitForDone();
}

bool ScanCommands::sane_loaded() const { return worker_ && worker_->loaded; }

void ScanCommands::Post(std::function<void()> job) { pool_.start(std::move(job)); }

QString ScanCommands::Text(const char* key) const { return TextToQt(session_.texts().UiText(key)); }

void ScanCommands::Tell(const QString& message) {
    if (closing_) return;
    if (tell) tell(message);
    else QMessageBox::information(&window_, QStringLiteral("Kavio"), message);
}

const acquire::ScanActions& ScanCommands::Actions() {
    if (!actions_)
        actions_ = std::make_unique<acquire::ScanActions>(acquire::ReadScanActions(session_.ini(), actions_path_));
    return *actions_;
}

bool ScanCommands::EditScanActions(QWidget* parent) {
    ScanActionDialog dialog(Actions(), parent ? parent : &window_,
                            colour::SeparationTablePaths(session_.paths().work_folder),
                            ViewShortcuts(session_.configuration().record()));
    const bool ok = run_actions_dialog ? run_actions_dialog(dialog) : dialog.exec() == QDialog::Accepted;
    if (!ok) return false;
    const acquire::ScanActions edited = dialog.actions();
    platform::MakeFolders(session_.paths().work_folder + "/Edit");
    if (!acquire::WriteScanActions(session_.ini(), actions_path_, edited)) {
        Tell(QStringLiteral("The scan actions could not be written to ") + PathToQt(actions_path_));
        return false;
    }
    *actions_ = edited;
    return true;
}

namespace {
// What the dialog shows of the open device.
ScanOptionChoices ChoicesOf(acquire::Scanner& s) {
    ScanOptionChoices c;
    c.modes = ToQt(s.OptionChoices("mode"));
    c.sources = ToQt(s.OptionChoices("source"));
    c.mode = TextToQt(s.OptionText("mode"));
    c.source = TextToQt(s.OptionText("source"));
    // A value under 1 dpi is a device's placeholder (SANE's test device shows one), not a choice.
    const std::string dpi = s.OptionText("resolution");
    if (!dpi.empty()) c.resolution = std::max(static_cast<int>(std::atof(dpi.c_str()) + 0.5), 0);
    if (!dpi.empty() && c.resolution < 1) c.resolution = 300;
    c.others = s.Options();
    return c;
}
}  // namespace

void ScanCommands::ShowOptions(ScanDialog* dialog, const QString& device, const std::string& option,
                               const std::string& value) {
    QPointer<ScanDialog> guard(dialog);
    const std::string name = PathFromQt(device);
    Post([this, w = worker_, guard, name, option, value] {
        acquire::Scanner& s = w->Get();
        ScanOptionChoices c;
        acquire::ScanOutcome r;
        if (!s.is_open() || s.device() != name) {
            s.Close();
            r = s.Open(name);
        }
        // A changed switch or list entry goes to the device at once: it decides which other options apply.
        if (r.ok() && !option.empty()) r = s.SetOption(option, value);
        if (s.is_open()) c = ChoicesOf(s);
        const QString message = TextToQt(r.message);
        QMetaObject::invokeMethod(this, [this, guard, c, message] {
            if (!guard) return;
            guard->SetOptions(c);
            if (!message.isEmpty()) Tell(message);
            emit optionsShown();
        });
    });
}

bool ScanCommands::Acquire() {
    ScanDialog dialog(Text("IDS_RETREIVINGSCANNERS"), &window_);
    QPointer<ScanDialog> guard(&dialog);
    const std::string remembered = session_.ini().IniGetString("SCANNER", "DEVICE", "", device_settings_);
    connect(&dialog, &ScanDialog::deviceChosen, this, [this, guard](const QString& name) {
        if (guard) ShowOptions(guard, name);
    });
    connect(&dialog, &ScanDialog::actionsRequested, this, [this, guard] { EditScanActions(guard); });
    connect(&dialog, &ScanDialog::optionEdited, this, [this, guard](const QString& name, const QString& value) {
        if (guard) ShowOptions(guard, guard->device(), TextFromQt(name), TextFromQt(value));
    });
    // Listing asks every backend and can take seconds: it runs on the worker.
    Post([this, w = worker_, guard, remembered] {
        std::vector<acquire::ScanDevice> devices;
        const acquire::ScanOutcome r = w->Get().ListDevices(&devices);
        QStringList names, labels;
        for (const acquire::ScanDevice& d : devices) {
            names << TextToQt(d.name);
            labels << TextToQt(d.vendor + " " + d.model + " (" + d.name + ")");
        }
        const QString message = r.ok() ? QString() : TextToQt(r.message);
        QMetaObject::invokeMethod(this, [this, guard, names, labels, remembered, message] {
            if (!guard) return;
            // Without a remembered choice SANE's own default device comes first.
            QString current = TextToQt(remembered);
            if (current.isEmpty()) current = qEnvironmentVariable("SANE_DEFAULT_DEVICE");
            guard->SetDevices(names, labels, current, Text("IDS_NOSCANNERS"));
            if (!message.isEmpty()) Tell(message);
            emit devicesListed(static_cast<int>(names.size()));
        });
    });
    const bool go = run_dialog ? run_dialog(dialog) : dialog.exec() == QDialog::Accepted;
    if (!go || dialog.device().isEmpty()) return false;

    const std::string device = PathFromQt(dialog.device());
    platform::MakeFolders(session_.paths().work_folder + "/LocalSettings");
    session_.ini().IniSetString("SCANNER", "DEVICE", device, device_settings_);
    session_.ini().FlushIniFile();
    const std::string mode = TextFromQt(dialog.mode()), source = TextFromQt(dialog.source());
    const int resolution = dialog.resolution();
    const std::vector<std::pair<std::string, std::string>> others = dialog.edited_options();
    Actions();
    saved_.clear();
    received_ = 0;

    QProgressDialog progress(Text("IDS_SCANNING"), QStringLiteral("Cancel"), 0, 0, &window_);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    worker_->stop = false;
    const auto cancel = [w = worker_] {
        w->stop = true;
        if (acquire::Scanner* s = w->active.load()) s->Cancel();
    };
    connect(&progress, &QProgressDialog::canceled, this, cancel);
    // Escape closes the dialog without the button's signal: it cancels all the same.
    connect(&progress, &QDialog::rejected, this, cancel);
    QEventLoop loop;
    acquire::ScanOutcome outcome;
    connect(this, &ScanCommands::scanEnded, &loop, &QEventLoop::quit);
    Post([this, w = worker_, device, mode, source, resolution, others, &outcome] {
        acquire::Scanner& s = w->Get();
        acquire::ScanOutcome r;
        if (!s.is_open() || s.device() != device) {
            s.Close();
            r = s.Open(device);
        }
        if (r.ok() && !source.empty()) r = s.SetOption("source", source);
        if (r.ok() && !mode.empty()) r = s.SetOption("mode", mode);
        if (r.ok() && resolution > 0) r = s.SetOption("resolution", std::to_string(resolution));
        for (const auto& [name, value] : others)
            if (r.ok()) r = s.SetOption(name, value);
        if (r.ok()) {
            r = s.Acquire(
                [this](acquire::ScannedPage& page) {
                    auto copy = std::make_shared<acquire::ScannedPage>(std::move(page));
                    QMetaObject::invokeMethod(this, [this, copy] { Receive(*copy); });
                    return true;
                },
                &w->stop);
        }
        QMetaObject::invokeMethod(this, [this, r, &outcome] {
            outcome = r;
            emit scanEnded(r.pages);
        });
    });
    loop.exec();
    progress.reset();
    // A jam or an open cover is told; a cancel or an empty feeder ends quietly.
    if (outcome.status == acquire::ScanStatus::Error) Tell(TextToQt(outcome.message));
    return received_ > 0;
}

void ScanCommands::Receive(const acquire::ScannedPage& page) {
    if (const char* problem = acquire::ReceiptProblem(&page)) {
        Tell(TextToQt(problem));
        return;
    }
    ++received_;
    if (!EditorBusy()) {
        HandOver(page);
        return;
    }
    if (!spool_) spool_ = std::make_unique<acquire::ScanSpool>(session_.paths().work_folder);
    ScanFolder();  // remembered in case kavio closes while the page waits
    if (const Status st = spool_->Queue(page); !st.ok()) {
        Tell(TextToQt("The scan could not wait for the editor: " + st.error().Describe()));
        SaveAsFile(page);
    }
}

bool ScanCommands::EditorBusy() const {
    if (editor_busy) return editor_busy();
    return editors_ && editors_->current();
}

void ScanCommands::TakeQueued() {
    if (!spool_ || EditorBusy()) return;
    // A spool file that fails its checks is dropped by Take, which moves on to the next older one.
    if (std::optional<acquire::ScannedPage> page = spool_->Take()) HandOver(*page);
}

std::string ScanCommands::ScanFolder() {
    if (closing_) return scan_folder_.empty() ? session_.paths().work_folder : scan_folder_;
    std::string folder = Actions().dest_folder;
    if (folder.empty()) folder = folders_.shown_path();
    if (folder.empty()) folder = session_.paths().work_folder;
    scan_folder_ = folder;
    return folder;
}

void ScanCommands::HandOver(const acquire::ScannedPage& page) {
    const acquire::ScanActions& a = Actions();
    // Each page is offered its own name, though none is written until the user
    // saves; its extension brings the save dialog up in the actions' format.
    const std::string suggested = acquire::NextScanName(ScanFolder(), a, &counter_);
    ++counter_;
    bool taken = false;
    if (open_in_editor) {
        taken = open_in_editor(page, suggested);
    } else if (editors_) {
        EditorWindow* editor =
            editors_->OpenPixels(page.rows.data(), page.width, page.height, page.channels, page.resolution, suggested);
        // The project of the scan job is the album the edited picture's saves join.
        if (editor && a.auto_project) editor->SetAlbum(a.project);
        // The first save offers the action's quality, colour and preview, not only its format.
        if (editor) editor->OfferSaveSettings(acquire::ScannedPageSettings(a, session_.paths().work_folder));
        taken = editor != nullptr;
    }
    if (!taken) SaveAsFile(page);
}

void ScanCommands::SaveAsFile(const acquire::ScannedPage& page) {
    const std::string folder = ScanFolder();
    std::string error;
    const std::string path =
        acquire::SaveScannedPage(page, Actions(), folder, session_.paths().work_folder, &counter_, &error);
    if (path.empty()) {
        Tell(TextToQt("The scan could not be saved in " + folder + ": " + error));
        return;
    }
    saved_.push_back(path);
}

ScanCommands* AttachScanning(MainWindow& window, FolderBrowser& folders, EditorLauncher* editors,
                             core::Session& session) {
    return new ScanCommands(window, folders, editors, session);
}

}  // namespace kavio::shell
