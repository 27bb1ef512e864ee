#include "shell/dialog_size_sheet.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/ini_store.h"
#include "core/ui_texts.h"
#include "platform/atomic_file.h"

namespace kavio::shell {

namespace {
QString Q(const std::string& s) { return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

std::string AppFontDataPath(const std::string& work_folder) {
    return work_folder + "/LocalSettings/AppFontData.ini";
}

bool DialogScaleMissing(IniStore& ini, const std::string& work_folder) {
    const std::string file = AppFontDataPath(work_folder);
    const std::string h = ini.IniGetString("DIALOGSIZE", "HORIZONTAL", "0.0", file);
    const std::string v = ini.IniGetString("DIALOGSIZE", "VERTICAL", "0.0", file);
    return h == "0.0" && v == "0.0";
}

DialogSizeSheet::DialogSizeSheet(IniStore& ini, const UiTexts& texts, std::string work_folder, QWidget* parent)
    : QDialog(parent), ini_(ini), work_folder_(std::move(work_folder)) {
    setWindowTitle(Q(texts.UiText("IDS_DIUALOGSIZE")));
    auto* layout = new QVBoxLayout(this);
    auto* info = new QLabel(QStringLiteral(
        "Zero means default size of wizards and tabbed dialogs.\nDo not change these values if you do not have "
        "badly sized dialogs.\n Use values between 0.5 and 2.0."));
    info->setWordWrap(true);
    layout->addWidget(info);
    auto* form = new QFormLayout;
    horizontal_ = new QDoubleSpinBox(this);
    vertical_ = new QDoubleSpinBox(this);
    for (QDoubleSpinBox* box : {horizontal_, vertical_}) {
        box->setRange(0.0, 2.0);
        box->setSingleStep(0.1);
        box->setDecimals(1);
    }
    form->addRow(Q(texts.UiText("IDS_HORIZONTALSIZE")), horizontal_);
    form->addRow(Q(texts.UiText("IDS_VERTICALSIZE")), vertical_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(Q(texts.UiText("IDS_OK")));
    buttons->button(QDialogButtonBox::Cancel)->setText(Q(texts.UiText("IDS_CANCEL")));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        Save();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void DialogSizeSheet::Save() {
    const std::string file = AppFontDataPath(work_folder_);
    platform::MakeFolders(work_folder_ + "/LocalSettings");
    ini_.IniSetString("DIALOGSIZE", "HORIZONTAL", QString::number(horizontal_->value(), 'f', 1).toStdString(), file);
    ini_.IniSetString("DIALOGSIZE", "VERTICAL", QString::number(vertical_->value(), 'f', 1).toStdString(), file);
    ini_.FlushIniFile();
}

}  // namespace kavio::shell
