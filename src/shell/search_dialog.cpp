/*
 * Builds the advanced search dialog and converts between its widgets and a SearchCriteria record.
 * The constructor creates every control in Build before SetCriteria fills them with an empty
 * record, so the setters never see a null widget. SetCriteria spreads a record over the controls
 * and Criteria reads them back, turning typed dates into the stored form. In normal mode the
 * buttons only emit searchRequested, showImagesRequested and cancelRequested, and the caller
 * mirrors a running search through SetSearching, SetProgress, ShowMessage and SetResultAvailable.
 * In automatic-search mode Search accepts and Cancel rejects the dialog, and the menus of previous
 * and stored searches reload their files each time they open.
 */
#include "shell/search_dialog.h"

#include <QContextMenuEvent>
#include <QDate>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "metadata/iptc_fields.h"
#include "metadata/iptc_record.h"
#include "search/indexed_archive.h"
#include "shell/text_convert.h"

namespace kavio::shell {

namespace {

using search::SearchCriteria;

// The position of an entry in each of these lists is the code stored in the criteria, because
// Choose and currentIndex map codes to entries one to one; reordering or inserting entries changes
// the meaning of saved searches. Entry 0 is always the "no criterion" choice that Criteria treats
// as absent.
constexpr const char* kDateEntries[] = {"Any File Date",     "File Date after",      "File Date before",
                                        "File Date is",      "File Date between",    "Not File Date between",
                                        "IPTC Date after",   "IPTC Date before",     "IPTC Date is",
                                        "IPTC Date between", "Not IPTC Date between"};
constexpr const char* kSizeEntries[] = {"Any File Size",
                                        "File Size larger than",
                                        "File Size smaller than",
                                        "File Size between",
                                        "Image Size larger than",
                                        "Image Size smaller than",
                                        "Image Size between",
                                        "Image Width larger than",
                                        "Image Width smaller than",
                                        "Image Width between",
                                        "Image Height larger than",
                                        "Image Height smaller than",
                                        "Image Height between",
                                        "Image Resolution larger than",
                                        "Image Resolution smaller than",
                                        "Image Resolution between",
                                        "Pixel Width larger than",
                                        "Pixel Width smaller than",
                                        "Pixel Width between",
                                        "Pixel Height larger than",
                                        "Pixel Height smaller than",
                                        "Pixel Height between"};
constexpr const char* kColourEntries[] = {"Don't Care", "Grayscale", "RGB / Lab", "CMYK", "Not Grayscale"};
// The file type is stored by its entry text rather than its position, so SetCriteria finds it with
// findText.
constexpr const char* kTypeEntries[] = {"Don't Care", "JPEG", "TIFF", "EPSF", "PDF", "TEXT", "HTML", "WDOC"};
constexpr const char* kOrientationEntries[] = {"Don't Care", "Portrait", "Landscape"};
constexpr const char* kStorageEntries[] = {"Don't Care", "Online Files", "Offline Files"};
constexpr const char* kHistoryEntries[] = {"Don't Care",
                                           "Has been Printed",
                                           "Has been Edited",
                                           "Has been Texted",
                                           "Has been Opened in Other App.",
                                           "Has been Dropped in XPress",
                                           "Has been Copied",
                                           "Has Not been Printed",
                                           "Has Not been Edited",
                                           "Has Not been Texted",
                                           "Has Not been Opened in Other App.",
                                           "Has Not been Dropped in XPress",
                                           "Has Not been Copied"};
constexpr const char* kTextStatusEntries[] = {"Don't Care", "No Text", "None or very small Text", "Normal Text"};
constexpr const char* kFuzzinessEntries[] = {"Fuzzy Search OFF", "Fuzziness Low", "Fuzziness Medium", "Fuzziness High"};
// The position of each entry (0 to 7) is passed to search::RelativeDate, so the order must stay as
// RelativeDate numbers them; DateRow builds one action per entry, plain and as alias.
constexpr const char* kRelativeDates[] = {"Today",          "Yesterday",      "Two days a go",   "One Week a go",
                                          "Two Weeks a go", "One Month a go", "Two Months a go", "One Year a go"};
// The value column is what the size edit receives: choosing "2 MByte" writes "2000" into the edit,
// so the edit always holds a plain number in the unit the presets use.
constexpr struct {
    const char* label;
    const char* value;
} kSizePresets[] = {{"500 kByte", "500"},  {"1 MByte", "1000"},   {"2 MByte", "2000"},  {"5 MByte", "5000"},
                    {"10 MByte", "10000"}, {"15 MByte", "15000"}, {"25 MByte", "25000"}};

// Fills a new combo with the entries in order, with no item data; readers use the index, which is
// why the list order is the stored code.
template <std::size_t N>
QComboBox* ListOf(const char* const (&entries)[N], QWidget* parent) {
    auto* box = new QComboBox(parent);
    for (const char* e : entries) box->addItem(QString::fromLatin1(e));
    return box;
}

// The combo's entry for a stored code; codes out of range show entry 0.
void Choose(QComboBox* box, int value) { box->setCurrentIndex(value >= 0 && value < box->count() ? value : 0); }

// Captions and search texts are stored in Windows-1252; the widgets show UTF-8.
QString Shown(const std::string& stored) { return TextToQt(metadata::Cp1252ToUtf8(stored)); }
// Trims the text, converts it to Windows-1252 and cuts the converted bytes to limit, so the limit
// counts stored bytes, not widget characters.
std::string Stored(const QString& shown, std::size_t limit) {
    std::string out;
    metadata::Utf8ToCp1252(TextFromQt(shown.trimmed()), out);
    if (out.size() > limit) out.resize(limit);
    return out;
}

}  // namespace

// Runs Build first, then fills the controls from a default-constructed criteria record, then puts
// the buttons into the idle state.
SearchDialog::SearchDialog(const metadata::IptcFieldTable& fields, SearchPlaces places, Mode mode, QWidget* parent)
    : QDialog(parent), places_(std::move(places)), mode_(mode) {
    setWindowTitle(QString::fromLatin1(search_text::kTitle));
    // The system short date pattern is what Criteria parses typed dates with and ShowDate writes
    // them in; tests replace it with SetDatePattern.
    date_pattern_ = QLocale::system().dateFormat(QLocale::ShortFormat);
    Build(fields);
    SetCriteria(SearchCriteria{});
    SetSearching(false);
}

// Creates every widget the other methods use; all of them are children of the dialog or its group
// boxes, so Qt deletes them with the dialog.
void SearchDialog::Build(const metadata::IptcFieldTable& table) {
    auto* layout = new QVBoxLayout(this);

    // Terms and operators.
    auto* grid = new QGridLayout;
    // Only the first operator offers NEAR and Natural Language; the '&' marks are removed from the
    // shown text below.
    const QStringList op1 = {QStringLiteral("&AND"), QStringLiteral("&OR"), QStringLiteral("&NOT"),
                             QStringLiteral("N&EAR"), QStringLiteral("Natural Language")};
    const QStringList op23 = {QStringLiteral("AND"), QStringLiteral("OR"), QStringLiteral("NOT")};
    // Term i sits in grid row 2i and its operator in row 2i+1, so operator i is shown between term
    // i and term i+1.
    for (int i = 0; i < 4; ++i) {
        terms_[std::size_t(i)] = new QLineEdit(this);
        // Same limit that Criteria applies when storing the term, so typed text is not cut later.
        terms_[std::size_t(i)]->setMaxLength(int(SearchCriteria::kTermText - 1));
        auto* f = new QComboBox(this);
        // The first four entries carry the search module's field codes; the loop below adds
        // caption fields with their dataset number as item data, which is what SetCriteria looks
        // up and Criteria stores.
        f->addItem(QStringLiteral("In All Text"), search::kFieldAllText);
        f->addItem(QStringLiteral("File Name"), search::kFieldFileName);
        f->addItem(QStringLiteral("Folder Name"), search::kFieldFolderName);
        f->addItem(QStringLiteral("Any Folder in Full Path"), search::kFieldAnyFolder);
        for (int ds = 1; ds < 256; ++ds) {
            const metadata::IptcFieldRow& row = table.Row(ds);
            // Dataset 75, unnamed rows and rows without the visible flag are left out of the field
            // list.
            if (ds == 75 || row.name.empty() || !(row.flags & metadata::kFieldVisible)) continue;
            QString label = Shown(row.label.empty() ? row.name : row.label);
            // Dataset 230 is shown as "Image Notes" whatever the table calls it.
            if (ds == 230) label = QStringLiteral("Image Notes");
            f->addItem(label, ds);
        }
        fields_[std::size_t(i)] = f;
        grid->addWidget(terms_[std::size_t(i)], i * 2, 0);
        grid->addWidget(f, i * 2, 1);
        if (i < 3) {
            auto* o = new QComboBox(this);
            const QStringList& names = i == 0 ? op1 : op23;
            // Item data is the position plus one: AND 1, OR 2, NOT 3, then NEAR 4 and Natural 5 in
            // the first list only; SetCriteria finds stored operators by this data.
            for (int k = 0; k < names.size(); ++k) o->addItem(QString(names[k]).remove(QLatin1Char('&')), k + 1);
            operators_[std::size_t(i)] = o;
            auto* row = new QHBoxLayout;
            row->addWidget(o);
            if (i == 0) {
                near_ = new QSpinBox(this);
                near_->setRange(1, 99);
                row->addWidget(new QLabel(QStringLiteral("Near is within"), this));
                row->addWidget(near_);
                row->addWidget(new QLabel(QStringLiteral("Words"), this));
                // The word distance only applies while the first operator's data equals kOpNear;
                // SetCriteria sets the same state for loaded records, since setCurrentIndex on an
                // unchanged index emits no signal.
                connect(o, &QComboBox::currentIndexChanged, this,
                        [this, o] { near_->setEnabled(o->currentData().toInt() == search::kOpNear); });
            }
            row->addStretch(1);
            grid->addLayout(row, i * 2 + 1, 0, 1, 2);
        }
    }
    layout->addLayout(grid);

    // The two panels open from their check boxes.
    auto* show_attributes = new QCheckBox(QStringLiteral("Show Image Attributes"), this);
    auto* show_options = new QCheckBox(QStringLiteral("Show Search Options"), this);
    auto* toggles = new QHBoxLayout;
    toggles->addWidget(show_attributes);
    toggles->addWidget(show_options);
    toggles->addStretch(1);
    layout->addLayout(toggles);

    attributes_ = new QGroupBox(this);
    auto* attr = new QGridLayout(attributes_);
    date_ = ListOf(kDateEntries, attributes_);
    date1_ = new QLineEdit(attributes_);
    date2_ = new QLineEdit(attributes_);
    date_hint_ = new QLabel(attributes_);
    size_ = ListOf(kSizeEntries, attributes_);
    size1_ = new QLineEdit(attributes_);
    size2_ = new QLineEdit(attributes_);
    // The two size edits share the date edits' length limit here, while Criteria cuts their stored
    // text to kSizeText - 1.
    for (QLineEdit* e : {date1_, date2_, size1_, size2_}) e->setMaxLength(int(SearchCriteria::kDateText - 1));
    colour_ = ListOf(kColourEntries, attributes_);
    type_ = ListOf(kTypeEntries, attributes_);
    orientation_ = ListOf(kOrientationEntries, attributes_);
    storage_ = ListOf(kStorageEntries, attributes_);
    history_ = ListOf(kHistoryEntries, attributes_);
    text_status_ = ListOf(kTextStatusEntries, attributes_);
    attr->addWidget(date_, 0, 0);
    attr->addWidget(DateRow(date1_), 0, 1);
    attr->addWidget(DateRow(date2_), 0, 2);
    attr->addWidget(date_hint_, 1, 1, 1, 2);
    attr->addWidget(size_, 2, 0);
    attr->addWidget(SizeRow(size1_), 2, 1);
    attr->addWidget(SizeRow(size2_), 2, 2);
    attr->addWidget(colour_, 3, 0);
    attr->addWidget(type_, 3, 1);
    attr->addWidget(orientation_, 3, 2);
    attr->addWidget(storage_, 4, 0);
    attr->addWidget(history_, 4, 1);
    attr->addWidget(text_status_, 4, 2);
    layout->addWidget(attributes_);

    options_ = new QGroupBox(this);
    auto* opt = new QHBoxLayout(options_);
    stemming_ = new QCheckBox(QStringLiteral("Use word stemming"), options_);
    phonic_ = new QCheckBox(QStringLiteral("Use Phonic Search"), options_);
    synonyms_ = new QCheckBox(QStringLiteral("Use Synonym List"), options_);
    fuzziness_ = ListOf(kFuzzinessEntries, options_);
    for (QWidget* w : std::initializer_list<QWidget*>{stemming_, phonic_, synonyms_, fuzziness_}) opt->addWidget(w);
    layout->addWidget(options_);
    // Both panels start hidden; their contents still take part in Criteria, so hidden attributes
    // and options are searched with all the same.
    attributes_->setVisible(false);
    options_->setVisible(false);
    connect(show_attributes, &QCheckBox::toggled, attributes_, &QWidget::setVisible);
    connect(show_options, &QCheckBox::toggled, options_, &QWidget::setVisible);

    ask_when_opens_ = new QCheckBox(QString::fromLatin1(search_text::kAskWhenOpens), this);
    // The check box exists in both modes; in normal mode it stays hidden but SetCriteria and
    // Criteria still carry its bit through unchanged.
    ask_when_opens_->setVisible(mode_ == Mode::AutoSearch);
    layout->addWidget(ask_when_opens_);

    message_ = new QLabel(this);
    message_->setWordWrap(true);
    progress_ = new QProgressBar(this);
    progress_->setTextVisible(false);
    layout->addWidget(message_);
    layout->addWidget(progress_);

    auto* buttons = new QHBoxLayout;
    search_ = new QPushButton(QStringLiteral("Search"), this);
    search_->setDefault(true);
    within_ = new QPushButton(QString::fromLatin1(search_text::kSearchWithin), this);
    add_ = new QPushButton(QString::fromLatin1(search_text::kSearchAdd), this);
    show_images_ = new QPushButton(QString::fromLatin1(search_text::kShowImages), this);
    show_images_->setEnabled(false);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    menu_button_ = new QPushButton(QStringLiteral("Searches"), this);
    for (QPushButton* b : {menu_button_, search_, within_, add_, show_images_, cancel_, close_}) buttons->addWidget(b);
    layout->addLayout(buttons);
    // Hidden buttons keep their enable logic in SetSearching and SetResultAvailable, which only
    // changes state that is not visible.
    if (mode_ == Mode::AutoSearch) {
        // Editing an automatic search only takes criteria: "Search" confirms, "Cancel" leaves.
        for (QPushButton* b : {within_, add_, show_images_, close_, menu_button_}) b->setVisible(false);
        connect(search_, &QPushButton::clicked, this, &QDialog::accept);
        connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    } else {
        // The dialog does not search itself; SearchCommands receives the How value and runs the
        // search.
        connect(search_, &QPushButton::clicked, this, [this] { emit searchRequested(kNew); });
        connect(within_, &QPushButton::clicked, this, [this] { emit searchRequested(kWithin); });
        connect(add_, &QPushButton::clicked, this, [this] { emit searchRequested(kAdd); });
        connect(show_images_, &QPushButton::clicked, this, &SearchDialog::showImagesRequested);
        connect(cancel_, &QPushButton::clicked, this, &SearchDialog::cancelRequested);
        connect(close_, &QPushButton::clicked, this, &QDialog::reject);
        // The menu is rebuilt on each click, so previous and stored searches reflect the files at
        // that moment.
        connect(menu_button_, &QPushButton::clicked, this, [this] {
            QMenu menu(this);
            PopulateMenu(menu);
            menu.exec(menu_button_->mapToGlobal(QPoint(0, menu_button_->height())));
        });
    }
    UpdateDateHint();
}

// Wraps a date edit with a drop-down of relative dates: each of the eight entries in plain and
// "Alias" form writes its RelativeDate result into the edit.
QWidget* SearchDialog::DateRow(QLineEdit* edit) {
    auto* row = new QWidget(attributes_);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(edit, 1);
    auto* pick = new QToolButton(row);
    pick->setText(QStringLiteral("..."));
    pick->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(pick);
    for (bool alias : {false, true})
        for (int e = 0; e < 8; ++e) {
            const QString label = alias ? QStringLiteral("Alias %1").arg(QLatin1String(kRelativeDates[e]))
                                        : QString::fromLatin1(kRelativeDates[e]);
            connect(menu->addAction(label), &QAction::triggered, edit,
                    [this, edit, e, alias] { edit->setText(ShowDate(search::RelativeDate(e, alias, now()))); });
        }
    pick->setMenu(menu);
    h->addWidget(pick);
    return row;
}

// Wraps a size edit with a drop-down of the size presets; the edit stays free for typed numbers.
QWidget* SearchDialog::SizeRow(QLineEdit* edit) {
    auto* row = new QWidget(attributes_);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(edit, 1);
    auto* pick = new QToolButton(row);
    pick->setText(QStringLiteral("..."));
    pick->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(pick);
    for (const auto& p : kSizePresets)
        connect(menu->addAction(QString::fromLatin1(p.label)), &QAction::triggered, edit,
                [edit, value = p.value] { edit->setText(QString::fromLatin1(value)); });
    pick->setMenu(menu);
    h->addWidget(pick);
    return row;
}

void SearchDialog::SetDatePattern(const QString& pattern) {
    date_pattern_ = pattern;
    UpdateDateHint();
}

// Shows the pattern followed by today's date written in it, so the user sees how to type dates;
// returns quietly if the label does not exist yet.
void SearchDialog::UpdateDateHint() {
    if (!date_hint_) return;
    const QDate today = QDateTime::fromSecsSinceEpoch(qint64(now())).date();
    // The C locale writes the date, the same locale ShowDate uses, so the hint and restored dates
    // look alike.
    date_hint_->setText(QStringLiteral("%1  (%2)").arg(date_pattern_, QLocale::c().toString(today, date_pattern_)));
}

QString SearchDialog::ShowDate(const std::string& stored) const {
    // Fixed dates show in the user's pattern; field codes show as they are.
    const QDate d = QDate::fromString(QString::fromLatin1(stored.c_str()), QStringLiteral("yyyyMMdd"));
    // Only an eight-digit text that is a real calendar date is reformatted; anything else,
    // including a wrong date of eight digits, is shown unchanged.
    if (stored.size() == 8 && d.isValid()) return QLocale::c().toString(d, date_pattern_);
    return QString::fromLatin1(stored.c_str());
}

// Fields and operators are matched by item data and fall back to entry 0 when the stored value has
// no entry; for example an operator of kOpNone shows AND, and Criteria drops it again when the
// next term is empty.
void SearchDialog::SetCriteria(const SearchCriteria& c) {
    for (int i = 0; i < 4; ++i) {
        terms_[std::size_t(i)]->setText(Shown(c.terms[std::size_t(i)].text));
        QComboBox* f = fields_[std::size_t(i)];
        const int at = f->findData(c.terms[std::size_t(i)].field);
        f->setCurrentIndex(at < 0 ? 0 : at);
    }
    for (int i = 0; i < 3; ++i) {
        QComboBox* o = operators_[std::size_t(i)];
        const int at = o->findData(c.operators[std::size_t(i)]);
        o->setCurrentIndex(at < 0 ? 0 : at);
    }
    // A stored distance of zero or less shows as 5, so the spin box never falls below its range of
    // 1 to 99.
    near_->setValue(c.near_distance > 0 ? c.near_distance : 5);
    near_->setEnabled(c.operators[0] == search::kOpNear);
    Choose(date_, c.date);
    date1_->setText(ShowDate(c.date1));
    date2_->setText(ShowDate(c.date2));
    Choose(size_, c.size);
    size1_->setText(QString::fromLatin1(c.size_text1.c_str()));
    size2_->setText(QString::fromLatin1(c.size_text2.c_str()));
    Choose(colour_, c.colour);
    // An empty type and an unknown type text both show "Don't Care".
    const int type_at = c.type.empty() ? 0 : type_->findText(QString::fromLatin1(c.type.c_str()));
    type_->setCurrentIndex(type_at < 0 ? 0 : type_at);
    Choose(orientation_, c.orientation);
    Choose(storage_, c.storage);
    Choose(history_, c.history);
    Choose(text_status_, c.text_status);
    stemming_->setChecked(c.option_bits & search::kOptionStemming);
    phonic_->setChecked(c.option_bits & search::kOptionPhonic);
    synonyms_->setChecked(c.option_bits & search::kOptionSynonyms);
    ask_when_opens_->setChecked(c.option_bits & search::kOptionAskAutoSearch);
    // Keeps every option bit that has no check box, so Criteria can write it back and a loaded
    // search is saved without losing those bits.
    hidden_option_bits_ = c.option_bits & ~(search::kOptionStemming | search::kOptionPhonic | search::kOptionSynonyms |
                                            search::kOptionAskAutoSearch);
    Choose(fuzziness_, c.fuzziness);
}

// Reads every control into a fresh record; the only failure is a date edit whose text does not
// parse, which returns none and leaves no partial record.
std::optional<SearchCriteria> SearchDialog::Criteria(std::string* error) const {
    SearchCriteria c;
    for (int i = 0; i < 4; ++i) {
        c.terms[std::size_t(i)].text = Stored(terms_[std::size_t(i)]->text(), SearchCriteria::kTermText - 1);
        c.terms[std::size_t(i)].field = fields_[std::size_t(i)]->currentData().toInt();
    }
    for (int i = 0; i < 3; ++i) {
        const int op = operators_[std::size_t(i)]->currentData().toInt();
        // An operator before an empty term joins nothing and is stored as none,
        // so a search read back from a file compares equal to itself. Natural
        // language stands without a second term.
        const bool used = !c.terms[std::size_t(i) + 1].text.empty() || (i == 0 && op == search::kOpNatural);
        c.operators[std::size_t(i)] = used ? op : search::kOpNone;
    }
    c.near_distance = near_->value();
    c.date = date_->currentIndex();
    c.size = size_->currentIndex();
    c.colour = colour_->currentIndex();
    // "Don't Care" is stored as an empty type, other entries as their shown text, matching
    // SetCriteria's findText.
    c.type = type_->currentIndex() == 0 ? std::string() : TextFromQt(type_->currentText());
    c.orientation = orientation_->currentIndex();
    c.storage = storage_->currentIndex();
    c.history = history_->currentIndex();
    c.text_status = text_status_->currentIndex();
    const std::string pattern = TextFromQt(date_pattern_);
    // date1 is checked before date2, so the error names the first edit that fails; an empty edit
    // leaves its stored date empty.
    for (auto [edit, out] : {std::pair{date1_, &c.date1}, std::pair{date2_, &c.date2}}) {
        const std::string typed = Stored(edit->text(), SearchCriteria::kDateText - 1);
        if (typed.empty()) continue;
        std::optional<std::string> d = search::DateFromShortPattern(typed, pattern);
        if (!d) {
            if (error) *error = "\"" + typed + "\" is no date in the form " + pattern + ".";
            return std::nullopt;
        }
        *out = *d;
    }
    c.size_text1 = Stored(size1_->text(), SearchCriteria::kSizeText - 1);
    c.size_text2 = Stored(size2_->text(), SearchCriteria::kSizeText - 1);
    // Set to 1 when any attribute differs from entry 0 or the type is set, so the attributes block
    // is only marked as present when it restricts the search.
    c.attributes_present =
        (c.date || c.size || c.colour || !c.type.empty() || c.orientation || c.storage || c.history || c.text_status)
            ? 1
            : 0;
    c.option_bits = hidden_option_bits_;
    if (stemming_->isChecked()) c.option_bits |= search::kOptionStemming;
    if (phonic_->isChecked()) c.option_bits |= search::kOptionPhonic;
    if (synonyms_->isChecked()) c.option_bits |= search::kOptionSynonyms;
    if (ask_when_opens_->isChecked()) c.option_bits |= search::kOptionAskAutoSearch;
    c.fuzziness = fuzziness_->currentIndex();
    // The options block counts as present when any bit, hidden ones included, or a fuzziness level
    // is set.
    c.options_present = (c.option_bits || c.fuzziness) ? 1 : 0;
    // Applied last, after the presence flags, so the dialog rules see the complete record.
    search::ApplyDialogRules(c);
    return c;
}

// Within and Add also need a result list, so both flags decide their state; Show Images is only
// disabled here and stays off after the search until the caller enables it with
// SetShowImagesEnabled.
void SearchDialog::SetSearching(bool searching) {
    searching_ = searching;
    search_->setEnabled(!searching);
    within_->setEnabled(!searching && result_available_);
    add_->setEnabled(!searching && result_available_);
    menu_button_->setEnabled(!searching);
    // In automatic-search mode Cancel closes the dialog and must stay usable, so it is left alone.
    if (mode_ == Mode::Normal) cancel_->setEnabled(searching);
    progress_->setVisible(searching);
    if (searching) {
        show_images_->setEnabled(false);
        ShowMessage(QString::fromLatin1(search_text::kSearching));
        // A range of 0 to 0 makes the bar a busy indicator until the caller sets a real range with
        // SetProgress.
        progress_->setRange(0, 0);
    }
}

// A negative maximum becomes 0, which turns the bar back into a busy indicator; the value is
// clamped into range, so 150 of 100 shows a full bar.
void SearchDialog::SetProgress(int value, int maximum) {
    progress_->setRange(0, std::max(0, maximum));
    progress_->setValue(std::clamp(value, 0, std::max(0, maximum)));
}

void SearchDialog::ShowMessage(const QString& text) { message_->setText(text); }

void SearchDialog::SetResultAvailable(bool available) {
    result_available_ = available;
    // While a search runs the buttons stay off; the flag is kept so SetSearching(false) turns them
    // on.
    within_->setEnabled(!searching_ && available);
    add_->setEnabled(!searching_ && available);
}

void SearchDialog::SetShowImagesEnabled(bool enabled) { show_images_->setEnabled(enabled); }

void SearchDialog::contextMenuEvent(QContextMenuEvent* event) {
    // Same rule as the Searches button: no menu while editing an automatic search or while a
    // search runs.
    if (mode_ != Mode::Normal || searching_) return;
    QMenu menu(this);
    PopulateMenu(menu);
    menu.exec(event->globalPos());
}

void SearchDialog::PopulateMenu(QMenu& menu) {
    using search::PreviousSearches;
    // The previous searches file is loaded anew each time, so a search saved since the last
    // opening appears.
    PreviousSearches previous(search::JoinPath(places_.search_data, "PREVSEARCH.DAT"));
    previous.Load();
    QMenu* prev = menu.addMenu(QStringLiteral("Previous Searches"));
    // Slots are walked by number: a file written elsewhere may leave gaps between used slots.
    for (std::size_t slot = 0; slot < PreviousSearches::kSlots; ++slot) {
        std::optional<SearchCriteria> c = previous.Get(slot);
        if (!c) continue;
        // The action holds its own copy of the criteria, so later changes to the file do not alter
        // what it restores.
        connect(prev->addAction(Shown(c->Label())), &QAction::triggered, this, [this, c] { SetCriteria(*c); });
    }
    prev->setEnabled(!prev->actions().isEmpty());
    // Stored searches belong to an archive; without a current archive root only previous searches
    // and saving are offered.
    if (!places_.archive_root.empty()) {
        const search::StoredSearchNames names = search::ListStoredSearches(places_.archive_root, places_.search_data);
        auto add_list = [&](const char* title, const std::vector<std::string>& list, bool global) {
            // An empty list still shows its title as a disabled entry, so the menu layout stays
            // the same.
            if (list.empty()) {
                menu.addAction(QString::fromLatin1(title))->setEnabled(false);
                return;
            }
            QMenu* sub = menu.addMenu(QString::fromLatin1(title));
            for (const std::string& name : list) {
                const std::string path = global ? search::GlobalStoredSearchPath(places_.archive_root, name)
                                                : search::LocalStoredSearchPath(places_.search_data, name);
                connect(sub->addAction(Shown(name)), &QAction::triggered, this, [this, path] {
                    // The file is read when the entry is chosen; if it no longer loads, the
                    // dialog's criteria stay unchanged.
                    if (std::optional<SearchCriteria> c = search::LoadSearchFile(path)) SetCriteria(*c);
                });
            }
        };
        add_list("Saved Global Searches", names.global, true);
        add_list("Saved Local Searches", names.local, false);
    }
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("Save Current Search")), &QAction::triggered, this,
            &SearchDialog::SaveFromMenu);
}

// The criteria are read first, so a bad date is reported before a bad name; nothing is written
// unless both pass.
bool SearchDialog::SaveCurrentSearch(bool global, const std::string& name, std::string* error) {
    std::optional<SearchCriteria> c = Criteria(error);
    if (!c) return false;
    if (search::StoredSearchFileName(name).empty()) {
        if (error) *error = "A stored search needs a name that does not start with a dot.";
        return false;
    }
    // A global search lives in the archive for every client; without one it can only be local.
    if (global && places_.archive_root.empty()) global = false;
    const std::string path = global ? search::GlobalStoredSearchPath(places_.archive_root, name)
                                    : search::LocalStoredSearchPath(places_.search_data, name);
    return search::SaveSearchFile(path, *c, error);
}

// Asks where and under which name to save, through ask_save_target when set, otherwise with a
// choice page and a name prompt; cancelling either step saves nothing.
void SearchDialog::SaveFromMenu() {
    std::optional<std::pair<bool, std::string>> target;
    if (ask_save_target) {
        target = ask_save_target();
    } else {
        // Page one: where; page two: the name.
        QDialog where(this);
        where.setWindowTitle(QStringLiteral("Save Current Search"));
        auto* v = new QVBoxLayout(&where);
        auto* q = new QLabel(
            QStringLiteral("Do you want to store this search on the server as Global Stored Search?\nIf you do, all "
                           "clients will be able to use it in their search dialog."),
            &where);
        q->setWordWrap(true);
        v->addWidget(q);
        auto* yes =
            new QRadioButton(QStringLiteral("Yes, make this a Global Stored Search so that all clients can use it."));
        auto* no = new QRadioButton(
            QStringLiteral("No, make this a Local Stored Search so that only this client can use it."));
        // Without an archive root the global choice cannot be picked, and the local one is
        // preselected.
        yes->setEnabled(!places_.archive_root.empty());
        (places_.archive_root.empty() ? no : yes)->setChecked(true);
        v->addWidget(yes);
        v->addWidget(no);
        auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &where);
        connect(box, &QDialogButtonBox::accepted, &where, &QDialog::accept);
        connect(box, &QDialogButtonBox::rejected, &where, &QDialog::reject);
        v->addWidget(box);
        if (where.exec() != QDialog::Accepted) return;
        bool ok = false;
        const QString name =
            QInputDialog::getText(this, QStringLiteral("Name of Stored Search"),
                                  QStringLiteral("Type an name for this stored search."), QLineEdit::Normal, {}, &ok);
        if (!ok) return;
        // The name goes through the same trimming and Windows-1252 conversion as other texts, cut
        // to 255 bytes.
        target = std::pair{yes->isChecked(), Stored(name, 255)};
    }
    if (!target) return;
    std::string error;
    // Any failure from Criteria, the name check or writing the file shows its error text in a
    // warning box.
    if (!SaveCurrentSearch(target->first, target->second, &error))
        QMessageBox::warning(this, QStringLiteral("Kavio"), TextToQt(error));
}

}  // namespace kavio::shell
