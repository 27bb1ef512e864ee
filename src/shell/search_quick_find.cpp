/*
 * Drives the quick find dialog. A word from an editable history box and an age choice are either
 * sent to the index server through server_find, or matched locally against the captions of the
 * browser's shown list with the help of a per-folder caption cache. A local find copies the
 * current marks into a vector and lets CachedQuickFind rewrite it. It then applies the vector back
 * as Mark and Unmark calls before repainting the view. Repair rebuilds the same cache file with
 * the same caption reader. The history is loaded in the constructor, moved to the front on each
 * find and saved in done().
 */
#include "shell/search_quick_find.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>

#include "browse/browser.h"
#include "core/configuration.h"
#include "core/startup.h"
#include "metadata/caption_file.h"
#include "metadata/iptc_record.h"
#include "platform/file_times.h"
#include "search/indexed_archive.h"
#include "search/local_search.h"
#include "search/stored_searches.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/search_dialog.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_view.h"

namespace kavio::shell {

namespace {

// The caption of a file for the cache; a file without one counts as read.
bool ReadForCache(const browse::ImageListEntry& entry, search::CachedCaption& out) {
    metadata::IptcRecord record;
    // out.caption is cleared first, so a reused CachedCaption never keeps the previous file's text
    // when this file has none.
    out.caption.clear();
    if (metadata::ReadCaption(entry.path, record)) out.caption = record.stream;
    return true;
}

}  // namespace

// The widgets go in a column: text, age, message, progress, then the buttons. Only a server dialog
// gets Advanced, and what Cancel does depends on server_ and searching_.
QuickFindDialog::QuickFindDialog(core::Session& session, FolderBrowser& folders, QWidget* parent, bool server)
    : QDialog(parent), session_(session), folders_(folders), server_(server) {
    setWindowTitle(QString::fromLatin1(search_text::kTitle));
    auto* layout = new QVBoxLayout(this);
    text_ = new QComboBox(this);
    text_->setEditable(true);
    text_->lineEdit()->setMaxLength(63);
    history_ = search::LoadSearchHistory(session_.ini(), HistoryFile());
    // History words are kept in CP1252 and shown as UTF-8. Find converts the typed text back with
    // Utf8ToCp1252, so stored and compared words share one encoding.
    for (const std::string& w : history_) text_->addItem(TextToQt(metadata::Cp1252ToUtf8(w)));
    // The box starts empty instead of showing the newest history word.
    text_->setCurrentText(QString());
    age_ = new QComboBox(this);
    // The position of each choice (0 to 3) is the age Find passes to the server and to
    // LocalSearchOptions, so the order matters.
    for (const char* a : {"Any Date", "Find in Images from Last Day", "Find in Images from Last 7 Days",
                          "Find in Images from Last 30 Days"})
        age_->addItem(QString::fromLatin1(a));
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    // Room for the two-line messages, so they are never cut when they appear.
    message_->setMinimumHeight(message_->fontMetrics().lineSpacing() * 2 + 4);
    // The dialog is at least as wide as the longest line of the no-hits message plus 40 pixels.
    // For example, a 260-pixel line gives a minimum width of 300.
    int widest = 0;
    for (const QString& line : QString::fromLatin1(search_text::kNothing).split(QLatin1Char('\n')))
        widest = std::max(widest, message_->fontMetrics().horizontalAdvance(line));
    setMinimumWidth(widest + 40);
    layout->addWidget(text_);
    layout->addWidget(age_);
    layout->addWidget(message_);
    progress_ = new QProgressBar(this);
    progress_->setTextVisible(false);
    progress_->hide();
    layout->addWidget(progress_);
    auto* buttons = new QHBoxLayout;
    find_ = new QPushButton(QStringLiteral("Find"), this);
    find_->setDefault(true);
    repair_ = new QPushButton(QStringLiteral("Repair Find Info"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(find_);
    buttons->addWidget(repair_);
    if (server_) {
        // The server keeps the find information of an archive: nothing to repair here.
        repair_->hide();
        advanced_ = new QPushButton(QStringLiteral("Advanced..."), this);
        buttons->addWidget(advanced_);
        connect(advanced_, &QPushButton::clicked, this, [this] {
            // With advanced unset the button does nothing.
            if (advanced) advanced();
        });
    }
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(find_, &QPushButton::clicked, this, [this] { Find(); });
    connect(repair_, &QPushButton::clicked, this, [this] { Repair(); });
    connect(cancel, &QPushButton::clicked, this, [this] {
        // While the server works, Cancel stops its find and the dialog stays.
        if (searching_ && server_cancel) server_cancel();
        else reject();
    });
}

// Find calls this when a server find starts, and the server side calls it when the answer arrives.
// Disabling Find and Advanced keeps one server find at a time, and searching_ turns Cancel into a
// stop request.
void QuickFindDialog::SetSearching(bool on) {
    searching_ = on;
    find_->setEnabled(!on);
    if (advanced_) advanced_->setEnabled(!on);
    progress_->setVisible(on);
    if (on) {
        progress_->setValue(0);
        message_->setText(QString::fromLatin1(search_text::kSearching));
    }
}

void QuickFindDialog::SetProgress(int value, int limit) {
    // A limit below 1 is raised to 1 and the value is clamped into 0..limit. For example, limit 0
    // with value 5 shows a full bar (maximum 1, value 1), and a negative value shows an empty one.
    progress_->setMaximum(std::max(1, limit));
    progress_->setValue(std::clamp(value, 0, std::max(1, limit)));
}

// One history file in the work folder serves every folder browsed.
std::string QuickFindDialog::HistoryFile() const { return session_.paths().work_folder + "/LastSearch.ini"; }

// Returns the cache path for the browser's current record and writes that record's path into
// key_prefix. With no browser it returns an empty path and leaves key_prefix untouched.
std::string QuickFindDialog::CachePath(std::string* key_prefix) const {
    browse::Browser* b = folders_.browser();
    if (!b) return {};
    const core::FolderRecord& rec = b->Current();
    *key_prefix = rec.path;
    // Whether the current record is the list-view record goes to QuickSearchCachePath as album,
    // together with the record name.
    const bool album = b->current_record() == int(core::ConfigurationRecord::kListViewRecord);
    return search::QuickSearchCachePath(session_.paths().work_folder + "/SearchData", rec.name, album);
}

int QuickFindDialog::Find() {
    browse::Browser* b = folders_.browser();
    std::string text;
    // The text is trimmed before it is checked, so an all-blank entry counts as empty and the call
    // returns 0.
    metadata::Utf8ToCp1252(TextFromQt(text_->currentText().trimmed()), text);
    if (!b || text.empty()) return 0;
    // The word goes to the top of the history, once.
    history_.erase(std::remove(history_.begin(), history_.end(), text), history_.end());
    history_.insert(history_.begin(), text);
    if (server_) {
        // A second find while one runs, or a server dialog without server_find, sends nothing and
        // returns -1; the history was already updated above.
        if (searching_ || !server_find) return -1;
        SetSearching(true);
        // If sending fails the searching state is undone. The failure text replaces the message
        // only if server_find did not already change it from the searching text.
        if (!server_find(text, age_->currentIndex())) {
            SetSearching(false);
            if (message_->text() == QString::fromLatin1(search_text::kSearching))
                message_->setText(QString::fromLatin1(search_text::kFailed));
        }
        return -1;
    }

    const std::vector<browse::ImageListEntry>& entries = b->list().entries();
    // One flag per shown entry, by position. CachedQuickFind gets the vector, and the loop after
    // it applies the flags back by the same index.
    std::vector<bool> marks(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) marks[i] = b->IsMarked(entries[i].path);
    search::LocalSearchOptions options;
    options.age = age_->currentIndex();
    // The current time is turned into the stamp form the age filter compares with.
    options.now = platform::StampFromUnix(std::time(nullptr));
    auto* window = qobject_cast<MainWindow*>(parentWidget());
    StatusLine* status = window ? window->statusLine() : nullptr;
    if (status) status->ResetCancel();
    // Shows the hit count on the status line and pumps events so a cancel can be pressed;
    // returning false stops the find. Without a MainWindow parent it always goes on.
    options.progress = [status](int, int hits) {
        if (!status) return true;
        status->SetMessage(QStringLiteral("FIND : %1 %2").arg(hits).arg(QString::fromLatin1(search_text::kFound)));
        QCoreApplication::processEvents();
        return !status->cancel_requested();
    };
    std::string key_prefix;
    const std::string cache = CachePath(&key_prefix);
    // Find stays disabled during the search because processEvents in the progress callback could
    // otherwise deliver a second click into Find.
    find_->setEnabled(false);
    const search::CachedFindResult r =
        search::CachedQuickFind(entries, text, options, marks, cache, key_prefix, ReadForCache);
    find_->setEnabled(true);
    // Every entry is set explicitly, so the marks afterwards are exactly those left in the vector,
    // unmarks included.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (marks[i]) b->Mark(int(i));
        else b->Unmark(int(i));
    }
    folders_.view()->update();
    if (status) status->SetMessage(QStringLiteral("%1 %2").arg(r.hits).arg(QString::fromLatin1(search_text::kFound)));
    // Accepting closes through done(), which saves the history. With no hits the dialog stays open
    // showing the no-hits message.
    if (r.hits > 0) {
        accept();
    } else {
        message_->setText(QString::fromLatin1(search_text::kNothing));
    }
    return r.hits;
}

// Builds the cache file Find reads, from the whole shown list, with the same caption reader. On
// success the message is cleared; on failure it shows the error text the builder filled in.
bool QuickFindDialog::Repair() {
    browse::Browser* b = folders_.browser();
    if (!b) return false;
    std::string key_prefix;
    const std::string cache = CachePath(&key_prefix);
    std::string error;
    const bool ok = search::BuildQuickSearchCache(cache, b->list().entries(), key_prefix, ReadForCache, &error);
    message_->setText(ok ? QString() : TextToQt(error));
    return ok;
}

// Accept, reject and Cancel all end here, so the history is saved on every close.
void QuickFindDialog::done(int result) {
    search::SaveSearchHistory(session_.ini(), HistoryFile(), history_);
    QDialog::done(result);
}

}  // namespace kavio::shell
