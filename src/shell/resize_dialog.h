// The Resize dialog ("Resize"): pixel dimensions with the file size, the print
// size (its width also a list of the CROPSIZE.INI presets) and the resolution
// in the chosen units, "Do Image Resampling", and "Auto" for a resolution from
// the screen ruling. The aspect ratio is always kept. OK hands back the
// settings; Cancel leaves the caller's settings as they were. The editor and
// quick save share it.
#pragma once

#include <QDialog>
#include <vector>

#include "imaging/resize_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace kavio::core {
class IniStore;
class UiTexts;
}  // namespace kavio::core

namespace kavio::shell {

class ResizeDialog : public QDialog {
    Q_OBJECT
public:
    ResizeDialog(const core::UiTexts& texts, const imaging::ResizeSettings& start,
                 std::vector<imaging::CropPreset> presets, QWidget* parent = nullptr);

    const imaging::ResizeSettings& settings() const { return settings_; }

    QLineEdit* pixel_width() const { return pixel_width_; }
    QLineEdit* pixel_height() const { return pixel_height_; }
    QLineEdit* file_size() const { return file_size_; }
    QComboBox* print_width() const { return print_width_; }
    QLineEdit* print_height() const { return print_height_; }
    QLineEdit* resolution() const { return resolution_; }
    QComboBox* print_unit() const { return print_unit_; }
    QComboBox* resolution_unit() const { return resolution_unit_; }
    QCheckBox* resample() const { return resample_; }

    // "Auto": resolution = screen ruling x quality factor (1.0, 1.5 or 2.0).
    void ApplyAuto(double screen_ruling, double factor);

private:
    void Show(QObject* typing = nullptr);  // settings -> every field but the one being typed in
    void Edited();                         // the field being edited -> settings, then the others
    void AskAuto();

    const core::UiTexts& texts_;
    imaging::ResizeSettings settings_;
    std::vector<imaging::CropPreset> presets_;
    QLineEdit* pixel_width_;
    QLineEdit* pixel_height_;
    QLineEdit* file_size_;
    QComboBox* print_width_;
    QLineEdit* print_height_;
    QLineEdit* resolution_;
    QComboBox* print_unit_;
    QComboBox* resolution_unit_;
    QCheckBox* resample_;
    bool showing_ = false;
};

// "Do Image Resampling" and the two unit choices, kept between runs in the
// working folder's LocalSettings/Resize.ini.
void LoadResizePreferences(core::IniStore& ini, const std::string& work_folder, imaging::ResizeSettings& s);
void SaveResizePreferences(core::IniStore& ini, const std::string& work_folder, const imaging::ResizeSettings& s);

}  // namespace kavio::shell
