// Image > Rotate Image (its key) and the quick turns of the thumbnail context
// menu: a picture is turned on screen only (the turn is stored with the
// picture and every view shows it) or on disk (JPEG without recompression,
// TIFF written back as TIFF). The thumbnail and open previews follow at once.
#pragma once

#include <QDialog>
#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QMenu;
class QRadioButton;

namespace kavio::core {
class Session;
class UiTexts;
}  // namespace kavio::core
namespace kavio::metadata {
struct EditSettings;
}  // namespace kavio::metadata

namespace kavio::shell {

class FolderBrowser;
class MainWindow;
class ThumbnailBrowsing;

struct RotateChoice {
    int angle = 270;       // counter-clockwise degrees: 270 is a quarter turn clockwise; 0 none
    bool on_disk = false;  // else the turn is only stored for display
    bool all = false;      // the same for every remaining marked picture
};

// The rotation dialog: the four turns, screen or disk, and "do all" for a series.
class RotateDialog : public QDialog {
    Q_OBJECT
public:
    RotateDialog(const core::UiTexts& texts, const QString& name, bool series, const RotateChoice& start,
                 QWidget* parent = nullptr);
    RotateChoice choice() const;

private:
    QButtonGroup* angles_;
    QRadioButton* disk_;
    QCheckBox* all_ = nullptr;
};

class RotateCommands : public QObject {
    Q_OBJECT
public:
    static constexpr int kRotateCommand = 1014;

    RotateCommands(MainWindow& window, FolderBrowser& browser, ThumbnailBrowsing& thumbs, core::Session& session);

    // The dialog for the marked pictures (or the current one). Returns the number turned.
    int RotateWithDialog();
    // Turns the pictures without asking; false when any failed (the user was told).
    bool Rotate(const std::vector<std::string>& paths, const RotateChoice& choice);
    // The thumbnail context menu's quick turns for the picture at index (or the marked ones).
    void AddQuickTurns(QMenu& menu, int index);

    // Tests answer the dialog and watch the messages.
    std::function<std::optional<RotateChoice>(const QString& name, bool series)> ask;
    std::function<void(const QString& text)> tell;

private:
    std::vector<std::string> Targets(int index) const;
    bool RotateOne(const std::string& path, const RotateChoice& choice, QString* why);
    void Tell(const QString& text);
    QString Text(const char* name) const;

    MainWindow& window_;
    FolderBrowser& browser_;
    ThumbnailBrowsing& thumbs_;
    core::Session& session_;
    RotateChoice last_;
};

// Stores a change of how a picture is shown (its turn or its crop) in the
// picture's settings block, starting from the block it has, else from its own
// geometry. False with the reason when the folder is browsed read-only or the
// write failed.
bool StoreDisplaySettings(FolderBrowser& browser, ThumbnailBrowsing& thumbs, const core::UiTexts& texts,
                          const std::string& path, const std::function<void(metadata::EditSettings&)>& change,
                          QString* why);
// Shows the picture's thumbnail and open previews again after a change.
void RefreshShownPicture(FolderBrowser& browser, ThumbnailBrowsing& thumbs, const std::string& path,
                         bool pixels_changed);

RotateCommands* AttachRotation(MainWindow& window, FolderBrowser& browser, ThumbnailBrowsing& thumbs,
                               core::Session& session);

}  // namespace kavio::shell
