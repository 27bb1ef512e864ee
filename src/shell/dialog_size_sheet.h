// The one-page sheet that asks for the dialog scale once, when none is stored.
#pragma once

#include <QDialog>
#include <QDoubleSpinBox>
#include <string>

namespace kavio::core {
class IniStore;
class UiTexts;
}  // namespace kavio::core

namespace kavio::shell {

// LocalSettings/AppFontData.ini of the working folder.
std::string AppFontDataPath(const std::string& work_folder);

class DialogSizeSheet : public QDialog {
    Q_OBJECT
public:
    // A modal sheet; Escape closes it like Cancel.
    DialogSizeSheet(core::IniStore& ini, const core::UiTexts& texts, std::string work_folder,
                    QWidget* parent = nullptr);

    // Whether the sheet was shown before (kept apart from the scale, which may stay 0.0).
    static bool WasShown(core::IniStore& ini, const std::string& work_folder);
    // Notes that it was shown, whatever the answer.
    static void MarkShown(core::IniStore& ini, const std::string& work_folder);

private:
    void Save();

    core::IniStore& ini_;
    std::string work_folder_;
    QDoubleSpinBox* horizontal_;
    QDoubleSpinBox* vertical_;
};

}  // namespace kavio::shell
