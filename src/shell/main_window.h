// The main window: folder panel, central thumbnail area, output panel, status
// line and menus, with timer 1, activation handling, the keyboard rules,
// requests from other processes and the configuration commands.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <optional>

#include "core/keyboard.h"
#include "core/startup.h"
#include "platform/instance_channel.h"
#include "shell/caption_fields.h"
#include "shell/command_registry.h"

namespace kavio::shell {

class SplashWindow;

// Message, progress bar and Cancel for long operations.
class StatusLine : public QWidget {
    Q_OBJECT
public:
    explicit StatusLine(const core::UiTexts& texts, QWidget* parent = nullptr);
    void SetMessage(const QString& text);
    // Shows the bar at current of total (total 0 hides it).
    void SetProgress(int current, int total);
    bool cancel_requested() const { return cancel_requested_; }
    void ResetCancel() { cancel_requested_ = false; }

    QLabel* message() const { return message_; }
    QProgressBar* progress() const { return progress_; }
    QPushButton* cancel() const { return cancel_; }
    // Where the user is: counts, the current picture and the page.
    void SetPosition(const QString& text);
    QLabel* position() const { return position_; }

signals:
    void cancelled();

private:
    QLabel* message_;
    QLabel* position_;
    QProgressBar* progress_;
    QPushButton* cancel_;
    bool cancel_requested_ = false;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(core::Session& session, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Replaces the central thumbnail area (the window takes ownership).
    void setCentralView(QWidget* view);
    QWidget* centralView() const { return central_; }

    // Builds the menu bar from the UI texts and the current shortcut names.
    void RebuildMenus();
    // Fills the folder and output panels from the configuration.
    void RefreshPanels();
    // "Kavio " with the logged-in user and the folder being browsed.
    void UpdateTitle();
    // The folder the title names (empty: none).
    void SetTitleFolder(const QString& folder_name);
    void ApplyPlacement(const core::WindowPlacement& placement);

    // Answers a request at once and carries out its work from the event loop.
    std::int32_t HandleRequest(const platform::InstanceRequest& request);
    // Runs a registered, enabled command; false when it is not (nothing happens then).
    bool RunCommand(int command);
    // Every command of the menus and keys (see command_registry.h).
    CommandRegistry& commands() { return *commands_; }
    // The caption field table every caption window shares (IPTC.INI).
    CaptionFields& caption_fields() { return caption_fields_; }
    // Greys out menu entries whose command is missing or disabled now.
    void UpdateMenuStates();
    // The keyboard rules; true when the key was consumed.
    bool HandleKey(const core::KeyPress& key);

    // Timer 1: arm after ms; the change check runs when it fires.
    void ArmTimer1(int ms);
    // A long operation suspends (or resumes) the change checks.
    void SetLongOperation(bool running);
    // The period of timer 1 after each run (5000 ms; tests shorten it).
    void SetCheckInterval(int ms) { check_interval_ms_ = ms; }
    // The next run of timer 1 comes after 20 s instead of 5 s.
    void RequestSlowChecks() { ArmTimer1(20000); }
    // The change check of the current folder; true when it changed.
    std::function<bool()> change_check;
    // The splash state the first run of timer 1 waits for.
    std::function<bool()> splash_closed;
    // Opens the manual or a web address in the desktop's viewer (tests watch it).
    std::function<bool(const QUrl&)> open_url;
    // Brings forward the window the user works in when it is not this one
    // (the full-screen thumbnails); false when there is none, and a request
    // then raises this window.
    std::function<bool()> bring_forward;

    // Set when the window closed through Exit, a close or a signal; the
    // rectangle to save is empty when the window was minimised.
    bool exiting() const { return exiting_; }
    std::optional<core::WindowRect> final_rect() const { return final_rect_; }

    StatusLine* statusLine() const { return status_; }
    QListWidget* folderPanel() const { return folder_panel_; }
    QListWidget* outputPanel() const { return output_panel_; }
    QTimer* timer1() { return &timer1_; }
    int current_record() const { return current_record_; }
    int timer1_runs() const { return timer1_runs_; }
    // Whether the selected folder refreshes itself (the label of command 1125).
    std::function<bool()> auto_update_on;
    // Whether the selected folder is browsed read-only (the check mark of kReadOnlyBrowsing).
    std::function<bool()> read_only_on;
    // View menu: browse the selected folder read-only (nothing is stored into its pictures).
    static constexpr int kReadOnlyBrowsing = 1126;
    // The manual Help opens (the installed one, else the one of the source tree).
    QString ManualPath() const;
    // Remembers the folder record being browsed in KAVIO.INI, so the next start reopens it.
    void SaveLastView();
    // The About window while it is open.
    SplashWindow* about() const { return about_; }

signals:
    // Each request as it arrives (code, sub-command, strings of its data).
    void requestReceived(int code, int data, const QStringList& strings);
    // A view action for the current view (ch for a jump to a name).
    void viewAction(int action, QChar ch);
    // A view shortcut or the browsed folder (record 0) became current.
    void folderSelected(int record);
    // The view should re-read its list (change found, busy mark released).
    void refreshRequested();
    void configurationSwitched(const QString& path);
    // The configuration record was replaced (new, opened or switched).
    void configurationReplaced();
    // Request 1000 named an image file: show its folder with it current (the editor opens it).
    void openFileRequested(const QString& path);
    // A "-SC:" request: add a view shortcut for this folder.
    void addShortcutRequested(const QString& folder);
    // Request 4321: the sub-command and its paths.
    void pathCommandRequested(int command, const QStringList& paths);
    // The photo-lab start-up request for the current view (timer 4, once).
    void photoLabStartup();
    // A preview key (close the focused preview, switch to the next one).
    void previewKey(core::KeyAction::Kind kind);
    // The folder panel was filled anew (others add their rows after the records).
    void panelsRefreshed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RegisterOwnCommands();
    void RegisterEditCommands();
    // The shortcut text of a menu label stays only where its key runs that entry.
    std::string MenuLabel(const core::MenuItem& item) const;
    void OnTimer1();
    void OnApplicationState(Qt::ApplicationState state);
    void UpdateSuspension();
    void OpenPath(const std::string& path);  // request 1000's work
    void BrowseFolder(const std::string& path);
    void SelectRecord(int record);
    // The record browsed when kavio last closed, if its folder is still there (-1: none).
    int LastViewRecord();
    bool AskSaveConfiguration();  // false when the user cancelled
    void NewConfiguration();
    void OpenConfiguration();
    bool SaveConfigurationAs();
    void SwitchConfiguration(const std::string& path);
    void ShowHelp();
    void ShowAbout();
    void OpenWebSite(int index);
    void ShowError(const std::string& text_name, const QString& caption = QStringLiteral("Kavio"));
    QString Text(const char* name) const;

    core::Session& session_;
    CaptionFields caption_fields_;
    CommandRegistry* commands_;
    QSplitter* splitter_;
    QListWidget* folder_panel_;
    QListWidget* output_panel_;
    QWidget* central_;
    StatusLine* status_;
    SplashWindow* about_ = nullptr;
    QTimer timer1_;
    int timer1_runs_ = 0;
    int check_interval_ms_ = 5000;
    bool inactive_ = false;
    bool long_operation_ = false;
    QString title_folder_;
    QPointer<QWidget> text_focus_;  // the text field the Edit menu acts on
    bool exiting_ = false;
    int current_record_ = -1;
    bool last_view_tried_ = false;
    std::optional<core::WindowRect> final_rect_;
};

}  // namespace kavio::shell
