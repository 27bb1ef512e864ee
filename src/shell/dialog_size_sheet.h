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
    // A modal sheet; Escape closes it like Cancel.
    DialogSizeSheet(IniStore& ini, const UiTexts& texts, std::string work_folder, QWidget* parent = nullptr);

    // Whether the sheet was shown before (kept apart from the scale, which may stay 0.0).
    static bool WasShown(IniStore& ini, const std::string& work_folder);
    // Notes that it was shown, whatever the answer.
    static void MarkShown(IniStore& ini, const std::string& work_folder);

private:
    void Save();

    IniStore& ini_;
    std::string work_folder_;
    QDoubleSpinBox* horizontal_;
    QDoubleSpinBox* vertical_;
};

}  // namespace kavio::shell
