// The application font of every window and dialog (LocalSettings/AppFontData.ini):
// applied at start, chosen in the "Set application font" dialog, saved there
// and applied to the open windows at once.
#pragma once

#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QObject>
#include <QSpinBox>
#include <functional>
#include <optional>

#include "core/configuration_font.h"

namespace kavio::core {
class Session;
class UiTexts;
}  // namespace kavio::core

namespace kavio::shell {

class MainWindow;

// The font of the normal size (the one windows use) for the settings.
QFont AppFontToQt(const core::AppFontSettings& settings);
// Makes it the font of every window, open or still to come.
void ApplyAppFont(const core::AppFontSettings& settings);

class AppFontDialog : public QDialog {
    Q_OBJECT
public:
    AppFontDialog(const core::UiTexts& texts, const core::AppFontSettings& settings, QWidget* parent = nullptr);
    core::AppFontSettings settings() const { return settings_; }
    // Asks for a font starting at the given one; nullopt when cancelled. Tests replace it.
    std::function<std::optional<QFont>(const QFont& start)> choose_font;

private:
    void ChooseFont();
    void ShowSample();

    core::AppFontSettings settings_;
    QLabel* current_;
    QLabel* sample_;
    QSpinBox* small_;
    QSpinBox* normal_;
    QSpinBox* large_;
};

// Command 1063 "Set application font".
class AppFontCommand : public QObject {
    Q_OBJECT
public:
    AppFontCommand(MainWindow& window, core::Session& session);
    void Run();
    // Saves and applies; false (nothing changed) when the file could not be written.
    bool Apply(const core::AppFontSettings& settings);

private:
    MainWindow& window_;
    core::Session& session_;
};

AppFontCommand* AttachAppFont(MainWindow& window, core::Session& session);

}  // namespace kavio::shell
