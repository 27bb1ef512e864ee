// "Text Export" and "Text Import": the layout dialogs (format, separator,
// column contents chosen from the column headings, custom formats saved as
// .FIM files in WorkFolder/Import), the import's data-file preview, and the
// commands that run the engine over the marked pictures or a data file.
#pragma once

#include <QDialog>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "metadata/iptc_fields.h"
#include "metadata/text_exchange.h"
#include "metadata/text_exchange_files.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTableWidget;

namespace kavio::core {
class Session;
class UiTexts;
}  // namespace kavio::core

namespace kavio::metadata {
class CharsetTables;
}

namespace kavio::shell {

class FolderBrowser;
class MainWindow;

// The layout part both dialogs share, plus the import's own choices.
class TextFormatDialog : public QDialog {
    Q_OBJECT
public:
    enum class Mode { kExport, kImport };

    TextFormatDialog(Mode mode, const metadata::IptcFieldTable& table, const core::UiTexts& texts,
                     std::string work_folder, const metadata::CharsetTables& tables, QWidget* parent = nullptr);

    // The layout as the dialog holds it now.
    metadata::TextFormat Format() const;
    // Loads a built-in layout (0-3) or a custom one by name.
    void ChooseFormat(const QString& name);
    void SetSeparator(const QString& text);
    void SetColumnCount(int count);
    // Gives column index (0-based) the content code.
    void SetColumn(int index, int code);
    // The codes the column menus offer, in menu order.
    const std::vector<int>& ColumnChoices() const { return choices_; }
    QString Heading(int code) const;

    // Import only.
    void SetDataFile(const QString& path);
    void SetImageFolder(const QString& path);
    QString DataFile() const;
    QString ImageFolder() const;
    bool Merge() const;
    void SetMerge(bool on);
    QString PreviewText() const;
    void SetFirstRow(int row);
    void SetCreateDummies(bool on);

    // Saves the layout as WorkFolder/Import/name.FIM and offers it in the list.
    bool SaveCustomFormat(const QString& name, QString* error);

    QComboBox* formatBox() const { return format_; }
    QComboBox* separatorBox() const { return separator_; }
    QTableWidget* columnTable() const { return columns_; }

    // Replaces the message boxes (tests).
    std::function<void(const QString& text)> tell;

    void accept() override;

private:
    void LoadFormat(const metadata::TextFormat& format);
    void ShowColumns();
    void ColumnMenu(int index);
    void UpdatePreview();
    void Tell(const QString& text);
    QString Ui(const char* name) const;

    Mode mode_;
    const metadata::IptcFieldTable& table_;
    const core::UiTexts& texts_;
    std::string work_folder_;
    const metadata::CharsetTables& tables_;
    std::vector<int> codes_;    // the column contents, one per column
    std::vector<int> choices_;  // what the column menus offer
    metadata::TextFormat loaded_;
    QComboBox* format_ = nullptr;
    QComboBox* separator_ = nullptr;
    QSpinBox* count_ = nullptr;
    QTableWidget* columns_ = nullptr;
    QComboBox* convert_ = nullptr;
    // Import.
    QLineEdit* data_file_ = nullptr;
    QLineEdit* image_folder_ = nullptr;
    QSpinBox* first_row_ = nullptr;
    QComboBox* extension_ = nullptr;
    QCheckBox* dummies_ = nullptr;
    QCheckBox* merge_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;
    bool loading_ = false;
};

// The two commands of the File menu.
class TextExchange : public QObject {
    Q_OBJECT
public:
    TextExchange(MainWindow& window, FolderBrowser& browser, core::Session& session);
    ~TextExchange() override;

    // Asks for the layout and a file name, then writes one line per marked
    // picture (or the current one). Returns the lines written, -1 when cancelled.
    int Export();
    // Asks for the data file, layout and choices, then writes the captions.
    // nullopt when cancelled before anything was written.
    std::optional<metadata::TextImportResult> Import();

    // Tests drive the windows through these: each dialog as it opens (before
    // exec), the export's file name, and the message boxes.
    std::function<void(TextFormatDialog&)> on_dialog;
    std::function<QString()> ask_export_path;
    std::function<void(const QString& title, const QString& text)> tell;

private:
    std::vector<std::string> Targets();
    void Tell(const QString& title, const QString& text);
    QString Ui(const char* name) const;

    MainWindow& window_;
    FolderBrowser& browser_;
    core::Session& session_;
    metadata::IptcFieldTable table_;
};

TextExchange* AttachTextExchange(MainWindow& window, FolderBrowser& browser, core::Session& session);

}  // namespace kavio::shell
