#include "shell/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaMethod>
#include <QScreen>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "shell/question_box.h"
#include "shell/splash_window.h"
#include "shell/text_convert.h"

namespace kavio::shell {

namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string LastComponent(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr int kRecordRole = Qt::UserRole + 1;
constexpr int kShortcutRecords = 20;
// Deleting the marked images; carried out by the file operations once they register it.
constexpr int kDeleteCommand = 1024;
// KAVIO.INI keys of our own: the folder record browsed when kavio last closed.
constexpr char kLastViewSection[] = "LASTVIEW";
constexpr char kLastViewRecord[] = "RECORD";

// A widget that takes typed text: the shared Ctrl keys edit its text there.
bool IsTextField(const QWidget* w) {
    if (w == nullptr) return false;
    if (auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly() || line->hasSelectedText();
    if (auto* combo = qobject_cast<const QComboBox*>(w)) return combo->isEditable();
    return qobject_cast<const QTextEdit*>(w) != nullptr || qobject_cast<const QPlainTextEdit*>(w) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(w) != nullptr;
}

// The widget whose text an Edit menu command works on (the line edit inside a combo box or spin box).
QWidget* TextTarget(QWidget* w) {
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->lineEdit();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) return spin->findChild<QLineEdit*>();
    return w;
}

}  // namespace

// ---------------------------------------------------------------- StatusLine

StatusLine::StatusLine(const core::UiTexts& texts, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    message_ = new QLabel(this);
    position_ = new QLabel(this);
    position_->setObjectName(QStringLiteral("statusPosition"));
    progress_ = new QProgressBar(this);
    progress_->setMaximumWidth(220);
    progress_->setTextVisible(false);
    cancel_ = new QPushButton(TextToQt(texts.UiText("IDS_CANCEL")), this);
    cancel_->setEnabled(false);
    layout->addWidget(message_, 1);
    layout->addWidget(position_);
    layout->addWidget(progress_);
    layout->addWidget(cancel_);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        cancel_requested_ = true;
        emit cancelled();
    });
    SetProgress(0, 0);
}

void StatusLine::SetMessage(const QString& text) { message_->setText(text); }

void StatusLine::SetPosition(const QString& text) { position_->setText(text); }

void StatusLine::SetProgress(int current, int total) {
    // A progress bar or a Cancel button while nothing runs would claim work that is not there.
    progress_->setVisible(total > 0);
    cancel_->setVisible(total > 0);
    if (total <= 0) {
        progress_->setRange(0, 1);
        progress_->setValue(0);
        cancel_->setEnabled(false);
        return;
    }
    progress_->setRange(0, total);
    progress_->setValue(std::clamp(current, 0, total));
    cancel_->setEnabled(true);
}

// ---------------------------------------------------------------- MainWindow

MainWindow::MainWindow(core::Session& session, QWidget* parent)
    : QMainWindow(parent), session_(session), caption_fields_(session), commands_(new CommandRegistry(this)) {
    setObjectName(QStringLiteral("Kavio"));
    splitter_ = new QSplitter(Qt::Horizontal, this);
    folder_panel_ = new QListWidget(splitter_);
    folder_panel_->setObjectName(QStringLiteral("folderPanel"));
    auto* placeholder = new QLabel(splitter_);
    placeholder->setObjectName(QStringLiteral("thumbnailArea"));
    placeholder->setAutoFillBackground(true);
    placeholder->setBackgroundRole(QPalette::Base);
    placeholder->setFrameShape(QFrame::StyledPanel);
    central_ = placeholder;
    output_panel_ = new QListWidget(splitter_);
    output_panel_->setObjectName(QStringLiteral("outputPanel"));
    splitter_->addWidget(folder_panel_);
    splitter_->addWidget(central_);
    splitter_->addWidget(output_panel_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setStretchFactor(2, 0);
    splitter_->setSizes({200, 800, 200});
    setCentralWidget(splitter_);

    status_ = new StatusLine(session_.texts(), this);
    statusBar()->addWidget(status_, 1);
    statusBar()->setSizeGripEnabled(true);

    // A click, Return or a double click opens the record; arrows only move in the list.
    // Rows without a record (albums) belong to whoever added them.
    connect(folder_panel_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        if (item->data(kRecordRole).isValid()) SelectRecord(item->data(kRecordRole).toInt());
    });
    connect(folder_panel_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (item->data(kRecordRole).isValid() && item->data(kRecordRole).toInt() != current_record_)
            SelectRecord(item->data(kRecordRole).toInt());
    });
    // Menus take the focus while they are open; the Edit commands act on the field that had it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now != nullptr && now->window() == this) text_focus_ = IsTextField(now) ? now : nullptr;
    });

    timer1_.setSingleShot(true);  // stopped while it runs; re-armed at the end of each run
    connect(&timer1_, &QTimer::timeout, this, &MainWindow::OnTimer1);
    ArmTimer1(1000);

    // Timer 4: with the photo-lab marker, the start-up request goes to the view once it exists.
    if (QFileInfo::exists(PathToQt(session_.paths().photo_lab_marker)))
        QTimer::singleShot(10, this, [this] { emit photoLabStartup(); });

    connect(qApp, &QGuiApplication::applicationStateChanged, this, &MainWindow::OnApplicationState);
    qApp->installEventFilter(this);

    open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    RegisterOwnCommands();
    connect(commands_, &CommandRegistry::changed, this, &MainWindow::UpdateMenuStates);
    RefreshPanels();
    RebuildMenus();
    UpdateTitle();
}

void MainWindow::RegisterOwnCommands() {
    CommandRegistry& c = *commands_;
    c.Register(core::cmd::kNewConfiguration, this, [this] { NewConfiguration(); });
    c.Register(core::cmd::kOpenConfiguration, this, [this] { OpenConfiguration(); });
    c.Register(core::cmd::kSaveConfigurationAs, this, [this] { SaveConfigurationAs(); });
    c.Register(core::cmd::kExit, this, [this] { close(); });
    c.Register(core::cmd::kAbout, this, [this] { ShowAbout(); });
    c.Register(core::cmd::kHelp, this, [this] { ShowHelp(); });
    c.Register(core::cmd::kShowMain, this, [this] {
        if (isMinimized()) showNormal();
        raise();
        activateWindow();
    });
    // The view shortcuts of the View menu: a record without a path has nothing to browse.
    c.RegisterRange(
        core::cmd::kOpenFolder + 1, core::cmd::kOpenFolder + kShortcutRecords, this,
        [this](int command) { SelectRecord(command - core::cmd::kOpenFolder); },
        [this](int command) {
            const core::Configuration& config = session_.configuration();
            return config.loaded() &&
                   !config.record().view[static_cast<std::size_t>(command - core::cmd::kOpenFolder)].path.empty();
        });
    c.RegisterRange(
        core::cmd::kWebSiteFirst, core::cmd::kWebSiteFirst + core::cmd::kMaxWebSites - 1, this,
        [this](int command) { OpenWebSite(command - core::cmd::kWebSiteFirst); },
        [this](int command) {
            return command - core::cmd::kWebSiteFirst < static_cast<int>(session_.texts().WebSites().size());
        });
    RegisterEditCommands();
}

void MainWindow::RegisterEditCommands() {
    // The main window's Edit menu edits the text field that has the focus.
    const std::pair<int, const char*> edits[] = {{core::cmd::kUndo, "undo"},
                                                 {core::cmd::kCut, "cut"},
                                                 {core::cmd::kCopy, "copy"},
                                                 {core::cmd::kPaste, "paste"},
                                                 {core::cmd::kClear, ""}};
    for (const auto& [command, slot] : edits) {
        const std::string method = slot;
        const int id = command;
        commands_->Register(
            command, this,
            [this, method] {
                QWidget* target = TextTarget(text_focus_.data());
                if (target == nullptr) return;
                if (!method.empty()) {
                    QMetaObject::invokeMethod(target, method.c_str());
                } else if (auto* line = qobject_cast<QLineEdit*>(target)) {
                    line->del();
                } else if (auto* text = qobject_cast<QTextEdit*>(target)) {
                    text->textCursor().removeSelectedText();
                } else if (auto* plain = qobject_cast<QPlainTextEdit*>(target)) {
                    plain->textCursor().removeSelectedText();
                }
                target->setFocus();
            },
            [this, id] {
                QWidget* target = TextTarget(text_focus_.data());
                if (target == nullptr || !target->isVisible()) return false;
                auto* line = qobject_cast<QLineEdit*>(target);
                // A read-only field can only be copied from.
                return id == core::cmd::kCopy || line == nullptr || !line->isReadOnly();
            });
    }
}

MainWindow::~MainWindow() {
    qApp->removeEventFilter(this);
    // Registrations that go with us must not update the menus of a half-destroyed window.
    disconnect(commands_, nullptr, this, nullptr);
}

QString MainWindow::Text(const char* name) const { return TextToQt(session_.texts().UiText(name)); }

void MainWindow::setCentralView(QWidget* view) {
    if (view == nullptr || view == central_) return;
    QWidget* old = splitter_->replaceWidget(1, view);
    central_ = view;
    if (old != nullptr) old->deleteLater();
}

void MainWindow::RefreshPanels() {
    folder_panel_->clear();
    output_panel_->clear();
    core::Configuration& config = session_.configuration();
    if (!config.loaded()) return;
    const core::ConfigurationRecord& r = config.record();
    // The folder browsed without a shortcut comes first, so the panel always names where the user is.
    for (int i = 0; i <= kShortcutRecords; ++i) {
        const core::FolderRecord& f = r.view[static_cast<std::size_t>(i)];
        if (f.path.empty()) continue;
        // The browsed folder's record is named by its alias; the panel names the folder itself.
        const QString label = i == 0 || f.name.empty() ? PathToQt(LastComponent(f.path)) : TextToQt(f.name);
        auto* item = new QListWidgetItem(label, folder_panel_);
        item->setData(kRecordRole, i);
        item->setToolTip(PathToQt(f.path));
        if (i == current_record_) folder_panel_->setCurrentItem(item);
    }
    for (int i = 1; i <= kShortcutRecords; ++i) {
        const core::FolderRecord& f = r.output[static_cast<std::size_t>(i)];
        if (f.path.empty()) continue;
        auto* item = new QListWidgetItem((f.name.empty() ? PathToQt(f.path) : TextToQt(f.name)), output_panel_);
        item->setData(kRecordRole, i);
        item->setToolTip(PathToQt(f.path));
    }
    emit panelsRefreshed();
}

void MainWindow::RebuildMenus() {
    std::vector<std::string> views, outs;
    core::Configuration& config = session_.configuration();
    if (config.loaded()) {
        for (int i = 1; i <= kShortcutRecords; ++i) {
            const core::FolderRecord& v = config.record().view[static_cast<std::size_t>(i)];
            if (!v.path.empty()) views.push_back(v.name.empty() ? v.path : v.name);
            const core::FolderRecord& o = config.record().output[static_cast<std::size_t>(i)];
            if (!o.path.empty()) outs.push_back(o.name.empty() ? o.path : o.name);
        }
    }
    QMenuBar* bar = menuBar();
    bar->clear();
    std::function<void(QMenu*, const std::vector<core::MenuItem>&)> fill =
        [&](QMenu* menu, const std::vector<core::MenuItem>& items) {
            for (const core::MenuItem& item : items) {
                if (item.separator) {
                    menu->addSeparator();
                    continue;
                }
                if (!item.children.empty()) {
                    fill(menu->addMenu(TextToQt(item.label)), item.children);
                    continue;
                }
                QAction* action = menu->addAction(TextToQt(MenuLabel(item)));
                action->setData(item.command);
                action->setCheckable(item.checkable);
                action->setEnabled(commands_->Enabled(item.command));
                const int command = item.command;
                connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
                if (command == core::cmd::kAutoUpdate) {
                    QAction* read_only = menu->addAction(Text("IDS_READONLYMODE"));
                    read_only->setData(kReadOnlyBrowsing);
                    read_only->setCheckable(true);
                    read_only->setChecked(read_only_on && read_only_on());
                    read_only->setEnabled(commands_->Enabled(kReadOnlyBrowsing));
                    connect(read_only, &QAction::triggered, this, [this] { RunCommand(kReadOnlyBrowsing); });
                }
            }
        };
    for (const core::Menu& m : session_.texts().MainMenu(views, outs)) {
        QMenu* menu = bar->addMenu(TextToQt(m.title));
        fill(menu, m.items);
        // Whether a command can run changes with the focus and the windows open.
        connect(menu, &QMenu::aboutToShow, this, &MainWindow::UpdateMenuStates);
    }
}

std::string MainWindow::MenuLabel(const core::MenuItem& item) const {
    const core::UiTexts& texts = session_.texts();
    if (item.command == core::cmd::kAutoUpdate) {
        const bool on = auto_update_on && auto_update_on();
        return texts.UiText(on ? "IDM_AUTOUPDATEOFF" : "IDM_AUTOUPDATEHON");
    }
    // Two commands may share a letter (V closes all previews and pastes, C copies
    // the image and the text): the key shows only on the entry it runs here.
    const std::string prefix = "\t" + texts.UiText("IDS_CTRLSHORTCUT") + "+ ";
    const std::size_t at = item.label.rfind(prefix);
    if (at == std::string::npos || at + prefix.size() + 1 != item.label.size()) return item.label;
    core::KeyPress press;
    press.key = core::KeyPress::Character;
    press.ch = item.label.back();
    press.ctrl = true;
    const core::KeyAction action = core::ProcessKey(texts, press);
    const bool runs_it =
        (action.kind == core::KeyAction::Command && action.number == item.command) ||
        (action.kind == core::KeyAction::ViewAction && core::CommandForViewAction(action.number) == item.command);
    if (runs_it) return item.label;
    std::string bare = item.label.substr(0, at);
    while (!bare.empty() && bare.back() == ' ') bare.pop_back();
    return bare;
}

void MainWindow::UpdateMenuStates() {
    std::function<void(const QList<QAction*>&)> walk = [&](const QList<QAction*>& actions) {
        for (QAction* action : actions) {
            if (action->menu() != nullptr) {
                walk(action->menu()->actions());
            } else if (!action->isSeparator()) {
                const int command = action->data().toInt();
                action->setEnabled(commands_->Enabled(command));
                if (command == kReadOnlyBrowsing) action->setChecked(read_only_on && read_only_on());
                if (command == core::cmd::kAutoUpdate) {
                    core::MenuItem item;
                    item.command = command;
                    action->setText(TextToQt(MenuLabel(item)));
                }
            }
        }
    };
    walk(menuBar()->actions());
}

void MainWindow::UpdateTitle() {
    QString title = QStringLiteral("Kavio ");
    const core::UserSession& user = session_.user();
    if (user.logged_in()) title = QStringLiteral("%1 %2: %3").arg(title, Text("IDS_USER"), TextToQt(user.user().name));
    if (!title_folder_.isEmpty()) title = QStringLiteral("%1 - %2").arg(title, title_folder_);
    setWindowTitle(title);
}

void MainWindow::SetTitleFolder(const QString& folder_name) {
    title_folder_ = folder_name;
    UpdateTitle();
}

void MainWindow::ApplyPlacement(const core::WindowPlacement& placement) {
    setGeometry(placement.rect.x, placement.rect.y, placement.rect.width, placement.rect.height);
}

// ---------------------------------------------------------------- timers and activation

void MainWindow::ArmTimer1(int ms) { timer1_.start(ms); }

void MainWindow::OnTimer1() {
    ++timer1_runs_;
    const bool splash_done = !splash_closed || splash_closed();
    core::Configuration& config = session_.configuration();
    if (splash_done && current_record_ < 0 && config.loaded()) {
        // The folder the user was in last time comes first; the camera's folder is the default.
        const core::FolderRecord& camera = config.record().view[core::ConfigurationRecord::kCameraRecord];
        if (const int last = LastViewRecord(); last >= 0) SelectRecord(last);
        else if (IsFolder(camera.path)) SelectRecord(static_cast<int>(core::ConfigurationRecord::kCameraRecord));
    }
    if (!session_.checks_suspended() && QApplication::activeModalWidget() == nullptr && change_check && change_check())
        emit refreshRequested();
    if (!timer1_.isActive()) ArmTimer1(check_interval_ms_);
}

void MainWindow::OnApplicationState(Qt::ApplicationState state) {
    const bool active = state == Qt::ApplicationActive;
    if (!active && !inactive_) {
        inactive_ = true;
        if (session_.configuration().loaded()) session_.configuration().EnterBusy();
        UpdateSuspension();
    } else if (active && inactive_) {
        inactive_ = false;
        if (session_.configuration().loaded() && session_.configuration().LeaveBusy()) emit refreshRequested();
        UpdateSuspension();
        ArmTimer1(1000);
    }
}

void MainWindow::SetLongOperation(bool running) {
    long_operation_ = running;
    UpdateSuspension();
}

void MainWindow::UpdateSuspension() { session_.SuspendChecks(inactive_ || long_operation_); }

// ---------------------------------------------------------------- requests

std::int32_t MainWindow::HandleRequest(const platform::InstanceRequest& request) {
    std::vector<std::string> parts =
        request.code == platform::request::kJob || request.code == platform::request::kDropRecord
            ? std::vector<std::string>{}
            : platform::UnpackStrings(request.bytes);
    // Request 3000 holds its source path at byte 4 and its result path at byte 260.
    if (request.code == platform::request::kDropRecord && request.bytes.size() >= 516)
        for (std::size_t at : {std::size_t{4}, std::size_t{260}})
            parts.emplace_back(request.bytes.data() + at, ::strnlen(request.bytes.data() + at, 256));
    QStringList strings;
    for (const std::string& s : parts) strings << PathToQt(s);
    emit requestReceived(request.code, request.data, strings);
    switch (request.code) {
        case platform::request::kOpenPath: {
            const std::string path = parts.empty() ? std::string() : parts.front();
            QTimer::singleShot(0, this, [this, path] { OpenPath(path); });
            return 1;
        }
        case platform::request::kBrowse: {
            if (request.data == platform::request::kBrowseFolder && !parts.empty()) {
                const std::string path = core::StripRequestPath(parts.front());
                QTimer::singleShot(0, this, [this, path] { BrowseFolder(path); });
            }
            // 200 and 201 open and close the full-screen thumbnail window, which comes later.
            return 1;
        }
        case platform::request::kJob: return session_.HandleJobRequest(request.bytes);
        case platform::request::kPathCommand:  // caption editor, previews, editor, show in browser
            QTimer::singleShot(0, this, [this, data = request.data, strings] {
                QStringList paths;
                for (const QString& s : strings) paths << PathToQt(core::StripRequestPath(PathFromQt(s)));
                emit pathCommandRequested(data, paths);
            });
            return 1;
        case platform::request::kEditFiles:   // the image editor queue
        case platform::request::kDropRecord:  // drop records
            return 1;
        default: return 0;
    }
}

void MainWindow::OpenPath(const std::string& raw) {
    const std::string path = core::StripRequestPath(raw);
    if (!bring_forward || !bring_forward()) {
        if (isMinimized()) showNormal();
        raise();
        activateWindow();
    }
    switch (core::ClassifyOpenPath(path)) {
        case core::OpenTarget::Configuration: SwitchConfiguration(path); break;
        case core::OpenTarget::Folder: BrowseFolder(path); break;
        case core::OpenTarget::File:
            // The browser shows the file's folder with it current, and the editor takes it as request 1100.
            emit openFileRequested(PathToQt(path));
            HandleRequest({platform::request::kEditFiles, 0, platform::PackStrings({path}, true)});
            break;
        case core::OpenTarget::AddShortcut: emit addShortcutRequested(PathToQt(path.substr(4))); break;
        case core::OpenTarget::Nothing: break;
    }
}

void MainWindow::BrowseFolder(const std::string& path) {
    core::Configuration& config = session_.configuration();
    // A path the record cannot hold whole is refused: a cut path names another folder.
    if (!config.loaded() || path.empty() || path.size() >= core::FolderRecord::kPathSize) return;
    core::FolderRecord& browsed = config.record().view[core::ConfigurationRecord::kBrowsedRecord];
    browsed.path = path;
    browsed.name = session_.texts().UiText("IDS_VIEWALIAS").substr(0, core::FolderRecord::kNameSize - 1);
    RefreshPanels();
    SelectRecord(static_cast<int>(core::ConfigurationRecord::kBrowsedRecord));
}

void MainWindow::SelectRecord(int record) {
    current_record_ = record;
    const core::Configuration& config = session_.configuration();
    if (config.loaded() && record >= 0 && record < static_cast<int>(config.record().view.size()))
        SetTitleFolder(PathToQt(LastComponent(config.record().view[static_cast<std::size_t>(record)].path)));
    for (int i = 0; i < folder_panel_->count(); ++i) {
        QListWidgetItem* item = folder_panel_->item(i);
        if (item->data(kRecordRole).toInt() == record) folder_panel_->setCurrentItem(item);
    }
    emit folderSelected(record);
}

int MainWindow::LastViewRecord() {
    // Asked once: a folder that is gone at start leaves the choice to the defaults.
    if (last_view_tried_) return -1;
    last_view_tried_ = true;
    const std::string text =
        session_.ini().IniGetString(kLastViewSection, kLastViewRecord, "", session_.paths().main_ini);
    char* end = nullptr;
    const long record = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || record < 0 ||
        record >= static_cast<long>(core::ConfigurationRecord::kListViewRecord))
        return -1;
    const core::FolderRecord& f = session_.configuration().record().view[static_cast<std::size_t>(record)];
    return IsFolder(f.path) ? static_cast<int>(record) : -1;
}

void MainWindow::SaveLastView() {
    const core::Configuration& config = session_.configuration();
    // The list view shows albums and search results, which are opened by their own commands.
    if (!config.loaded() || current_record_ < 0 ||
        current_record_ >= static_cast<int>(core::ConfigurationRecord::kListViewRecord) ||
        config.record().view[static_cast<std::size_t>(current_record_)].path.empty())
        return;
    session_.ini().IniSetString(kLastViewSection, kLastViewRecord, std::to_string(current_record_),
                                session_.paths().main_ini);
}

// ---------------------------------------------------------------- commands

bool MainWindow::RunCommand(int command) { return commands_->Run(command); }

bool MainWindow::AskSaveConfiguration() {
    const int answer = AskQuestion(this, session_.texts(), QStringLiteral("Kavio"), Text("IDS_WANTTOSAVECONF"), true);
    // Only an explicit answer goes on: a dialog ended by a closing program
    // (a signal during the question) must not replace the configuration.
    if (exiting_) return false;
    if (answer == QMessageBox::Yes) return SaveConfigurationAs();
    return answer == QMessageBox::No;
}

void MainWindow::NewConfiguration() {
    if (!AskSaveConfiguration()) return;
    if (!session_.NewConfiguration()) ShowError("IDS_ERRORWRITINGFILE");
    RefreshPanels();
    RebuildMenus();
    update();
    emit configurationReplaced();
}

void MainWindow::OpenConfiguration() {
    if (!AskSaveConfiguration()) return;
    const QString path =
        QFileDialog::getOpenFileName(this, Text("IDS_OPENCONFIG"), PathToQt(session_.paths().work_folder));
    if (path.isEmpty() || exiting_) return;
    if (!core::IsConfigurationFile(PathFromQt(path))) {
        ShowError("IDS_INVALID");
        return;
    }
    if (!session_.OpenConfiguration(PathFromQt(path))) ShowError("IDS_ERRORWRITINGFILE");
    RefreshPanels();
    RebuildMenus();
    update();
    emit configurationReplaced();
}

bool MainWindow::SaveConfigurationAs() {
    const QString path =
        QFileDialog::getSaveFileName(this, Text("IDS_SAVECONFIG"), PathToQt(session_.paths().work_folder));
    if (path.isEmpty() || exiting_) return false;
    if (!session_.SaveConfigurationAs(PathFromQt(path))) {
        ShowError("IDS_ERRORWRITINGFILE");
        return false;
    }
    return true;
}

void MainWindow::SwitchConfiguration(const std::string& path) {
    if (!session_.SwitchConfiguration(path)) return;
    RefreshPanels();
    RebuildMenus();
    UpdateTitle();
    update();
    emit configurationSwitched(PathToQt(path));
    emit configurationReplaced();
}

void MainWindow::ShowError(const std::string& text_name, const QString& caption) {
    QMessageBox::warning(this, caption, TextToQt(session_.texts().UiText(text_name)));
}

QString MainWindow::ManualPath() const {
    if (!session_.paths().help_file.empty()) return PathToQt(session_.paths().help_file);
#ifdef KAVIO_SOURCE_MANUAL
    // Run from its build folder, kavio has no installed manual; the source tree's is the same text.
    if (QFileInfo::exists(QStringLiteral(KAVIO_SOURCE_MANUAL))) return QStringLiteral(KAVIO_SOURCE_MANUAL);
#endif
    return {};
}

void MainWindow::ShowHelp() {
    const QString manual = ManualPath();
    if (manual.isEmpty() || !open_url(QUrl::fromLocalFile(manual))) ShowError("IDS_FAILEDTOLAUNCHHELP");
}

void MainWindow::OpenWebSite(int index) {
    std::vector<core::WebSite> sites = session_.texts().WebSites();
    if (index < 0 || index >= static_cast<int>(sites.size())) return;
    // No browser could be started: say so instead of doing nothing.
    if (!open_url(QUrl(TextToQt(sites[static_cast<std::size_t>(index)].address))))
        ShowError("IDS_NOCONNECT", QStringLiteral("Internet"));
}

void MainWindow::ShowAbout() {
    delete about_;
    about_ = new SplashWindow(QSize(560, 480), 0, this);
    about_->ShowAsAbout(QStringLiteral("%1 Kavio").arg(TextToQt(session_.texts().UiText("IDM_ABOUT")).remove('&')),
                        QStringLiteral(KAVIO_VERSION));
}

// ---------------------------------------------------------------- closing and keys

void MainWindow::closeEvent(QCloseEvent* event) {
    // Previews are closed here once they exist; then the rectangle is kept
    // for the shutdown saves (not while minimised).
    if (!isMinimized()) {
        // A maximised window saves the whole screen, which the next start
        // rejects as reaching the screen edge and so maximises again.
        QScreen* shown_on = screen();
        const QRect g = (isMaximized() || isFullScreen()) && shown_on != nullptr
                            ? QRect(QPoint(0, 0), shown_on->geometry().size())
                            : geometry();
        final_rect_ = core::WindowRect{g.x(), g.y(), g.width(), g.height()};
    } else {
        final_rect_.reset();
    }
    exiting_ = true;
    if (about_ != nullptr) about_->close();
    event->accept();
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

bool MainWindow::HandleKey(const core::KeyPress& key) {
    const core::KeyAction action = core::ProcessKey(session_.texts(), key);
    switch (action.kind) {
        case core::KeyAction::None: return false;
        case core::KeyAction::Command:
            // A key whose command is missing or disabled goes its normal way.
            return RunCommand(action.number);
        case core::KeyAction::ViewAction:
            if (const int command = core::CommandForViewAction(action.number)) return RunCommand(command);
            emit viewAction(action.number, QChar());
            return true;
        case core::KeyAction::JumpToName: emit viewAction(action.number, QChar(action.ch)); return true;
        case core::KeyAction::Quit:
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            close();
            return true;
        case core::KeyAction::ClosePreview:
        case core::KeyAction::NextPreview:
            // Without a listener (no preview windows yet) the key goes its normal way.
            if (!isSignalConnected(QMetaMethod::fromSignal(&MainWindow::previewKey))) return false;
            emit previewKey(action.kind);
            return true;
    }
    return false;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QMainWindow::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // Keys for dialogs, or while a modal window is up, go their normal way.
    if (widget == nullptr || widget->window() != this || QApplication::activeModalWidget() != nullptr)
        return QMainWindow::eventFilter(watched, event);
    auto* ke = static_cast<QKeyEvent*>(event);
    core::KeyPress key;
    const Qt::KeyboardModifiers mods = ke->modifiers();
    key.ctrl = mods & Qt::ControlModifier;
    key.shift = mods & Qt::ShiftModifier;
    key.alt = mods & Qt::AltModifier;
    key.inThumbnailView = widget == central_ || central_->isAncestorOf(widget);
    const int k = ke->key();
    // In a text field the editing keys keep their meaning (Ctrl+V pastes there
    // and closes all previews elsewhere).
    if (IsTextField(widget) &&
        (ke->matches(QKeySequence::Paste) || ke->matches(QKeySequence::Copy) || ke->matches(QKeySequence::Cut) ||
         ke->matches(QKeySequence::Undo) || ke->matches(QKeySequence::Redo) || ke->matches(QKeySequence::SelectAll) ||
         k == Qt::Key_Delete))
        return false;
    if (k == Qt::Key_Delete && mods == Qt::NoModifier) {
        // Del deletes the marked images from the thumbnail view, once someone carries that out.
        return key.inThumbnailView && RunCommand(kDeleteCommand);
    }
    if (k == Qt::Key_F1) {
        key.key = core::KeyPress::F1;
    } else if (k == Qt::Key_Return || k == Qt::Key_Enter) {
        // Return opens the current image only in the thumbnail view; elsewhere it keeps its meaning.
        if (!key.inThumbnailView && !key.alt) return false;
        key.key = core::KeyPress::Return;
    } else if (k == Qt::Key_Tab) {
        key.key = core::KeyPress::Tab;
    } else if (k == Qt::Key_Plus && (mods & Qt::KeypadModifier)) {
        key.key = core::KeyPress::KeypadPlus;
    } else if (k == Qt::Key_Minus && (mods & Qt::KeypadModifier)) {
        key.key = core::KeyPress::KeypadMinus;
    } else if ((k >= Qt::Key_A && k <= Qt::Key_Z) || (k >= Qt::Key_0 && k <= Qt::Key_9)) {
        key.key = core::KeyPress::Character;
        key.ch = static_cast<char>(k);
    } else if (k >= 0x21 && k <= 0x7E) {
        key.key = core::KeyPress::Character;  // "+" and "-" as shortcut letters
        key.ch = static_cast<char>(k);
    }
    return HandleKey(key);
}

}  // namespace kavio::shell
