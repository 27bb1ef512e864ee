/*
 * Builds the rotation dialog, registers the Rotate Image command and adds quick turns to the
 * thumbnail context menu; each path it turns goes through RotateOne. A turn on screen only
 * rewrites the picture's stored settings block through StoreDisplaySettings, while a turn on disk
 * rewrites the file through writers::RotatePictureOnDisk; both end in RefreshShownPicture so the
 * thumbnail and open previews follow. last_ is the state shared between the dialog and the menu:
 * each answer becomes the next dialog's start and decides whether a quick turn goes to screen or
 * disk. Failures go to the tell hook when one is set, else to a warning box.
 */
#include "shell/rotate_commands.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QVBoxLayout>
#include <unistd.h>

#include <algorithm>

#include "browse/browser.h"
#include "core/error_text.h"
#include "core/file_names.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "metadata/appended_blocks.h"
#include "metadata/caption_file.h"
#include "platform/file_times.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_browsing.h"
#include "shell/thumbnail_view.h"
#include "shell/dialog_parts.h"
#include "writers/rotate_file.h"

namespace kavio::shell {

namespace {

// The dialog's turns in the order shown, with their counter-clockwise angles.
struct TurnRow {
    const char* text;
    int angle;
};
// The angles double as the button group's ids, so checkedId() in choice() is already the angle;
// the quick menu skips the 0 row, while the dialog offers it.
constexpr TurnRow kTurns[] = {{"IDS_90CW", 270}, {"IDS_90CCW", 90}, {"IDS_180", 180}, {"IDS_NOROT", 0}};

QString Ui(const core::UiTexts& texts, const char* name) { return TextToQt(texts.UiText(name)); }

}  // namespace

RotateDialog::RotateDialog(const core::UiTexts& texts, const QString& name, bool series, const RotateChoice& start,
                           QWidget* parent)
    : QDialog(parent) {
    // The dialog's title and the quick menu's full entry use the same IDS_MENUROTATEIMAGE text.
    setWindowTitle(Ui(texts, "IDS_MENUROTATEIMAGE"));
    auto* layout = new QVBoxLayout(this);
    auto* file = new QLabel(name);
    // Plain text so that a file name containing markup characters is shown literally rather than
    // rendered as rich text.
    file->setTextFormat(Qt::PlainText);
    layout->addWidget(file);

    auto* turns = new QGroupBox;
    auto* turn_layout = new QVBoxLayout(turns);
    angles_ = new QButtonGroup(this);
    for (const TurnRow& row : kTurns) {
        auto* b = new QRadioButton(Ui(texts, row.text));
        angles_->addButton(b, row.angle);
        turn_layout->addWidget(b);
        // Only a start angle equal to one of the four rows checks a button here.
        if (row.angle == start.angle) b->setChecked(true);
    }
    // A start angle matching no row, such as 45, falls back to the first row (IDS_90CW, 270), so a
    // button is always checked and choice() never reads an id of -1.
    if (angles_->checkedButton() == nullptr) angles_->buttons().front()->setChecked(true);
    layout->addWidget(turns);

    auto* where = new QGroupBox;
    auto* where_layout = new QVBoxLayout(where);
    auto* screen = new QRadioButton(Ui(texts, "IDS_ROTATESCREEN"));
    disk_ = new QRadioButton(Ui(texts, "IDS_ROTATEDISK"));
    where_layout->addWidget(screen);
    where_layout->addWidget(disk_);
    (start.on_disk ? disk_ : screen)->setChecked(true);
    layout->addWidget(where);

    // "Do all" appears only when more pictures follow; otherwise all_ stays null and choice()
    // reports all as false.
    if (series) {
        all_ = new QCheckBox(Ui(texts, "IDS_DOALL"));
        layout->addWidget(all_);
    }
    layout->addWidget(OkCancelButtons(this, texts));
    // The checked turn has the keyboard; arrows move among the turns.
    angles_->checkedButton()->setFocus();
}

RotateChoice RotateDialog::choice() const {
    RotateChoice c;
    c.angle = angles_->checkedId();
    c.on_disk = disk_->isChecked();
    c.all = all_ != nullptr && all_->isChecked();
    return c;
}

RotateCommands::RotateCommands(MainWindow& window, FolderBrowser& browser, ThumbnailBrowsing& thumbs,
                               core::Session& session)
    : QObject(&window), window_(window), browser_(browser), thumbs_(thumbs), session_(session) {
    // The command is enabled while the browser has any listed or any marked picture, the same
    // cases in which Targets finds at least one path.
    window_.commands().Register(
        kRotateCommand, this, [this] { RotateWithDialog(); },
        [this] {
            browse::Browser* b = browser_.browser();
            return b != nullptr && (b->list().count() > 0 || b->MarkedCount() > 0);
        });
    connect(&thumbs_, &ThumbnailBrowsing::contextMenuShown, this,
            [this](QMenu* menu, int index) { AddQuickTurns(*menu, index); });
}

QString RotateCommands::Text(const char* name) const { return Ui(session_.texts(), name); }

void RotateCommands::Tell(const QString& text) {
    if (tell) tell(text);
    else QMessageBox::warning(&window_, Text("IDS_MENUROTATEIMAGE"), text);
}

// Marked pictures come first, in mark order, skipping null items; only with no marks does the
// picture at index count, or the current one when index is negative, clamped into the list. With 5
// entries, index 9 gives entry 4 and a current of -1 gives entry 0. No browser, or an empty list
// with no marks, gives no paths.
std::vector<std::string> RotateCommands::Targets(int index) const {
    std::vector<std::string> paths;
    browse::Browser* b = browser_.browser();
    if (b == nullptr) return paths;
    for (int i = 0; i < b->MarkedCount(); ++i)
        if (browse::ImageListEntry* e = b->MarkedItem(i)) paths.push_back(e->path);
    if (paths.empty() && b->list().count() > 0) {
        const int at = index >= 0 ? index : b->list().current;
        paths.push_back(b->list()[std::clamp(at, 0, b->list().count() - 1)].path);
    }
    return paths;
}

int RotateCommands::RotateWithDialog() {
    const std::vector<std::string> paths = Targets(-1);
    int done = 0;
    std::optional<RotateChoice> all;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::optional<RotateChoice> choice = all;
        if (!choice) {
            const QString name = PathToQt(core::FileNameOf(paths[i]));
            // True while at least one picture follows this one: with 3 paths, i = 1 gives 2 > 1
            // (offer "do all"), i = 2 gives 1 (do not).
            const bool series = paths.size() - i > 1;
            if (ask) {
                choice = ask(name, series);
            } else {
                RotateDialog dialog(session_.texts(), name, series, last_, &window_);
                if (dialog.exec() == QDialog::Accepted) choice = dialog.choice();
            }
            // Pictures already turned before the Cancel stay turned and count in the returned
            // number.
            if (!choice) break;  // Cancel ends the series
            last_ = *choice;
            // Once "do all" is chosen, the remaining pictures take this choice without another
            // dialog.
            if (choice->all) all = choice;
        }
        QString why;
        // A failed picture is reported, and the loop goes on with the next one.
        if (RotateOne(paths[i], *choice, &why)) ++done;
        else Tell(Text("IDS_ROTATEFAILED") + QStringLiteral("\n") + PathToQt(paths[i]) + QStringLiteral("\n") + why);
    }
    return done;
}

// Keeps going after a failure so that each path is tried and each failure is reported on its own.
bool RotateCommands::Rotate(const std::vector<std::string>& paths, const RotateChoice& choice) {
    bool ok = true;
    for (const std::string& path : paths) {
        QString why;
        if (RotateOne(path, choice, &why)) continue;
        ok = false;
        Tell(Text("IDS_ROTATEFAILED") + QStringLiteral("\n") + PathToQt(path) + QStringLiteral("\n") + why);
    }
    return ok;
}

void RotateCommands::AddQuickTurns(QMenu& menu, int index) {
    // The targets are fixed when the menu is built and copied into each action, so a quick turn
    // acts on the pictures that were targeted when the menu opened.
    const std::vector<std::string> paths = Targets(index);
    QMenu* quick = menu.addMenu(Text("IDS_MENUQUICKROTATEIMAGE"));
    quick->setEnabled(!paths.empty());
    for (const TurnRow& row : kTurns) {
        if (row.angle == 0) continue;
        // A quick turn goes where the dialog's last turn went (screen or disk).
        connect(quick->addAction(Text(row.text)), &QAction::triggered, this, [this, paths, angle = row.angle] {
            // Only the angle comes from the menu row; on_disk and all are those of the last dialog
            // answer.
            RotateChoice c = last_;
            c.angle = angle;
            Rotate(paths, c);
        });
    }
    connect(menu.addAction(Text("IDS_MENUROTATEIMAGE")), &QAction::triggered, this, [this] { RotateWithDialog(); });
}

bool RotateCommands::RotateOne(const std::string& path, const RotateChoice& choice, QString* why) {
    browse::Browser* b = browser_.browser();
    // On screen the turn is stored in hundredths of a degree (270 becomes 27000); a 0 is stored
    // too, which resets an earlier stored turn.
    if (!choice.on_disk) {
        const int angle = choice.angle;
        if (!StoreDisplaySettings(
                browser_, thumbs_, session_.texts(), path,
                [angle](metadata::EditSettings& s) { s.rotation_centi = angle * 100; }, why))
            return false;
        RefreshShownPicture(browser_, thumbs_, path, false);
        return true;
    }
    // On disk a 0 turn succeeds without touching the file or refreshing anything.
    if (choice.angle == 0) return true;  // "No Rotation" leaves the file as it is
    // Turning writes the picture; no worker may be reading it meanwhile.
    thumbs_.loader().SettleAll();
    // A folder whose record is flagged read-only refuses a disk turn and gives the read-only text
    // as the reason.
    if (b != nullptr && (b->Current().flags & core::FolderRecord::kReadOnly)) {
        *why = Text("IDS_READONLYMODE");
        return false;
    }
    Error error;
    // On failure the reason comes from the error text for the Error, and nothing is refreshed.
    if (!writers::RotatePictureOnDisk(thumbs_.engine(), path, choice.angle, std::string(), &error)) {
        *why = QString::fromLocal8Bit(core::ErrorText(error, &session_.texts()).c_str());
        return false;
    }
    // The pixels changed, so the cached thumbnail and preview must be made again rather than just
    // reloaded.
    RefreshShownPicture(browser_, thumbs_, path, true);
    return true;
}

bool StoreDisplaySettings(FolderBrowser& browser, ThumbnailBrowsing& thumbs, const core::UiTexts& texts,
                          const std::string& path, const std::function<void(metadata::EditSettings&)>& change,
                          QString* why) {
    browse::Browser* b = browser.browser();
    // A folder browsed read-only keeps its pictures as they are.
    if (!thumbs.cache().store_in_images) {
        *why = Ui(texts, "IDS_READONLYMODE");
        return false;
    }
    metadata::EditSettings settings;
    bool have = false;
    // A settings block that is present but does not decode is treated like a missing one.
    if (const std::optional<std::string> block = metadata::ReadAppendedBlockFile(path, metadata::kBlockSettings))
        have = metadata::DecodeEditSettings(*block, settings);
    if (!have) {
        // The picture's own geometry, as its thumbnail load found it (or a small decode).
        imaging::ImageInfo info;
        const browse::ImageListEntry* entry = nullptr;
        if (b != nullptr)
            for (int i = 0; i < b->list().count(); ++i)
                if (b->list()[i].path == path) entry = &b->list()[i];
        // A width above 0 is taken to mean the list entry already holds the picture's geometry;
        // any colour mode other than Gray (1 channel) or Cmyk (4) counts as 3 channels.
        if (entry != nullptr && entry->width > 0) {
            info.width = entry->width;
            info.height = entry->height;
            info.channels = entry->colour_mode == browse::ColourMode::Gray   ? 1
                            : entry->colour_mode == browse::ColourMode::Cmyk ? 4
                                                                             : 3;
            info.resolution = entry->resolution;
            info.crop_left = entry->crop[0];
            info.crop_top = entry->crop[1];
            info.crop_right = entry->crop[2];
            info.crop_bottom = entry->crop[3];
        } else {
            // Only the image info is used here, so a decode whose longest side is 64 is enough; if
            // the open fails, the picture's error text is the reason.
            imaging::OpenResult r = imaging::OpenImage(thumbs.engine(), path, imaging::SizeRequest::LongestSide(64));
            if (r.handle == imaging::kNoImage) {
                *why = QString::fromLocal8Bit(core::ErrorText(r.error, &texts).c_str());
                return false;
            }
            info = r.info;
        }
        settings = imaging::SettingsFromInfo(info);
    }
    change(settings);
    metadata::IptcRecord caption;
    // A picture without a readable caption gets an empty record, so the save below still writes
    // the settings.
    if (!metadata::ReadCaption(path, caption)) caption = metadata::IptcRecord{};
    // Loader workers are settled before the picture is written, as on the disk path.
    thumbs.loader().SettleAll();
    metadata::TextSaveOptions options;
    options.settings = &settings;
    // TextSave writes the caption and the settings back together, and its error string becomes the
    // reason.
    std::string error;
    if (!metadata::TextSave(path, caption, options, &error)) {
        *why = QString::fromLocal8Bit(error.c_str());
        return false;
    }
    return true;
}

void RefreshShownPicture(FolderBrowser& browser, ThumbnailBrowsing& thumbs, const std::string& path,
                         bool pixels_changed) {
    browse::Browser* b = browser.browser();
    if (b == nullptr) return;
    for (int i = 0; i < b->list().count(); ++i) {
        browse::ImageListEntry& entry = b->list()[i];
        if (entry.path != path) continue;
        // Only a turn written to the file changes pixels; a stored turn just needs the thumbnail
        // built again from the file.
        if (pixels_changed) {
            // The stored thumbnail and preview show the old pixels: make them again.
            thumbs.cache().Regenerate(entry);
        } else {
            // Removing the cached thumbnail file and renewing the stamp makes the reload below
            // build the thumbnail afresh instead of reusing the old one.
            if (!entry.thumb_cache_path.empty()) ::unlink(entry.thumb_cache_path.c_str());
            entry.stamp = platform::FileStampOf(path);
            thumbs.cache().LoadThumbnail(entry, true);
        }
        // Only preview windows that show this list entry are redrawn.
        for (PreviewWindow* w : thumbs.previews().windows())
            if (w->index() == i) w->ShowEntry(i);
    }
    // The view is repainted even when no listed entry matched the path.
    if (ThumbnailView* view = browser.view()) view->update();
}

RotateCommands* AttachRotation(MainWindow& window, FolderBrowser& browser, ThumbnailBrowsing& thumbs,
                               core::Session& session) {
    // The window becomes the QObject parent, so the commands live as long as the window does.
    return new RotateCommands(window, browser, thumbs, session);
}

}  // namespace kavio::shell
