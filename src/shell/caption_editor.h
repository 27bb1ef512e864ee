// The caption editor window: one control per visible field of the caption
// field table, quick-list, date and shortcut menus, completion, the priority
// swatch, the whole-caption commands and their keys, the required-field check
// and the thesaurus. It edits a record and hands back the result; saving is
// the caller's.
#pragma once

#include <QDialog>
#include <QPointer>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "metadata/caption_edit.h"
#include "metadata/iptc_fields.h"
#include "metadata/iptc_record.h"
#include "metadata/thesaurus.h"

class QLineEdit;
class QListWidget;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace kavio::core {
class IniStore;
class UiTexts;
struct QuickLists;
}  // namespace kavio::core

namespace kavio::metadata {
class CaptionQuickLists;
}

namespace kavio::shell {

class QuickListDialog;

// The editor's texts that outlive one edit: the text clipboard and the last
// confirmed caption.
struct CaptionEditorMemory {
    metadata::IptcRecord clipboard;
    metadata::IptcRecord previous;
    bool has_clipboard = false;
    bool has_previous = false;
};

// The small area beside the Priority field filled with the priority's colour.
class PrioritySwatch : public QWidget {
    Q_OBJECT
public:
    explicit PrioritySwatch(QWidget* parent = nullptr);
    void SetIndex(int index);
    int index() const { return index_; }
    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int index_ = -1;
};

// What an edit needs from around it.
struct CaptionEditorSetup {
    const metadata::IptcFieldTable* table = nullptr;
    metadata::CaptionQuickLists* quick_lists = nullptr;  // null: no quick lists, no Auto Add
    const core::QuickLists* dependent_lists = nullptr;   // parent/child quick lists
    const core::UiTexts* texts = nullptr;
    core::IniStore* ini = nullptr;  // for the menu texts and the thesaurus options
    std::string main_ini;
    std::string work_folder;
    CaptionEditorMemory* memory = nullptr;
    metadata::RequiredSet required;
    bool bypass_required = false;
    bool colour_required = true;
    bool read_only = false;  // confirming is disabled
    std::string file_name;   // for the title and %%INSFILE
    std::time_t file_time = 0;
    QString title;       // the window title; "LABEL : name" when empty
    bool small = false;  // the small editor: three pages of the fields a desk fills most
    // Writes the quick lists after the maintenance dialog changed them.
    std::function<void()> save_quick_lists;
    // The characters the caption storage set cannot hold, one line a field
    // ("Headline: €"); empty when all is stored as typed. Unset: no check.
    std::function<QStringList(const metadata::IptcRecord&)> storage_losses;
};

class CaptionEditor : public QDialog {
    Q_OBJECT
public:
    // start: the caption the edit begins with (unfolded). Its protected
    // datasets come back unchanged in the result.
    CaptionEditor(const CaptionEditorSetup& setup, const metadata::IptcRecord& start, QWidget* parent = nullptr);
    ~CaptionEditor() override;

    // The result after a confirmed edit (protected datasets put back).
    const metadata::IptcRecord& result() const { return result_; }
    // The caption as the controls hold it now (protected datasets put back).
    metadata::IptcRecord Current() const;

    // The field's text control (a line, a text box, or a list's entry box).
    QWidget* FieldControl(int dataset) const;
    QListWidget* FieldList(int dataset) const;
    QToolButton* FieldMenuButton(int dataset) const;
    PrioritySwatch* swatch() const { return swatch_; }
    QPushButton* okButton() const { return ok_; }
    // Extra buttons a caller puts beside OK and Cancel (series edits).
    QPushButton* AddButton(const QString& text);
    // The field's menu as the button shows it (built now).
    QMenu* BuildFieldMenu(int dataset);

    // The field's text (first value for list fields: the entry box).
    QString FieldText(int dataset) const;
    void SetFieldText(int dataset, const QString& text);

    // Whole-caption commands.
    void CopyAllFields();
    void PasteAllFields();
    void PastePrevious();
    void ClearAllFields();
    void UndoAll();
    // Image notes (2:230), edited beside the caption and put back with it.
    bool EditImageNotes();
    // Tag or untag: Priority "7" becomes "0", anything else "7".
    void ToggleTag();
    // Builds the result, runs the required-field check and closes on success.
    bool Confirm();
    // Completion on the field (the Right key); true when the text changed.
    bool Complete(int dataset);
    // Opens the thesaurus for a field (25, 15 or 20).
    void ShowThesaurus(int dataset);
    // "Add/Remove quicklist..": the field's quick list in the maintenance
    // dialog; true when the list was replaced by the dialog's entries.
    bool EditQuickList(int dataset);

    // Replaces the message boxes (tests): returns true for Yes/OK.
    std::function<bool(const QString& text, bool question)> ask;
    // Replaces the thesaurus pick dialog (tests): the values to add.
    std::function<std::vector<std::string>(int dataset)> pick_thesaurus;
    // Sees the quick-list dialog before it runs (tests drive it from here).
    std::function<void(QuickListDialog&)> on_quick_list;
    // Replaces the notes dialog (tests): the new note, or nullopt when cancelled.
    std::function<std::optional<QString>(const QString& note)> ask_notes;

    // The last required-field message shown (for tests and the status line).
    const QString& last_message() const { return last_message_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Control {
        int dataset = 0;
        QLineEdit* line = nullptr;
        QPlainTextEdit* text = nullptr;
        QListWidget* list = nullptr;
        QToolButton* button = nullptr;
    };

    void BuildMenus();
    // The fields of the table in editing order, or only those of `only`.
    void BuildFields(QWidget* page, const std::vector<int>* only = nullptr);
    void Fill(const metadata::IptcRecord& record);
    std::vector<metadata::ControlValue> ControlValues() const;
    metadata::IptcRecord FromControls(metadata::CaptionQuickLists* auto_add) const;
    void PickQuick(int dataset, const std::string& entry);
    void AddListEntry(int dataset, const QString& text);
    void UpdateSwatch();
    void ColourRequired(bool on);
    void MoveFocus(int from, int step);
    const Control* ControlOf(int dataset) const;
    const Control* ControlOf(const QObject* widget) const;
    bool Ask(const QString& text, bool question);
    QString Ui(const char* name) const;

    CaptionEditorSetup setup_;
    metadata::IptcRecord start_;
    metadata::ProtectedValues protected_;
    metadata::IptcRecord result_;
    std::string notes_;  // stored bytes of 2:230
    std::vector<Control> controls_;
    QMenuBar* menu_bar_ = nullptr;
    PrioritySwatch* swatch_ = nullptr;
    QPushButton* ok_ = nullptr;
    QWidget* buttons_ = nullptr;
    QString last_message_;
    metadata::Thesaurus keywords_;
    metadata::Thesaurus categories_;
    bool thesauri_loaded_ = false;
};

// Whether a file of this kind can hold a caption at all.
bool CanCarryCaption(const std::string& path);

}  // namespace kavio::shell
