/*
 * Exports captions of the marked or current pictures to a delimited text file, and imports them
 * from one. TextFormatDialog edits a TextFormat: the layout, separator, column codes, Mac
 * conversion and, for import, the first row, the extension and the dummy and merge options. Its
 * starting values come from a built-in layout, a saved .FIM file, or detection on the data file's
 * head. TextExchange registers both commands, runs the dialog, then hands the format to
 * ExportTextData or ImportTextData and reports the counts. loading_ mutes the dialog's change
 * handlers while widgets are set from code, and the tell, ask_export_path and on_dialog hooks let
 * tests answer in place of message boxes and file dialogs.
 */
#include "shell/text_exchange_dialogs.h"

#include <sys/statvfs.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include "browse/browser.h"
#include "browse/file_helpers.h"
#include "core/file_names.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "metadata/charset_tables.h"
#include "platform/atomic_file.h"
#include "platform/drive_type.h"
#include "search/save_text_request.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/marked_targets.h"
#include "shell/text_convert.h"

namespace kavio::shell {

namespace {

using metadata::TextFormat;

// These are the first combo entries, so a combo index of 0 to 3 is a built-in layout index; saved
// layouts follow them.
constexpr const char* kLayoutNames[] = {"Custom", "Cumulus", "Piccolo", "Norvane"};
// Detection and the preview never read more than the first 100000 bytes of a data file.
constexpr int kMaxDataPreview = 100000;  // bytes read for detection and the preview

// A short file is not an error: out shrinks to what was read, so a 40-byte file gives a 40-byte
// out and true. The function returns false only when the file cannot be opened or the stream goes
// bad.
bool ReadHead(const std::string& path, std::size_t limit, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.resize(limit);
    in.read(out.data(), static_cast<std::streamsize>(limit));
    // gcount is how many bytes the read really delivered, so reaching end of file early only
    // leaves the string shorter.
    out.resize(static_cast<std::size_t>(in.gcount()));
    return !in.bad();
}

}  // namespace

// ---- the layout dialog ----

TextFormatDialog::TextFormatDialog(Mode mode, const metadata::IptcFieldTable& table, const core::UiTexts& texts,
                                   std::string work_folder, const metadata::CharsetTables& tables, QWidget* parent)
    : QDialog(parent),
      mode_(mode),
      table_(table),
      texts_(texts),
      work_folder_(std::move(work_folder)),
      tables_(tables) {
    // The same class serves both directions: import adds the file rows, the row options, the
    // preview and a one-row table.
    const bool import = mode_ == Mode::kImport;
    setWindowTitle(import ? QStringLiteral("Text Import") : QStringLiteral("Text Export"));
    // The column menus: the special columns, then every named field but 75, and notes and camera information.
    // The export menu leaves out Full Path; a saved layout that holds the column
    // still exports it, so nothing a layout asks for is lost.
    choices_ = {metadata::kColumnIgnore, metadata::kColumnFileName, metadata::kColumnFolder};
    // Full Path is offered only for import.
    if (import) choices_.push_back(metadata::kColumnFullPath);
    choices_.push_back(metadata::kColumnPreview);
    // Codes 0 to 255 are offered only if the table defines them with a name. 75 is skipped, and
    // notes and 232 are held back so that they close the menu.
    for (int d = 0; d < 256; ++d) {
        if (d == 75 || d == metadata::kIptcImageNotes || d == 232) continue;
        if (table_.IsField(d) && !table_.Row(d).name.empty()) choices_.push_back(d);
    }
    choices_.push_back(metadata::kIptcImageNotes);
    choices_.push_back(232);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    if (import) {
        // The edit is passed by reference so the lambda can set the data_file_ or image_folder_
        // member. The browse handler captures a copy of the pointer, as the reference does not
        // outlive this call.
        auto file_row = [this](QLineEdit*& edit, const QString& title, bool folder) {
            auto* row = new QHBoxLayout;
            edit = new QLineEdit;
            auto* browse = new QPushButton(QStringLiteral("Browse..."));
            browse->setAutoDefault(false);
            row->addWidget(edit, 1);
            row->addWidget(browse);
            QLineEdit* target = edit;
            connect(browse, &QPushButton::clicked, this, [this, target, title, folder] {
                const QString chosen =
                    folder ? QFileDialog::getExistingDirectory(this, title, target->text())
                           : QFileDialog::getOpenFileName(this, title, target->text(), QStringLiteral("*.txt"));
                // A cancelled file dialog returns an empty string and leaves the typed path as it
                // was.
                if (!chosen.isEmpty()) target->setText(chosen);
            });
            return row;
        };
        form->addRow(QStringLiteral("Data file:"),
                     file_row(data_file_, QStringLiteral("Select Import Data File"), false));
        form->addRow(QStringLiteral("Image folder:"), file_row(image_folder_, QStringLiteral("Image Folder"), true));
        // Leaving the field runs format detection on the named file.
        connect(data_file_, &QLineEdit::editingFinished, this, [this] { SetDataFile(data_file_->text()); });
    }
    format_ = new QComboBox;
    for (const char* name : kLayoutNames) format_->addItem(QString::fromLatin1(name));
    for (const std::string& name : metadata::ListTextFormats(work_folder_)) format_->addItem(TextToQt(name));
    form->addRow(QStringLiteral("Format:"), format_);
    separator_ = new QComboBox;
    separator_->setEditable(true);
    // Each entry shows a UI name and carries the real separator as its data; Format() maps the
    // shown name back to that data.
    separator_->addItem(Ui("IDS_TABCHAR"), QStringLiteral("\t"));
    separator_->addItem(Ui("IDS_COMMACHAR"), QStringLiteral(","));
    separator_->addItem(Ui("IDS_SEMICOLONCHAR"), QStringLiteral(";"));
    separator_->addItem(Ui("IDS_COLONCHAR"), QStringLiteral(":"));
    // A typed separator is limited to the longest one the format can hold.
    separator_->lineEdit()->setMaxLength(static_cast<int>(metadata::kMaxSeparatorLength));
    form->addRow(QStringLiteral("Separator:"), separator_);
    count_ = new QSpinBox;
    count_->setRange(1, static_cast<int>(metadata::kMaxTextColumns));
    form->addRow(QStringLiteral("Number of columns:"), count_);
    convert_ = new QComboBox;
    convert_->addItem(QStringLiteral("No Conversion"));
    convert_->addItem(import ? QStringLiteral("Convert from Mac to Windows")
                             : QStringLiteral("Convert from Windows to Mac"));
    form->addRow(QStringLiteral("Conversion:"), convert_);
    if (import) {
        first_row_ = new QSpinBox;
        first_row_->setRange(1, 1000000);
        form->addRow(QStringLiteral("Start at row #"), first_row_);
        extension_ = new QComboBox;
        // Auto comes first, so LoadFormat falls back to index 0 for an extension it does not list.
        for (const char* e : {"Auto", "JPG", "TIF", "EPS", "PCD"}) extension_->addItem(QString::fromLatin1(e));
        form->addRow(QStringLiteral("Extension:"), extension_);
        dummies_ = new QCheckBox(QStringLiteral("Create dummy picture for non-existing images"));
        dummies_->setChecked(true);
        form->addRow(dummies_);
        merge_ = new QCheckBox(QStringLiteral("Add to previous content"));
        form->addRow(merge_);
    }
    layout->addLayout(form);

    // Import gets one row that mirrors a data line under the headings; export has no rows at all.
    columns_ = new QTableWidget(import ? 1 : 0, 0);
    columns_->horizontalHeader()->setSectionsClickable(true);
    columns_->horizontalHeader()->setToolTip(QStringLiteral("Click a column heading to choose its content"));
    columns_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    columns_->setMinimumHeight(import ? 90 : 60);
    // The export has no row to show, only the headings to click.
    if (!import) columns_->setMaximumHeight(60);
    if (import) columns_->setVerticalHeaderLabels({QStringLiteral("Row")});
    // Clicking a heading opens the menu of column contents for that column.
    connect(columns_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int i) { ColumnMenu(i); });
    layout->addWidget(columns_);

    if (import) {
        preview_ = new QPlainTextEdit;
        preview_->setReadOnly(true);
        preview_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        preview_->setTabChangesFocus(true);
        layout->addWidget(new QLabel(QStringLiteral("Preview:")));
        layout->addWidget(preview_, 1);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* save = buttons->addButton(QStringLiteral("Save Custom Format..."), QDialogButtonBox::ActionRole);
    save->setAutoDefault(false);
    connect(save, &QPushButton::clicked, this, [this] {
        bool ok = false;
        const QString name = QInputDialog::getText(this, windowTitle(), QStringLiteral("Save Custom Format as:"),
                                                   QLineEdit::Normal, QString(), &ok);
        QString error;
        // A cancelled input or a blank name saves nothing; only a failed save is reported.
        if (ok && !name.trimmed().isEmpty() && !SaveCustomFormat(name.trimmed(), &error)) Tell(error);
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &TextFormatDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Every handler below does nothing while loading_ is set, so filling the widgets from a format
    // does not start a reload or a preview at each step.
    connect(format_, &QComboBox::currentTextChanged, this, [this](const QString& name) {
        if (!loading_) ChooseFormat(name);
    });
    connect(separator_, &QComboBox::currentTextChanged, this, [this] {
        if (!loading_) UpdatePreview();
    });
    connect(count_, &QSpinBox::valueChanged, this, [this](int n) {
        if (loading_) return;
        // A larger count pads the new columns with Ignore, and a smaller one drops the columns at
        // the end.
        codes_.resize(static_cast<std::size_t>(n), metadata::kColumnIgnore);
        ShowColumns();
    });
    connect(convert_, &QComboBox::currentIndexChanged, this, [this] {
        if (!loading_) UpdatePreview();
    });
    // first_row_ exists only in import mode.
    if (first_row_ != nullptr)
        connect(first_row_, &QSpinBox::valueChanged, this, [this] {
            if (!loading_) UpdatePreview();
        });

    // Norvane with tabs until the user or the data file says otherwise.
    format_->setCurrentIndex(metadata::kLayoutNorvane);
    // The index change just above already runs ChooseFormat, which keeps the separator box's
    // current entry. Loading the built-in layout directly afterwards gives it its own separator as
    // well.
    LoadFormat(metadata::BuiltInTextFormat(metadata::kLayoutNorvane));
    resize(import ? 760 : 640, import ? 640 : 300);
}

// Looks up a UI text by its key and returns it as a QString.
QString TextFormatDialog::Ui(const char* name) const { return TextToQt(texts_.UiText(name)); }

QString TextFormatDialog::Heading(int code) const {
    // Heading names come from the field table, with special columns named through the UI texts.
    return TextToQt(metadata::ColumnHeading(code, table_, [this](std::string_view k) { return texts_.UiText(k); }));
}

void TextFormatDialog::Tell(const QString& text) {
    // A test hook replaces the warning box when set.
    if (tell) tell(text);
    else QMessageBox::warning(this, windowTitle(), text);
}

// The whole format is kept in loaded_, so Format() returns any fields the dialog does not show
// exactly as they were loaded.
void TextFormatDialog::LoadFormat(const TextFormat& format) {
    loading_ = true;
    loaded_ = format;
    codes_ = format.columns;
    // The column list is sized to LayoutColumnCount, but never fewer than one column, with any
    // added columns set to Ignore.
    codes_.resize(std::max<std::size_t>(1, metadata::LayoutColumnCount(codes_)), metadata::kColumnIgnore);
    // This runs under loading_, so the count handler does not resize codes_ a second time.
    count_->setValue(static_cast<int>(codes_.size()));
    // A separator that matches one of the listed entries selects that entry; any other is put in
    // as typed text.
    int sep = separator_->findData(QString::fromStdString(format.separator));
    if (sep >= 0) separator_->setCurrentIndex(sep);
    else separator_->setEditText(TextToQt(format.separator));
    convert_->setCurrentIndex(format.convert ? 1 : 0);
    if (mode_ == Mode::kImport) {
        first_row_->setValue(std::max(1, format.first_row));
        // MatchFixedString without a case flag compares without case, so "jpg" finds JPG; an
        // unknown extension selects Auto.
        const int ext = extension_->findText(QString::fromStdString(format.extension), Qt::MatchFixedString);
        extension_->setCurrentIndex(ext >= 0 ? ext : 0);
        dummies_->setChecked(format.create_dummies);
    }
    loading_ = false;
    // ShowColumns runs once, after loading_ is cleared, so the headings and the preview reflect
    // the complete format.
    ShowColumns();
}

void TextFormatDialog::ChooseFormat(const QString& name) {
    // A negative index means the name is not built in and is read from NAME.FIM in the format
    // folder.
    const int index = metadata::BuiltInLayoutIndex(TextFromQt(name));
    TextFormat format;
    if (index >= 0) {
        format = metadata::BuiltInTextFormat(index);
        // A built-in layout keeps the separator the user chose.
        format.separator = Format().separator;
    } else {
        std::string error;
        // The file name is the shown name plus ".FIM", inside TextFormatFolder of the work folder.
        const std::string path = core::JoinPath(metadata::TextFormatFolder(work_folder_), TextFromQt(name) + ".FIM");
        if (!metadata::LoadTextFormatFile(path, format, &error)) {
            Tell(TextToQt(error));
            return;
        }
        // A custom layout starts reading at the first row.
        format.first_row = 1;
    }
    loading_ = true;
    // The combo is reselected under loading_, so the index change does not call back into
    // ChooseFormat.
    const int at = format_->findText(name, Qt::MatchFixedString);
    if (at >= 0) format_->setCurrentIndex(at);
    loading_ = false;
    LoadFormat(format);
}

void TextFormatDialog::SetSeparator(const QString& text) {
    const int at = separator_->findData(text);
    if (at >= 0) separator_->setCurrentIndex(at);
    else separator_->setEditText(text);
}

void TextFormatDialog::SetColumnCount(int count) { count_->setValue(count); }

// An index beyond kMaxTextColumns is ignored. A column past the current count grows the count
// first: setting column 5 on 3 columns gives 6 columns, with 3 and 4 set to Ignore.
void TextFormatDialog::SetColumn(int index, int code) {
    if (index < 0 || index >= static_cast<int>(metadata::kMaxTextColumns)) return;
    // This goes through the spin box, whose handler pads codes_ and redraws the headings.
    if (index >= static_cast<int>(codes_.size())) SetColumnCount(index + 1);
    codes_[static_cast<std::size_t>(index)] = code;
    ShowColumns();
}

TextFormat TextFormatDialog::Format() const {
    TextFormat f = loaded_;
    f.columns = codes_;
    // Combo indices 0 to 3 are the built-in layouts in kLayoutNames order; any saved layout listed
    // after them counts as Custom.
    f.format_index = std::clamp(format_->currentIndex(), 0, 3);
    if (format_->currentIndex() > metadata::kLayoutNorvane) f.format_index = metadata::kLayoutCustom;
    // The shown name of a built-in separator is not the separator itself.
    const int sep = separator_->findText(separator_->currentText());
    // A typed text that matches no entry name is used literally as the separator.
    f.separator = sep >= 0 ? TextFromQt(separator_->itemData(sep).toString()) : TextFromQt(separator_->currentText());
    f.convert = convert_->currentIndex() == 1;
    if (mode_ == Mode::kImport) {
        f.first_row = first_row_->value();
        f.extension = TextFromQt(extension_->currentText());
        f.create_dummies = dummies_->isChecked();
    }
    return f;
}

// Every change of the columns also refreshes the preview.
void TextFormatDialog::ShowColumns() {
    columns_->setColumnCount(static_cast<int>(codes_.size()));
    QStringList headings;
    for (int code : codes_) headings << Heading(code);
    columns_->setHorizontalHeaderLabels(headings);
    UpdatePreview();
}

// Each choice sets this column's code, which may grow the column count. The menu opens just under
// the clicked heading.
void TextFormatDialog::ColumnMenu(int index) {
    QMenu menu(this);
    for (int code : choices_) {
        // The export has nothing to write into a preview column but the column itself.
        QAction* a = menu.addAction(Heading(code));
        connect(a, &QAction::triggered, this, [this, index, code] { SetColumn(index, code); });
    }
    const QHeaderView* header = columns_->horizontalHeader();
    menu.exec(header->mapToGlobal(QPoint(header->sectionViewportPosition(index), header->height())));
}

// Runs in import mode only; the export dialog has no file and no preview.
void TextFormatDialog::UpdatePreview() {
    if (mode_ != Mode::kImport) return;
    const std::string path = PathFromQt(data_file_->text());
    std::string data;
    const TextFormat format = Format();
    QString text;
    // An empty path or an unreadable file leaves data empty, and the bad-preview text is shown
    // instead.
    if (!path.empty() && ReadHead(path, kMaxDataPreview, data))
        text = TextToQt(
            metadata::DataFilePreview(data, format, tables_, [this](int code) { return TextFromQt(Heading(code)); }));
    if (text.isEmpty()) text = TextToQt(metadata::kBadPreviewText);
    preview_->setPlainText(text);
    // The table shows the same row under the column headings.
    const std::vector<std::string> fields = data.empty() ? std::vector<std::string>{} : [&] {
        const metadata::DataLines lines = metadata::SplitDataLines(data, metadata::kMaxDataLine);
        // first_row is 1-based: a first row of 3 shows lines[2], and a row past the end shows
        // empty cells.
        const std::size_t row = static_cast<std::size_t>(std::max(format.first_row, 1));
        if (row > lines.lines.size()) return std::vector<std::string>{};
        return metadata::SplitTextFields(lines.lines[row - 1], format.separator);
    }();
    const bool utf8 = metadata::IsUtf8Text(data);
    for (int i = 0; i < columns_->columnCount(); ++i) {
        std::string value = static_cast<std::size_t>(i) < fields.size() ? fields[std::size_t(i)] : std::string();
        // Data that is not UTF-8 is read as Windows-1252, after a Mac to Windows mapping when
        // conversion is on.
        if (!utf8) value = metadata::Cp1252ToUtf8(format.convert ? tables_.MacToWindows(value) : value);
        // Each cell shows at most 100 characters of its value.
        columns_->setItem(0, i, new QTableWidgetItem(TextToQt(value).left(100)));
    }
}

// This is called from editingFinished and from tests.
void TextFormatDialog::SetDataFile(const QString& path) {
    if (data_file_->text() != path) data_file_->setText(path);
    std::string head;
    if (!ReadHead(PathFromQt(path), kMaxDataPreview, head)) {
        UpdatePreview();
        return;
    }
    // A data file says what it holds: its separator and layout replace the defaults.
    TextFormat detected = Format();
    // Detection starts from the current format and fills in what the head shows. On success the
    // combo moves under loading_, and the detected format is then loaded as a whole.
    if (metadata::DetectTextFormat(head, detected)) {
        loading_ = true;
        format_->setCurrentIndex(detected.format_index);
        loading_ = false;
        LoadFormat(detected);
    } else {
        UpdatePreview();
    }
    // An empty image folder defaults to the data file's folder. For example, /a/b/data.txt gives
    // /a/b, and a bare name gives ".".
    if (image_folder_->text().isEmpty()) {
        const std::string file = PathFromQt(path);
        const std::size_t slash = file.rfind('/');
        image_folder_->setText(PathToQt(slash == std::string::npos ? std::string(".") : file.substr(0, slash)));
    }
}

void TextFormatDialog::SetImageFolder(const QString& path) { image_folder_->setText(path); }
QString TextFormatDialog::DataFile() const { return data_file_ ? data_file_->text() : QString(); }
QString TextFormatDialog::ImageFolder() const { return image_folder_ ? image_folder_->text() : QString(); }
bool TextFormatDialog::Merge() const { return merge_ != nullptr && merge_->isChecked(); }
void TextFormatDialog::SetMerge(bool on) {
    if (merge_) merge_->setChecked(on);
}
QString TextFormatDialog::PreviewText() const { return preview_ ? preview_->toPlainText() : QString(); }
void TextFormatDialog::SetFirstRow(int row) {
    if (first_row_) first_row_->setValue(row);
}
void TextFormatDialog::SetCreateDummies(bool on) {
    if (dummies_) dummies_->setChecked(on);
}

bool TextFormatDialog::SaveCustomFormat(const QString& name, QString* error) {
    const std::string folder = metadata::TextFormatFolder(work_folder_);
    const std::string file = TextFromQt(name);
    // The name becomes a file name, so a slash, "." or ".." would point outside the format folder.
    if (file.find('/') != std::string::npos || file == "." || file == "..") {
        if (error) *error = QStringLiteral("A format name cannot hold \"/\".");
        return false;
    }
    // The format folder is created on first save.
    if (!browse::FileExists(folder)) ::mkdir(folder.c_str(), 0777);
    TextFormat format = Format();
    // A saved layout is always stored as Custom, whatever layout it started from.
    format.format_index = metadata::kLayoutCustom;
    std::string why;
    if (!metadata::SaveTextFormatFile(core::JoinPath(folder, file + ".FIM"), format, &why)) {
        if (error) *error = TextToQt(why);
        return false;
    }
    // The new name is added and selected only when it is not already listed, compared without
    // case. This is done under loading_, so the file just written is not read back.
    if (format_->findText(name, Qt::MatchFixedString) < 0) {
        loading_ = true;
        format_->addItem(name);
        format_->setCurrentIndex(format_->count() - 1);
        loading_ = false;
    }
    return true;
}

void TextFormatDialog::accept() {
    // Both directions need a column that names the file; otherwise no row can be matched to a
    // picture.
    if (!metadata::HasNameColumn(Format())) {
        Tell(Ui("IDS_NOIMPORTFILENAME"));
        return;
    }
    if (mode_ == Mode::kImport) {
        // Import needs a data file and, below, an image folder that can be written to.
        if (data_file_->text().isEmpty()) {
            Tell(QStringLiteral("Select Import Data File"));
            return;
        }
        const std::string folder = PathFromQt(image_folder_->text());
        struct statvfs vfs {};
        platform::DriveTable drives;
        std::string work = work_folder_;
        core::IniStore ini;
        // Drive-type overrides from the work folder's settings are applied before the drive type
        // is checked.
        drives.SetOverrides(browse::LoadDriveOverrides(ini, work));
        // Captions are written into the pictures, which a CD cannot take.
        if (!folder.empty() && (drives.TypeOf(folder) == platform::DriveKind::CdRom ||
                                (::statvfs(folder.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)))) {
            Tell(Ui("IDS_IMAGEDIRREADONLY"));
            return;
        }
    }
    // Only when every check passes does exec return Accepted.
    QDialog::accept();
}

// ---- the commands ----

TextExchange::TextExchange(MainWindow& window, FolderBrowser& browser, core::Session& session)
    : QObject(&window), window_(window), browser_(browser), session_(session) {
    // The field table is loaded once from the caption field file, with names looked up in the UI
    // texts, and both dialogs share it.
    const core::UiTexts& texts = session_.texts();
    table_.Load(session_.ini(), session_.paths().caption_field_file,
                [&texts](std::string_view name, std::string_view) { return texts.UiText(name); });
    window_.commands().Register(
        core::cmd::kTextExport, this, [this] { Export(); },
        [this] {
            // Export is offered only when the browser has pictures listed or marked.
            browse::Browser* b = browser_.browser();
            return b != nullptr && (b->list().count() > 0 || b->MarkedCount() > 0);
        });
    window_.commands().Register(core::cmd::kTextImport, this, [this] { Import(); });
}

TextExchange::~TextExchange() = default;

QString TextExchange::Ui(const char* name) const { return TextToQt(session_.texts().UiText(name)); }

void TextExchange::Tell(const QString& title, const QString& text) {
    if (tell) tell(title, text);
    else QMessageBox::information(&window_, title, text);
}

// Uses the marked pictures, or the current one when nothing is marked.
std::vector<std::string> TextExchange::Targets() { return MarkedOrCurrentPaths(browser_.browser()); }

// Returns the number of lines written, or -1 when there is nothing to export, the dialog is
// cancelled, no path is given or the file cannot be written.
int TextExchange::Export() {
    const std::vector<std::string> targets = Targets();
    if (targets.empty()) return -1;
    TextFormatDialog dialog(TextFormatDialog::Mode::kExport, table_, session_.texts(), session_.paths().work_folder,
                            metadata::CharsetTables::Default(), &window_);
    if (tell) dialog.tell = [this](const QString& text) { tell(QStringLiteral("Text Import"), text); };
    // The zero-time shot runs inside exec's event loop once the dialog is up. Using the dialog as
    // the context means it cannot fire after the dialog is gone.
    if (on_dialog) QTimer::singleShot(0, &dialog, [this, &dialog] { on_dialog(dialog); });
    if (dialog.exec() != QDialog::Accepted) return -1;
    const QString path = ask_export_path ? ask_export_path()
                                         : QFileDialog::getSaveFileName(&window_, QStringLiteral("Text Export"),
                                                                        QString(), QStringLiteral("*.txt"));
    if (path.isEmpty()) return -1;
    const metadata::TextExportResult result = metadata::ExportTextData(dialog.Format(), targets, false);
    // Open, Write and Commit are chained, so a failure at any step is reported the same way.
    platform::AtomicFile file;
    if (!file.Open(PathFromQt(path)) || !file.Write(result.data) || !file.Commit()) {
        Tell(QStringLiteral("Text Export"), QStringLiteral("%1 could not be written.").arg(path));
        return -1;
    }
    QString message = QStringLiteral("%1 lines written.").arg(result.counts.lines);
    // The notes about replaced separators and lossy values are added only when their counts are
    // non-zero.
    if (result.counts.separators_replaced)
        message += QStringLiteral("\n%1 separators inside values were written as blanks.")
                       .arg(result.counts.separators_replaced);
    if (result.counts.lossy_values)
        message +=
            QStringLiteral("\n%1 values lost characters the data file cannot hold.").arg(result.counts.lossy_values);
    for (const std::string& p : result.unreadable) message += QStringLiteral("\nCannot read %1").arg(PathToQt(p));
    Tell(QStringLiteral("Text Export"), message);
    return static_cast<int>(result.counts.lines);
}

// Returns the import result, or nullopt when the dialog is cancelled or the data file cannot be
// read.
std::optional<metadata::TextImportResult> TextExchange::Import() {
    const std::string work = session_.paths().work_folder;
    std::string bad_code_page;
    // Charset tables from the work folder are used when they load; otherwise the default tables
    // are used.
    std::unique_ptr<metadata::CharsetTables> tables =
        metadata::CharsetTablesForWorkFolder(session_.ini(), work, &bad_code_page);
    const metadata::CharsetTables& charset = tables ? *tables : metadata::CharsetTables::Default();
    TextFormatDialog dialog(TextFormatDialog::Mode::kImport, table_, session_.texts(), work, charset, &window_);
    if (tell) dialog.tell = [this](const QString& text) { tell(QStringLiteral("Text Import"), text); };
    // The image folder starts as the browser's current folder; the data file can replace it later
    // when the folder is empty.
    if (browse::Browser* b = browser_.browser(); b != nullptr && !b->Current().path.empty())
        dialog.SetImageFolder(PathToQt(b->Current().path));
    if (on_dialog) QTimer::singleShot(0, &dialog, [this, &dialog] { on_dialog(dialog); });
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;

    std::string data;
    // The whole file is read here, unlike the capped head used for the preview.
    if (!platform::ReadWholeFile(PathFromQt(dialog.DataFile()), data)) {
        Tell(QStringLiteral("Text Import"), TextToQt(metadata::kBadPreviewText));
        return std::nullopt;
    }
    metadata::TextImportOptions options;
    options.format = dialog.Format();
    options.image_folder = PathFromQt(dialog.ImageFolder());
    options.merge = dialog.Merge();
    options.placeholder_path = metadata::PlaceholderPicturePath(work);
    std::string placeholder_error;
    // A failure to create the placeholder is reported, but the import still runs.
    if (options.format.create_dummies && !metadata::EnsurePlaceholderPicture(work, &placeholder_error))
        Tell(QStringLiteral("Text Import"), TextToQt(placeholder_error));
    options.tables = &charset;
    // Request numbering is seeded from the low 16 bits of the current time.
    search::SaveTextRequests requests(static_cast<std::uint32_t>(std::time(nullptr)) & 0xFFFFu);
    // The index server stores a PDF document's caption; the document stays untouched.
    options.diverts = [](const std::string& path) { return search::IsPdfDocument(path); };
    // A PDF inside an indexed archive gets a caption request written for the index server. A PDF
    // outside any archive fails with the error text, and the import counts the failure.
    options.divert = [&requests](const std::string& path, const metadata::IptcRecord& merged, std::string& error) {
        const std::string archive = search::EnclosingArchive(path);
        if (archive.empty()) {
            error = "a PDF document outside an indexed archive";
            return false;
        }
        Result<std::string> request = requests.Write(archive, path, metadata::IptcFileStream(merged));
        if (!request) error = request.error().Describe();
        return static_cast<bool>(request);
    };
    // A range of 0 to 0 shows a busy bar until the first callback sets the real range. The box
    // appears only when the import takes longer than 500 ms.
    QProgressDialog progress(QStringLiteral("Importing Text. Records processed :"), Ui("IDS_CANCEL"), 0, 0, &window_);
    progress.setWindowTitle(QStringLiteral("Text Import"));
    progress.setMinimumDuration(500);
    options.progress = [&progress](std::size_t line, std::size_t lines) {
        // The counts are capped at 2^30 so that they fit the dialog's int. Returning false once
        // Cancel is pressed stops the import.
        progress.setMaximum(static_cast<int>(std::min<std::size_t>(lines, 1u << 30)));
        progress.setValue(static_cast<int>(std::min<std::size_t>(line, 1u << 30)));
        progress.setLabelText(QStringLiteral("Importing Text. Records processed : %1").arg(line));
        return !progress.wasCanceled();
    };
    // The window is marked as busy for the length of the import.
    window_.SetLongOperation(true);
    metadata::TextImportResult result = metadata::ImportTextData(data, options);
    window_.SetLongOperation(false);
    // reset closes the progress box before the result message appears.
    progress.reset();

    // At most the first ten skipped lines are listed, each with its line number and reason.
    QString message = TextToQt(metadata::ImportCountMessage(result));
    if (!result.skipped.empty()) {
        message += QStringLiteral("\n%1 lines skipped:").arg(result.skipped.size());
        // The first reasons are enough to act on; the rest would not fit a message box.
        for (std::size_t i = 0; i < result.skipped.size() && i < 10; ++i)
            message +=
                QStringLiteral("\nline %1: %2").arg(result.skipped[i].first).arg(PathToQt(result.skipped[i].second));
    }
    // A cancelled import still reports what it had written before it stopped.
    if (result.cancelled) message += QStringLiteral("\nCancelled.");
    Tell(QStringLiteral("Text Import"), message);
    // Captions and placeholders changed behind the list's back.
    if (result.written_count() > 0) browser_.Refresh();
    return result;
}

// The window is the object's QObject parent and owns it; the returned pointer is not an owning
// one.
TextExchange* AttachTextExchange(MainWindow& window, FolderBrowser& browser, core::Session& session) {
    return new TextExchange(window, browser, session);
}

}  // namespace kavio::shell
