// Ties the thumbnail cache to the browser window: the image engine and the
// cache of the session, thumbnails drawn in the thumbnail view and loaded on
// the worker pool, preview windows opened by Return or a double click, the
// Window menu's preview commands, "Create thumbnails..." and "Regenerate
// Thumbnail" in the thumbnail context menu.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QMenu;

#include "imaging/open_image.h"
#include "platform/drive_type.h"
#include "shell/full_screen_thumbnails.h"
#include "shell/preview_window.h"
#include "shell/thumbnail_loader.h"
#include "shell/thumbnail_painter.h"
#include "thumbcache/thumbnail_cache.h"

namespace kavio::browse {
class Browser;
}  // namespace kavio::browse
namespace kavio::core {
class Session;
}  // namespace kavio::core

namespace kavio::shell {

class FolderBrowser;
class ImageInfoWindow;
class MainWindow;
class ThumbnailView;

class ThumbnailBrowsing : public QObject {
    Q_OBJECT
public:
    // The view action of Return in the thumbnail view: open the current image.
    static constexpr int kActionOpenCurrent = 23;
    static constexpr int kFlashInterval = 500;
    // Background preloading: a tick while idle, and while it finds work.
    static constexpr int kPreloadIdle = 3000;
    static constexpr int kPreloadBusy = 10;

    ThumbnailBrowsing(MainWindow& window, FolderBrowser& browser, core::Session& session);
    ~ThumbnailBrowsing() override;

    imaging::ImagingEngine& engine() { return *engine_; }
    thumbcache::ThumbnailCache& cache() { return *cache_; }
    ThumbnailLoader& loader() { return *loader_; }
    ThumbnailPainter& painter() { return *painter_; }
    PreviewManager& previews() { return *previews_; }

    PreviewWindow* OpenPreview(int index);
    // The image information window of an entry (view actions 10 and 11, the
    // latter on the camera information page); null without such an entry.
    ImageInfoWindow* ShowImageInfo(int index, bool camera_page);
    static constexpr int kActionImageInfo = 10;
    static constexpr int kActionCameraInfo = 11;
    // The full-screen thumbnail window (request 1200 with 200 and 201).
    static constexpr int kFullScreenOpen = 200;
    static constexpr int kFullScreenClose = 201;
    FullScreenThumbnails* OpenFullScreen();
    void CloseFullScreen();
    FullScreenThumbnails* full_screen() const { return full_screen_; }
    // Return: the current picture, or with several marked each marked one of
    // the list (at most kMaxMarkedPreviews), tiled.
    int OpenCurrentOrMarked();
    static constexpr int kMaxMarkedPreviews = 16;
    // KAVIO.INI: whether previews show their caption line ("0" = no).
    static constexpr const char* kPreviewSection = "PREVIEW";
    static constexpr const char* kCaptionLineKey = "CAPTIONLINE";
    // Shows a picture named from outside: browses its folder unless it is
    // already shown, makes it current and opens its preview when asked.
    // False when the file is not in its folder's list.
    bool ShowFile(const std::string& path, bool open_preview);
    // The status line's position: counts, the current picture, the page.
    QString PositionText() const;
    // "Create thumbnails...": asks for the options and runs; false when cancelled.
    bool MakeThumbnails();
    // "Regenerate Thumbnail" for the marked images, or for index when none is marked.
    int Regenerate(int index);
    bool flash_off() const { return flash_off_; }
    // The configuration's sizes and cache folders changed: later loads use
    // them, and with a new thumbnail size the loaded thumbnails are dropped so
    // the page loads them again at that size.
    void ApplyCacheSettings();

    // Replaces the options dialog (tests answer it themselves).
    std::function<std::optional<thumbcache::MakeThumbnailsOptions>(const std::string& folder)> ask_make_thumbnails;

signals:
    // The thumbnail context menu is about to open over index (-1: no picture);
    // other subsystems add their entries to it.
    void contextMenuShown(QMenu* menu, int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Hook(browse::Browser& browser);
    void OnListRead();
    void PaintCell(QPainter& p, int index, const QRect& cell, bool marked, bool current, const QPalette& palette);
    void ShowContextMenu(const QPoint& pos);
    void Flash();
    void Preload();
    void WakePreload();
    void UpdatePosition();
    void OnPathCommand(int command, const QStringList& paths);

    MainWindow& window_;
    FolderBrowser& browser_;
    core::Session& session_;
    QPointer<ThumbnailView> view_;
    QPointer<FullScreenThumbnails> full_screen_;
    std::unique_ptr<imaging::ImagingEngine> engine_;
    std::unique_ptr<thumbcache::ThumbnailCache> cache_;
    std::unique_ptr<platform::DriveTable> drives_;
    std::unique_ptr<ThumbnailPainter> painter_;
    std::unique_ptr<PreviewManager> previews_;
    std::unique_ptr<ThumbnailLoader> loader_;
    QTimer flash_timer_;
    QTimer preload_timer_;
    int preloaded_ = -1;  // the entry background preloading handled last
    bool flash_off_ = false;
};

ThumbnailBrowsing* AttachThumbnails(MainWindow& window, FolderBrowser& browser, core::Session& session);

}  // namespace kavio::shell
