// "Add/Remove quicklist..": the entries of one field's quick list, edited in
// place (add, replace, remove, sort) and handed back in their order. Category
// entries are edited as code and description; captions and special
// instructions get a multi-line entry box.
#pragma once

#include <QDialog>
#include <QString>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;
class QPlainTextEdit;

namespace kavio::shell {

class QuickListDialog : public QDialog {
    Q_OBJECT
public:
    enum class Kind { kLine, kMultiLine, kCategory };

    // entries: the list as it stands (UTF-8); text: the field's current text,
    // offered in the entry box; max_length: the field's limit (0: none).
    QuickListDialog(const QString& title, Kind kind, const std::vector<std::string>& entries, const QString& text,
                    int max_length, QWidget* parent = nullptr);

    // The entries in the order the list shows them.
    std::vector<std::string> entries() const;

    // What the buttons do.
    void AddEntry();
    void ReplaceEntry();
    void RemoveEntry();
    void SortEntries();

    QListWidget* list() const { return list_; }
    QLineEdit* entryLine() const { return line_; }
    QLineEdit* codeLine() const { return code_; }
    QPlainTextEdit* entryText() const { return text_; }

private:
    // The entry box's text as a list entry ("code=description" for categories).
    QString EntryText() const;
    void ShowEntry(const QString& entry);

    Kind kind_;
    int max_length_ = 0;
    QListWidget* list_ = nullptr;
    QLineEdit* line_ = nullptr;  // the entry, or the description of a category
    QLineEdit* code_ = nullptr;  // category code
    QPlainTextEdit* text_ = nullptr;
};

}  // namespace kavio::shell
