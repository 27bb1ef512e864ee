/*
 * Builds the two dialogs of the scan command: ScanDialog, which lists the devices and shows the
 * chosen device's options as fields, and ScanActionDialog, which edits the stored scan actions.
 * ScanDialog starts with the device list, option fields, Scan and Advanced disabled. SetDevices
 * fills the scanner list and emits deviceChosen, and the caller answers with SetOptions. Every
 * field edit is recorded in edited_, and switches and lists are also emitted as optionEdited so
 * the device can be asked again and the fields rebuilt. After acceptance the caller reads device,
 * mode, source, resolution and edited_options. ScanActionDialog keeps a copy of the actions in
 * base_, lets the save settings be edited through a save file dialog that writes into base_, and
 * actions() lays the fields over base_.
 */
#include "shell/scan_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "acquire/scan_save.h"
#include "core/file_names.h"
#include "imaging/jpeg_codec.h"
#include "writers/save_dialog_rules.h"
#include "shell/text_convert.h"

namespace kavio::shell {

ScanDialog::ScanDialog(const QString& retrieving, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Acquire Image"));
    devices_ = new QComboBox(this);
    // The placeholder entry has no item data, so device() stays empty and nothing counts as chosen
    // until SetDevices clears it.
    devices_->addItem(retrieving);
    devices_->setEnabled(false);
    modes_ = new QComboBox(this);
    sources_ = new QComboBox(this);
    resolution_ = new QSpinBox(this);
    // A disabled spin box makes resolution() return 0, which ScanCommands takes as leaving the
    // device's own resolution alone.
    resolution_->setRange(1, 19200);
    resolution_->setSuffix(QStringLiteral(" dpi"));
    // The device's other main options join the same form, so every field
    // starts at one edge.
    auto* form = new QFormLayout;
    // The four fixed rows (scanner, mode, resolution, source) come first. ShowOthers removes only
    // rows past kFixedRows, so this row count must match that constant.
    main_form_ = form;
    form->addRow(QStringLiteral("&Scanner:"), devices_);
    form->addRow(QStringLiteral("&Mode:"), modes_);
    form->addRow(QStringLiteral("&Resolution:"), resolution_);
    form->addRow(QStringLiteral("S&ource:"), sources_);
    advanced_box_ = new QGroupBox(QStringLiteral("Advanced options"), this);
    advanced_form_ = new QFormLayout;
    auto* advanced_widget = new QWidget;
    advanced_widget->setLayout(advanced_form_);
    // A device may offer dozens of options: they scroll rather than grow the dialog off the screen.
    // They scroll down only: a field cut off at the right edge would be missed.
    advanced_scroll_ = new QScrollArea(advanced_box_);
    advanced_scroll_->setWidget(advanced_widget);
    advanced_scroll_->setWidgetResizable(true);
    advanced_scroll_->setFrameShape(QFrame::NoFrame);
    advanced_scroll_->setMinimumHeight(220);
    advanced_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* advanced_layout = new QVBoxLayout(advanced_box_);
    advanced_layout->addWidget(advanced_scroll_);
    // Hidden until the checkable Advanced button is toggled on, and that button stays disabled
    // until ShowOthers puts at least one field in this box.
    advanced_box_->hide();
    auto* buttons = new QDialogButtonBox(this);
    scan_ = buttons->addButton(QStringLiteral("&Scan"), QDialogButtonBox::AcceptRole);
    actions_ = buttons->addButton(QStringLiteral("Scan &Actions..."), QDialogButtonBox::ActionRole);
    advanced_ = buttons->addButton(QStringLiteral("Ad&vanced"), QDialogButtonBox::ActionRole);
    advanced_->setCheckable(true);
    advanced_->setEnabled(false);
    cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
    scan_->setDefault(true);
    // Scan stays off until SetOptions runs with a device whose item data is not empty, so the
    // placeholder entry cannot be accepted through the button.
    scan_->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(advanced_box_);
    layout->addWidget(buttons);
    connect(advanced_, &QPushButton::toggled, this, [this](bool on) {
        advanced_box_->setVisible(on);
        // Closing the box gives its room back rather than leaving a gap.
        if (!on) QTimer::singleShot(0, this, [this] { adjustSize(); });
    });
    // Mode goes to the device at once (ask_device true) because it decides which other options
    // apply. Sources and resolution have no handler and are read only at acceptance, through
    // source() and resolution().
    connect(modes_, &QComboBox::activated, this, [this] { Edited("mode", TextFromQt(modes_->currentText()), true); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(actions_, &QPushButton::clicked, this, &ScanDialog::actionsRequested);
    // activated fires only on a user's pick, not on the setCurrentIndex in SetDevices, which emits
    // deviceChosen itself.
    connect(devices_, &QComboBox::activated, this, [this] { emit deviceChosen(device()); });
    for (QWidget* w :
         {static_cast<QWidget*>(modes_), static_cast<QWidget*>(resolution_), static_cast<QWidget*>(sources_)})
        w->setEnabled(false);
    // ShowOthers runs OrderTabs again whenever it rebuilds the option fields.
    OrderTabs();
}

void ScanDialog::OrderTabs() {
    // Tab goes through the fixed fields, then the device's own fields in field_order_ (main before
    // advanced), then the buttons. Each setTabOrder links one pair, so n widgets take n-1 calls.
    std::vector<QWidget*> order = {devices_, modes_, resolution_, sources_};
    order.insert(order.end(), field_order_.begin(), field_order_.end());
    order.insert(order.end(), {scan_, actions_, advanced_, cancel_});
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void ScanDialog::SetDevices(const QStringList& names, const QStringList& labels, const QString& current,
                            const QString& none_text) {
    devices_->clear();
    // labels.value(i, names[i]) falls back to the device name when labels is shorter than names.
    // The name is the item data that device() returns.
    for (qsizetype i = 0; i < names.size(); ++i) devices_->addItem(labels.value(i, names[i]), names[i]);
    // With no devices, a disabled entry without data is shown, so device() stays empty and Acquire
    // returns false even if the dialog is accepted.
    if (names.isEmpty()) {
        devices_->addItem(none_text);
        devices_->setEnabled(false);
        scan_->setEnabled(false);
        return;
    }
    // The remembered or default device is picked when it is among the names, otherwise the first
    // one. Example: with names {a, b}, current "b" gives index 1 and current "c" gives index 0.
    const int at = devices_->findData(current);
    devices_->setCurrentIndex(at >= 0 ? at : 0);
    devices_->setEnabled(true);
    devices_->setFocus();
    // The chosen device's options are then fetched just as if the user had picked it.
    emit deviceChosen(device());
}

void ScanDialog::SetOptions(const ScanOptionChoices& c) {
    // MatchFixedString matches without regard to case. When the current value is not among the
    // items, the box keeps the first item that addItems made current. An empty list leaves the box
    // disabled, so mode() or source() returns an empty string and that option is not set at the
    // scan.
    auto fill = [](QComboBox* box, const QStringList& items, const QString& current) {
        box->clear();
        box->addItems(items);
        const int at = box->findText(current, Qt::MatchFixedString);
        if (at >= 0) box->setCurrentIndex(at);
        box->setEnabled(!items.isEmpty());
    };
    fill(modes_, c.modes, c.mode);
    fill(sources_, c.sources, c.source);
    // A resolution of 0 or less disables the field, so resolution() then returns 0.
    resolution_->setEnabled(c.resolution > 0);
    if (c.resolution > 0) resolution_->setValue(c.resolution);
    ShowOthers(c.others);
    // Scan is enabled only when the current entry is a real device, since the placeholder and the
    // "none" entry carry no data.
    scan_->setEnabled(!device().isEmpty());
}

namespace {
// Options with a row of their own in the main part of the dialog; the ones
// above them (mode, resolution, source) have fixed rows.
bool IsMainOption(const std::string& name) {
    return name == "depth" || name == "tl-x" || name == "tl-y" || name == "br-x" || name == "br-y";
}
// ShowOthers skips these three because SetOptions fills their rows.
bool HasFixedRow(const std::string& name) { return name == "mode" || name == "resolution" || name == "source"; }
// Scanner, mode, resolution and source.
constexpr int kFixedRows = 4;

// Removing row 0 until no rows remain also deletes each row's widgets, as QFormLayout::removeRow
// does.
void ClearForm(QFormLayout* form) {
    while (form->rowCount() > 0) form->removeRow(0);
}
}  // namespace

void ScanDialog::ShowOthers(const std::vector<acquire::ScanOption>& others) {
    // The device is asked again after each switch, so the fields are made
    // anew; the keyboard focus stays on the field of the same option.
    std::string focused;
    // Only the option name is kept, because the row removal below deletes the widgets themselves.
    for (const auto& [name, field] : fields_)
        if (field->hasFocus()) focused = name;
    while (main_form_->rowCount() > kFixedRows) main_form_->removeRow(kFixedRows);
    ClearForm(advanced_form_);
    fields_.clear();
    std::vector<QWidget*> main_fields, advanced_fields;
    for (const acquire::ScanOption& o : others) {
        if (HasFixedRow(o.name)) continue;
        QWidget* field = MakeField(o);
        field->setToolTip(TextToQt(o.description));
        // Inactive options still get a field, shown disabled, so the form keeps its shape when a
        // switch changes which options apply.
        field->setEnabled(o.active);
        fields_[o.name] = field;
        // A switch's check box carries its own title, so its row has no label.
        const QString label = o.kind == acquire::ScanOption::Kind::Switch ? QString() : TextToQt(o.title) + ":";
        if (IsMainOption(o.name)) {
            main_form_->addRow(label, field);
            main_fields.push_back(field);
        } else {
            advanced_form_->addRow(label, field);
            advanced_fields.push_back(field);
        }
    }
    field_order_ = main_fields;
    field_order_.insert(field_order_.end(), advanced_fields.begin(), advanced_fields.end());
    OrderTabs();
    // Wide enough for the longest row beside the scroll bar.
    QWidget* content = advanced_scroll_->widget();
    // Example: content that needs 400 px plus a 15 px scroll bar gives a minimum width of 415, so
    // with the horizontal bar off no field is cut at the right.
    advanced_scroll_->setMinimumWidth(content->minimumSizeHint().width() +
                                      advanced_scroll_->verticalScrollBar()->sizeHint().width());
    advanced_->setEnabled(!advanced_fields.empty());
    // Focus goes back to the option that had it, as long as that option is still offered.
    if (const auto it = fields_.find(focused); it != fields_.end()) it->second->setFocus();
}

// The widget is chosen in this order: a switch becomes a check box, any option with choices a
// list, a ranged integer a spin box, a ranged fixed value a double spin box, and anything else a
// line edit. Each one reports through Edited, with the option name captured by value.
QWidget* ScanDialog::MakeField(const acquire::ScanOption& o) {
    using Kind = acquire::ScanOption::Kind;
    const std::string name = o.name;
    const QString unit = o.unit.empty() ? QString() : QStringLiteral(" ") + TextToQt(o.unit);
    if (o.kind == Kind::Switch) {
        auto* box = new QCheckBox(TextToQt(o.title), this);
        // A switch is on only for the value "yes". Toggling sends "yes" or "no" and asks the
        // device at once.
        box->setChecked(o.value == "yes");
        connect(box, &QCheckBox::toggled, this, [this, name](bool on) { Edited(name, on ? "yes" : "no", true); });
        return box;
    }
    if (!o.choices.empty()) {
        auto* box = new QComboBox(this);
        // A device's long entries show in the open list; the closed field
        // stays narrow enough to keep the dialog on the screen.
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(24);
        for (const std::string& c : o.choices)
            box->addItem(TextToQt(c) + (o.kind == Kind::Text ? QString() : unit), TextToQt(c));
        const int at = box->findData(TextToQt(o.value));
        if (at >= 0) box->setCurrentIndex(at);
        connect(box, &QComboBox::activated, this,
                [this, name, box] { Edited(name, TextFromQt(box->currentData().toString()), true); });
        return box;
    }
    // int(o.min) and int(o.max) drop any fraction from the range, and a step below 1 becomes 1.
    if (o.kind == Kind::Integer && o.has_range) {
        auto* spin = new QSpinBox(this);
        spin->setRange(int(o.min), int(o.max));
        spin->setSingleStep(std::max(1, int(o.step)));
        spin->setSuffix(unit);
        // setValue clamps the value to the range. It runs before the connect, so loading the
        // stored value records no edit.
        spin->setValue(std::atoi(o.value.c_str()));
        // Number edits are only recorded (ask_device false). They reach the device when the scan
        // applies edited_options.
        connect(spin, &QSpinBox::valueChanged, this, [this, name](int v) { Edited(name, std::to_string(v), false); });
        return spin;
    }
    if (o.kind == Kind::Fixed && o.has_range) {
        auto* spin = new QDoubleSpinBox(this);
        spin->setDecimals(2);
        spin->setRange(o.min, o.max);
        if (o.step > 0) spin->setSingleStep(o.step);
        spin->setSuffix(unit);
        spin->setValue(std::atof(o.value.c_str()));
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this, name](double v) {
            char text[64];
            // %g writes at most six significant digits and drops trailing zeros, so 2.50 becomes
            // "2.5" and 215.9 becomes "215.9".
            std::snprintf(text, sizeof text, "%g", v);
            Edited(name, text, false);
        });
        return spin;
    }
    auto* edit = new QLineEdit(TextToQt(o.value), this);
    connect(edit, &QLineEdit::textEdited, this,
            [this, name](const QString& text) { Edited(name, TextFromQt(text.trimmed()), false); });
    return edit;
}

// Keeps at most one entry per option. An earlier entry with the same name is removed and the new
// one goes to the end, so the list holds each option's latest value in order of last edit.
// Example: edits x=1, y=2, x=3 leave {y=2, x=3}.
void ScanDialog::Edited(const std::string& name, const std::string& value, bool ask_device) {
    edited_.erase(std::remove_if(edited_.begin(), edited_.end(), [&](const auto& e) { return e.first == name; }),
                  edited_.end());
    edited_.emplace_back(name, value);
    if (ask_device) emit optionEdited(TextToQt(name), TextToQt(value));
}

// ScanCommands applies these with one SetOption each, after source, mode and resolution.
std::vector<std::pair<std::string, std::string>> ScanDialog::edited_options() const {
    std::vector<std::pair<std::string, std::string>> out;
    // Mode has its own row and its own setting at the scan.
    for (const auto& e : edited_)
        if (e.first != "mode") out.push_back(e);
    return out;
}

// Returns null for options with no field, which includes mode, resolution and source since they
// have fixed rows.
QWidget* ScanDialog::option_field(const std::string& name) const {
    const auto it = fields_.find(name);
    return it == fields_.end() ? nullptr : it->second;
}

// Returns the item data, the device name, not the shown label. It is empty for the placeholder and
// for the "none" entry.
QString ScanDialog::device() const { return devices_->currentData().toString(); }
// A disabled list yields an empty string, which the scan takes as leaving that option unchanged.
QString ScanDialog::mode() const { return modes_->isEnabled() ? modes_->currentText() : QString(); }
QString ScanDialog::source() const { return sources_->isEnabled() ? sources_->currentText() : QString(); }
int ScanDialog::resolution() const { return resolution_->isEnabled() ? resolution_->value() : 0; }

namespace {

QSpinBox* Spin(QWidget* parent, int low, int high, int value) {
    auto* s = new QSpinBox(parent);
    s->setRange(low, high);
    s->setValue(value);
    return s;
}

QCheckBox* Check(QWidget* parent, const QString& text, bool on) {
    auto* c = new QCheckBox(text, parent);
    c->setChecked(on);
    return c;
}

// A list of the values whose meaning is known, each stored as its number; a
// stored value outside them gets an entry of its own so opening and OK keep it.
QComboBox* Choice(QWidget* parent, const std::vector<std::pair<int, QString>>& known, int value) {
    auto* box = new QComboBox(parent);
    for (const auto& [number, label] : known) box->addItem(label, number);
    if (box->findData(value) < 0) {
        int at = 0;
        while (at < box->count() && box->itemData(at).toInt() < value) ++at;
        box->insertItem(at, QString::number(value), value);
    }
    box->setCurrentIndex(box->findData(value));
    return box;
}

// The values are names of files, folders and settings: they travel as paths do.
QLineEdit* Edit(QWidget* parent, const std::string& text) { return new QLineEdit(PathToQt(text), parent); }

// Trims surrounding spaces before converting the text back to a path.
std::string Local(const QLineEdit* edit) { return PathFromQt(edit->text().trimmed()); }

}  // namespace

// base_ holds a copy of the given actions. In actions(), values without a field here, and the save
// settings changed by EditSaveSettings, come from this copy.
ScanActionDialog::ScanActionDialog(const acquire::ScanActions& a, QWidget* parent, std::vector<std::string> tables,
                                   std::vector<FolderShortcut> shortcuts)
    : QDialog(parent), base_(a), tables_(std::move(tables)), shortcuts_(std::move(shortcuts)) {
    setWindowTitle(QStringLiteral("Scan Actions"));
    text_template_ = Edit(this, a.text_template);
    project_ = Edit(this, a.project);
    use_project_text_ = Check(this, QStringLiteral("Use the project's te&xt"), a.use_project_text);
    auto_adjust_ = Edit(this, a.auto_adjust);
    // Nothing in kavio acts on these three or on the folder type yet: they
    // stay numbers, kept as stored for other programs sharing the file.
    const QString kept = QStringLiteral("Kept in the scan actions as a number; kavio does not act on it.");
    // The spin box clamps a stored value outside 0 to 99 into that range when it is shown.
    action_type_ = Spin(this, 0, 99, a.action_type);
    action_type_->setToolTip(QStringLiteral("What to do after the scan. ") + kept);
    scan_size_ = Spin(this, 0, 99, a.scan_size);
    scan_size_->setToolTip(QStringLiteral("The size choice of the scan. ") + kept);
    scan_type_ = Spin(this, 0, 99, a.scan_type);
    scan_type_->setToolTip(QStringLiteral("The scan type choice. ") + kept);
    auto_project_ = Check(this, QStringLiteral("Automatic &project"), a.auto_project);
    use_custom_size_ = Check(this, QStringLiteral("&Custom size"), a.use_custom_size);
    custom_size_ = new QDoubleSpinBox(this);
    custom_size_->setRange(0.0, 100.0);
    custom_size_->setDecimals(3);
    custom_size_->setValue(a.custom_size);
    print_sheet_ = Check(this, QStringLiteral("Print s&heet"), a.print_sheet);
    dest_folder_ = Edit(this, a.dest_folder);
    folder_type_ = Spin(this, 0, 99, a.folder_type);
    folder_type_->setToolTip(QStringLiteral("The kind of destination folder. ") + kept);
    // Flatness is how far, in printer dots, the clipping path of an EPS file
    // may stray from its curves: small values follow them closely, large
    // ones print faster.
    flatness_ = Choice(this,
                       {{1, QStringLiteral("1 - follows curves closest")},
                        {2, QStringLiteral("2 - close (usual)")},
                        {4, QStringLiteral("4 - coarser")},
                        {8, QStringLiteral("8 - coarse, quickest to print")}},
                       a.flatness);
    flatness_->setToolTip(QStringLiteral("How closely the clipping path of an EPS file follows its curves"));
    file_name_ = Edit(this, a.file_name);
    save_summary_ = new QLabel(this);
    save_settings_ = new QPushButton(QStringLiteral("Save &Settings..."), this);
    // The summary is built from base_, so it must come after base_ is set. It is redone after each
    // save-settings edit.
    ShowSaveSummary();

    auto* process = new QGroupBox(QStringLiteral("After each scan"), this);
    auto* pf = new QFormLayout(process);
    pf->addRow(QStringLiteral("Text &template:"), text_template_);
    pf->addRow(QStringLiteral("P&roject:"), project_);
    pf->addRow(QString(), use_project_text_);
    pf->addRow(QString(), auto_project_);
    pf->addRow(QStringLiteral("Auto a&djust:"), auto_adjust_);
    pf->addRow(QStringLiteral("&Action type:"), action_type_);
    pf->addRow(QStringLiteral("Scan si&ze:"), scan_size_);
    pf->addRow(QStringLiteral("Scan t&ype:"), scan_type_);
    // The check box serves as the row's label, and custom_size_ is enabled only while it is
    // checked.
    pf->addRow(use_custom_size_, custom_size_);
    pf->addRow(QString(), print_sheet_);

    auto* save = new QGroupBox(QStringLiteral("Saving"), this);
    auto* sf = new QFormLayout(save);
    auto* browse = new QPushButton(QStringLiteral("&Browse..."), this);
    auto* folder_row = new QHBoxLayout;
    folder_row->addWidget(dest_folder_);
    folder_row->addWidget(browse);
    auto* folder_label = new QLabel(QStringLiteral("Destination &folder:"), this);
    folder_label->setBuddy(dest_folder_);
    dest_folder_->setMinimumWidth(260);
    sf->addRow(folder_label, folder_row);
    sf->addRow(QStringLiteral("File &name:"), file_name_);
    sf->addRow(QStringLiteral("F&older type:"), folder_type_);
    auto* format_row = new QHBoxLayout;
    format_row->addWidget(save_summary_, 1);
    format_row->addWidget(save_settings_);
    sf->addRow(QStringLiteral("Saved as:"), format_row);
    sf->addRow(QStringLiteral("EPS f&latness:"), flatness_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    columns->addWidget(process);
    columns->addWidget(save);
    layout->addLayout(columns);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The fields were made in another order than they are shown: Tab goes
    // down the left column, then the right one, then to the buttons.
    const std::vector<QWidget*> order = {text_template_,
                                         project_,
                                         use_project_text_,
                                         auto_project_,
                                         auto_adjust_,
                                         action_type_,
                                         scan_size_,
                                         scan_type_,
                                         use_custom_size_,
                                         custom_size_,
                                         print_sheet_,
                                         dest_folder_,
                                         browse,
                                         file_name_,
                                         folder_type_,
                                         save_settings_,
                                         flatness_,
                                         buttons->button(QDialogButtonBox::Ok),
                                         buttons->button(QDialogButtonBox::Cancel)};
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString dir =
            QFileDialog::getExistingDirectory(this, QStringLiteral("Destination folder"), dest_folder_->text());
        // A cancelled folder dialog returns an empty string and leaves the field as it was.
        if (!dir.isEmpty()) dest_folder_->setText(dir);
    });
    connect(save_settings_, &QPushButton::clicked, this, [this] { EditSaveSettings(); });
    connect(use_custom_size_, &QCheckBox::toggled, custom_size_, &QWidget::setEnabled);
    // Set once here, since toggled fires only on later changes.
    custom_size_->setEnabled(a.use_custom_size);
    text_template_->setFocus();
}

void ScanActionDialog::ShowSaveSummary() {
    // Reads format, quality, colour and preview from base_ through acquire::ScanSaveSettings, not
    // from the fields. Any format other than TIFF or EPS is shown as JPEG.
    const writers::SaveSettings s = acquire::ScanSaveSettings(base_, tables_);
    QString text = s.format == writers::SaveFormat::Tiff  ? QStringLiteral("TIFF")
                   : s.format == writers::SaveFormat::Eps ? QStringLiteral("EPS")
                                                          : QStringLiteral("JPEG");
    if (s.format == writers::SaveFormat::Jpeg)
        text += QStringLiteral(", ") +
                QString::fromLatin1(imaging::JpegQualityLabel(imaging::ClampQualityIndex(s.quality_index)));
    const std::vector<std::string> labels = writers::ColourFormatLabels(tables_);
    // A colour format index outside the label list adds nothing to the text.
    if (s.colour_format >= 0 && static_cast<std::size_t>(s.colour_format) < labels.size())
        text += QStringLiteral(", ") + TextToQt(labels[static_cast<std::size_t>(s.colour_format)]);
    if (s.format == writers::SaveFormat::Eps && s.eps_preview) text += QStringLiteral(", with preview");
    save_summary_->setText(text);
}

bool ScanActionDialog::EditSaveSettings() {
    writers::SaveSettings settings = acquire::ScanSaveSettings(base_, tables_);
    // The save dialog opens at the folder and file name typed in the fields, not the ones held in
    // base_.
    SaveFileDialog dialog(Local(dest_folder_), shortcuts_, Local(file_name_), settings, tables_, this);
    dialog.EditStoredSettings();
    const bool ok = run_save_dialog ? run_save_dialog(dialog) : dialog.exec() == QDialog::Accepted;
    // Both the runner's answer and the dialog's own result must mean accepted. A runner that
    // returns true without accepting the dialog changes nothing.
    if (!ok || dialog.result() != QDialog::Accepted) return false;
    const writers::SaveSettings& chosen = dialog.settings();
    // Only the folder, the file name and four save settings are taken from the save dialog. The
    // folder and name go into the fields and the rest into base_, so all of them reach actions()
    // and the summary.
    dest_folder_->setText(PathToQt(chosen.folder));
    file_name_->setText(PathToQt(core::FileNameOf(dialog.path())));
    base_.file_format = writers::StoredCodeOf(chosen.format);
    base_.jpeg_quality = chosen.quality_index;
    base_.colour_space = chosen.colour_format;
    base_.preview = chosen.eps_preview;
    ShowSaveSummary();
    return true;
}

// Starts from base_, so values that have no field here, and the edited save settings, pass through
// unchanged.
acquire::ScanActions ScanActionDialog::actions() const {
    acquire::ScanActions a = base_;
    a.text_template = Local(text_template_);
    a.project = Local(project_);
    a.use_project_text = use_project_text_->isChecked();
    a.auto_adjust = Local(auto_adjust_);
    a.action_type = action_type_->value();
    a.scan_size = scan_size_->value();
    a.scan_type = scan_type_->value();
    a.auto_project = auto_project_->isChecked();
    a.use_custom_size = use_custom_size_->isChecked();
    a.custom_size = custom_size_->value();
    a.print_sheet = print_sheet_->isChecked();
    a.dest_folder = Local(dest_folder_);
    a.folder_type = folder_type_->value();
    a.flatness = flatness_->currentData().toInt();
    a.file_name = Local(file_name_);
    // An empty file name becomes acquire::kDefaultScanName, so the stored actions always hold a
    // name.
    if (a.file_name.empty()) a.file_name = acquire::kDefaultScanName;
    return a;
}

}  // namespace kavio::shell
