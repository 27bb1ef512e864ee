// The thesaurus of keywords or categories as a tree: picking a term gives the
// field its values, editing renames terms and saves the file with a backup.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "metadata/thesaurus.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kavio::shell {

class ThesaurusDialog : public QDialog {
    Q_OBJECT
public:
    // The thesaurus and options are the caller's and change in place. With
    // categories, a "Show Thesaurus for Category:" box narrows the tree.
    ThesaurusDialog(metadata::Thesaurus& thesaurus, std::string path, metadata::ThesaurusOptions& options,
                    const QString& select_word, const std::vector<std::string>& categories, QWidget* parent = nullptr);

    // The values of the last pick.
    const std::vector<std::string>& picked() const { return picked_; }
    QTreeWidget* tree() const { return tree_; }
    bool editing() const { return editing_; }
    bool modified() const { return modified_; }

    // Picks the current term; refused while editing.
    bool Pick();
    // Switches editing on, or off with a save of the tree.
    bool SetEditing(bool on);
    // Shows only the terms tagged with this category (empty: all).
    void ShowCategory(const std::string& category);

    // Replaces the message boxes (tests): true for Yes/OK.
    std::function<bool(const QString& text, bool question)> ask;

protected:
    void done(int result) override;

private:
    void Rebuild(const std::string& category);
    void TreeToTerms();
    bool Ask(const QString& text, bool question);

    metadata::Thesaurus& thesaurus_;
    std::string path_;
    metadata::ThesaurusOptions& options_;
    QTreeWidget* tree_;
    QCheckBox* use_all_;
    QCheckBox* one_string_;
    QComboBox* category_ = nullptr;
    QPushButton* edit_;
    std::vector<std::string> picked_;
    bool editing_ = false;
    bool modified_ = false;
};

}  // namespace kavio::shell
