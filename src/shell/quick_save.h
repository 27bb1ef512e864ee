// Quick save: a JPEG copy of a picture at one of five sizes, written into the
// "Edited" folder under the picture's name plus "#001" (the first number no
// file has). The copy shows the picture as it looks (its turn and crop
// applied); the original and the editor's picture are never changed. The
// editor's File menu and the thumbnail context menu both offer it.
#pragma once

#include <QDialog>
#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "writers/save_image.h"

class QButtonGroup;
class QLabel;
class QMenu;

namespace kavio::core {
struct ConfigurationRecord;
class Session;
class UiTexts;
}  // namespace kavio::core

namespace kavio::shell {

class FolderBrowser;
class MainWindow;
class ThumbnailBrowsing;

extern const char* const kQuickSaveMessage;  // "Your picture will be saved in the \"Edited\" folder ... %s"

// Where quick saves go: the folder of the "Edited Images" shortcut when it has
// one, else a folder "Edited" beside the picture.
std::string EditedFolder(const core::ConfigurationRecord* record, const std::string& picture_path);

// The print resolution a choice gives the picture's own pixels (pixels per
// inch of the print size its label names); 0 for the choices without one.
double QuickSavePrintResolution(int choice, int picture_width, int picture_height);

// Writes the copy to path (never replacing a file). The picture is left as it is.
writers::SaveResult QuickSavePicture(const writers::EditedPicture& picture, int choice, const std::string& path,
                                     const writers::SaveEnvironment& env);

// The five sizes and the message naming the file.
class QuickSaveDialog : public QDialog {
    Q_OBJECT
public:
    QuickSaveDialog(const core::UiTexts& texts, const QString& name, int choice, QWidget* parent = nullptr);
    int choice() const;
    QLabel* message() const { return message_; }

private:
    QButtonGroup* choices_;
    QLabel* message_;
};

// The questions of a quick save; each left empty is a real window.
struct QuickSaveHooks {
    // The size dialog with its message; nullopt for Cancel.
    std::function<std::optional<int>(const QString& message, int choice)> choose;
    // "Image Quality value is low. Do you want to save anyway ?"; true for Yes.
    std::function<bool(const QString& text)> confirm_quality;
    std::function<void(const QString& text)> tell;
};

// One picture (or several) to quick-save, as the caller holds them.
struct QuickSaveItem {
    std::string source_path;
    std::function<std::optional<writers::EditedPicture>()> picture;  // opened when its turn comes
};

// Asks once for the size (the message names the first file), asks about a
// low print quality, then saves each item. Returns the paths written.
std::vector<std::string> RunQuickSave(QWidget* parent, const core::UiTexts& texts,
                                      const std::vector<QuickSaveItem>& items, const core::ConfigurationRecord* record,
                                      const writers::SaveEnvironment& env, double screen_ruling, int* choice,
                                      const QuickSaveHooks& hooks = {});

// The thumbnail context menu's "Quick Save..." for the marked pictures or the current one.
class QuickSaveCommands : public QObject {
    Q_OBJECT
public:
    QuickSaveCommands(MainWindow& window, FolderBrowser& browser, ThumbnailBrowsing& thumbs, core::Session& session);
    std::vector<std::string> QuickSaveTargets(const std::vector<std::string>& paths);

    QuickSaveHooks hooks;

private:
    MainWindow& window_;
    FolderBrowser& browser_;
    ThumbnailBrowsing& thumbs_;
    core::Session& session_;
    int choice_ = 1;
};

QuickSaveCommands* AttachQuickSave(MainWindow& window, FolderBrowser& browser, ThumbnailBrowsing& thumbs,
                                   core::Session& session);

}  // namespace kavio::shell
