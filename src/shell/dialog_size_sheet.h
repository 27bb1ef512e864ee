// The one-page sheet that asks for the dialog scale once, when none is stored.
#pragma once

#include <QDialog>
#include <QDoubleSpinBox>
#include <string>

namespace kavio {
class IniStore;
class UiTexts;
}  // namespace kavio

namespace kavio::shell {

// LocalSettings/AppFontData.ini of the working folder.
std::string AppFontDataPath(const std::string& work_folder);

class DialogSizeSheet : public QDialog {
    Q_OBJECT
public:
    DialogSizeSheet(IniStore& ini, const UiTexts& texts, std::string work_folder, QWidget* parent = nullptr);

private:
    void Save();

    IniStore& ini_;
    std::string work_folder_;
    QDoubleSpinBox* horizontal_;
    QDoubleSpinBox* vertical_;
};

}  // namespace kavio::shell
