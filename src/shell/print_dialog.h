// The print dialog: a layout template from the print folder (New, Edit
// Template), the image quality, copies, orientation, black and white, which
// pictures, the printer (the system's print dialog) and a preview of the first
// page. Printing runs the engine's page composition with a progress dialog.
#pragma once

#include <QDialog>
#include <QPrinter>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/print_pages.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QRadioButton;
class QSpinBox;

namespace kavio::core {
class Session;
}  // namespace kavio::core

namespace kavio::shell {

class FolderBrowser;
class MainWindow;

struct PrintChoice {
    std::string template_name;
    std::string quality;  // the "Image Quality:" text
    int copies = 1;
    int orientation = 0;  // 0 automatic by template, 1 portrait, 2 landscape
    bool gray = false;
    bool marked_only = true;
};

class PrintDialog : public QDialog {
    Q_OBJECT
public:
    PrintDialog(core::Session& session, QPrinter& printer, int marked, int all, QWidget* parent = nullptr);

    PrintChoice choice() const;
    // Selects a template by name; false when the list does not hold it.
    bool SelectTemplate(const QString& name);
    // Renders the first page of pictures with the chosen template into the preview.
    void ShowPreview(const std::vector<std::string>& pictures);
    const QImage& preview() const { return preview_image_; }

    // Asked for the name of a new template (tests answer it).
    std::function<std::optional<QString>()> ask_name;

signals:
    void previewWanted();

private:
    void FillTemplates(const QString& select);
    void NewTemplate();
    void EditTemplate();
    void ChoosePrinter();
    void UpdateDescription();

    core::Session& session_;
    QPrinter& printer_;
    QListWidget* templates_ = nullptr;
    QLabel* description_ = nullptr;
    QComboBox* quality_ = nullptr;
    QSpinBox* copies_ = nullptr;
    QComboBox* orientation_ = nullptr;
    QCheckBox* gray_ = nullptr;
    QRadioButton* marked_ = nullptr;
    QRadioButton* all_ = nullptr;
    QLabel* printer_name_ = nullptr;
    QLabel* preview_ = nullptr;
    QImage preview_image_;
};

// Printing from the browser: registers the print command, asks with the dialog
// and prints the marked pictures (or all of the folder) one job per page,
// adding "Print Done" to each printed picture.
class Printing : public QObject {
    Q_OBJECT
public:
    static constexpr int kPrintCommand = 1003;

    Printing(MainWindow& window, FolderBrowser& browser, core::Session& session);

    // Prints pictures with the choice on the printer; the report says what happened.
    output::PrintReport Print(const PrintChoice& choice, const std::vector<std::string>& pictures);
    // Runs the dialog and prints; false when cancelled or nothing printed.
    bool Run();

    QPrinter& printer() { return printer_; }
    // Tests answer the dialog and the questions through these.
    std::function<bool(PrintDialog&)> on_dialog;
    std::function<std::optional<std::string>()> ask_title;
    std::function<void(const QString& title, const QString& text)> tell;

private:
    std::vector<std::string> Pictures(bool marked_only) const;
    void Tell(const QString& title, const QString& text);

    MainWindow& window_;
    FolderBrowser& browser_;
    core::Session& session_;
    QPrinter printer_{QPrinter::HighResolution};
};

Printing* AttachPrinting(MainWindow& window, FolderBrowser& browser, core::Session& session);

}  // namespace kavio::shell
