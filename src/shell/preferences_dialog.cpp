/*
 * Edits the cache sizes and folders and the displayed option switches of the configuration record,
 * and saves them. PreferenceValues carries just those fields: From clamps sizes and masks the
 * second options word, and ApplyTo writes them back while keeping every bit the dialog does not
 * show. The dialog builds its widgets from the values, adds a caption editor group only when
 * editor options were loaded, and values() reads them back over the initial copy.
 * PreferencesCommand reopens the dialog until Cancel or a successful Apply; Apply normalises and
 * checks the folders, creates them, saves editor options and record with rollback, then refreshes
 * thumbnails and the window.
 */
#include "shell/preferences_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/ini_store.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "platform/atomic_file.h"
#include "shell/dialog_parts.h"
#include "shell/main_window.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_browsing.h"
#include "thumbcache/thumbnail_cache.h"

namespace kavio::shell {

namespace {

using Record = core::ConfigurationRecord;

// The switches of the second options word with their labels, in the order shown.
struct Switch {
    std::uint32_t bit;
    const char* text_name;  // nullptr: the label below
    const char* label;
};
// Each entry becomes one check box in this order; entries with a text name take their label from
// the UI texts, the last one uses its fixed English label.
constexpr Switch kSwitches[] = {
    {Record::kQuickDrop, "IDS_QUICKDROP", nullptr},
    {Record::kFlashStatus, "IDS_FLASHSTATUS", nullptr},
    {Record::kNoHistoryIndex, "IDS_NOHISTORYINDEX", nullptr},
    {Record::kUseLongNames, "IDS_USELONGNAMES", nullptr},
    {Record::kRereadSubfolders, nullptr, "Read the sub-folders of a Send To shortcut anew each time"},
};

// The caption storage choices in the order shown.
struct StorageChoice {
    int storage;
    const char* label;
};
// Each storage value is stored as the item's data and read back as data, so the order of this
// table only affects what is shown.
constexpr StorageChoice kStorageChoices[] = {
    {metadata::kStorageNone, "Windows text (no conversion)"},   {metadata::kStorageMac, "Mac text"},
    {metadata::kStorageWinAsMac, "Windows text, shown as Mac"}, {metadata::kStorageDos, "DOS text"},
    {metadata::kStorageDosAsMac, "DOS text, shown as Mac"},
};

}  // namespace

PreferenceValues PreferenceValues::From(const Record& r) {
    PreferenceValues v;
    // Clamping here keeps the spin boxes, whose ranges come from the same clamps, from silently
    // altering a stored size.
    v.thumbnail_size = thumbcache::ClampThumbnailSize(r.thumbnail_size);
    v.preview_size = thumbcache::ClampPreviewSize(r.preview_size);
    v.thumbnail_folder = r.thumbnail_folder;
    v.preview_folder = r.preview_folder;
    v.previews_in_cache_folder = (r.options & Record::kPreviewsInCacheFolder) != 0;
    // Only the bits under kShownOptions2 reach the dialog.
    v.options2 = r.options2 & kShownOptions2;
    return v;
}

void PreferenceValues::ApplyTo(Record& r) const {
    r.thumbnail_size = thumbnail_size;
    r.preview_size = preview_size;
    r.thumbnail_folder = thumbnail_folder;
    r.preview_folder = preview_folder;
    if (previews_in_cache_folder) r.options |= Record::kPreviewsInCacheFolder;
    else r.options &= ~Record::kPreviewsInCacheFolder;
    // Bits outside the shown mask keep their record value: with record 1011, mask 0011 and wanted
    // 0001, the result is 1001.
    r.options2 = (r.options2 & ~kShownOptions2) | (options2 & kShownOptions2);
}

// ---------------------------------------------------------------- dialog

PreferencesDialog::PreferencesDialog(const core::UiTexts& texts, const PreferenceValues& values, QWidget* parent)
    : QDialog(parent), initial_(values) {
    auto text = [&texts](const char* name) { return TextToQt(texts.UiText(name)); };
    setWindowTitle(text("IDS_PREFERENCES"));
    setModal(true);
    // The browse buttons call this member rather than the file dialog directly, so whatever is
    // assigned to it later is what they use.
    choose_folder = [this](const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(this, title, start);
    };
    auto* layout = new QVBoxLayout(this);

    auto* sizes = new QGroupBox(text("IDS_SIZESETTINGS"), this);
    auto* size_form = new QFormLayout(sizes);
    thumbnail_size_ = new QSpinBox(sizes);
    thumbnail_size_->setObjectName(QStringLiteral("thumbnailSize"));
    // The range is what the clamp makes of a tiny and a huge size, so any value the box holds
    // passes Apply's clamp unchanged.
    thumbnail_size_->setRange(thumbcache::ClampThumbnailSize(0), thumbcache::ClampThumbnailSize(100000));
    thumbnail_size_->setSuffix(QStringLiteral(" px"));
    thumbnail_size_->setValue(values.thumbnail_size);
    preview_size_ = new QSpinBox(sizes);
    preview_size_->setObjectName(QStringLiteral("previewSize"));
    preview_size_->setRange(thumbcache::ClampPreviewSize(0), thumbcache::ClampPreviewSize(100000));
    preview_size_->setSuffix(QStringLiteral(" px"));
    preview_size_->setValue(values.preview_size);
    size_form->addRow(text("IDS_THUMBNAILSIZE"), thumbnail_size_);
    size_form->addRow(text("IDS_PREVIEWSIZE"), preview_size_);
    layout->addWidget(sizes);

    auto* cache = new QGroupBox(text("IDS_THUMBANDPREVIEW"), this);
    auto* cache_form = new QFormLayout(cache);
    thumbnail_folder_ = new QLineEdit(PathToQt(values.thumbnail_folder), cache);
    thumbnail_folder_->setObjectName(QStringLiteral("thumbnailFolder"));
    preview_folder_ = new QLineEdit(PathToQt(values.preview_folder), cache);
    preview_folder_->setObjectName(QStringLiteral("previewFolder"));
    cache_form->addRow(QStringLiteral("Thumbnail folder"), FolderField(thumbnail_folder_, text("IDS_SELECTAFOLDER")));
    cache_form->addRow(QStringLiteral("Preview folder"), FolderField(preview_folder_, text("IDS_SELECTAFOLDER")));
    previews_in_cache_ = new QCheckBox(QStringLiteral("Keep previews in the preview folder"), cache);
    previews_in_cache_->setObjectName(QStringLiteral("previewsInCache"));
    previews_in_cache_->setChecked(values.previews_in_cache_folder);
    cache_form->addRow(previews_in_cache_);
    layout->addWidget(cache);

    auto* options = new QGroupBox(text("IDS_OPTIONS"), this);
    auto* option_layout = new QVBoxLayout(options);
    for (const Switch& s : kSwitches) {
        auto* box = new QCheckBox(s.text_name != nullptr ? text(s.text_name) : QString::fromLatin1(s.label), options);
        box->setChecked((values.options2 & s.bit) != 0);
        option_layout->addWidget(box);
        switches_.emplace_back(s.bit, box);
    }
    layout->addWidget(options);

    // The editor widgets exist only in this case; values() touches them only when its copy of
    // initial_ has editor options, which is exactly this case.
    if (values.editor) {
        const metadata::EditorOptions& e = *values.editor;
        auto* editor = new QGroupBox(QStringLiteral("Caption editor"), this);
        auto* editor_form = new QFormLayout(editor);
        auto box = [editor, editor_form](const char* label, bool on) {
            auto* b = new QCheckBox(QString::fromLatin1(label), editor);
            b->setChecked(on);
            editor_form->addRow(b);
            return b;
        };
        colour_required_ = box("Color empty required fields", e.colour_required);
        bypass_required_ = box("Allow bypass when checking required fields", e.bypass_required);
        small_editor_ = box("Always use the small text editor", e.small_editor);
        display_previous_ = box("Display previous text in 'Copy to all ...'", e.display_previous);
        storage_ = new QComboBox(editor);
        storage_->setObjectName(QStringLiteral("captionStorage"));
        for (const StorageChoice& c : kStorageChoices) {
            storage_->addItem(QString::fromLatin1(c.label), c.storage);
            // A storage value matching no choice leaves the first item selected, so it would be
            // saved back as kStorageNone.
            if (c.storage == e.storage) storage_->setCurrentIndex(storage_->count() - 1);
        }
        editor_form->addRow(QStringLiteral("Captions in files are"), storage_);
        layout->addWidget(editor);
    }

    layout->addWidget(OkCancelButtons(this, texts));
    thumbnail_size_->setFocus();
}

QWidget* PreferencesDialog::FolderField(QLineEdit* edit, const QString& title) {
    return FolderRow(edit, [this, edit, title] {
        const QString chosen = choose_folder(title, edit->text());
        if (!chosen.isEmpty()) edit->setText(chosen);
    });
}

PreferenceValues PreferencesDialog::values() const {
    // Starting from initial_ keeps the presence of editor options and anything not on screen.
    PreferenceValues v = initial_;
    v.thumbnail_size = thumbnail_size_->value();
    v.preview_size = preview_size_->value();
    v.thumbnail_folder = PathFromQt(thumbnail_folder_->text().trimmed());
    v.preview_folder = PathFromQt(preview_folder_->text().trimmed());
    v.previews_in_cache_folder = previews_in_cache_->isChecked();
    // Rebuilt from the boxes alone; the hidden bits are restored by ApplyTo.
    v.options2 = 0;
    for (const auto& [bit, box] : switches_)
        if (box->isChecked()) v.options2 |= bit;
    if (v.editor) {
        v.editor->colour_required = colour_required_->isChecked();
        v.editor->bypass_required = bypass_required_->isChecked();
        v.editor->small_editor = small_editor_->isChecked();
        v.editor->display_previous = display_previous_->isChecked();
        v.editor->storage = storage_->currentData().toInt();
    }
    return v;
}

// ---------------------------------------------------------------- command

PreferencesCommand::PreferencesCommand(MainWindow& window, ThumbnailBrowsing& thumbs, core::Session& session)
    : QObject(&window), window_(window), thumbs_(thumbs), session_(session) {
    // The command is offered only while a configuration is loaded.
    window_.commands().Register(
        core::cmd::kPreferences, this, [this] { Run(); }, [this] { return session_.configuration().loaded(); });
}

void PreferencesCommand::Run() {
    PreferenceValues start = PreferenceValues::From(session_.configuration().record());
    start.editor = metadata::LoadEditorOptions(session_.ini(), session_.paths().main_ini);
    PreferencesDialog dialog(session_.texts(), start, &window_);
    // After a failed Apply the warning shows and the same dialog opens again with the user's
    // entries intact; only success or Cancel ends the loop.
    while (dialog.exec() == QDialog::Accepted) {
        const std::string error = Apply(dialog.values());
        if (error.empty()) return;
        QMessageBox::warning(&dialog, dialog.windowTitle(), TextToQt(session_.texts().UiText(error)));
    }
}

std::string PreferencesCommand::Apply(const PreferenceValues& wanted) {
    core::Configuration& config = session_.configuration();
    // Returns the name of a UI text describing the failure; an empty string means success.
    if (!config.loaded()) return "IDS_ERRORWRITINGFILE";
    PreferenceValues v = wanted;
    v.thumbnail_size = thumbcache::ClampThumbnailSize(v.thumbnail_size);
    v.preview_size = thumbcache::ClampPreviewSize(v.preview_size);
    // An empty folder is the default one, as at start.
    if (v.thumbnail_folder.empty()) v.thumbnail_folder = config.DefaultThumbnailFolder();
    if (v.preview_folder.empty()) v.preview_folder = config.DefaultPreviewFolder();
    for (std::string* folder : {&v.thumbnail_folder, &v.preview_folder}) {
        while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
        // The record holds 255 bytes; a cut path would name another folder, a relative one depends on where we run.
        if (folder->front() != '/' || folder->size() >= Record::kPathSize) return "IDS_NOPATH";
    }
    // Both folders are written into as soon as a folder needs them: they must exist now.
    if (!platform::MakeFolders(v.thumbnail_folder) || !platform::MakeFolders(v.preview_folder))
        return "IDS_FAILEDCREATEFOLDER";

    // The editor's options are written first, so that a record that cannot be
    // saved can take them back with it: nothing is kept that is not on disk.
    core::IniStore& ini = session_.ini();
    const std::string& main_ini = session_.paths().main_ini;
    // Read from disk both to see whether anything changed and to restore it if a later step fails.
    const metadata::EditorOptions editor_before = metadata::LoadEditorOptions(ini, main_ini);
    auto put_editor = [&](const metadata::EditorOptions& e) {
        metadata::SaveEditorOptions(ini, main_ini, e);
        return ini.FlushIniFile();
    };
    // Editor options are written only when they differ; if the flush fails, the old ones are
    // written back.
    if (v.editor && *v.editor != editor_before && !put_editor(*v.editor)) {
        put_editor(editor_before);
        return "IDS_ERRORWRITINGFILE";
    }
    Record& record = config.record();
    // A copy of the record, restored if saving fails.
    const Record before = record;
    v.ApplyTo(record);
    // Any nonzero result from Save counts as failure.
    if (config.Save(config.file_path()) != 0) {
        // Nothing of it is kept when it cannot be kept on disk.
        record = before;
        if (v.editor && *v.editor != editor_before) put_editor(editor_before);
        return "IDS_ERRORWRITINGFILE";
    }
    // The cache is told only after the settings are on disk.
    thumbs_.ApplyCacheSettings();
    // The page reads its list again so its entries name the new thumbnail folder.
    if (before.thumbnail_folder != record.thumbnail_folder) emit window_.refreshRequested();
    emit applied();

    const core::UserSession& user = session_.user();
    // The settings stay saved; logged-in users without the upload-configuration flag are only told
    // so.
    if (user.logged_in() && !(user.user().flags & core::UserEntry::kUploadConfiguration))
        QMessageBox::information(&window_, TextToQt(session_.texts().UiText("IDS_PREFERENCES")),
                                 TextToQt(session_.texts().UiText("IDS_CONFIGNOTVALID")));
    return {};
}

// The command's QObject parent is the window, which therefore owns it.
PreferencesCommand* AttachPreferences(MainWindow& window, ThumbnailBrowsing& thumbs, core::Session& session) {
    return new PreferencesCommand(window, thumbs, session);
}

}  // namespace kavio::shell
