// The quick find: a word or two (split at " AND " and " OR ") and an age
// limit, looked for in the captions of the shown list with the help of the
// folder's QuickSearchCache. Hits are marked; the word history is kept in
// LastSearch.ini.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

namespace kavio::core {
class Session;
}  // namespace kavio::core

namespace kavio::shell {

class FolderBrowser;

class QuickFindDialog : public QDialog {
    Q_OBJECT
public:
    // A server dialog sends its finds to the archive's index server (through
    // server_find) and offers the advanced search.
    QuickFindDialog(core::Session& session, FolderBrowser& folders, QWidget* parent = nullptr, bool server = false);

    // Runs the find over the shown list and marks the hits; returns their
    // number. With hits the dialog closes. A server dialog only sends the
    // find and returns -1; its answer arrives later (SetSearching(false)).
    int Find();
    void SetSearching(bool on);
    void SetProgress(int value, int limit);

    std::function<bool(const std::string& text, int age)> server_find;
    std::function<void()> server_cancel;
    std::function<void()> advanced;
    // "Repair Find Info": builds the folder's caption cache anew.
    bool Repair();

    QComboBox* text() const { return text_; }
    QComboBox* age() const { return age_; }
    QLabel* message() const { return message_; }

    void done(int result) override;

private:
    std::string CachePath(std::string* key_prefix) const;
    std::string HistoryFile() const;

    core::Session& session_;
    FolderBrowser& folders_;
    QComboBox* text_;
    QComboBox* age_;
    QLabel* message_;
    QPushButton* find_;
    QPushButton* repair_;
    QPushButton* advanced_ = nullptr;
    QProgressBar* progress_;
    bool server_ = false;
    bool searching_ = false;
    std::vector<std::string> history_;
};

}  // namespace kavio::shell
