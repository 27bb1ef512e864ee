/*
 * Writes a resized JPEG copy of each chosen picture into an edited-pictures folder. RunQuickSave
 * drives the run. It finds the folder with EditedFolder and names the first file, asks once for a
 * size through QuickSaveDialog or hooks.choose, and creates the folder. It then opens each item in
 * turn, asks at most once about low print quality, and passes the picture to QuickSavePicture.
 * QuickSavePicture turns, crops and resizes a duplicate slot in the picture's own image table and
 * frees that slot afterwards. QuickSaveCommands offers the action on the thumbnail context menu
 * and builds items that open each file only when its turn comes.
 */
#include "shell/quick_save.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "browse/browser.h"
#include "core/configuration.h"
#include "core/error_text.h"
#include "core/file_names.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "imaging/open_image.h"
#include "imaging/resample.h"
#include "imaging/resize_settings.h"
#include "platform/atomic_file.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/marked_targets.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_browsing.h"
#include "shell/dialog_parts.h"

namespace kavio::shell {

// The message gets the file name put in place of its %s by MessageFor.
const char* const kQuickSaveMessage = "Your picture will be saved in the \"Edited\" folder with this name: %s";

namespace {

QString Ui(const core::UiTexts& texts, const char* name) { return TextToQt(texts.UiText(name)); }

// The name is spliced in with std::string::replace rather than printf, so a "%" in a file name is
// shown as it is. This relies on the message holding "%s".
QString MessageFor(const std::string& name) {
    std::string text = kQuickSaveMessage;
    text.replace(text.find("%s"), 2, name);
    return TextToQt(text);
}

// A copy of the editor's slot in a new slot of the same table.
imaging::ImageHandle CopySlot(imaging::ImageTable& table, imaging::ImageHandle h) {
    int32_t w = 0, ht = 0;
    int bits = 0;
    // GetImageBits locks the source pixels. The lock is released at 307 before the allocation is
    // checked, so it is let go on both the success and the failure path. Eight bits make one
    // channel, so a 24-bit picture becomes a 3-channel copy.
    uint8_t* rows = table.GetImageBits(h, &w, &ht, &bits);
    if (rows == nullptr) return imaging::kNoImage;
    imaging::DecodedImage copy;
    copy.block = imaging::AllocPixelBlock(table.memory(), w, ht, bits / 8);
    if (copy.block) {
        copy.width = w;
        copy.height = ht;
        copy.channels = bits / 8;
        std::memcpy(copy.rows(), rows, copy.stride() * static_cast<std::size_t>(ht));
    }
    table.ReleaseImageBits(h);
    if (!copy.block) return imaging::kNoImage;
    // The channel count picks the pixel mode: 1 is gray, 4 is CMYK, and any other count is stored
    // as RGB.
    const imaging::PixelMode mode = copy.channels == 1   ? imaging::PixelMode::Gray
                                    : copy.channels == 4 ? imaging::PixelMode::Cmyk
                                                         : imaging::PixelMode::Rgb;
    return table.StoreImage(std::move(copy), mode);
}

}  // namespace

// A non-empty path on the configuration's edited record wins. Otherwise "/pics/trip/a.jpg" gives
// "/pics/trip/Edited", and a bare "a.jpg" with no slash gives "./Edited".
std::string EditedFolder(const core::ConfigurationRecord* record, const std::string& picture_path) {
    if (record != nullptr) {
        const std::string& edited = record->view[core::ConfigurationRecord::kEditedRecord].path;
        if (!edited.empty()) return edited;
    }
    const std::size_t slash = picture_path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : picture_path.substr(0, slash);
    return folder + "/Edited";
}

// For example, a choice whose longest side is 1800 and whose print size is 6 inches gives a
// 3000×2000 picture min(3000,1800)/6 = 300, and a 1200×800 picture 1200/6 = 200.
double QuickSavePrintResolution(int choice, int picture_width, int picture_height) {
    const imaging::QuickSaveChoice& c = imaging::QuickSaveChoiceAt(choice);
    if (c.print_inches <= 0) return 0;
    // Enlarging adds no detail: the picture's own pixels decide the print quality.
    const int own = std::max(picture_width, picture_height);
    return std::min(own, c.longest_side) / c.print_inches;
}

// Every early failure returns a result that carries the intended path and a short error text for
// RunQuickSave to report.
writers::SaveResult QuickSavePicture(const writers::EditedPicture& picture, int choice, const std::string& path,
                                     const writers::SaveEnvironment& env) {
    writers::SaveResult failed;
    failed.path = path;
    if (picture.table == nullptr) {
        failed.error = "no picture";
        return failed;
    }
    imaging::ImageTable& table = *picture.table;
    // Working on a duplicate slot is what leaves the editor's picture untouched by the turn, crop
    // and resample that follow.
    const imaging::ImageHandle h = CopySlot(table, picture.handle);
    if (h == imaging::kNoImage) {
        failed.error = "not enough memory for a copy of the picture";
        return failed;
    }
    writers::EditedPicture copy = picture;
    copy.handle = h;
    // The copy is what the picture looks like: its stored turn and crop are applied.
    imaging::ImageInfo i = picture.info;
    bool ok = imaging::ApplyStoredTurn(table, h, i);
    // The crop test reads the info after the turn has been applied. Edges at 0 and 100 mean
    // uncropped. A crop whose right or bottom edge is not past its left or top edge is skipped
    // rather than treated as a failure.
    const bool cropped = i.crop_left > 0 || i.crop_top > 0 || i.crop_right < 100 || i.crop_bottom < 100;
    if (ok && cropped && i.crop_right > i.crop_left && i.crop_bottom > i.crop_top)
        ok = imaging::CropImage(table, h, i.crop_left, i.crop_top, i.crop_right, i.crop_bottom);
    int32_t w = 0, ht = 0;
    int bits = 0;
    // ok is chained through each step, so once one step fails the later ones are skipped and the
    // cleanup below runs.
    ok = ok && table.GetImageSize(h, &w, &ht, &bits);
    const imaging::QuickSaveChoice& c = imaging::QuickSaveChoiceAt(choice);
    imaging::ResizeSettings size;
    size.width = w;
    size.height = ht;
    imaging::SetLongestSide(size, c.longest_side);
    // Resampling happens only when SetLongestSide changed the size, so a picture already small
    // enough keeps its pixels.
    if (ok && (size.width != w || size.height != ht)) ok = imaging::ResampleImage(table, h, size.width, size.height, 5);
    if (!ok) {
        // The duplicate slot is freed on failure so the shared table does not keep it.
        table.FreeImage(h);
        failed.error = "the picture could not be sized";
        return failed;
    }
    // The copy's turn and crop are already in its pixels, so its info must say "no turn, no crop"
    // and give the new size, or readers of the file would apply them a second time.
    copy.info.rotation = 0;
    copy.info.crop_left = copy.info.crop_top = 0;
    copy.info.crop_right = copy.info.crop_bottom = 100;
    copy.info.width = size.width;
    copy.info.height = size.height;
    // A print size in the label: the file says so, and prints at it.
    if (c.print_inches > 0) copy.info.resolution = std::max(size.width, size.height) / c.print_inches;
    writers::SaveSettings settings;
    settings.format = writers::SaveFormat::Jpeg;
    settings.quality_index = c.quality_index;
    writers::SaveEnvironment e = env;
    // A file that appeared under the chosen name meanwhile is kept: nothing is replaced.
    e.replace_confirmed = false;
    writers::SaveResult r = writers::SaveEditedImage(path, settings, copy, e);
    table.FreeImage(h);
    // A save that would need the user's consent to replace a file is reported as a failure with
    // the already-exists text instead of asking.
    if (r.status == writers::SaveStatus::kNeedsConfirmation) {
        r.status = writers::SaveStatus::kFailed;
        r.error = std::string(writers::kAlreadyExistsText);
    }
    return r;
}

QuickSaveDialog::QuickSaveDialog(const core::UiTexts& texts, const QString& message, int choice, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Quick Save"));
    auto* layout = new QVBoxLayout(this);
    choices_ = new QButtonGroup(this);
    // Each radio button's id is its choice index, which choice() returns through checkedId.
    for (int i = 0; i < imaging::kQuickSaveChoices; ++i) {
        auto* b = new QRadioButton(QString::fromLatin1(imaging::QuickSaveChoiceAt(i).label));
        choices_->addButton(b, i);
        layout->addWidget(b);
    }
    // An out-of-range starting choice is clamped, so it selects the first or the last size.
    QAbstractButton* start = choices_->button(std::clamp(choice, 0, imaging::kQuickSaveChoices - 1));
    start->setChecked(true);
    message_ = new QLabel(message);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    layout->addWidget(message_);
    layout->addWidget(OkCancelButtons(this, texts));
    // The chosen size has the keyboard; arrows move among the sizes, Return saves.
    start->setFocus();
}

int QuickSaveDialog::choice() const { return choices_->checkedId(); }

std::vector<std::string> RunQuickSave(QWidget* parent, const core::UiTexts& texts,
                                      const std::vector<QuickSaveItem>& items, const core::ConfigurationRecord* record,
                                      const writers::SaveEnvironment& env, double screen_ruling, int* choice,
                                      const QuickSaveHooks& hooks) {
    std::vector<std::string> written;
    auto tell = [&](const QString& text) {
        if (hooks.tell) hooks.tell(text);
        else QMessageBox::warning(parent, QString::fromLatin1(writers::kSaveTitle), text);
    };
    // With no items nothing is asked and nothing is written.
    if (items.empty()) return written;
    // The folder comes from the first item only, so pictures from other folders are saved there
    // too.
    const std::string folder = EditedFolder(record, items.front().source_path);
    std::string first = imaging::QuickSaveName(folder, core::FileNameOf(items.front().source_path));
    // An empty name means every numbered name for the first picture is already taken, so the run
    // stops before asking for a size.
    if (first.empty()) {
        tell(QStringLiteral("Every quick-save name of this picture is taken in\n") + PathToQt(folder));
        return written;
    }
    QString message = MessageFor(first);
    if (items.size() > 1) message += QStringLiteral("\n(%1 pictures)").arg(items.size());
    std::optional<int> chosen;
    if (hooks.choose) {
        chosen = hooks.choose(message, *choice);
    } else {
        QuickSaveDialog dialog(texts, message, *choice, parent);
        if (dialog.exec() == QDialog::Accepted) chosen = dialog.choice();
    }
    // Cancel returns before any folder is made. *choice is updated only on acceptance, so the
    // caller's next run starts from the size picked this time.
    if (!chosen) return written;
    *choice = *chosen;
    if (!platform::MakeFolders(folder)) {
        tell(QString::fromLatin1(writers::kSaveFailedText) + QStringLiteral("\n") + PathToQt(folder));
        return written;
    }
    // The low-quality question is asked at most once per run. After Yes, later low-quality
    // pictures are saved without asking. No ends the run and keeps the files already written.
    bool quality_accepted = false;
    for (const QuickSaveItem& item : items) {
        std::optional<writers::EditedPicture> picture = item.picture();
        if (!picture) {
            tell(Ui(texts, "IDS_CANNOTSHOW") + QStringLiteral("\n") + PathToQt(item.source_path));
            continue;
        }
        const double resolution = QuickSavePrintResolution(*choice, picture->info.width, picture->info.height);
        // Choices with no print size skip the quality check, since their resolution is 0.
        const double q = resolution > 0 ? imaging::QualityFactor(resolution, screen_ruling) : 0;
        if (resolution > 0 && q < 1 && !quality_accepted) {
            char shown[32];
            std::snprintf(shown, sizeof shown, "Q=%.1f", q);
            const QString text = QString::fromLatin1(shown) + QStringLiteral("\n") + PathToQt(item.source_path) +
                                 QStringLiteral("\n") + QString::fromLatin1(imaging::kLowQualityQuestion);
            const bool yes = hooks.confirm_quality
                                 ? hooks.confirm_quality(text)
                                 : QMessageBox::question(parent, QString::fromLatin1(writers::kSaveTitle), text,
                                                         QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
            if (!yes) return written;  // No cancels the quick save
            quality_accepted = true;
        }
        // The name is worked out again for each item, because an earlier save in this run may have
        // taken the number it would otherwise get.
        const std::string name = imaging::QuickSaveName(folder, core::FileNameOf(item.source_path));
        if (name.empty()) {
            tell(QStringLiteral("Every quick-save name of this picture is taken in\n") + PathToQt(folder));
            continue;
        }
        // A failed save is reported and the loop goes on with the next item; only saved paths are
        // returned.
        const writers::SaveResult r = QuickSavePicture(*picture, *choice, folder + "/" + name, env);
        if (r.status == writers::SaveStatus::kSaved) {
            written.push_back(r.path);
        } else {
            tell(QString::fromLatin1(writers::kSaveFailedText) + QStringLiteral("\n") + PathToQt(r.path) +
                 QStringLiteral("\n") + QString::fromLocal8Bit(r.error.c_str()));
        }
    }
    return written;
}

QuickSaveCommands::QuickSaveCommands(MainWindow& window, FolderBrowser& browser, ThumbnailBrowsing& thumbs,
                                     core::Session& session)
    : QObject(&window), window_(window), browser_(browser), thumbs_(thumbs), session_(session) {
    // The action is added each time the context menu is shown, and it captures the paths chosen at
    // that moment.
    connect(&thumbs_, &ThumbnailBrowsing::contextMenuShown, this, [this](QMenu* menu, int index) {
        browse::Browser* b = browser_.browser();
        std::vector<std::string> paths = MarkedOrCurrentPaths(b);
        // A click on a picture outside the marked set saves that one.
        if (b != nullptr && b->MarkedCount() == 0 && index >= 0 && index < b->list().count())
            paths = {b->list()[index].path};
        QAction* quick = menu->addAction(QStringLiteral("Quick Save..."));
        quick->setEnabled(!paths.empty());
        connect(quick, &QAction::triggered, this, [this, paths] { QuickSaveTargets(paths); });
    });
}

std::vector<std::string> QuickSaveCommands::QuickSaveTargets(const std::vector<std::string>& paths) {
    // Each picture is opened at full size when its turn comes and let go after.
    auto engine = std::make_shared<imaging::ImagingEngine>();
    auto held = std::make_shared<imaging::ImageRef>();
    std::vector<QuickSaveItem> items;
    for (const std::string& path : paths) {
        items.push_back({path, [this, engine, held, path]() -> std::optional<writers::EditedPicture> {
                             held->Reset();
                             imaging::OpenResult r = imaging::OpenImage(*engine, path, imaging::SizeRequest::Editor());
                             // A picture that fails to open or opens damaged yields nullopt, which
                             // RunQuickSave reports with IDS_CANNOTSHOW before moving on.
                             if (r.handle == imaging::kNoImage || r.damaged) return std::nullopt;
                             *held = r.image;
                             writers::EditedPicture p;
                             p.table = &engine->table;
                             p.handle = r.handle;
                             p.info = r.info;
                             p.caption = r.caption;
                             int32_t w = 0, h = 0;
                             int bits = 0;
                             engine->table.GetImageSize(r.handle, &w, &h, &bits);
                             // Ink pictures are not written as JPEG copies here.
                             if (bits == 32) return std::nullopt;
                             // Pictures of 8 bits are written as gray; the remaining supported
                             // depths are written as RGB.
                             p.mode = bits == 8 ? writers::kModeGray : writers::kModeRgb;
                             return p;
                         }});
    }
    writers::SaveEnvironment env;
    env.work_folder = session_.paths().work_folder;
    const core::ConfigurationRecord* record =
        session_.configuration().loaded() ? &session_.configuration().record() : nullptr;
    const std::vector<std::string> written = RunQuickSave(&window_, session_.texts(), items, record, env,
                                                          imaging::ResizeSettings{}.screen_ruling, &choice_, hooks);
    held->Reset();
    return written;
}

QuickSaveCommands* AttachQuickSave(MainWindow& window, FolderBrowser& browser, ThumbnailBrowsing& thumbs,
                                   core::Session& session) {
    // The window becomes the object's QObject parent, which owns and deletes it.
    return new QuickSaveCommands(window, browser, thumbs, session);
}

}  // namespace kavio::shell
