/*
 * Adds view and output shortcuts to the browser and offers the thumbnail sort orders.
 * ShortcutCommands registers three commands with the main window's registry and also answers the
 * window's add-shortcut request. Each path picks a folder if needed, checks that the group has a
 * free slot and asks for a name through ShortcutNameDialog. It then adds the record, and Saved
 * writes the configuration and rebuilds panels and menus. When set, the ask_name, ask_folder and
 * tell hooks replace the dialogs and message boxes. AttachShortcuts creates the commands under the
 * window and appends the sort submenu to every thumbnail context menu.
 */
#include "shell/shortcut_dialogs.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>

#include "browse/browser.h"
#include "core/file_names.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_browsing.h"

namespace kavio::shell {

namespace {

// Looks up a UI text by its resource name and converts it for Qt.
QString Ui(const core::UiTexts& texts, const char* name) { return TextToQt(texts.UiText(name)); }

// The sort orders as stored, in the order the menu lists them.
constexpr int kSortOrders = 7;

}  // namespace

// Each copy choice's record number is stored as item data, which chosen() reads back.
ShortcutNameDialog::ShortcutNameDialog(const core::UiTexts& texts, const QString& suggested,
                                       const std::vector<std::pair<int, QString>>& copy_choices, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(Ui(texts, "IDS_TITLE"));
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(Ui(texts, "IDS_FOLDERNAME") + QLatin1Char(':'));
    layout->addWidget(prompt);
    name_ = new QLineEdit(suggested);
    // One character less than the record's name size, the same cut AskName applies to the
    // suggestion.
    name_->setMaxLength(static_cast<int>(core::FolderRecord::kNameSize) - 1);
    // The suggestion is selected so that typing replaces it.
    name_->selectAll();
    prompt->setBuddy(name_);
    layout->addWidget(name_);
    copy_ = new QCheckBox(Ui(texts, "IDS_COPYFROM"));
    from_ = new QComboBox;
    for (const auto& [record, label] : copy_choices) from_->addItem(label, record);
    // The list is usable only while the box is ticked. With no choices the box itself is disabled,
    // so copy_from stays -1.
    from_->setEnabled(false);
    copy_->setEnabled(!copy_choices.empty());
    connect(copy_, &QCheckBox::toggled, from_, &QWidget::setEnabled);
    layout->addWidget(copy_);
    layout->addWidget(from_);
    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(Ui(texts, "IDS_OK"), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    buttons->addButton(Ui(texts, "IDS_CANCEL"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A shortcut needs a name.
    connect(name_, &QLineEdit::textChanged, ok, [ok](const QString& t) { ok->setEnabled(!t.trimmed().isEmpty()); });
    // The text was set before the textChanged connection existed, so the first state of OK is set
    // by hand with the same rule.
    ok->setEnabled(!suggested.trimmed().isEmpty());
    layout->addWidget(buttons);
    name_->setFocus();
}

// copy_from is the selected item's record number only when the box is ticked and an item is
// selected, otherwise -1. For example, ticking and choosing the Browse entry gives 0.
ShortcutName ShortcutNameDialog::chosen() const {
    ShortcutName r;
    r.name = TextFromQt(name_->text().trimmed());
    if (copy_->isChecked() && from_->currentIndex() >= 0) r.copy_from = from_->currentData().toInt();
    return r;
}

// Each command gets an action and an enabled test. Creating a view of the current folder needs a
// current record with a non-empty path; the other two only need a browser.
ShortcutCommands::ShortcutCommands(MainWindow& window, FolderBrowser& browser, core::Session& session)
    : QObject(&window), window_(window), browser_(browser), session_(session) {
    CommandRegistry& commands = window_.commands();
    auto have_browser = [this] { return browser_.browser() != nullptr; };
    commands.Register(
        core::cmd::kCreateView, this,
        [this] {
            if (browse::Browser* b = browser_.browser()) AddView(b->Current().path, false);
        },
        [this] {
            browse::Browser* b = browser_.browser();
            return b != nullptr && b->current_record() >= 0 && !b->Current().path.empty();
        });
    commands.Register(
        core::cmd::kNewShortcut, this,
        [this] {
            // A cancelled folder choice yields an empty string, and nothing is added.
            const std::string folder = AskFolder();
            if (!folder.empty()) AddView(folder, true);
        },
        have_browser);
    commands.Register(
        core::cmd::kCreateOut, this,
        [this] {
            const std::string folder = AskFolder();
            if (!folder.empty()) AddOutput(folder);
        },
        have_browser);
    // This request adds a view shortcut of the given folder without an output shortcut.
    connect(&window_, &MainWindow::addShortcutRequested, this,
            [this](const QString& folder) { AddView(PathFromQt(folder), false); });
}

// Messages go to the tell hook when set, otherwise to an information box.
void ShortcutCommands::Tell(const QString& text) {
    if (tell) tell(text);
    else QMessageBox::information(&window_, QStringLiteral("Kavio"), text);
}

// The folder dialog starts in the folder last added, else in the current record's folder, else
// with an empty start path.
std::string ShortcutCommands::AskFolder() {
    browse::Browser* b = browser_.browser();
    std::string start = last_added_;
    if (start.empty() && b != nullptr && b->current_record() >= 0) start = b->Current().path;
    const QString picked = ask_folder ? ask_folder(PathToQt(start))
                                      : QFileDialog::getExistingDirectory(
                                            &window_, Ui(session_.texts(), "IDS_SELECTAFOLDER"), PathToQt(start));
    return picked.isEmpty() ? std::string() : PathFromQt(picked);
}

std::optional<ShortcutName> ShortcutCommands::AskName(const std::string& folder, bool view) {
    browse::Browser* b = browser_.browser();
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // The suggestion is cut to the same length limit as the name field.
    const QString suggested = PathToQt(core::FileNameOf(trimmed)).left(int(core::FolderRecord::kNameSize) - 1);
    // The hook gets only the suggestion, not the copy choices.
    if (ask_name) return ask_name(suggested);
    std::vector<std::pair<int, QString>> choices;
    if (b != nullptr) {
        const browse::ShortcutGroup group = view ? browse::ShortcutGroup::View : browse::ShortcutGroup::Output;
        // A view shortcut may take the settings of the folder browsed without a shortcut.
        if (view) choices.emplace_back(0, Ui(session_.texts(), "IDS_BROWSE"));
        // Records 1 to kMaxShortcuts of the group are offered when their path is set, each with
        // its record number as data. Empty slots are skipped, so the numbers can have gaps.
        for (int i = 1; i <= browse::Browser::kMaxShortcuts; ++i) {
            const core::FolderRecord& r = b->Record(i, group);
            if (!r.path.empty()) choices.emplace_back(i, TextToQt(r.name));
        }
    }
    ShortcutNameDialog dialog(session_.texts(), suggested, choices, &window_);
    // Cancel or an empty name yields nothing, so the caller adds no record.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    ShortcutName r = dialog.chosen();
    if (r.name.empty()) return std::nullopt;
    return r;
}

// with_output chooses AddShortcutFromPanel, otherwise AddShortcut in the view group. A negative
// index from either counts as failure.
int ShortcutCommands::AddView(const std::string& folder, bool with_output) {
    browse::Browser* b = browser_.browser();
    if (b == nullptr || folder.empty()) return -1;
    // Full before the name is asked: the user learns it before typing.
    if (b->FreeShortcutIndex(browse::ShortcutGroup::View) > browse::Browser::kMaxShortcuts) {
        Tell(Ui(session_.texts(), "IDS_MAXVESKSHORTCUTS"));
        return -1;
    }
    const std::optional<ShortcutName> name = AskName(folder, true);
    if (!name) return -1;
    const int index = with_output ? b->AddShortcutFromPanel(folder, name->name, name->copy_from)
                                  : b->AddShortcut(browse::ShortcutGroup::View, folder, name->name, name->copy_from);
    // The add can still fail after the name is given, and it shows the same message as a full
    // group.
    if (index < 0) {
        Tell(Ui(session_.texts(), "IDS_MAXVESKSHORTCUTS"));
        return -1;
    }
    // Only a successful add moves where the next folder dialog starts.
    last_added_ = folder;
    Saved();
    return index;
}

// The same steps as AddView in the output group, whose copy list has no Browse entry.
int ShortcutCommands::AddOutput(const std::string& folder) {
    browse::Browser* b = browser_.browser();
    if (b == nullptr || folder.empty()) return -1;
    if (b->FreeShortcutIndex(browse::ShortcutGroup::Output) > browse::Browser::kMaxShortcuts) {
        Tell(Ui(session_.texts(), "IDS_MAXVESKSHORTCUTS"));
        return -1;
    }
    const std::optional<ShortcutName> name = AskName(folder, false);
    if (!name) return -1;
    const int index = b->AddShortcut(browse::ShortcutGroup::Output, folder, name->name, name->copy_from);
    if (index < 0) {
        Tell(Ui(session_.texts(), "IDS_MAXVESKSHORTCUTS"));
        return -1;
    }
    last_added_ = folder;
    Saved();
    return index;
}

// With no configuration file path the save is skipped, and a non-zero result from Save shows the
// write error with the path. Panels and menus are rebuilt either way.
void ShortcutCommands::Saved() {
    core::Configuration& config = session_.configuration();
    // The configuration is saved at once, so a crash cannot lose the new shortcut.
    if (!config.file_path().empty() && config.Save(config.file_path()) != 0)
        Tell(Ui(session_.texts(), "IDS_ERRORWRITINGFILE") + QStringLiteral("\n") + PathToQt(config.file_path()));
    window_.RefreshPanels();
    window_.RebuildMenus();
}

// The actions are exclusive through one action group. Order 0 takes its label from
// IDS_SORTORDERLONG1 and order 6 from IDS_SORTORDERLONG7. With no browser the submenu is disabled
// and nothing is checked.
void ShortcutCommands::AddSortOrders(QMenu& menu) {
    browse::Browser* b = browser_.browser();
    QMenu* sort = menu.addMenu(Ui(session_.texts(), "IDS_HINTSORT"));
    sort->setEnabled(b != nullptr);
    // The group is parented to the submenu, so it is deleted with the menu.
    auto* group = new QActionGroup(sort);
    for (int order = 0; order < kSortOrders; ++order) {
        const std::string key = "IDS_SORTORDERLONG" + std::to_string(order + 1);
        QAction* a = sort->addAction(TextToQt(session_.texts().UiText(key)));
        a->setCheckable(true);
        a->setChecked(b != nullptr && b->SortOrder() == order);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, order] { SetSortOrder(order); });
    }
}

void ShortcutCommands::SetSortOrder(int order) {
    browse::Browser* b = browser_.browser();
    // Orders outside 0..kSortOrders-1, or a call with no browser, are ignored.
    if (b == nullptr || order < 0 || order >= kSortOrders) return;
    b->SetSortOrder(order);
    // The re-read sorts by the new order and keeps thumbnails and marks.
    emit window_.refreshRequested();
}

// The commands object has the window as its QObject parent. The second argument of
// contextMenuShown is not used.
ShortcutCommands* AttachShortcuts(MainWindow& window, FolderBrowser& browser, ThumbnailBrowsing& thumbs,
                                  core::Session& session) {
    auto* commands = new ShortcutCommands(window, browser, session);
    QObject::connect(&thumbs, &ThumbnailBrowsing::contextMenuShown, commands,
                     [commands](QMenu* menu, int) { commands->AddSortOrders(*menu); });
    return commands;
}

}  // namespace kavio::shell
