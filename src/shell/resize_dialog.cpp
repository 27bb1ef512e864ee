/*
 * The Resize dialog edits one ResizeSettings value. Pixel size, file size, print size and
 * resolution are all views of that value. A typed field goes into settings_ through its setter,
 * and Show then rewrites the other fields from the settings. showing_ marks Show's own changes so
 * the unit combo and resample box handlers ignore them. The Auto button asks for a screen ruling
 * and quality factor and lets the settings derive the resolution. Two free functions keep the
 * resample and unit choices in the work folder's Resize.ini.
 */
#include "shell/resize_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/ini_store.h"
#include "core/ui_texts.h"
#include "shell/text_convert.h"
#include "shell/dialog_parts.h"

namespace kavio::shell {

namespace {

QString Ui(const core::UiTexts& texts, const char* name) { return TextToQt(texts.UiText(name)); }
QString Fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

// Both the load and the save functions read and write this one file under the given work folder.
std::string ResizeFile(const std::string& work_folder) { return work_folder + "/LocalSettings/Resize.ini"; }

}  // namespace

ResizeDialog::ResizeDialog(const core::UiTexts& texts, const imaging::ResizeSettings& start,
                           std::vector<imaging::CropPreset> presets, QWidget* parent)
    : QDialog(parent), texts_(texts), settings_(start), presets_(std::move(presets)) {
    setWindowTitle(Ui(texts, "IDS_RESIZE"));
    auto* layout = new QVBoxLayout(this);

    auto* pixels = new QGroupBox(Ui(texts, "IDS_PIXELDIMENSION"));
    auto* pixel_form = new QFormLayout(pixels);
    pixel_width_ = new QLineEdit;
    // Pixel sizes accept whole numbers from 1 to 30000, and the file size accepts up to 4096 with
    // three decimals.
    pixel_width_->setValidator(new QIntValidator(1, 30000, pixel_width_));
    pixel_height_ = new QLineEdit;
    pixel_height_->setValidator(new QIntValidator(1, 30000, pixel_height_));
    file_size_ = new QLineEdit;
    file_size_->setValidator(new QDoubleValidator(0.0, 4096.0, 3, file_size_));
    pixel_form->addRow(Ui(texts, "IDS_WIDTH"), pixel_width_);
    pixel_form->addRow(Ui(texts, "IDS_HEIGHT"), pixel_height_);
    auto* size_row = new QHBoxLayout;
    size_row->addWidget(file_size_);
    size_row->addWidget(new QLabel(QStringLiteral("MByte")));
    pixel_form->addRow(Ui(texts, "IDS_FILESIZE"), size_row);
    layout->addWidget(pixels);

    auto* print = new QGroupBox(Ui(texts, "IDS_PRINTSIZE"));
    auto* print_form = new QFormLayout(print);
    print_width_ = new QComboBox;
    print_width_->setEditable(true);
    // NoInsert keeps typed widths out of the item list, so an item's index stays equal to its
    // index in presets_, which the activated handler relies on.
    print_width_->setInsertPolicy(QComboBox::NoInsert);
    print_width_->lineEdit()->setValidator(new QDoubleValidator(0.0, 100000.0, 2, print_width_));
    for (const imaging::CropPreset& p : presets_)
        print_width_->addItem(TextToQt(p.name) + QStringLiteral(" (") + Fixed(p.width, 2) + QLatin1Char(')'));
    print_height_ = new QLineEdit;
    print_height_->setValidator(new QDoubleValidator(0.0, 100000.0, 2, print_height_));
    resolution_ = new QLineEdit;
    resolution_->setValidator(new QDoubleValidator(0.0, 100000.0, 2, resolution_));
    print_unit_ = new QComboBox;
    print_unit_->addItems({Ui(texts, "IDS_UNITINCH"), Ui(texts, "IDS_UNITM")});
    resolution_unit_ = new QComboBox;
    resolution_unit_->addItems({Ui(texts, "IDS_UNITRESINCH"), Ui(texts, "IDS_UNITRESM")});
    auto* width_row = new QHBoxLayout;
    width_row->addWidget(print_width_, 1);
    width_row->addWidget(print_unit_);
    print_form->addRow(Ui(texts, "IDS_WIDTH"), width_row);
    print_form->addRow(Ui(texts, "IDS_HEIGHT"), print_height_);
    auto* res_row = new QHBoxLayout;
    res_row->addWidget(resolution_, 1);
    res_row->addWidget(resolution_unit_);
    auto* autores = new QPushButton(Ui(texts, "IDS_AUTO"));
    autores->setAutoDefault(false);
    res_row->addWidget(autores);
    print_form->addRow(Ui(texts, "IDS_RES"), res_row);
    layout->addWidget(print);

    resample_ = new QCheckBox(Ui(texts, "IDS_DORESAMPLE"));
    layout->addWidget(resample_);
    layout->addWidget(OkCancelButtons(this, texts));

    // textEdited fires only on typing, not on setText, so Show's own rewrites never come back into
    // Edited.
    for (QLineEdit* e : {pixel_width_, pixel_height_, file_size_, print_height_, resolution_})
        connect(e, &QLineEdit::textEdited, this, &ResizeDialog::Edited);
    connect(print_width_->lineEdit(), &QLineEdit::textEdited, this, &ResizeDialog::Edited);
    // Picking a preset sets the print width. Show then replaces the preset's label in the box with
    // the width as a number.
    connect(print_width_, &QComboBox::activated, this, [this](int i) {
        if (i < 0 || i >= int(presets_.size())) return;
        // A preset is a print width in the current unit.
        settings_.SetPrintWidth(presets_[std::size_t(i)].width);
        Show();
    });
    // The combo and check box signals also fire on the setCurrentIndex and setChecked calls inside
    // Show, hence the showing_ guard in these three handlers.
    connect(print_unit_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (showing_) return;
        settings_.print_cm = i == 1;
        Show();
    });
    connect(resolution_unit_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (showing_) return;
        settings_.resolution_per_cm = i == 1;
        Show();
    });
    connect(resample_, &QCheckBox::toggled, this, [this](bool on) {
        if (showing_) return;
        settings_.SetResampling(on);
        Show();
    });
    connect(autores, &QPushButton::clicked, this, &ResizeDialog::AskAuto);
    Show();
    pixel_width_->setFocus();
    pixel_width_->selectAll();
}

void ResizeDialog::Show(QObject* typing) {
    showing_ = true;
    const imaging::ResizeSettings& s = settings_;
    // The field being typed in keeps its text; every other one follows.
    auto put = [typing](QLineEdit* e, const QString& text) {
        if (e != typing) e->setText(text);
    };
    put(pixel_width_, QString::number(s.width));
    put(pixel_height_, QString::number(s.height));
    put(file_size_, Fixed(s.FileSizeMb(), 3));
    put(print_width_->lineEdit(), Fixed(s.PrintWidth(), 2));
    put(print_height_, Fixed(s.PrintHeight(), 2));
    put(resolution_, Fixed(s.ShownResolution(), 2));
    print_unit_->setCurrentIndex(s.print_cm ? 1 : 0);
    resolution_unit_->setCurrentIndex(s.resolution_per_cm ? 1 : 0);
    resample_->setChecked(s.resample);
    // Without resampling the pixels are the picture's own.
    for (QLineEdit* e : {pixel_width_, pixel_height_, file_size_}) e->setEnabled(s.resample);
    showing_ = false;
}

// Text that does not parse, such as an emptied field, leaves ok false. The settings and the other
// fields then keep their old values until the text is valid again.
void ResizeDialog::Edited() {
    QObject* from = sender();
    bool ok = false;
    if (from == pixel_width_) {
        const int v = pixel_width_->text().toInt(&ok);
        if (ok) settings_.SetPixelWidth(v);
    } else if (from == pixel_height_) {
        const int v = pixel_height_->text().toInt(&ok);
        if (ok) settings_.SetPixelHeight(v);
    } else if (from == file_size_) {
        const double v = file_size_->text().toDouble(&ok);
        if (ok) settings_.SetFileSizeMb(v);
    } else if (from == print_width_->lineEdit()) {
        const double v = print_width_->lineEdit()->text().toDouble(&ok);
        if (ok) settings_.SetPrintWidth(v);
    } else if (from == print_height_) {
        const double v = print_height_->text().toDouble(&ok);
        if (ok) settings_.SetPrintHeight(v);
    } else if (from == resolution_) {
        const double v = resolution_->text().toDouble(&ok);
        if (ok) settings_.SetShownResolution(v);
    }
    if (ok) Show(from);
}

void ResizeDialog::ApplyAuto(double screen_ruling, double factor) {
    // A ruling or factor of zero or less is ignored, leaving the settings unchanged.
    if (screen_ruling <= 0 || factor <= 0) return;
    settings_.screen_ruling = screen_ruling;
    settings_.quality_factor = factor;
    settings_.ApplyAutoResolution();
    Show();
}

void ResizeDialog::AskAuto() {
    QDialog ask(this);
    ask.setWindowTitle(Ui(texts_, "IDS_AUTO"));
    auto* form = new QFormLayout(&ask);
    auto* ruling = new QSpinBox;
    ruling->setRange(10, 600);
    // The ruling is truncated to a whole number, for example 133.5 shows as 133, and the spin box
    // holds it within 10–600.
    ruling->setValue(int(settings_.screen_ruling));
    ruling->setSuffix(QStringLiteral(".0"));
    auto* factor = new QComboBox;
    factor->addItems({QStringLiteral("1.0"), QStringLiteral("1.5"), QStringLiteral("2.0")});
    // The stored factor is shown as the nearest offered one; for example, 1.6 falls below 1.75 and
    // selects 1.5.
    factor->setCurrentIndex(settings_.quality_factor < 1.25 ? 0 : settings_.quality_factor < 1.75 ? 1 : 2);
    form->addRow(Ui(texts_, "IDS_TARGETSCREEN"), ruling);
    form->addRow(Ui(texts_, "IDS_QUALITY"), factor);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &ask, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
    form->addRow(buttons);
    // Cancel leaves the settings as they are.
    if (ask.exec() != QDialog::Accepted) return;
    ApplyAuto(ruling->value(), factor->currentText().toDouble());
}

void LoadResizePreferences(core::IniStore& ini, const std::string& work_folder, imaging::ResizeSettings& s) {
    const std::string file = ResizeFile(work_folder);
    // Any stored value other than "0" turns resampling on, and a missing key counts as on.
    s.resample = ini.IniGetString("RESIZE", "DORESAMPLE", "1", file) != "0";
    const std::string units = ini.IniGetString("RESIZE", "UNITS", "0", file);
    // UNITS is a bit set: 0x08 means print sizes in cm and 0x10 means resolution per cm. A missing
    // or non-numeric value gives 0, meaning inches for both.
    const int flags = std::atoi(units.c_str());
    s.print_cm = (flags & 0x08) != 0;
    s.resolution_per_cm = (flags & 0x10) != 0;
}

void SaveResizePreferences(core::IniStore& ini, const std::string& work_folder, const imaging::ResizeSettings& s) {
    const std::string file = ResizeFile(work_folder);
    ini.IniSetString("RESIZE", "DORESAMPLE", s.resample ? "1" : "0", file);
    // For example, print sizes in cm with resolution per inch are stored as "8". The file is
    // flushed right away so the choice is kept.
    ini.IniSetString("RESIZE", "UNITS", std::to_string((s.print_cm ? 0x08 : 0) | (s.resolution_per_cm ? 0x10 : 0)),
                     file);
    ini.FlushIniFile();
}

}  // namespace kavio::shell
