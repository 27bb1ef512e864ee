/*
 * An editor for the marker sets, with one tab per set, and the command that opens it. Each
 * MarkerSetPage edits one set through a reference, using one group of controls for all of its
 * marker positions. Load copies the selected marker into the controls and Store copies them back;
 * switching positions stores the marker being left before loading the next. UpdateEnabled enables
 * only the controls that matter for the active shape and conditions. The command passes the
 * painter's sets to the dialog and, on OK, assigns the result to the painter, saves it and
 * repaints the view.
 */
#include "shell/markers_dialog.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "core/startup.h"
#include "core/ui_texts.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/marker_painter.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_view.h"

namespace kavio::shell {

namespace {

namespace col = kavio::collections;

// The fields a condition can look at: the special ones first, then the named datasets.
const std::pair<int, const char*> kFields[] = {
    {0, "Any field"},
    {1000, "File Name"},
    {1001, "Folder Name"},
    {1002, "Any Folder in Full Path"},
    {5, "Object Name"},
    {10, "Priority"},
    {15, "Category"},
    {20, "Supplemental Categories"},
    {25, "Keywords"},
    {40, "Special Instructions"},
    {55, "Date Created"},
    {80, "By-line"},
    {85, "By-line Title"},
    {90, "City"},
    {95, "Province/State"},
    {101, "Country"},
    {103, "Original Transmission Reference"},
    {105, "Headline"},
    {110, "Credit"},
    {115, "Source"},
    {116, "Copyright Notice"},
    {120, "Caption"},
    {122, "Caption Writer"},
    {230, "Image Notes"},
    {231, "Event History"},
    {232, "EXIF data"},
};

// Each entry carries its field code as item data, which Store reads back as the condition's field.
void FillFields(QComboBox* box) {
    for (const auto& [code, name] : kFields) box->addItem(QString::fromLatin1(name), code);
}

// An unknown code such as 240 is added as "Dataset 240", so Store writes 240 back unchanged. A
// later Load of the same code finds that entry, so it is added only once per box.
void SelectField(QComboBox* box, int code) {
    int i = box->findData(code);
    if (i < 0) {
        // A dataset the list does not name is kept as it was stored.
        box->addItem(QStringLiteral("Dataset %1").arg(code), code);
        i = box->count() - 1;
    }
    box->setCurrentIndex(i);
}

// The entries of the bitmap choice: built-in icons carry -1 - id, files their name.
constexpr int kIconRole = Qt::UserRole;
// Icon entries store their id under kIconRole and file entries their name under kFileRole. Each
// entry sets only one of the two, which is how Store and UpdateEnabled tell them apart.
constexpr int kFileRole = Qt::UserRole + 1;

}  // namespace

// ---------------------------------------------------------------- page

MarkerSetPage::MarkerSetPage(col::MarkerSet& set, const std::vector<std::string>& bitmaps, QWidget* parent)
    : QWidget(parent), set_(set) {
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    name_ = new QLineEdit;
    name_->setObjectName(QStringLiteral("setName"));
    auto* name_label = new QLabel(QStringLiteral("Name of 'Marker Set'"));
    name_label->setBuddy(name_);
    left->addWidget(name_label);
    left->addWidget(name_);
    printed_ = new QCheckBox(QStringLiteral("Draw Printed Marker"));
    notes_ = new QCheckBox(QStringLiteral("Draw Notes Marker"));
    left->addWidget(printed_);
    left->addWidget(notes_);
    positions_ = new QListWidget;
    positions_->setObjectName(QStringLiteral("positions"));
    // The row number serves directly as the marker index, from 0 to kMarkersPerSet-1.
    for (int m = 0; m < col::kMarkersPerSet; ++m) positions_->addItem(QStringLiteral("Marker Position %1").arg(m + 1));
    left->addWidget(positions_, 1);
    layout->addLayout(left);

    auto* right = new QVBoxLayout;
    active_ = new QCheckBox(QStringLiteral("Draw Marker one"));
    right->addWidget(active_);
    auto* shape_box = new QGroupBox;
    auto* shape_layout = new QGridLayout(shape_box);
    shapes_[0] = new QRadioButton(QStringLiteral("Draw colored frame. "));
    shapes_[1] = new QRadioButton(QStringLiteral("Draw colored cross."));
    shapes_[2] = new QRadioButton(QStringLiteral("Draw bitmap"));
    colour_ = new QPushButton(QStringLiteral("Color..."));
    line_width_ = new QSpinBox;
    // setValue clamps, so a stored width outside 1..50 is shown, and then stored, as the nearest
    // end.
    line_width_->setRange(1, 50);
    line_width_->setSuffix(QStringLiteral(" pixels"));
    x_offset_ = new QSpinBox;
    x_offset_->setRange(0, 1000);
    x_offset_->setSuffix(QStringLiteral(" pixels"));
    bitmap_ = new QComboBox;
    bitmap_->setObjectName(QStringLiteral("bitmap"));
    // Built-in icons come first in id order, followed by the files in the order given.
    for (int id = 0; id < MarkerPainter::kBuiltInIcons; ++id) {
        bitmap_->addItem(MarkerPainter::BuiltInIcon(id), QStringLiteral("Icon %1").arg(id + 1));
        bitmap_->setItemData(bitmap_->count() - 1, id, kIconRole);
    }
    for (const std::string& file : bitmaps) {
        bitmap_->addItem(TextToQt(file));
        bitmap_->setItemData(bitmap_->count() - 1, TextToQt(file), kFileRole);
    }
    use_transparent_ = new QCheckBox(QStringLiteral("Use Transparency"));
    transparent_ = new QPushButton(QStringLiteral("Transparent Color..."));
    shape_layout->addWidget(shapes_[0], 0, 0);
    shape_layout->addWidget(shapes_[1], 1, 0);
    shape_layout->addWidget(colour_, 0, 1);
    shape_layout->addWidget(new QLabel(QStringLiteral("Line width")), 2, 0);
    shape_layout->addWidget(line_width_, 2, 1);
    shape_layout->addWidget(shapes_[2], 3, 0);
    shape_layout->addWidget(bitmap_, 3, 1);
    shape_layout->addWidget(new QLabel(QStringLiteral("X-offset")), 4, 0);
    shape_layout->addWidget(x_offset_, 4, 1);
    shape_layout->addWidget(use_transparent_, 5, 0);
    shape_layout->addWidget(transparent_, 5, 1);
    right->addWidget(shape_box);

    auto* cond_box = new QGroupBox(QStringLiteral("Show this marker if"));
    auto* cond_layout = new QGridLayout(cond_box);
    // The operation index is stored as is, in the order listed: 0 contains, 1 does not contain, 2
    // is empty, 3 is not empty. The widgets get their parent when they are added to the layout
    // below.
    auto make_row = [](MarkerConditionRow& row) {
        row.field = new QComboBox;
        FillFields(row.field);
        row.operation = new QComboBox;
        row.operation->addItems({QStringLiteral("Contains"), QStringLiteral("Does NOT contain"),
                                 QStringLiteral("Is empty"), QStringLiteral("Is NOT empty")});
        row.text = new QLineEdit;
    };
    make_row(conditions_[0]);
    make_row(conditions_[1]);
    join_ = new QComboBox;
    // The index is stored as the join. The second condition row is used only when the join is not
    // kJoinNone.
    join_->addItems({QStringLiteral("(only this)"), QStringLiteral("AND"), QStringLiteral("OR")});
    for (int i = 0; i < 2; ++i) {
        // Condition one goes on row 0 and condition two on row 2, so the join on row 1 sits
        // between them.
        const int row = i == 0 ? 0 : 2;
        cond_layout->addWidget(conditions_[std::size_t(i)].field, row, 0);
        cond_layout->addWidget(conditions_[std::size_t(i)].operation, row, 1);
        cond_layout->addWidget(conditions_[std::size_t(i)].text, row, 2);
    }
    cond_layout->addWidget(join_, 1, 0);
    cond_layout->setColumnStretch(2, 1);
    for (const MarkerConditionRow& row : conditions_) row.text->setMinimumWidth(140);
    right->addWidget(cond_box);
    right->addStretch(1);
    layout->addLayout(right, 1);

    // The colour buttons open the picker and show what they hold.
    for (QPushButton* b : {colour_, transparent_}) {
        // With auto-default off, Enter in a field does not press these buttons.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, b] {
            const col::MarkerColour c = ButtonColour(b);
            // The picker opens at the current colour. Cancelling it gives an invalid colour, which
            // leaves the button unchanged.
            const QColor picked = QColorDialog::getColor(QColor(c.red, c.green, c.blue), this);
            if (picked.isValid())
                SetButtonColour(
                    b, {std::uint8_t(picked.red()), std::uint8_t(picked.green()), std::uint8_t(picked.blue())});
        });
    }
    // A row of -1, meaning no selection, is ignored. Otherwise the marker being left is stored
    // before current_ moves.
    connect(positions_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (loading_ || row < 0) return;
        Store();
        current_ = row;
        Load();
    });
    // Any change to the switches, shapes or choice boxes recomputes which controls are enabled.
    for (QAbstractButton* b :
         std::initializer_list<QAbstractButton*>{active_, shapes_[0], shapes_[1], shapes_[2], use_transparent_})
        connect(b, &QAbstractButton::toggled, this, [this] { UpdateEnabled(); });
    for (QComboBox* c : {bitmap_, join_, conditions_[0].operation, conditions_[1].operation})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabled(); });

    name_->setText(TextToQt(set_.name));
    printed_->setChecked(set_.use_printed_marker);
    notes_->setChecked(set_.use_notes_marker);
    positions_->setCurrentRow(0);
    Load();
}

collections::MarkerColour MarkerSetPage::ButtonColour(const QPushButton* button) {
    // The colour lives in the button's markerColour property, which SetButtonColour sets. The icon
    // is only a 14-pixel swatch of it.
    const QColor c = button->property("markerColour").value<QColor>();
    return {std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue())};
}

void MarkerSetPage::SetButtonColour(QPushButton* button, const col::MarkerColour& colour) {
    const QColor c(colour.red, colour.green, colour.blue);
    button->setProperty("markerColour", c);
    QPixmap swatch(14, 14);
    swatch.fill(c);
    button->setIcon(QIcon(swatch));
}

void MarkerSetPage::Load() {
    // While loading_ is set, the UpdateEnabled calls triggered by each setter return at once. A
    // single call at the end applies the final state.
    loading_ = true;
    const col::ImageMarker& m = set_.markers[std::size_t(current_)];
    active_->setText(QStringLiteral("Draw Marker %1").arg(current_ + 1));
    active_->setChecked(m.active);
    // A type outside 0..2 selects the nearest shape button. The button order is frame, cross,
    // bitmap, matching what Store maps back.
    shapes_[std::size_t(std::clamp(m.type, 0, 2))]->setChecked(true);
    SetButtonColour(colour_, m.colour);
    line_width_->setValue(m.line_width);
    x_offset_->setValue(m.x_offset);
    // A file name takes precedence over the icon id. A named file is found by kFileRole, otherwise
    // the id is found by kIconRole.
    int b = m.bitmap_name.empty() ? bitmap_->findData(m.bitmap_id, kIconRole)
                                  : bitmap_->findData(TextToQt(m.bitmap_name), kFileRole);
    if (b < 0 && !m.bitmap_name.empty()) {
        // A file that is gone stays named, so saving does not lose the choice.
        bitmap_->addItem(TextToQt(m.bitmap_name));
        bitmap_->setItemData(bitmap_->count() - 1, TextToQt(m.bitmap_name), kFileRole);
        b = bitmap_->count() - 1;
    }
    // An icon id that is not in the list, such as 12, selects the first entry. Store would then
    // save id 0.
    bitmap_->setCurrentIndex(std::max(b, 0));
    use_transparent_->setChecked(m.use_transparent);
    SetButtonColour(transparent_, m.transparent_colour);
    for (int i = 0; i < 2; ++i) {
        const MarkerConditionRow& row = conditions_[std::size_t(i)];
        const col::MarkerCondition& c = m.conditions[std::size_t(i)];
        SelectField(row.field, c.field);
        row.operation->setCurrentIndex(std::clamp(c.operation, 0, 3));
        row.text->setText(TextToQt(c.text));
    }
    join_->setCurrentIndex(std::clamp(m.join, 0, 2));
    loading_ = false;
    UpdateEnabled();
}

void MarkerSetPage::Store() {
    // Store writes the set-wide name and sign choices too, so every position switch also refreshes
    // them.
    set_.name = TextFromQt(name_->text());
    set_.use_printed_marker = printed_->isChecked();
    set_.use_notes_marker = notes_->isChecked();
    col::ImageMarker& m = set_.markers[std::size_t(current_)];
    m.active = active_->isChecked();
    m.type = shapes_[1]->isChecked()   ? col::kMarkerCross
             : shapes_[2]->isChecked() ? col::kMarkerBitmap
                                       : col::kMarkerFrame;
    m.colour = ButtonColour(colour_);
    m.line_width = line_width_->value();
    m.x_offset = x_offset_->value();
    const QVariant file = bitmap_->currentData(kFileRole);
    // Only file entries have kFileRole data. The name is cut to its first kMaxBitmapName bytes.
    if (file.isValid()) {
        m.bitmap_name = TextFromQt(file.toString()).substr(0, col::kMaxBitmapName);
    } else {
        m.bitmap_name.clear();
        // Clearing the name makes Draw fall back to the built-in icon chosen by this id.
        m.bitmap_id = bitmap_->currentData(kIconRole).toInt();
    }
    m.use_transparent = use_transparent_->isChecked();
    m.transparent_colour = ButtonColour(transparent_);
    for (int i = 0; i < 2; ++i) {
        const MarkerConditionRow& row = conditions_[std::size_t(i)];
        col::MarkerCondition& c = m.conditions[std::size_t(i)];
        // The field code comes from the item data, so an added "Dataset N" entry keeps N.
        c.field = row.field->currentData().toInt();
        c.operation = row.operation->currentIndex();
        c.text = TextFromQt(row.text->text());
    }
    m.join = join_->currentIndex();
}

// An out-of-range marker is clamped, so 9 selects the last position. The row handler stores and
// loads only if the row actually changes.
void MarkerSetPage::Select(int marker) { positions_->setCurrentRow(std::clamp(marker, 0, col::kMarkersPerSet - 1)); }

void MarkerSetPage::UpdateEnabled() {
    if (loading_) return;
    const bool on = active_->isChecked();
    for (QRadioButton* s : shapes_) s->setEnabled(on);
    const bool bitmap = shapes_[2]->isChecked();
    // Frames and crosses have a colour and a width; bitmaps a place and perhaps a transparent colour.
    colour_->setEnabled(on && !bitmap);
    line_width_->setEnabled(on && !bitmap);
    bitmap_->setEnabled(on && bitmap);
    x_offset_->setEnabled(on && bitmap);
    // Transparency applies only to file bitmaps; built-in icons have no colour to clear.
    const bool file = bitmap_->currentData(kFileRole).isValid();
    use_transparent_->setEnabled(on && bitmap && file);
    transparent_->setEnabled(on && bitmap && file && use_transparent_->isChecked());
    // The second condition row is enabled only when a join is chosen.
    const bool second = join_->currentIndex() != col::kJoinNone;
    join_->setEnabled(on);
    for (int i = 0; i < 2; ++i) {
        const MarkerConditionRow& row = conditions_[std::size_t(i)];
        const bool used = on && (i == 0 || second);
        row.field->setEnabled(used);
        row.operation->setEnabled(used);
        // "Is empty" and "Is NOT empty" need no text.
        row.text->setEnabled(used && row.operation->currentIndex() <= col::kOpNotContains);
    }
}

// ---------------------------------------------------------------- sheet

MarkersDialog::MarkersDialog(const col::MarkerSets& sets, const std::vector<std::string>& bitmaps, QWidget* parent)
    : QDialog(parent), sets_(sets) {
    setWindowTitle(QStringLiteral("Markers"));
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget;
    // One page per set, whose tab text follows the name field as the user types. addTab gives the
    // page its parent.
    for (int n = 0; n < col::kMarkerSets; ++n) {
        pages_[std::size_t(n)] = new MarkerSetPage(sets_.sets()[std::size_t(n)], bitmaps);
        tabs_->addTab(pages_[std::size_t(n)], TextToQt(sets_.sets()[std::size_t(n)].name));
        connect(pages_[std::size_t(n)]->name(), &QLineEdit::textChanged, tabs_,
                [this, n](const QString& text) { tabs_->setTabText(n, text); });
    }
    layout->addWidget(tabs_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // The OK button is the default, so Enter accepts the dialog.
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

const col::MarkerSets& MarkersDialog::Result() {
    // Storing each page saves the marker shown on that tab. Markers the user switched away from
    // were stored at the switch.
    for (MarkerSetPage* p : pages_) p->Store();
    return sets_;
}

// ---------------------------------------------------------------- command

QObject* AttachMarkersSetup(MainWindow& window, MarkerPainter& painter, FolderBrowser& folders,
                            core::Session& session) {
    // The owner is a child of the window, so Qt deletes it together with the window.
    auto* owner = new QObject(&window);
    // The lambda captures references, so the window, painter, folder browser and session must
    // outlive the registered command.
    window.commands().Register(core::cmd::kImageMarkers, owner, [&window, &painter, &folders, &session] {
        const std::string work = session.paths().work_folder;
        std::vector<std::string> bitmaps;
        // Lists only picture file names in the Markers folder, sorted by name ignoring case.
        const QStringList files = QDir(PathToQt(col::MarkersFolder(work)))
                                      .entryList({QStringLiteral("*.png"), QStringLiteral("*.bmp"),
                                                  QStringLiteral("*.jpg"), QStringLiteral("*.gif")},
                                                 QDir::Files, QDir::Name | QDir::IgnoreCase);
        for (const QString& f : files) bitmaps.push_back(PathFromQt(f));
        MarkersDialog dialog(painter.sets(), bitmaps, &window);
        // On Cancel the lambda returns here, so the painter's sets and the ini stay as they were.
        if (dialog.exec() != QDialog::Accepted) return;
        painter.sets() = dialog.Result();
        // The sets are saved and the view repainted, so the new markers show at once. With no
        // view, nothing is repainted.
        painter.sets().Save(session.ini(), work);
        if (folders.view()) folders.view()->update();
    });
    return owner;
}

}  // namespace kavio::shell
