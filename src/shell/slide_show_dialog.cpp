/*
 * Builds the slide show's options dialog from the current settings and options, and after exec
 * returns the caller reads the edited values back through settings(), options() and
 * skip_next_time(). The dialog can end in three ways, each with its own result code from exec:
 * Start accepts, Cancel rejects, and "Save as Movie..." ends it with kSaveAsMovie. The delay box
 * stays greyed out while "Change frames automatically" is unchecked.
 */
#include "shell/slide_show_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kavio::shell {

SlideShowDialog::SlideShowDialog(const output::SlideShowSettings& settings, const output::SlideShowOptions& options,
                                 bool skip_next_time, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Slide Show"));
    auto* layout = new QVBoxLayout(this);

    timer_ = new QCheckBox(QStringLiteral("Change frames automatically"));
    timer_->setChecked(options.timer);
    layout->addWidget(timer_);
    auto* delay_row = new QHBoxLayout;
    delay_ = new QSpinBox;
    // The bounds are the same kMinSlideDelay and kMaxSlideDelay the show window clamps its delay
    // to, and QSpinBox::setValue clamps a stored delay that lies outside them.
    delay_->setRange(output::kMinSlideDelay, output::kMaxSlideDelay);
    delay_->setValue(settings.delay);
    delay_row->addWidget(new QLabel(QStringLiteral("Show each image for")));
    delay_row->addWidget(delay_);
    delay_row->addWidget(new QLabel(QStringLiteral("Seconds")));
    delay_row->addStretch();
    layout->addLayout(delay_row);
    // While the timer box is off, the delay box is disabled, because without the timer the delay
    // is never used.
    connect(timer_, &QCheckBox::toggled, delay_, &QWidget::setEnabled);
    // The timer box was checked before the connect above, so its toggled signal never reached the
    // delay box; the initial state has to be set by hand.
    delay_->setEnabled(options.timer);

    loop_ = new QCheckBox(QStringLiteral("Repeat show automatically until \"Esc\" key pressed."));
    loop_->setChecked(settings.loop);
    layout->addWidget(loop_);

    auto* more = new QGroupBox(QStringLiteral("More display options"));
    auto* more_layout = new QVBoxLayout(more);
    name_ = new QCheckBox(QStringLiteral("Show Image File Name"));
    name_->setChecked(options.show_name);
    text_ = new QCheckBox(QStringLiteral("Show Image Text"));
    text_->setChecked(options.show_text);
    resize_ = new QCheckBox(QStringLiteral("Resize"));
    resize_->setChecked(options.resize);
    more_layout->addWidget(name_);
    more_layout->addWidget(text_);
    more_layout->addWidget(resize_);
    layout->addWidget(more);

    layout->addWidget(new QLabel(QStringLiteral(
        "Press space bar to select/unselect current file.\nPress Esc key to abort slide show anytime.\nDown or Right "
        "keys or mouse click will advance to next slide.\nUp or Left will return to previous image.")));

    skip_ = new QCheckBox(QStringLiteral("Do not show this dialog again this session"));
    skip_->setChecked(skip_next_time);
    layout->addWidget(skip_);
    layout->addWidget(new QLabel(QStringLiteral("Press alt key when selecting Slide show to show this dialog again")));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // Only the text changes: this is still the Ok button, so it emits accepted and exec returns
    // QDialog::Accepted.
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Start"));
    QPushButton* movie = buttons->addButton(QStringLiteral("Save as Movie..."), QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // done(kSaveAsMovie) closes the dialog with a third code (2), distinct from Rejected (0) and
    // Accepted (1), so the caller can tell the movie choice apart without another flag.
    connect(movie, &QPushButton::clicked, this, [this] { done(kSaveAsMovie); });
    layout->addWidget(buttons);
}

// The braces fill SlideShowSettings in the order delay, then loop.
output::SlideShowSettings SlideShowDialog::settings() const { return {delay_->value(), loop_->isChecked()}; }

output::SlideShowOptions SlideShowDialog::options() const {
    // The braces follow SlideShowOptions' order: timer, show_name, show_text, resize.
    return {timer_->isChecked(), name_->isChecked(), text_->isChecked(), resize_->isChecked()};
}

// This becomes the caller's skip flag for the rest of the session; Alt at the next "Slide Show..."
// brings the dialog back.
bool SlideShowDialog::skip_next_time() const { return skip_->isChecked(); }

}  // namespace kavio::shell
