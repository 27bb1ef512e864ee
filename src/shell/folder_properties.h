// The properties sheet of a folder record ("Properties for: name"): one check
// box per flag of the record, the shortcut colour, and the list of file types
// hidden from the browser ("Specify file types to hide"). Nothing changes until OK.
#pragma once

#include <QColor>
#include <QDialog>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/folder_record.h"

class QCheckBox;
class QPushButton;

namespace kavio::core {
class UiTexts;
}  // namespace kavio::core

namespace kavio::shell {

class FolderPropertiesDialog : public QDialog {
    Q_OBJECT
public:
    FolderPropertiesDialog(const core::UiTexts& texts, const core::FolderRecord& record,
                           std::vector<std::string> hidden_extensions, QWidget* parent = nullptr);

    std::uint32_t flags() const;
    std::int32_t colour() const { return colour_; }
    const std::vector<std::string>& hidden_extensions() const { return hidden_; }

    // Tests and callers may set the colour as the colour chooser would.
    void SetColour(std::int32_t colour);
    QCheckBox* box(std::uint32_t bit) const;
    QPushButton* colour_button() const { return colour_button_; }
    QPushButton* hide_button() const { return hide_button_; }

    // Edits the list of hidden extensions in a small dialog; true when changed.
    bool EditHiddenExtensions();

private:
    const core::UiTexts& texts_;
    std::uint32_t original_flags_;
    std::vector<std::pair<QCheckBox*, std::uint32_t>> boxes_;
    std::int32_t colour_;
    std::vector<std::string> hidden_;
    QPushButton* colour_button_;
    QPushButton* hide_button_;
};

}  // namespace kavio::shell
