/*
 * Shows a modal sheet with two spin boxes for the horizontal and vertical dialog scale, and keeps
 * both the scale and a "shown" flag in the working folder's LocalSettings/AppFontData.ini. OK
 * saves and then accepts, while Cancel rejects without writing anything. WasShown and MarkShown
 * are static, so callers can check and set the flag without building the sheet.
 */
#include "shell/dialog_size_sheet.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/configuration_font.h"
#include "core/ini_store.h"
#include "core/ui_texts.h"
#include "platform/atomic_file.h"
#include "shell/text_convert.h"

namespace kavio::shell {

// The path is plain string joining with '/', with no normalisation of the folder given.
std::string AppFontDataPath(const std::string& work_folder) { return work_folder + "/LocalSettings/AppFontData.ini"; }

DialogSizeSheet::DialogSizeSheet(core::IniStore& ini, const core::UiTexts& texts, std::string work_folder,
                                 QWidget* parent)
    : QDialog(parent), ini_(ini), work_folder_(std::move(work_folder)) {
    setWindowTitle(TextToQt(texts.UiText("IDS_DIUALOGSIZE")));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* info = new QLabel(QString::fromLatin1(core::kDialogSizeExplanation));
    info->setWordWrap(true);
    layout->addWidget(info);
    auto* form = new QFormLayout;
    horizontal_ = new QDoubleSpinBox(this);
    vertical_ = new QDoubleSpinBox(this);
    // Both boxes share the range 0.0 to 2.0 in steps of 0.1 with one decimal, which matches the
    // one-decimal text that Save writes.
    for (QDoubleSpinBox* box : {horizontal_, vertical_}) {
        box->setRange(0.0, 2.0);
        box->setSingleStep(0.1);
        box->setDecimals(1);
    }
    form->addRow(TextToQt(texts.UiText("IDS_HORIZONTALSIZE")), horizontal_);
    form->addRow(TextToQt(texts.UiText("IDS_VERTICALSIZE")), vertical_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(TextToQt(texts.UiText("IDS_OK")));
    buttons->button(QDialogButtonBox::Cancel)->setText(TextToQt(texts.UiText("IDS_CANCEL")));
    layout->addWidget(buttons);
    // Save runs before accept, so the values are flushed to the file by the time exec returns.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        Save();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool DialogSizeSheet::WasShown(core::IniStore& ini, const std::string& work_folder) {
    // Only the exact text "1" counts as shown; a missing file or key gives the empty default and
    // so false.
    return ini.IniGetString("DIALOGSIZE", "SHOWN", "", AppFontDataPath(work_folder)) == "1";
}

void DialogSizeSheet::MarkShown(core::IniStore& ini, const std::string& work_folder) {
    // The folder is made first because the file lives in LocalSettings, which may not exist yet.
    platform::MakeFolders(work_folder + "/LocalSettings");
    ini.IniSetString("DIALOGSIZE", "SHOWN", "1", AppFontDataPath(work_folder));
    ini.FlushIniFile();
}

void DialogSizeSheet::Save() {
    const std::string file = AppFontDataPath(work_folder_);
    platform::MakeFolders(work_folder_ + "/LocalSettings");
    // Values are written in fixed notation with one decimal, for example 1.0 as "1.0", and read
    // back as text by other code.
    ini_.IniSetString("DIALOGSIZE", "HORIZONTAL", QString::number(horizontal_->value(), 'f', 1).toStdString(), file);
    ini_.IniSetString("DIALOGSIZE", "VERTICAL", QString::number(vertical_->value(), 'f', 1).toStdString(), file);
    ini_.FlushIniFile();
}

}  // namespace kavio::shell
