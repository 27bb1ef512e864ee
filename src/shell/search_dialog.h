// The advanced search dialog: four terms bound to fields and joined by
// operators, the image attributes and search options panels, the menu of
// previous and stored searches, and the state of a running search (message,
// progress, Cancel). The dialog only edits criteria and shows what it is told;
// SearchCommands runs the searches.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <array>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "search/search_criteria.h"
#include "search/stored_searches.h"

namespace kavio::metadata {
class IptcFieldTable;
}

namespace kavio::shell {

// Where the dialog's menu finds and keeps searches.
struct SearchPlaces {
    std::string search_data;   // SearchData of the working folder
    std::string archive_root;  // root of the current folder record; empty when none is current
};

// The texts of the dialogs, as the user sees them.
namespace search_text {
inline constexpr const char* kTitle = "Find Images";
inline constexpr const char* kSearching = "Searching now ...";
inline constexpr const char* kFound = "Images found!";
inline constexpr const char* kTotal = "Images total!";
inline constexpr const char* kBusy = "Try again, Seekvault was busy updating index.";
inline constexpr const char* kFailed = "Search failed. Try again!";
inline constexpr const char* kNothing =
    "No images found that matched the search criteria!\nCheck spelling and search word.";
inline constexpr const char* kShowImages = "Show Images";
inline constexpr const char* kSearchWithin = "Search in result";
inline constexpr const char* kSearchAdd = "Search and add result";
inline constexpr const char* kAskWhenOpens = "Show search dialog when folder opens";
}  // namespace search_text

class SearchDialog : public QDialog {
    Q_OBJECT
public:
    enum class Mode {
        Normal,      // searches, shows results
        AutoSearch,  // edits a folder's automatic search: "Search" and "Cancel" only
    };
    enum How { kNew = 0, kWithin = 1, kAdd = 2 };

    SearchDialog(const metadata::IptcFieldTable& fields, SearchPlaces places, Mode mode, QWidget* parent = nullptr);

    void SetCriteria(const search::SearchCriteria& criteria);
    // The criteria as the dialog shows them, under the dialog rules; none with
    // error set when a date does not read in the user's date pattern.
    std::optional<search::SearchCriteria> Criteria(std::string* error = nullptr) const;

    // The user's short date pattern, and the clock for relative dates (tests fix both).
    void SetDatePattern(const QString& pattern);
    std::function<std::time_t()> now = [] { return std::time(nullptr); };

    // Running-search state.
    void SetSearching(bool searching);
    void SetProgress(int value, int maximum);
    void ShowMessage(const QString& text);
    // A result list exists: "Search in result" and "Search and add result" can run.
    void SetResultAvailable(bool available);
    void SetShowImagesEnabled(bool enabled);

    // The menu of previous, global and local stored searches and "Save Current Search".
    void PopulateMenu(QMenu& menu);
    // Asks where and under which name to store the current criteria; tests
    // answer themselves (global, name). None when the user cancelled.
    std::function<std::optional<std::pair<bool, std::string>>()> ask_save_target;
    // Stores the current criteria as a stored search; false with error set.
    bool SaveCurrentSearch(bool global, const std::string& name, std::string* error = nullptr);

    QLineEdit* term(int i) const { return terms_[std::size_t(i)]; }
    QComboBox* field(int i) const { return fields_[std::size_t(i)]; }
    QComboBox* op(int i) const { return operators_[std::size_t(i)]; }
    QPushButton* searchButton() const { return search_; }
    QPushButton* withinButton() const { return within_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* showImagesButton() const { return show_images_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* menuButton() const { return menu_button_; }
    QLabel* message() const { return message_; }
    QProgressBar* progress() const { return progress_; }
    QGroupBox* attributes() const { return attributes_; }
    QGroupBox* options() const { return options_; }
    QCheckBox* askWhenOpens() const { return ask_when_opens_; }
    QComboBox* dateCriterion() const { return date_; }
    QLineEdit* date1() const { return date1_; }
    QLineEdit* date2() const { return date2_; }
    QComboBox* sizeCriterion() const { return size_; }
    QLineEdit* size1() const { return size1_; }
    QComboBox* typeList() const { return type_; }

signals:
    void searchRequested(int how);
    void showImagesRequested();
    void cancelRequested();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void Build(const metadata::IptcFieldTable& fields);
    QWidget* DateRow(QLineEdit* edit);
    QWidget* SizeRow(QLineEdit* edit);
    void SaveFromMenu();
    void UpdateDateHint();
    QString ShowDate(const std::string& stored) const;

    SearchPlaces places_;
    Mode mode_;
    QString date_pattern_;
    std::array<QLineEdit*, 4> terms_{};
    std::array<QComboBox*, 4> fields_{};
    std::array<QComboBox*, 3> operators_{};
    QSpinBox* near_ = nullptr;
    QGroupBox* attributes_ = nullptr;
    QGroupBox* options_ = nullptr;
    QComboBox *date_ = nullptr, *size_ = nullptr, *colour_ = nullptr, *type_ = nullptr;
    QComboBox *orientation_ = nullptr, *storage_ = nullptr, *history_ = nullptr, *text_status_ = nullptr;
    QLineEdit *date1_ = nullptr, *date2_ = nullptr, *size1_ = nullptr, *size2_ = nullptr;
    QLabel* date_hint_ = nullptr;
    QCheckBox *stemming_ = nullptr, *phonic_ = nullptr, *synonyms_ = nullptr, *ask_when_opens_ = nullptr;
    QComboBox* fuzziness_ = nullptr;
    QPushButton *search_ = nullptr, *within_ = nullptr, *add_ = nullptr, *show_images_ = nullptr;
    QPushButton *cancel_ = nullptr, *close_ = nullptr, *menu_button_ = nullptr;
    QLabel* message_ = nullptr;
    QProgressBar* progress_ = nullptr;
    bool searching_ = false;
    bool result_available_ = false;
    // Bits of the loaded record the dialog has no control for, kept as loaded.
    std::int32_t hidden_option_bits_ = 0;
};

}  // namespace kavio::shell
