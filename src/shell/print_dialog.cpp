/*
 * Builds the print dialog and drives printing from the browser. PrintDialog gathers a template,
 * quality, copies, orientation, black and white and the marked-or-all choice, and hands them out
 * as one PrintChoice snapshot through choice(). Printing registers the print command on the main
 * window, opens the dialog, re-renders its first-page preview whenever previewWanted fires, and
 * after acceptance passes the choice and the picture paths to Print. Print stores the quality,
 * reads and loads the template against a PDF file sink or a printer sink, composes the pages with
 * a cancellable progress dialog and then appends history lines. The function members let tests
 * replace the dialog's run loop and its questions.
 */
#include "shell/print_dialog.h"

#include <pwd.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPrintDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "browse/browser.h"
#include "core/file_names.h"
#include "core/startup.h"
#include "fileops/history.h"
#include "output/print_layout.h"
#include "output/print_template.h"
#include "output_qt/print_sinks.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/text_convert.h"

namespace kavio::shell {

namespace {

// The preview page is drawn at this resolution (A4 is then about 330 x 470).
constexpr double kPreviewPpi = 40;

// Looks up the account of the process's real user id; returns empty when there is no entry or it
// has no name.
std::string SystemUserName() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
    return {};
}

// A logged-in session user with a non-empty name wins; otherwise, including a logged-in user with
// an empty name, the system account name is used. Both the preview and the real print get this as
// the run's user name.
std::string UserName(core::Session& session) {
    if (session.user().logged_in() && !session.user().user().name.empty()) return session.user().user().name;
    return SystemUserName();
}

// The owner name that starts history lines, as file operations write it.
std::string HistoryOwner(core::Session& session) {
    // Reads the owner from the main ini with an empty default, so history lines may start with an
    // empty owner.
    return session.ini().IniGetString(fileops::kOwnerSection, fileops::kOwnerKey, "", session.paths().main_ini);
}

}  // namespace

// The marked radio is disabled when nothing is marked, and the all radio is checked instead, so
// choice().marked_only then starts false.
PrintDialog::PrintDialog(core::Session& session, QPrinter& printer, int marked, int all, QWidget* parent)
    : QDialog(parent), session_(session), printer_(printer) {
    setWindowTitle(QStringLiteral("Print"));
    auto* top = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    templates_ = new QListWidget(this);
    templates_->setObjectName(QStringLiteral("templates"));
    left->addWidget(new QLabel(TextToQt(session.texts().UiText("IDS_LAYOUTTEMPLATE")), this));
    left->addWidget(templates_);
    description_ = new QLabel(this);
    description_->setWordWrap(true);
    left->addWidget(description_);
    auto* template_buttons = new QHBoxLayout;
    auto* new_button = new QPushButton(QStringLiteral("New"), this);
    auto* edit_button = new QPushButton(QStringLiteral("Edit Template"), this);
    template_buttons->addWidget(new_button);
    template_buttons->addWidget(edit_button);
    left->addLayout(template_buttons);

    auto* form = new QFormLayout;
    quality_ = new QComboBox(this);
    quality_->setEditable(true);
    for (const std::string& q : output::QualityChoices()) quality_->addItem(TextToQt(q));
    // The printer's current resolution is offered as an extra choice; the combo is editable, so
    // any typed text also reaches choice().quality.
    quality_->addItem(QStringLiteral("%1 DPI").arg(printer_.resolution()));
    std::string quality_text;
    // Only the stored quality text written into quality_text is used here, to preselect the combo
    // entry.
    output::ReadQualityResolution(session.ini(), session.paths().work_folder, &quality_text);
    quality_->setCurrentText(TextToQt(quality_text));
    form->addRow(QStringLiteral("Image Quality:"), quality_);
    copies_ = new QSpinBox(this);
    // Setting the range clamps the spin box's value to 1, which matches PrintChoice's default of
    // one copy.
    copies_->setRange(1, 999);
    form->addRow(QStringLiteral("Copies:"), copies_);
    orientation_ = new QComboBox(this);
    // The item order gives the indexes PrintChoice::orientation expects: 0 automatic, 1 portrait,
    // 2 landscape.
    orientation_->addItems(
        {QStringLiteral("Automatic orientation by template"), QStringLiteral("Portrait"), QStringLiteral("Landscape")});
    form->addRow(QStringLiteral("Orientation:"), orientation_);
    gray_ = new QCheckBox(QStringLiteral("Print in B/W"), this);
    form->addRow(gray_);
    marked_ = new QRadioButton(QStringLiteral("Print only marked images (%1)").arg(marked), this);
    all_ = new QRadioButton(QStringLiteral("Print all image in this folder (%1)").arg(all), this);
    marked_->setEnabled(marked > 0);
    (marked > 0 ? marked_ : all_)->setChecked(true);
    form->addRow(marked_);
    form->addRow(all_);
    auto* printer_row = new QHBoxLayout;
    printer_name_ =
        new QLabel(printer_.printerName().isEmpty() ? QStringLiteral("(no printer)") : printer_.printerName(), this);
    auto* printer_button = new QPushButton(TextToQt(session.texts().UiText("IDS_SELECTPRINTER")), this);
    printer_row->addWidget(printer_name_, 1);
    printer_row->addWidget(printer_button);
    form->addRow(QStringLiteral("Printer:"), printer_row);
    auto* show_preview = new QPushButton(QStringLiteral("Show Preview"), this);
    form->addRow(show_preview);
    left->addLayout(form);
    top->addLayout(left);

    preview_ = new QLabel(this);
    preview_->setObjectName(QStringLiteral("preview"));
    // Leaves room for a page drawn at kPreviewPpi, such as A4 at about 330 x 470.
    preview_->setMinimumSize(340, 480);
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setFrameShape(QFrame::StyledPanel);
    top->addWidget(preview_, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Print"));
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(top);
    outer->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(new_button, &QPushButton::clicked, this, &PrintDialog::NewTemplate);
    connect(edit_button, &QPushButton::clicked, this, &PrintDialog::EditTemplate);
    connect(printer_button, &QPushButton::clicked, this, &PrintDialog::ChoosePrinter);
    connect(show_preview, &QPushButton::clicked, this, &PrintDialog::previewWanted);
    // This connection exists before FillTemplates selects a row, so the constructor's own
    // selection emits previewWanted while nothing is connected to it yet; Run draws the first
    // preview explicitly instead.
    connect(templates_, &QListWidget::currentRowChanged, this, [this] {
        UpdateDescription();
        emit previewWanted();
    });
    // The built-in templates are written into the work folder before the list is read from it.
    output::WriteBuiltInTemplates(session_.paths().work_folder);
    // Preselects this template by name; when the folder lacks it, FillTemplates falls back to the
    // first row.
    FillTemplates(QStringLiteral("OndoLayout5"));
}

// Rebuilds the list from the folder's template names. An empty list leaves no current item, and
// the explicit UpdateDescription call then clears the description.
void PrintDialog::FillTemplates(const QString& select) {
    templates_->clear();
    for (const std::string& name : output::ListTemplates(session_.paths().work_folder))
        templates_->addItem(PathToQt(name));
    if (!SelectTemplate(select) && templates_->count() > 0) templates_->setCurrentRow(0);
    UpdateDescription();
}

bool PrintDialog::SelectTemplate(const QString& name) {
    // Exact, case-sensitive match; when names repeat, the first one found is selected.
    const QList<QListWidgetItem*> found = templates_->findItems(name, Qt::MatchExactly);
    if (found.isEmpty()) return false;
    templates_->setCurrentItem(found.front());
    return true;
}

void PrintDialog::UpdateDescription() {
    const QListWidgetItem* item = templates_->currentItem();
    if (!item) {
        description_->clear();
        return;
    }
    // The description is the INFO section's DESCRIPTION text in the template's own file, flushed
    // after reading and converted from template text to UTF-8 before display.
    const std::string path = output::TemplatePath(session_.paths().work_folder, PathFromQt(item->text()));
    const std::string text = session_.ini().IniGetText("INFO", "DESCRIPTION", "", path);
    session_.ini().FlushIniFile();
    description_->setText(TextToQt(output::TemplateTextToUtf8(text)));
}

// A snapshot of the widgets. template_name stays empty when no row is current, and quality is the
// raw combo text, including anything typed.
PrintChoice PrintDialog::choice() const {
    PrintChoice c;
    if (const QListWidgetItem* item = templates_->currentItem()) c.template_name = PathFromQt(item->text());
    c.quality = TextFromQt(quality_->currentText());
    c.copies = copies_->value();
    c.orientation = orientation_->currentIndex();
    c.gray = gray_->isChecked();
    c.marked_only = marked_->isChecked();
    return c;
}

// The name comes from the ask_name hook, else from an input dialog. A cancelled dialog or a blank
// name does nothing, and the trimmed name is used both for the file and for reselecting it.
void PrintDialog::NewTemplate() {
    std::optional<QString> name;
    if (ask_name) {
        name = ask_name();
    } else {
        bool ok = false;
        const QString answer = QInputDialog::getText(this, TextToQt(session_.texts().UiText("IDS_TEMPLATENAME")),
                                                     TextToQt(session_.texts().UiText("IDS_TEMPLATENAME")),
                                                     QLineEdit::Normal, QString(), &ok);
        if (ok) name = answer;
    }
    if (!name || name->trimmed().isEmpty()) return;
    Result<std::string> made = output::WriteSampleTemplate(session_.paths().work_folder, PathFromQt(name->trimmed()));
    if (!made) {
        QMessageBox::warning(this, QStringLiteral("Print"), TextToQt(made.error().Describe()));
        return;
    }
    FillTemplates(name->trimmed());
    // Only without the hook is the new sample file opened with the desktop's handler, so tests
    // never start an editor.
    if (!ask_name) QDesktopServices::openUrl(QUrl::fromLocalFile(PathToQt(*made)));
}

void PrintDialog::EditTemplate() {
    const QListWidgetItem* item = templates_->currentItem();
    if (!item) return;
    // The desktop's text editor for the file; the list reads it again when shown next.
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(PathToQt(output::TemplatePath(session_.paths().work_folder, PathFromQt(item->text())))));
}

// The system dialog edits printer_ in place. The label then shows the output file name when
// printing to a file, else the printer name; a cancelled dialog leaves it unchanged.
void PrintDialog::ChoosePrinter() {
    QPrintDialog dialog(&printer_, this);
    if (dialog.exec() == QDialog::Accepted)
        printer_name_->setText(printer_.outputFileName().isEmpty() ? printer_.printerName()
                                                                   : printer_.outputFileName());
}

// Renders only the first page, with the current choice and the printer's paper size in inches.
void PrintDialog::ShowPreview(const std::vector<std::string>& pictures) {
    const PrintChoice c = choice();
    core::IniStore& ini = session_.ini();
    const std::string path = output::TemplatePath(session_.paths().work_folder, c.template_name);
    Result<output::PrintTemplate> tpl = output::ReadPrintTemplate(ini, path);
    // Clearing the image first makes preview() null after any failure below.
    preview_image_ = QImage();
    if (!tpl || tpl->CellsPerPage() <= 0) {
        preview_->setText(TextToQt(tpl ? output::kBadTemplateText : output::kNoTemplateText));
        return;
    }
    // Automatic orientation gives landscape only when the template reports 2; otherwise choice 2
    // means landscape and 1 portrait. For example, choice 0 with a template orientation of 1 gives
    // portrait.
    const bool landscape = c.orientation == 0 ? output::TemplateOrientation(*tpl) == 2 : c.orientation == 2;
    QSizeF paper = printer_.pageLayout().fullRect(QPageLayout::Inch).size();
    // Swaps the paper's sides when its shape disagrees with the orientation: an A4 of 8.27 x 11.69
    // in wanted landscape becomes 11.69 x 8.27, about 468 x 331 pixels at 40 ppi.
    if (landscape != (paper.width() > paper.height())) paper.transpose();
    output_qt::PreviewSink sink(paper, kPreviewPpi);
    const output::PrintDevice device = sink.Device();
    output::LoadOptions options;
    options.preview = true;
    Result<output::LoadedTemplate> loaded = output::LoadPrintTemplate(*tpl, &device, options);
    if (!loaded) return;
    output::PrintRun run;
    run.gray = c.gray;
    run.user_name = UserName(session_);
    // Takes at most one page's cells: with 10 pictures and 4 cells per page the first 4, with 2
    // pictures both.
    const std::vector<std::string> first(
        pictures.begin(), pictures.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                 pictures.size(), static_cast<std::size_t>(loaded->cells_per_page))));
    imaging::ImagingEngine engine;
    metadata::PageJob job;
    // Composes page 0 with a fresh engine and job; FinishPage adds the page that front() then
    // reads.
    sink.FinishPage(output::ComposePage(engine, *loaded, first, 0, run, std::string(), job));
    preview_image_ = sink.pages().front();
    preview_->setPixmap(QPixmap::fromImage(preview_image_));
}

Printing::Printing(MainWindow& window, FolderBrowser& browser, core::Session& session)
    : QObject(&window), window_(window), browser_(browser), session_(session) {
    // The command is enabled only while a browser exists and its list holds at least one entry.
    window_.commands().Register(
        kPrintCommand, this, [this] { Run(); },
        [this] {
            browse::Browser* b = browser_.browser();
            return b != nullptr && b->list().count() > 0;
        });
}

// Marked mode walks the marked items in order, skipping null entries; otherwise every list entry's
// path is taken. Without a browser the result is empty.
std::vector<std::string> Printing::Pictures(bool marked_only) const {
    std::vector<std::string> paths;
    browse::Browser* b = browser_.browser();
    if (b == nullptr) return paths;
    if (marked_only) {
        for (int i = 0; i < b->MarkedCount(); ++i)
            if (browse::ImageListEntry* e = b->MarkedItem(i)) paths.push_back(e->path);
    } else {
        for (int i = 0; i < b->list().count(); ++i) paths.push_back(b->list()[i].path);
    }
    return paths;
}

// The tell hook replaces the warning box, so tests can collect the messages.
void Printing::Tell(const QString& title, const QString& text) {
    if (tell) {
        tell(title, text);
        return;
    }
    QMessageBox::warning(&window_, title, text);
}

// printer_ is a member of Printing, so a printer chosen in one run is kept for the next.
bool Printing::Run() {
    browse::Browser* b = browser_.browser();
    const int marked = b ? b->MarkedCount() : 0;
    const int all = b ? b->list().count() : 0;
    PrintDialog dialog(session_, printer_, marked, all, &window_);
    // Each preview request collects the pictures again for the current marked-or-all choice, so
    // switching the radio and pressing Show Preview changes the pages.
    connect(&dialog, &PrintDialog::previewWanted, &dialog,
            [&dialog, this] { dialog.ShowPreview(Pictures(dialog.choice().marked_only)); });
    dialog.ShowPreview(Pictures(dialog.choice().marked_only));
    // on_dialog replaces exec; acceptance then collects the pictures once more from the final
    // choice.
    const bool accepted = on_dialog ? on_dialog(dialog) : dialog.exec() == QDialog::Accepted;
    if (!accepted) return false;
    const PrintChoice c = dialog.choice();
    const output::PrintReport report = Print(c, Pictures(c.marked_only));
    return report.ok;
}

output::PrintReport Printing::Print(const PrintChoice& choice, const std::vector<std::string>& pictures) {
    output::PrintReport report;
    const std::string work = session_.paths().work_folder;
    core::IniStore& ini = session_.ini();
    std::string quality;
    // The quality is stored before the template is read, so it is kept even when printing stops
    // below.
    const int quality_dpi = output::QualityResolution(choice.quality, &quality);
    ini.IniSetString(output::kPrintOptionsSection, output::kQualityKey, quality, output::PrintExtraPath(work));
    ini.FlushIniFile();

    Result<output::PrintTemplate> tpl =
        output::ReadPrintTemplate(ini, output::TemplatePath(work, choice.template_name));
    if (!tpl) {
        Tell(TextToQt(output::kNoTemplateTitle), TextToQt(output::kNoTemplateText));
        report.message = output::kNoTemplateText;
        return report;
    }
    if (tpl->CellsPerPage() <= 0) {
        Tell(TextToQt(output::kBadTemplateTitle), TextToQt(output::kBadTemplateText));
        report.message = output::kBadTemplateText;
        return report;
    }
    // With no pictures the report is returned as it is, without a message or any printing.
    if (pictures.empty()) return report;
    const bool landscape = choice.orientation == 0 ? output::TemplateOrientation(*tpl) == 2 : choice.orientation == 2;
    printer_.setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    printer_.setCopyCount(choice.copies);
    printer_.setColorMode(choice.gray ? QPrinter::GrayScale : QPrinter::Color);

    // A printer prints one job per page; a file gets every page in one PDF.
    std::unique_ptr<output::PageSink> sink;
    // Only a PDF output with a file name goes to the PDF file sink; every other case prints
    // through the printer sink.
    if (printer_.outputFormat() == QPrinter::PdfFormat && !printer_.outputFileName().isEmpty()) {
        output_qt::PdfOptions pdf;
        pdf.path = printer_.outputFileName();
        pdf.dpi = printer_.resolution();
        pdf.landscape = landscape;
        pdf.gray = choice.gray;
        pdf.page_size = printer_.pageLayout().pageSize();
        sink = std::make_unique<output_qt::PdfFileSink>(pdf);
    } else {
        sink = std::make_unique<output_qt::PrinterSink>(printer_);
    }
    const output::PrintDevice device = sink->Device();
    output::LoadOptions options;
    options.quality_dpi = quality_dpi;
    Result<output::LoadedTemplate> loaded = output::LoadPrintTemplate(*tpl, &device, options);
    if (!loaded) return report;

    output::PrintRun run;
    run.gray = choice.gray;
    run.user_name = UserName(session_);
    if (browse::Browser* b = browser_.browser()) run.folder_name = b->Current().name;
    // Falls back to the name of the first picture's parent folder; pictures is not empty here, so
    // front() exists.
    if (run.folder_name.empty()) run.folder_name = core::FileNameOf(core::ParentOf(pictures.front()));
    // Asks for a title through the ask_title hook, else an input dialog; a cancelled dialog yields
    // no title.
    run.ask_title = [this]() -> std::optional<std::string> {
        if (ask_title) return ask_title();
        bool ok = false;
        const QString text = QInputDialog::getText(&window_, QStringLiteral("Print"),
                                                   TextToQt(session_.texts().UiText("IDS_ENTERTITLE")),
                                                   QLineEdit::Normal, QString(), &ok);
        if (!ok) return std::nullopt;
        return TextFromQt(text);
    };
    QProgressDialog progress(TextToQt(session_.texts().UiText("IDS_PRINTING")),
                             TextToQt(session_.texts().UiText("IDS_CANCEL")), 0, 100, &window_);
    progress.setWindowModality(Qt::WindowModal);
    // The progress dialog appears only when printing lasts longer than half a second.
    progress.setMinimumDuration(500);
    // Converts progress to a percentage: 3 of 8 done gives 300 / 8 = 37, and a total of 0 gives
    // 100. It returns false once Cancel is pressed, which asks the run to stop.
    run.progress = [&progress](int done, int total) {
        progress.setValue(total > 0 ? done * 100 / total : 100);
        return !progress.wasCanceled();
    };
    imaging::ImagingEngine engine;
    report = output::PrintTemplatePages(engine, *loaded, pictures, run, *sink);
    progress.setValue(100);
    // History lines are written for the printed pictures with the owner and the current time; only
    // the first failed path is named in the message.
    const std::vector<std::string> failed =
        output::AppendPrintHistory(report.printed, HistoryOwner(session_), std::time(nullptr));
    // A cancelled run is not reported as a failure.
    if (!report.ok && !report.cancelled)
        Tell(TextToQt(session_.texts().UiText("IDS_PRINTFAILED")), TextToQt(report.message));
    if (!failed.empty()) Tell(QStringLiteral("Print"), TextToQt("No history line: " + failed.front()));
    return report;
}

// The window becomes the QObject parent of the returned Printing, which is deleted together with
// it.
Printing* AttachPrinting(MainWindow& window, FolderBrowser& browser, core::Session& session) {
    return new Printing(window, browser, session);
}

}  // namespace kavio::shell
