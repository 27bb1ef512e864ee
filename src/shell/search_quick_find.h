// The quick find: a word or two (split at " AND " and " OR ") and an age
// limit, looked for in the captions of the shown list with the help of the
// folder's QuickSearchCache. Hits are marked; the word history is kept in
// LastSearch.ini.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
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
    QuickFindDialog(core::Session& session, FolderBrowser& folders, QWidget* parent = nullptr);

    // Runs the find over the shown list and marks the hits; returns their
    // number. With hits the dialog closes.
    int Find();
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
    std::vector<std::string> history_;
};

}  // namespace kavio::shell
