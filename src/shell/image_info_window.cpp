/*
 * Builds a modal information dialog for one list entry. The caption is re-read from the file,
 * falling back to the list's stored copy. The first tab shows path, date, size, pixels, format and
 * the event history; the second shows the camera summary in a fixed-width font. history_ and
 * camera_text_ keep the displayed text as members.
 */
#include "shell/image_info_window.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/file_names.h"
#include "core/file_types.h"
#include "fileops/history.h"
#include "metadata/caption_file.h"
#include "metadata/exif.h"
#include "metadata/iptc_record.h"
#include "shell/text_convert.h"

namespace kavio::shell {

namespace {

// A stored history line for display: cut at its padding, and, unless the
// record keeps UTF-8, turned back from Mac text into Windows text first.
QString HistoryLineText(const metadata::IptcRecord& record, const std::string& stored) {
    // The line ends at the first NUL; a line without one is kept whole.
    std::string line = stored.substr(0, stored.find('\0'));
    if (!metadata::IptcIsUtf8(record))
        for (char& c : line) c = char(fileops::MacToWindowsByte(static_cast<unsigned char>(c)));
    return TextToQt(metadata::IptcValueToUtf8(record, line)).trimmed();
}

QString SizeText(qint64 bytes) {
    const QLocale locale;
    // The locale's short size comes first, then the exact byte count in the locale's digit
    // grouping.
    return QStringLiteral("%1 (%2 bytes)").arg(locale.formattedDataSize(bytes), locale.toString(bytes));
}

}  // namespace

ImageInfoWindow::ImageInfoWindow(const core::UiTexts& texts, const browse::ImageListEntry& entry, QWidget* parent)
    : QDialog(parent) {
    auto ui = [&texts](const char* name) { return TextToQt(texts.UiText(name)); };
    setWindowTitle(ui("IDS_IMAGEINFO") + QStringLiteral(" - ") + TextToQt(core::DisplayEscape(entry.display_name)));

    // The caption as the file holds it now: the list's copy may be older than a save.
    metadata::IptcRecord record;
    // If the file can't be read, the stream, resources and envelope come from the list's copy
    // instead.
    if (!metadata::ReadCaption(entry.path, record)) {
        record.stream = entry.caption.stream;
        record.resources = entry.caption.resources;
        record.envelope = entry.caption.envelope;
    }

    auto* file_page = new QWidget;
    auto* form = new QFormLayout(file_page);
    const QFileInfo file(PathToQt(entry.path));
    auto value = [](const QString& text) {
        auto* label = new QLabel(text);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
        return label;
    };
    form->addRow(ui("IDS_FULLPATH"), value(PathToQt(entry.path)));
    // For a missing file the date and size rows stay empty.
    form->addRow(ui("IDS_MODIFIEDDATE"),
                 value(file.exists() ? QLocale().toString(file.lastModified(), QLocale::ShortFormat) : QString()));
    form->addRow(ui("IDS_FILESIZE"), value(file.exists() ? SizeText(file.size()) : QString()));
    // The pixels row appears only when both dimensions are known.
    if (entry.width > 0 && entry.height > 0)
        form->addRow(ui("IDS_PIXELS"), value(QStringLiteral("%1 \u00d7 %2").arg(entry.width).arg(entry.height)));
    // A type of 0 is taken from the file's path instead.
    const core::FileType type = entry.type != 0 ? entry.type : core::TypeFromPath(entry.path);
    form->addRow(ui("IDS_FILETYPE"), value(TextToQt(core::FormatName(type, entry.path))));
    auto* history = new QListWidget;
    for (const std::string& line : fileops::HistoryLines(record)) history_ << HistoryLineText(record, line);
    history->addItems(history_);
    form->addRow(ui("IDS_EVENTHISTORY"), history);

    camera_text_ = TextToQt(metadata::CameraInfoForDisplay(record, entry.path));
    // CR LF pairs are turned into single line feeds for the editor.
    camera_text_.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    auto* camera = new QPlainTextEdit(camera_text_);
    camera->setReadOnly(true);
    camera->setLineWrapMode(QPlainTextEdit::NoWrap);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    camera->setFont(fixed);
    // The summary lines up its values with tabs after padded labels.
    camera->setTabStopDistance(QFontMetricsF(fixed).horizontalAdvance(QLatin1Char(' ')) * 4);

    pages_ = new QTabWidget;
    pages_->addTab(file_page, ui("IDS_IMAGEINFO"));
    pages_->addTab(camera, ui("IDS_EXIFDATA"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_);
    layout->addWidget(buttons);
    resize(560, 460);
}

}  // namespace kavio::shell
