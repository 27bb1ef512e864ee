/*
 * Builds the album windows and keeps their OK and action buttons enabled only while the current
 * input makes sense. Each constructor lays out its widgets, wires Qt signals to small lambdas and
 * then runs its own update routine once, so the first button state matches the starting values.
 * The dialogs only hand answers back through Choice(), Options() and Selected(), and the caller
 * acts on them. AlbumsDialog keeps a copy of the rows it shows so the enabling rules can look up
 * the selected row's default flag by index.
 */
#include "shell/album_dialogs.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "collections/albums.h"
#include "shell/dialog_parts.h"
#include "shell/text_convert.h"

namespace kavio::shell {

namespace {

// Builds the OK/Cancel box wired to the dialog's accept and reject, and returns the OK button
// through ok so each dialog can enable or disable it; OK is made the default so Enter accepts.
QDialogButtonBox* OkCancel(QDialog* dialog, QPushButton** ok) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    *ok = buttons->button(QDialogButtonBox::Ok);
    (*ok)->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace

// ---------------------------------------------------------------- name

AlbumNameDialog::AlbumNameDialog(const QString& title, const QString& start, QWidget* parent) : QDialog(parent) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Name:"));
    name_ = new QLineEdit(start);
    name_->setObjectName(QStringLiteral("albumName"));
    // The limit is the album store's own constant rather than a local number.
    name_->setMaxLength(int(collections::kMaxAlbumNameLength));
    label->setBuddy(name_);
    layout->addWidget(label);
    layout->addWidget(name_);
    layout->addWidget(OkCancel(this, &ok_));
    // OK starts enabled only when a start name was given, as for a rename; the lambda below keeps
    // the same rule while the text changes.
    ok_->setEnabled(!start.isEmpty());
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& t) { ok_->setEnabled(!t.isEmpty()); });
    name_->selectAll();
    name_->setFocus();
}

// ---------------------------------------------------------------- add to album

AddToAlbumDialog::AddToAlbumDialog(const std::vector<std::string>& albums, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Add Images to Album"));
    auto* layout = new QVBoxLayout(this);
    use_new_ = new QRadioButton(QStringLiteral("Add marked images to a new Album"));
    name_ = new QLineEdit;
    name_->setObjectName(QStringLiteral("albumName"));
    // The header's name field holds 31 bytes; the dialog keeps one in reserve as it always has.
    name_->setMaxLength(30);
    use_existing_ = new QRadioButton(QStringLiteral("Add marked images to an existing Album"));
    list_ = new QListWidget;
    for (const std::string& a : albums) list_->addItem(TextToQt(a));
    layout->addWidget(use_new_);
    layout->addWidget(name_);
    layout->addWidget(use_existing_);
    layout->addWidget(list_);
    layout->addWidget(OkCancel(this, &ok_));
    const bool others = !albums.empty();
    use_existing_->setEnabled(others);
    list_->setEnabled(others);
    // With no existing albums the existing-album choice and the list are disabled and the
    // new-album choice is checked instead.
    if (others) {
        use_existing_->setChecked(true);
        list_->setCurrentRow(0);
        list_->setFocus();
    } else {
        use_new_->setChecked(true);
        name_->setFocus();
    }
    connect(use_new_, &QRadioButton::toggled, this, [this] { UpdateOk(); });
    // Typing a name switches to the new-album choice, so the user need not click its radio first;
    // emptying the name leaves the choice as it is.
    connect(name_, &QLineEdit::textChanged, this, [this] {
        if (!name_->text().isEmpty()) use_new_->setChecked(true);
        UpdateOk();
    });
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // Picking a row switches back to the existing choice; row -1, sent when the list loses its
        // current item, changes nothing.
        if (row >= 0 && list_->isEnabled()) use_existing_->setChecked(true);
        UpdateOk();
    });
    connect(list_, &QListWidget::itemActivated, this, [this] {
        // Enter or a double-click on a row accepts only under the same rule that enables OK.
        if (ok_->isEnabled()) accept();
    });
    UpdateOk();
}

void AddToAlbumDialog::UpdateOk() {
    // OK needs a non-empty name for a new album, or a current row for an existing one.
    ok_->setEnabled(use_new_->isChecked() ? !name_->text().isEmpty() : list_->currentRow() >= 0);
}

std::string AddToAlbumDialog::Choice() const {
    // No check against the names of existing albums is made here; an existing choice without a
    // current item yields an empty string.
    if (use_new_->isChecked()) return TextFromQt(name_->text());
    const QListWidgetItem* item = list_->currentItem();
    return item ? TextFromQt(item->text()) : std::string();
}

// ---------------------------------------------------------------- scan disks

ScanDisksDialog::ScanDisksDialog(const std::vector<std::string>& roots, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Scan disks into album"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Folders to scan (at most %1):").arg(collections::kMaxScanRoots));
    roots_ = new QListWidget;
    roots_->setObjectName(QStringLiteral("roots"));
    label->setBuddy(roots_);
    auto* row = new QHBoxLayout;
    add_ = new QPushButton(QStringLiteral("&Add folder..."));
    remove_ = new QPushButton(QStringLiteral("&Remove"));
    row->addWidget(add_);
    row->addWidget(remove_);
    row->addStretch(1);
    hidden_ = new QCheckBox(QStringLiteral("Include hidden folder.(Internet browser cache folders etc.)"));
    system_ = new QCheckBox(QStringLiteral("Include system folders.(Desktop images etc.)"));
    program_ = new QCheckBox(QStringLiteral("Include Kavio image folders.(There is already a shortcut)"));
    types_ = new QComboBox;
    types_->addItems({QStringLiteral("All image files"), QStringLiteral("Only JPEG and TIFF files"),
                      QStringLiteral("Only JPEG files"), QStringLiteral("Only TIFF files")});
    layout->addWidget(label);
    layout->addWidget(roots_);
    layout->addLayout(row);
    layout->addWidget(hidden_);
    layout->addWidget(system_);
    layout->addWidget(program_);
    layout->addWidget(types_);
    layout->addWidget(OkCancel(this, &ok_));
    connect(add_, &QPushButton::clicked, this, [this] {
        // An empty result means the folder picker was cancelled.
        const QString picked = QFileDialog::getExistingDirectory(this, windowTitle());
        if (!picked.isEmpty()) AddRoot(picked);
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        // Deleting the current item takes it out of the list; UpdateButtons then enables Add again
        // below the limit and disables OK once the list is empty.
        delete roots_->currentItem();
        UpdateButtons();
    });
    connect(roots_, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
    // The starting roots go through AddRoot, so duplicates and any beyond the limit are dropped
    // without a message.
    for (const std::string& r : roots) AddRoot(PathToQt(r));
    UpdateButtons();
    roots_->setFocus();
}

bool ScanDisksDialog::AddRoot(const QString& path) {
    // Rejects empty paths and any addition once the list is full; the duplicate test compares the
    // text as written, so one folder spelled two ways, such as with and without a trailing slash,
    // is listed twice.
    if (path.isEmpty() || roots_->count() >= int(collections::kMaxScanRoots)) return false;
    if (!roots_->findItems(path, Qt::MatchExactly).isEmpty()) return false;
    roots_->addItem(path);
    // The new root becomes current so Remove acts on it at once.
    roots_->setCurrentRow(roots_->count() - 1);
    UpdateButtons();
    return true;
}

void ScanDisksDialog::UpdateButtons() {
    add_->setEnabled(roots_->count() < int(collections::kMaxScanRoots));
    remove_->setEnabled(roots_->currentRow() >= 0);
    ok_->setEnabled(roots_->count() > 0);
}

collections::DiskScanOptions ScanDisksDialog::Options() const {
    collections::DiskScanOptions o;
    // The roots are returned in list order.
    for (int i = 0; i < roots_->count(); ++i) o.roots.push_back(PathFromQt(roots_->item(i)->text()));
    o.include_hidden = hidden_->isChecked();
    o.include_system = system_->isChecked();
    o.include_program_folders = program_->isChecked();
    // The array follows the order of the combo's items, so index 2, "Only JPEG files", maps to
    // ScanTypes::Jpeg; the clamp turns -1 (no current item) into All.
    const collections::ScanTypes types[] = {collections::ScanTypes::All, collections::ScanTypes::JpegAndTiff,
                                            collections::ScanTypes::Jpeg, collections::ScanTypes::Tiff};
    o.types = types[std::clamp(types_->currentIndex(), 0, 3)];
    return o;
}

// ---------------------------------------------------------------- administration

AlbumsDialog::AlbumsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Albums"));
    auto* layout = new QHBoxLayout(this);
    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("albums"));
    list_->setMinimumWidth(260);
    layout->addWidget(list_, 1);
    ButtonColumn column;
    show_ = column.Add(QStringLiteral("&Show"));
    show_->setDefault(true);
    new_ = column.Add(QStringLiteral("&New..."));
    rename_ = column.Add(QStringLiteral("Re&name..."));
    remove_ = column.Add(QStringLiteral("&Remove..."));
    column.AddSpacing(8);
    add_marked_ = column.Add(QStringLiteral("&Add marked images"));
    remove_marked_ = column.Add(QStringLiteral("Remove mar&ked images"));
    remove_missing_ = column.Add(QStringLiteral("Remove &missing images"));
    text_ = column.Add(QStringLiteral("Album &Text..."));
    column.AddSpacing(8);
    scan_ = column.Add(QStringLiteral("Scan &disks..."));
    column.EndWithClose(this);
    layout->addLayout(column.layout());
    connect(list_, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
    // Activating a row clicks Show, so its enabled state and its connections apply just as for the
    // button.
    connect(list_, &QListWidget::itemActivated, show_, &QPushButton::click);
    list_->setFocus();
}

void AlbumsDialog::Refill(const std::vector<Row>& rows, int select) {
    // The rows are stored before the list is rebuilt because clear() and setCurrentRow emit
    // currentRowChanged, whose UpdateButtons looks up rows_ by row index.
    rows_ = rows;
    list_->clear();
    // Each line shows the name and the member count, for example "Holiday (12)".
    for (const Row& r : rows) list_->addItem(QStringLiteral("%1 (%2)").arg(TextToQt(r.name)).arg(r.count));
    // select is clamped into range: 7 with three rows selects row 2, and -1 selects row 0; with no
    // rows nothing is selected and Selected() returns -1.
    if (!rows.empty()) list_->setCurrentRow(std::clamp(select, 0, int(rows.size()) - 1));
    UpdateButtons();
}

// The result is a position in the rows last passed to Refill.
int AlbumsDialog::Selected() const { return list_->currentRow(); }

void AlbumsDialog::SetMarkedCount(int count) {
    // The marked count only gates the two marked-image buttons.
    marked_ = count;
    UpdateButtons();
}

void AlbumsDialog::UpdateButtons() {
    const int row = Selected();
    // A row index beyond the stored rows counts as no selection.
    const bool any = row >= 0 && row < int(rows_.size());
    // The default album comes back at the next load, so renaming or removing it would only confuse.
    const bool own = any && !rows_[std::size_t(row)].is_default;
    show_->setEnabled(any);
    rename_->setEnabled(own);
    remove_->setEnabled(own);
    // Both marked-image buttons need a selected album and at least one marked picture.
    add_marked_->setEnabled(any && marked_ > 0);
    remove_marked_->setEnabled(any && marked_ > 0);
    remove_missing_->setEnabled(any);
    text_->setEnabled(any);
}

}  // namespace kavio::shell
