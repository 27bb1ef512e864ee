/*
 * Turns the stored application font settings into a Qt font and makes it the font of every widget,
 * runs the dialog where the user picks a face and three point sizes, and saves the choice. The
 * dialog keeps its own copy of the settings, which ShowSample refreshes from the spin boxes on
 * every change; ChooseFont starts choose_font from that copy and takes back the family and, when
 * it has one, the point size. AppFontCommand::Run reopens the dialog until Apply succeeds or the
 * user cancels. Apply writes the file first and only then updates the session and the live font.
 */
#include "shell/app_font.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "core/startup.h"
#include "core/ui_texts.h"
#include "platform/atomic_file.h"
#include "shell/main_window.h"
#include "shell/text_convert.h"

namespace kavio::shell {

// Starts from the current application font so its other attributes carry over; only the family and
// the normal size are taken from the settings, so the small and large sizes never reach this font.
QFont AppFontToQt(const core::AppFontSettings& settings) {
    QFont font = QApplication::font();
    font.setFamily(TextToQt(settings.font.face));
    font.setPointSize(settings.normal_points);
    return font;
}

void ApplyAppFont(const core::AppFontSettings& settings) {
    QApplication::setFont(AppFontToQt(settings));
    // Qt tells the existing widgets only once its event loop has run; before
    // that (windows made at start, a caller outside the loop) they are told here.
    if (QThread::currentThread()->loopLevel() > 0) return;
    // Every widget gets its own change event, delivered at once by sendEvent rather than queued,
    // so each one relays itself before this returns.
    for (QWidget* w : QApplication::allWidgets()) {
        QEvent change(QEvent::ApplicationFontChange);
        QCoreApplication::sendEvent(w, &change);
    }
}

// ---------------------------------------------------------------- dialog

AppFontDialog::AppFontDialog(const core::UiTexts& texts, const core::AppFontSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
    // Settings never read (no file yet) start from the font in use.
    if (settings_.font.face.empty()) settings_.font.face = TextFromQt(QApplication::font().family());
    // Each visible string is looked up in the UI texts by its resource name.
    auto text = [&texts](const char* name) { return TextToQt(texts.UiText(name)); };
    setWindowTitle(text("IDS_SELECTAPPFONT"));
    setModal(true);
    // The default asks through Qt's standard font dialog; when ok stays false (cancelled) it
    // yields nullopt, and ChooseFont then leaves the settings as they were.
    choose_font = [this](const QFont& start) -> std::optional<QFont> {
        bool ok = false;
        const QFont font = QFontDialog::getFont(&ok, start, this, windowTitle());
        if (!ok) return std::nullopt;
        return font;
    };
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* face_row = new QHBoxLayout;
    current_ = new QLabel(this);
    current_->setObjectName(QStringLiteral("currentFont"));
    auto* choose = new QPushButton(text("IDS_CHOOSEFONT"), this);
    choose->setObjectName(QStringLiteral("chooseFont"));
    choose->setAutoDefault(false);  // Return confirms the dialog
    face_row->addWidget(current_, 1);
    face_row->addWidget(choose);
    form->addRow(text("IDS_CURRENTFONT"), face_row);
    // Each box accepts 4 to 200 points. The value is set before valueChanged is connected, so
    // building the boxes never calls ShowSample while other widgets are still missing.
    auto spin = [this](int value, const char* name) {
        auto* box = new QSpinBox(this);
        box->setObjectName(QString::fromLatin1(name));
        box->setRange(4, 200);
        box->setSuffix(QStringLiteral(" pt"));
        box->setValue(value);
        connect(box, &QSpinBox::valueChanged, this, &AppFontDialog::ShowSample);
        return box;
    };
    small_ = spin(settings.small_points, "smallSize");
    normal_ = spin(settings.normal_points, "normalSize");
    large_ = spin(settings.large_points, "largeSize");
    form->addRow(text("IDS_SMALLFONTSIZE"), small_);
    form->addRow(text("IDS_MEDIUMFONTSIZE"), normal_);
    form->addRow(text("IDS_LARGEFONTSIZE"), large_);
    layout->addLayout(form);
    sample_ = new QLabel(text("IDS_SAMPLETEXT"), this);
    sample_->setObjectName(QStringLiteral("sample"));
    sample_->setFrameShape(QFrame::StyledPanel);
    sample_->setMinimumSize(360, 70);
    sample_->setAlignment(Qt::AlignCenter);
    layout->addWidget(sample_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(text("IDS_OK"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText(text("IDS_CANCEL"));
    layout->addWidget(buttons);
    connect(choose, &QPushButton::clicked, this, &AppFontDialog::ChooseFont);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Runs once after every widget exists, because ShowSample reads all three boxes and writes
    // both labels; it also copies the box values into settings_.
    ShowSample();
    normal_->setFocus();
}

void AppFontDialog::ChooseFont() {
    // The font dialog opens on the settings as the boxes show them now, not on the ones the dialog
    // was opened with.
    const std::optional<QFont> font = choose_font(AppFontToQt(settings()));
    if (!font) return;
    settings_.font.face = TextFromQt(font->family());
    // QFont::pointSize is -1 for a font sized in pixels, so only a positive size moves the normal
    // box. A changed value already reruns ShowSample through valueChanged; the call below covers a
    // new face with an unchanged size.
    if (font->pointSize() > 0) normal_->setValue(font->pointSize());
    ShowSample();
}

void AppFontDialog::ShowSample() {
    settings_.small_points = small_->value();
    settings_.normal_points = normal_->value();
    settings_.large_points = large_->value();
    const QFont font = AppFontToQt(settings_);
    // Shows the family and normal size, for example "Sans, 10 pt" for a 10-point font.
    current_->setText(QStringLiteral("%1, %2 pt").arg(font.family()).arg(settings_.normal_points));
    sample_->setFont(font);
}

// ---------------------------------------------------------------- command

AppFontCommand::AppFontCommand(MainWindow& window, core::Session& session)
    : QObject(&window), window_(window), session_(session) {
    window_.commands().Register(core::cmd::kAppFont, this, [this] { Run(); });
}

void AppFontCommand::Run() {
    AppFontDialog dialog(session_.texts(), session_.app_font(), &window_);
    // After a failed save the warning is shown over the dialog and exec runs again with the user's
    // values still in it; Cancel ends the loop with nothing saved or applied.
    while (dialog.exec() == QDialog::Accepted) {
        if (Apply(dialog.settings())) return;
        QMessageBox::warning(&dialog, dialog.windowTitle(), TextToQt(session_.texts().UiText("IDS_ERRORWRITINGFILE")));
    }
}

bool AppFontCommand::Apply(const core::AppFontSettings& settings) {
    // The result of creating the LocalSettings folder is not checked; only SaveAppFont's result
    // decides success.
    platform::MakeFolders(session_.paths().work_folder + "/LocalSettings");
    if (!core::SaveAppFont(session_.ini(), session_.AppFontPath(), settings)) return false;
    // The session and the live font change only after the file was written, so a false return
    // leaves both as they were.
    session_.SetAppFont(settings);
    ApplyAppFont(settings);
    return true;
}

// The command's QObject parent is the window, so the window deletes it.
AppFontCommand* AttachAppFont(MainWindow& window, core::Session& session) {
    return new AppFontCommand(window, session);
}

}  // namespace kavio::shell
