// The preferences: thumbnail and preview sizes, the cache folders, previews
// kept in the preview folder, the browser's option switches and the caption
// editor's options. The first live in the configuration record, the editor's
// in KAVIO.INI; both are saved as soon as they are confirmed, and the
// thumbnail pages follow at once.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QObject>
#include <QSpinBox>
#include <vector>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/configuration.h"
#include "metadata/caption_edit.h"

namespace kavio::core {
class Session;
class UiTexts;
}  // namespace kavio::core

namespace kavio::shell {

class MainWindow;
class ThumbnailBrowsing;

struct PreferenceValues {
    // The switches of the second options word the dialog shows.
    static constexpr std::uint32_t kShownOptions2 =
        core::ConfigurationRecord::kQuickDrop | core::ConfigurationRecord::kFlashStatus |
        core::ConfigurationRecord::kNoHistoryIndex | core::ConfigurationRecord::kUseLongNames |
        core::ConfigurationRecord::kRereadSubfolders;

    int thumbnail_size = 200;
    int preview_size = 800;
    std::string thumbnail_folder;
    std::string preview_folder;
    bool previews_in_cache_folder = false;
    std::uint32_t options2 = 0;  // only the kShownOptions2 bits count
    // The caption editor's options (KAVIO.INI, not the record); unset leaves them as they are.
    std::optional<metadata::EditorOptions> editor;

    static PreferenceValues From(const core::ConfigurationRecord& record);
    void ApplyTo(core::ConfigurationRecord& record) const;
    bool operator==(const PreferenceValues&) const = default;
};

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    // Sizes outside the used ranges (100..300, 400..900) show clamped.
    PreferencesDialog(const core::UiTexts& texts, const PreferenceValues& values, QWidget* parent = nullptr);
    PreferenceValues values() const;
    // Asks for a folder (title, start); empty when cancelled. Tests replace it.
    std::function<QString(const QString& title, const QString& start)> choose_folder;

private:
    QWidget* FolderField(QLineEdit* edit, const QString& title);

    PreferenceValues initial_;
    QSpinBox* thumbnail_size_;
    QSpinBox* preview_size_;
    QLineEdit* thumbnail_folder_;
    QLineEdit* preview_folder_;
    QCheckBox* previews_in_cache_;
    std::vector<std::pair<std::uint32_t, QCheckBox*>> switches_;
    // The caption editor's options; null when the values carry none.
    QCheckBox* colour_required_ = nullptr;
    QCheckBox* small_editor_ = nullptr;
    QCheckBox* bypass_required_ = nullptr;
    QCheckBox* display_previous_ = nullptr;
    QComboBox* storage_ = nullptr;
};

// Command "Preferences" of the File menu.
class PreferencesCommand : public QObject {
    Q_OBJECT
public:
    PreferencesCommand(MainWindow& window, ThumbnailBrowsing& thumbs, core::Session& session);

    // Shows the dialog until it is cancelled or its values are saved.
    void Run();
    // Checks, saves and applies values. Returns the UI text name of the error
    // (nothing changed then), or an empty string.
    std::string Apply(const PreferenceValues& values);

signals:
    // New preferences were saved and applied.
    void applied();

private:
    MainWindow& window_;
    ThumbnailBrowsing& thumbs_;
    core::Session& session_;
};

PreferencesCommand* AttachPreferences(MainWindow& window, ThumbnailBrowsing& thumbs, core::Session& session);

}  // namespace kavio::shell
