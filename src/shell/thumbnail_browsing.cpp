/*
 * Builds the thumbnail side of the folder browser and keeps it in step with the browser's list.
 * The constructor creates the imaging engine, the cache that draws on it, the drive table, the
 * painter, the preview manager and the loader, then connects callbacks on the view, the loader,
 * the window and the command registry. Thumbnails flow from the loader's page loads through
 * thumbnailReady into single-cell repaints and a fresh status-line position. cache_->settings is
 * shared state: it is re-read from the configuration in Hook, OnListRead, ApplyCacheSettings and
 * MakeThumbnails. Before anything rewrites picture files, the loader is settled or paused.
 */
#include "shell/thumbnail_browsing.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTabWidget>

#include "browse/browser.h"
#include "browse/file_helpers.h"
#include "core/file_names.h"
#include "core/startup.h"
#include "platform/request_codes.h"
#include "platform/text/text_page.h"
#include "shell/folder_browser.h"
#include "shell/full_screen_thumbnails.h"
#include "shell/image_info_window.h"
#include "shell/main_window.h"
#include "shell/make_thumbnails_dialog.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_view.h"

namespace kavio::shell {

// The QObject parent is the view, so this object is deleted along with the view. The engine is
// created before the cache, and the cache before the preview manager and the loader, because each
// later object is constructed from references to the earlier ones.
ThumbnailBrowsing::ThumbnailBrowsing(MainWindow& window, FolderBrowser& browser, core::Session& session)
    : QObject(browser.view()),
      window_(window),
      browser_(browser),
      session_(session),
      view_(browser.view()),
      engine_(std::make_unique<imaging::ImagingEngine>()) {
    thumbcache::CacheSettings settings;
    // Without a loaded configuration, the default-constructed CacheSettings stay in use.
    if (session_.configuration().loaded())
        settings = thumbcache::CacheSettings::FromConfiguration(session_.configuration().record());
    engine_->thumbnail_size = settings.thumbnail_size;
    // Text files show as pages of their text.
    engine_->text_page = imaging::MakeTextPageRenderer(&platform::DrawTextPage);
    engine_->preview_size = settings.preview_size;
    // The cache holds *engine_. engine_ is declared before cache_, so it is destroyed after the
    // cache.
    cache_ = std::make_unique<thumbcache::ThumbnailCache>(*engine_, settings);
    drives_ = std::make_unique<platform::DriveTable>();
    // The drive overrides come from the ini file and the work folder. OnListRead uses the table to
    // get a folder's drive kind.
    drives_->SetOverrides(browse::LoadDriveOverrides(session_.ini(), session_.paths().work_folder));
    painter_ = std::make_unique<ThumbnailPainter>(engine_->table);
    previews_ = std::make_unique<PreviewManager>(*cache_, *engine_, session_.texts());
    previews_->show_main = [this] { window_.RunCommand(core::cmd::kShowMain); };
    loader_ = std::make_unique<ThumbnailLoader>(*cache_, engine_->table);
    // A preview may be stored into its picture: no worker may be writing the same file.
    previews_->before_load = [this](const std::string& path) { loader_->Settle(path); };
    // allow_store is read at each call, so a later change on the loader takes effect without
    // rewiring.
    previews_->store_allowed = [this] { return loader_->allow_store; };
    // The caption line's switch is kept between runs.
    const std::string& ini_file = session_.paths().main_ini;
    // Any stored value other than "0" turns the caption line on, including the default "1" used
    // when the key is absent.
    previews_->SetCaptionLine(session_.ini().IniGetString(kPreviewSection, kCaptionLineKey, "1", ini_file) != "0");
    previews_->caption_line_changed = [this](bool on) {
        session_.ini().IniSetString(kPreviewSection, kCaptionLineKey, on ? "1" : "0", session_.paths().main_ini);
        session_.ini().FlushIniFile();
    };
    previews_->run_in_background = [this](std::function<void()> work) { return loader_->RunInPool(std::move(work)); };
    previews_->thumbnail_area = [this] {
        // The full-screen grid takes precedence. With neither grid present, the area is an empty
        // QRect.
        QWidget* grid = full_screen_ ? full_screen_->view() : view_.data();
        return grid ? QRect(grid->mapToGlobal(QPoint(0, 0)), grid->size()) : QRect();
    };
    previews_->label_text = [this](const browse::ImageListEntry& entry) { return painter_->Label(entry); };
    previews_->loaded_damaged = [this](const std::string& path) {
        // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
        // kept: "/pics/a.jpg" gives "a.jpg", and "a.jpg" stays "a.jpg".
        const std::string name = path.substr(path.find_last_of('/') + 1);
        window_.statusLine()->SetMessage(PathToQt(name) +
                                         QStringLiteral(": damaged, the rest of the picture is missing"));
    };

    view_->paint_cell = [this](QPainter& p, int index, const QRect& cell, bool marked, bool current) {
        PaintCell(p, index, cell, marked, current, view_->palette());
    };
    // While the full-screen window shows, its page is the one that loads.
    view_->page_shown = [this](int first, int end) {
        if (!full_screen_) loader_->LoadPage(first, end);
        // A new page says at once how many of its thumbnails are still to come.
        UpdatePosition();
    };
    view_->label_hit = [this](int index, const QPoint& point) {
        browse::Browser* b = browser_.browser();
        // Index and pointer checks come before the list is read, so a stale index yields false
        // instead of an out-of-range access.
        if (!b || !view_ || index < 0 || index >= b->list().count()) return false;
        // True only when the point lies in the label area, which is computed from the cell, the
        // entry and the view's font. eventFilter uses it to leave label double clicks alone.
        return painter_->LabelArea(view_->CellRect(index), b->list()[index], view_->fontMetrics()).contains(point);
    };
    view_->installEventFilter(this);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this, &ThumbnailBrowsing::ShowContextMenu);
    // Each finished thumbnail repaints only its own cell, in whichever grids exist.
    connect(loader_.get(), &ThumbnailLoader::thumbnailReady, this, [this](int index) {
        if (view_) view_->update(view_->CellRect(index));
        if (full_screen_) full_screen_->view()->update(full_screen_->view()->CellRect(index));
        UpdatePosition();
    });

    // Hook runs for every browser created later, and once now for a browser that already exists.
    browser_.browser_created = [this](browse::Browser& b) { Hook(b); };
    if (browse::Browser* b = browser_.browser()) Hook(*b);
    connect(&browser_, &FolderBrowser::listRead, this, &ThumbnailBrowsing::OnListRead);
    connect(&window_, &MainWindow::viewAction, this, [this](int action, QChar) {
        if (action == kActionOpenCurrent) OpenCurrentOrMarked();
        if (action == kActionImageInfo || action == kActionCameraInfo) {
            browse::Browser* b = browser_.browser();
            if (b) ShowImageInfo(b->list().current, action == kActionCameraInfo);
        }
    });
    connect(view_, &ThumbnailView::stateChanged, this, &ThumbnailBrowsing::UpdatePosition);
    connect(loader_.get(), &ThumbnailLoader::idle, this, &ThumbnailBrowsing::UpdatePosition);
    connect(&window_, &MainWindow::openFileRequested, this,
            [this](const QString& path) { ShowFile(PathFromQt(path), false); });
    connect(&window_, &MainWindow::pathCommandRequested, this, &ThumbnailBrowsing::OnPathCommand);
    connect(&window_, &MainWindow::requestReceived, this, [this](int code, int data, const QStringList&) {
        // Only browse requests are handled here. Data 200 opens the full-screen window, 201 closes
        // it, and any other value is ignored.
        if (code != platform::request::kBrowse) return;
        if (data == kFullScreenOpen) OpenFullScreen();
        else if (data == kFullScreenClose) CloseFullScreen();
    });
    // While the full-screen thumbnails are open, a request acts there, where the user is.
    window_.bring_forward = [this, self = QPointer<ThumbnailBrowsing>(this)] {
        // The window may call this after this object is gone. Returning false then, or when no
        // full-screen window is open, leaves the request to the window's own handling.
        if (!self || !full_screen_) return false;
        full_screen_->raise();
        full_screen_->activateWindow();
        full_screen_->view()->setFocus(Qt::OtherFocusReason);
        return true;
    };
    CommandRegistry& commands = window_.commands();
    commands.Register(core::cmd::kMakeThumbnails, this, [this] { MakeThumbnails(); });
    // These five window commands go straight to the preview manager.
    for (int command :
         {core::cmd::kTile, core::cmd::kMaximize, core::cmd::kCloseAll, core::cmd::kShowPreviews, core::cmd::kAutoTile})
        commands.Register(command, this, [this, command] { previews_->HandleCommand(command); });
    // Zoom works on the focused preview, and without one on the thumbnail grid step.
    for (int command : {core::cmd::kZoomIn, core::cmd::kZoomOut})
        commands.Register(command, this, [this, command] {
            // A command the preview manager has handled stops here. Otherwise the thumbnail grid
            // zooms.
            if (previews_->HandleCommand(command) || !browser_.view()) return;
            if (command == core::cmd::kZoomIn) browser_.view()->ZoomIn();
            else browser_.view()->ZoomOut();
        });
    connect(&window_, &MainWindow::previewKey, this, [this](core::KeyAction::Kind kind) {
        if (kind == core::KeyAction::ClosePreview) previews_->CloseFocused();
        if (kind == core::KeyAction::NextPreview) previews_->FocusNext();
    });
    connect(&flash_timer_, &QTimer::timeout, this, &ThumbnailBrowsing::Flash);
    connect(&preload_timer_, &QTimer::timeout, this, &ThumbnailBrowsing::Preload);
    // Sets up the cache, painter, loader and timers for whatever list is already there.
    OnListRead();
}

// We live as a child of the view, so the view never paints through us after
// we are gone and is half torn down itself when we die: it is not touched
// here. The loader goes before the cache it fills.
ThumbnailBrowsing::~ThumbnailBrowsing() {
    // The full-screen window has no parent to take it along; it draws through us.
    if (full_screen_) {
        // Disconnecting first keeps the destroyed handler from running now, since that handler
        // would reach into the half-destroyed view.
        full_screen_->disconnect(this);
        delete full_screen_.data();
    }
    loader_.reset();
    previews_.reset();
}

// Re-reads the cache settings only when a configuration is loaded. It then gives the browser hooks
// for the cache folder and for testing and freeing image handles in the engine's table, and points
// the loader, the preview manager and any full-screen grid at this browser's list.
void ThumbnailBrowsing::Hook(browse::Browser& b) {
    if (session_.configuration().loaded()) {
        cache_->settings = thumbcache::CacheSettings::FromConfiguration(session_.configuration().record());
    }
    b.hooks.thumbnail_cache_folder = cache_->ThumbnailFolderHook();
    b.hooks.image_exists = [this](int h) { return engine_->table.InUse(h); };
    b.hooks.release_image = [this](int h) { engine_->table.FreeImage(h); };
    loader_->SetList(&b.list());
    previews_->SetList(&b.list());
    if (full_screen_) full_screen_->view()->SetBrowser(&b);
}

void ThumbnailBrowsing::OnListRead() {
    browse::Browser* b = browser_.browser();
    if (!b) return;
    const core::ConfigurationRecord& config = session_.configuration().record();
    // Unlike Hook, this reads the configuration record without checking whether one is loaded.
    cache_->settings = thumbcache::CacheSettings::FromConfiguration(config);
    const core::FolderRecord& record = b->Current();
    cache_->UpdateStoreInImages(record,
                                record.path.empty() ? platform::DriveKind::Fixed : drives_->TypeOf(record.path));
    painter_->SetLabelTemplate(config.thumb_view_template);
    loader_->SetList(&b->list());
    previews_->SetList(&b->list());
    if (full_screen_) full_screen_->view()->ListChanged();
    // -1 makes background preloading start again from the beginning of the new list.
    preloaded_ = -1;
    WakePreload();
    UpdatePosition();
    if (config.options2 & core::ConfigurationRecord::kFlashStatus) {
        // A timer that is already running is left alone, so the blink phase does not restart on
        // every list read.
        if (!flash_timer_.isActive()) flash_timer_.start(kFlashInterval);
    } else {
        flash_timer_.stop();
        // Clearing the phase keeps priority cells from staying drawn in their off state once
        // flashing is turned off.
        flash_off_ = false;
    }
}

// Always adopts the new sizes and folders. Thumbnails are dropped only when a browser exists and
// the thumbnail size actually changed.
void ThumbnailBrowsing::ApplyCacheSettings() {
    if (!session_.configuration().loaded()) return;
    const thumbcache::CacheSettings old = cache_->settings;
    cache_->settings = thumbcache::CacheSettings::FromConfiguration(session_.configuration().record());
    engine_->thumbnail_size = cache_->settings.thumbnail_size;
    engine_->preview_size = cache_->settings.preview_size;
    browse::Browser* b = browser_.browser();
    if (!b || old.thumbnail_size == cache_->settings.thumbnail_size) return;
    // A decode still running at the old size must not land after the drop.
    loader_->SettleAll();
    browse::ImageList& list = b->list();
    for (int i = 0; i < list.count(); ++i) {
        browse::ImageListEntry& e = list[i];
        // A negative handle means the entry has no thumbnail to free.
        if (e.thumbnail < 0) continue;
        engine_->table.FreeImage(e.thumbnail);
        e.thumbnail = -1;
    }
    if (view_) view_->update();
    if (full_screen_) full_screen_->view()->update();
}

void ThumbnailBrowsing::PaintCell(QPainter& p, int index, const QRect& cell, bool marked, bool current,
                                  const QPalette& palette) {
    browse::Browser* b = browser_.browser();
    if (!b) return;
    CellLook look;
    look.marked = marked;
    look.current = current;
    // Priority marks are drawn unless the current folder carries kNoPriorityShow.
    look.show_priority = !(b->Current().flags & core::FolderRecord::kNoPriorityShow);
    look.flash_off = flash_off_;
    painter_->Paint(p, cell, b->list()[index], look, palette);
}

// Each kFlashInterval tick (500 ms) flips the phase and repaints only the cells on the main view's
// page whose caption priority is 1. The painter receives the phase through CellLook.
void ThumbnailBrowsing::Flash() {
    browse::Browser* b = browser_.browser();
    if (!b || !view_) return;
    flash_off_ = !flash_off_;
    const browse::PageLayout page = view_->Page();
    for (int i = page.first; i < page.end; ++i)
        if (PriorityOf(b->list()[i].caption) == 1) view_->update(view_->CellRect(i));
}

void ThumbnailBrowsing::WakePreload() {
    // Restarts at the idle interval only when the timer is stopped or running at another interval,
    // such as the 10 ms busy tick. Repeated paints therefore do not keep pushing back an idle tick
    // that is already pending.
    if (preload_timer_.interval() != kPreloadIdle || !preload_timer_.isActive()) preload_timer_.start(kPreloadIdle);
}

void ThumbnailBrowsing::Preload() {
    browse::Browser* b = browser_.browser();
    // A loader without an is_active callback counts as active.
    const bool active = !loader_->is_active || loader_->is_active();
    if (!b || !active || loader_->paused()) return;
    if (!thumbcache::PreloadAllowed(cache_->settings, b->reading(), loader_->pending() > 0)) {
        // Off by option, or waiting for the page (or the last entry) to finish.
        if (!cache_->settings.background_preload || !cache_->settings.thumbnails_in_cache_folder) preload_timer_.stop();
        return;
    }
    // Continues after the entry handled last, or from the start after a list read reset it to -1.
    const int next = thumbcache::NextPreloadEntry(b->list(), preloaded_);
    if (next < 0) {
        preload_timer_.stop();  // until the view is used again
        return;
    }
    preloaded_ = next;
    loader_->Prepare(next);
    // The 10 ms busy interval makes the next entry follow quickly while there is work.
    preload_timer_.start(kPreloadBusy);
}

bool ThumbnailBrowsing::eventFilter(QObject* watched, QEvent* event) {
    // Any paint, mouse press or key press on the view wakes preloading.
    if (watched == view_ && (event->type() == QEvent::Paint || event->type() == QEvent::MouseButtonPress ||
                             event->type() == QEvent::KeyPress))
        WakePreload();
    if (watched == view_ && event->type() == QEvent::MouseButtonDblClick) {
        const QPoint point = static_cast<QMouseEvent*>(event)->position().toPoint();
        const int index = view_->EntryAt(point);
        // A double click on the label is the caption editor's (the view passes it on).
        if (index >= 0 && view_->label_hit && view_->label_hit(index, point)) return false;
        if (index >= 0) OpenPreview(index);
        // The event is consumed only when the double click hit an entry.
        return index >= 0;
    }
    return QObject::eventFilter(watched, event);
}

PreviewWindow* ThumbnailBrowsing::OpenPreview(int index) {
    browse::Browser* b = browser_.browser();
    if (!b || index < 0 || index >= b->list().count()) return nullptr;
    // Rebinds the preview manager to the list that is current now before opening.
    previews_->SetList(&b->list());
    PreviewWindow* w = previews_->Open(index);
    // On failure the user sees the IDS_CANNOTSHOW text in the status line.
    if (!w) window_.statusLine()->SetMessage(TextToQt(session_.texts().UiText("IDS_CANNOTSHOW")));
    return w;
}

FullScreenThumbnails* ThumbnailBrowsing::OpenFullScreen() {
    // Only one full-screen window exists at a time. A second request raises it.
    if (full_screen_) {
        full_screen_->raise();
        full_screen_->activateWindow();
        return full_screen_;
    }
    // Created without a parent. The destructor deletes it if it is still open.
    full_screen_ = new FullScreenThumbnails(session_.texts(), browser_.browser());
    ThumbnailView* grid = full_screen_->view();
    grid->paint_cell = [this, grid](QPainter& p, int index, const QRect& cell, bool marked, bool current) {
        PaintCell(p, index, cell, marked, current, grid->palette());
    };
    // The full-screen grid always loads its page, while the main view's page_shown skips loading
    // as long as this window exists.
    grid->page_shown = [this](int first, int end) { loader_->LoadPage(first, end); };
    // Starts at the main view's step.
    if (view_) grid->SetStep(view_->step());
    full_screen_->open_current = [this] { OpenCurrentOrMarked(); };
    full_screen_->open_entry = [this](int index) { OpenPreview(index); };
    connect(grid, &ThumbnailView::stateChanged, this, &ThumbnailBrowsing::UpdatePosition);
    // Back in the main window, its own page loads again where the list now stands.
    connect(full_screen_, &QObject::destroyed, this, [this] {
        if (!view_) return;
        view_->ListChanged();
        view_->update();
    });
    // The whole screen of the main window from the start, also before the window manager acts.
    if (const QScreen* screen = window_.screen()) full_screen_->setGeometry(screen->geometry());
    full_screen_->showFullScreen();
    full_screen_->activateWindow();
    grid->setFocus();
    return full_screen_;
}

void ThumbnailBrowsing::CloseFullScreen() {
    if (full_screen_) full_screen_->close();
}

ImageInfoWindow* ThumbnailBrowsing::ShowImageInfo(int index, bool camera_page) {
    browse::Browser* b = browser_.browser();
    if (!b || index < 0 || index >= b->list().count()) return nullptr;
    // Parented to the main window and deleted when closed, so the caller does not own the returned
    // pointer.
    auto* info = new ImageInfoWindow(session_.texts(), b->list()[index], &window_);
    info->setAttribute(Qt::WA_DeleteOnClose);
    info->pages()->setCurrentIndex(camera_page ? ImageInfoWindow::kCameraPage : ImageInfoWindow::kFilePage);
    info->show();
    return info;
}

int ThumbnailBrowsing::OpenCurrentOrMarked() {
    browse::Browser* b = browser_.browser();
    if (!b || b->list().count() == 0) return 0;
    std::vector<int> marked;
    // Scans the list in order and stops collecting at kMaxMarkedPreviews (16) marked indices.
    for (int i = 0; i < b->list().count() && int(marked.size()) < kMaxMarkedPreviews; ++i)
        if (b->IsMarked(b->list()[i].path)) marked.push_back(i);
    // With fewer than two marks, only the current picture opens. A single marked picture elsewhere
    // is not opened.
    if (marked.size() < 2) return OpenPreview(b->list().current) ? 1 : 0;
    int opened = 0;
    for (int index : marked) opened += OpenPreview(index) ? 1 : 0;
    // The previews opened for the marked pictures are tiled afterwards. The return value counts
    // the previews that actually opened.
    previews_->Tile();
    return opened;
}

bool ThumbnailBrowsing::ShowFile(const std::string& path, bool open_preview) {
    // "/a/b.jpg" gives folder "/a", and "/b.jpg" gives "/". A name without a slash is refused.
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return false;
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    browse::Browser* b = browser_.browser();
    if (!b) return false;
    // Browses only when the folder differs from the one shown. A failed browse returns false.
    if (b->Current().path != folder && !browser_.BrowsePath(folder)) return false;
    // The browser is fetched again after BrowsePath, so the search runs on the list shown now.
    b = browser_.browser();
    // Linear search by full path. The first match becomes current.
    for (int i = 0; i < b->list().count(); ++i) {
        if (b->list()[i].path != path) continue;
        view_->MakeCurrent(i);
        if (open_preview) OpenPreview(i);
        return true;
    }
    return false;
}

void ThumbnailBrowsing::OnPathCommand(int command, const QStringList& paths) {
    constexpr int kOpenPreview = 314;
    constexpr int kShowInBrowser = 316;
    // For 316, only the first path is shown, and then the main window is brought up. For 314, each
    // path is shown in turn with its preview opened.
    if (command == kShowInBrowser && !paths.isEmpty()) {
        ShowFile(PathFromQt(paths.front()), false);
        window_.RunCommand(core::cmd::kShowMain);
    } else if (command == kOpenPreview) {
        for (const QString& path : paths) ShowFile(PathFromQt(path), true);
    }
}

QString ThumbnailBrowsing::PositionText() const {
    browse::Browser* b = browser_.browser();
    // Empty when there is no browser, no view, or no current folder record.
    if (!b || !view_ || b->current_record() < 0) return {};
    const browse::ImageList& list = b->list();
    QStringList parts;
    const browse::PageLayout page = view_->Page();
    // The shown page's cells still waiting for their thumbnail, also while loading is held up
    // (inactive application, a long operation): the user sees why cells are empty.
    int waiting = 0;
    // The page range is clamped to the list, so a page running past the end counts only existing
    // entries.
    for (int i = std::max(0, page.first); i < std::min(page.end, list.count()); ++i)
        if (ThumbnailLoader::Needs(list[i])) ++waiting;
    if (waiting > 0) parts << QStringLiteral("loading %1").arg(waiting);
    parts << QStringLiteral("%1 pictures").arg(list.count());
    parts << QStringLiteral("%1 marked").arg(b->MarkedCount());
    if (list.current >= 0 && list.current < list.count())
        parts << TextToQt(core::DisplayEscape(list[list.current].display_name));
    // Example: 5 rows by 4 columns gives 20 per page. With 45 pictures, pages is (45 + 19) / 20 =
    // 3, and first_visible 40 gives 40 / 20 + 1 = 3, so the text is "page 3 of 3". The max with 1
    // avoids dividing by zero on an empty layout.
    const int per_page = std::max(1, page.rows * page.columns);
    const int pages = std::max(1, (list.count() + per_page - 1) / per_page);
    parts << QStringLiteral("page %1 of %2").arg(std::min(pages, list.first_visible / per_page + 1)).arg(pages);
    // Users must see when their originals receive stored thumbnails.
    if (cache_->store_in_images && loader_->allow_store) parts << QStringLiteral("thumbnails stored in pictures");
    else parts << QStringLiteral("read-only");
    // Parts are joined with a spaced middle dot, for example "loading 3  ·  45 pictures  ·  2
    // marked  ·  a.jpg  ·  page 1 of 3  ·  read-only".
    return parts.join(QStringLiteral("  \u00b7  "));
}

void ThumbnailBrowsing::UpdatePosition() { window_.statusLine()->SetPosition(PositionText()); }

bool ThumbnailBrowsing::MakeThumbnails() {
    browse::Browser* b = browser_.browser();
    // Without a browser, the dialog is offered an empty folder.
    const std::string folder = b ? b->Current().path : std::string();
    std::optional<thumbcache::MakeThumbnailsOptions> options;
    if (ask_make_thumbnails) {
        options = ask_make_thumbnails(folder);
    } else {
        MakeThumbnailsDialog dialog(session_.texts(), folder, &window_);
        if (dialog.exec() == QDialog::Accepted) options = dialog.Options();
    }
    // Cancelling or choosing no folder ends the command without running anything.
    if (!options || options->folder.empty()) return false;
    // Settings are re-read so the run uses the current configuration.
    cache_->settings = thumbcache::CacheSettings::FromConfiguration(session_.configuration().record());
    window_.SetLongOperation(true);
    // The run writes into the pictures; the page's workers must not write the same files meanwhile.
    loader_->SetPaused(true);
    // The run is synchronous. The long-operation flag and the paused loader bracket exactly this
    // call.
    RunMakeThumbnails(*cache_, *options, *window_.statusLine(), session_.texts());
    loader_->SetPaused(false);
    window_.SetLongOperation(false);
    if (view_) view_->update();
    return true;
}

int ThumbnailBrowsing::Regenerate(int index) {
    browse::Browser* b = browser_.browser();
    if (!b) return 0;
    int done = 0;
    // Regenerating rewrites the pictures; no worker may be on them meanwhile.
    loader_->SettleAll();
    const int marked = b->MarkedCount();
    if (marked == 0) {
        // With nothing marked, only a valid index is regenerated. An index of -1 does nothing.
        if (index >= 0 && index < b->list().count() && cache_->Regenerate(b->list()[index])) ++done;
    } else {
        for (int i = 0; i < marked; ++i) {
            // Marked items are fetched by position. The loop ends at the first null item.
            browse::ImageListEntry* item = b->MarkedItem(i, 1);
            if (!item) break;
            // An item with a list index is regenerated through its list entry. Otherwise the item
            // itself serves as a scratch entry.
            browse::ImageListEntry& target = item->list_index >= 0 ? b->list()[item->list_index] : *item;
            if (cache_->Regenerate(target)) ++done;
            // A scratch entry keeps no thumbnail.
            if (&target == item && item->thumbnail >= 0) {
                engine_->table.FreeImage(item->thumbnail);
                item->thumbnail = -1;
            }
        }
    }
    if (view_) view_->update();
    // Counts only the regenerations the cache reported as successful.
    return done;
}

void ThumbnailBrowsing::ShowContextMenu(const QPoint& pos) {
    if (!view_) return;
    const int index = view_->EntryAt(pos);
    QMenu menu;
    QAction* regenerate = menu.addAction(TextToQt(session_.texts().UiText("IDS_NEWTHUMBNAIL")));
    // Enabled over a picture, or over empty space when something is marked.
    regenerate->setEnabled(index >= 0 || (browser_.browser() && browser_.browser()->MarkedCount() > 0));
    // Emitted before exec, so other subsystems can add their actions to this menu.
    emit contextMenuShown(&menu, index);
    // A click over empty space passes -1, so only the marked images are regenerated.
    if (menu.exec(view_->mapToGlobal(pos)) == regenerate) Regenerate(index);
}

// The returned object is parented to the browser's view, which owns and deletes it.
ThumbnailBrowsing* AttachThumbnails(MainWindow& window, FolderBrowser& browser, core::Session& session) {
    return new ThumbnailBrowsing(window, browser, session);
}

}  // namespace kavio::shell
