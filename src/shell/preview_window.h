// Preview windows: the current image at the preview size, fitted to the
// window and never enlarged, with a 100 % view that decodes the picture at
// full resolution in the background, panning, zoom, next and previous, a
// caption line, and the Window menu's tile, maximise, show and close for all
// of them together.
#pragma once

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "browse/image_list.h"
#include "core/ui_texts.h"
#include "imaging/open_image.h"
#include "platform/worker_pool.h"
#include "thumbcache/thumbnail_cache.h"

namespace kavio::shell {

class PreviewManager;

class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr double kZoomStep = 1.5;
    // Zoom is counted from the fitted view; the deepest zoom is also at least
    // this many screen pixels per picture pixel, so large pictures reach it.
    static constexpr double kMaxZoom = 8.0;
    static constexpr double kMinZoom = 1.0 / 8.0;
    // Small pictures get a window large enough to handle comfortably.
    static constexpr int kMinimumWidth = 480;
    static constexpr int kMinimumHeight = 360;

    PreviewWindow(PreviewManager& manager, int index);
    ~PreviewWindow() override;

    int index() const { return index_; }
    // The stored preview as shown in the fitted view.
    const QImage& image() const { return image_; }
    // The picture at full resolution once decoded; null before.
    const QImage& full_image() const { return full_; }
    // The picture's own size as shown (turned).
    QSize picture_size() const { return picture_; }
    // Zoom relative to the fitted view (1 = fitted).
    double zoom() const;
    // Screen pixels per picture pixel.
    double scale() const;
    bool actual_size() const { return actual_; }
    // A full-resolution decode for the shown entry is running.
    bool decoding() const { return decode_id_ != 0; }
    // The picture point in the middle of the picture area.
    QPointF centre() const { return centre_; }
    // The picture area: the window without the caption line.
    QRect PictureArea() const;
    // The caption line's text for the shown entry.
    QString CaptionText() const;

    // Shows another list entry; false when it cannot be shown. The 100 % view
    // stays on, at the same relative spot, so a series can be checked alike.
    bool ShowEntry(int index);
    bool Next() { return ShowEntry(index_ + 1); }
    bool Previous() { return ShowEntry(index_ - 1); }
    void ZoomIn();
    void ZoomOut();
    // 100 %: one picture pixel per screen pixel; false returns to the fitted view.
    void ShowActualSize(bool on);
    void ToggleActualSize() { ShowActualSize(!actual_); }
    // Moves the view by screen pixels (positive x shows more of the right).
    void Pan(QPointF screen_delta);
    // Sizes the window for the picture at its fitted size (on opening).
    void FitWindow();
    // The manager's caption-line switch changed.
    void CaptionLineChanged();

signals:
    void entryShown(int index);
    // The full-resolution picture arrived.
    void fullImageReady();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class PreviewManager;
    bool Load(int index);
    double FitScale() const;
    bool Pannable() const;
    // Keeps the centre where the picture still covers the area.
    void ClampCentre();
    // Asks for the full picture when the view needs more pixels than the preview has.
    void NeedFullPixels();
    void TakeFullImage(std::uint64_t id, QImage image);
    void UpdateTitle();

    PreviewManager& manager_;
    int index_ = -1;
    QImage image_;
    QImage full_;
    QSize picture_;
    double zoom_ = 1.0;
    bool actual_ = false;
    QPointF centre_;
    std::uint64_t decode_id_ = 0;  // the full decode awaited, 0 = none
    std::optional<QPoint> drag_from_;
    bool placing_ = false;  // our own moves are not the user's placement
    QPoint placed_at_;
};

class PreviewManager : public QObject {
    Q_OBJECT
public:
    PreviewManager(thumbcache::ThumbnailCache& cache, imaging::ImagingEngine& engine, const core::UiTexts& texts,
                   QObject* parent = nullptr);
    ~PreviewManager() override;

    void SetList(browse::ImageList* list) { list_ = list; }
    browse::ImageList* list() const { return list_; }
    const core::UiTexts& texts() const { return texts_; }

    // Opens a new preview window on a list entry; nullptr when it cannot be shown.
    PreviewWindow* Open(int index);
    // The preview of an entry, turned and shaded by its stored description;
    // info receives the picture's own description.
    QImage LoadImage(int index, imaging::ImageInfo* info = nullptr);
    // The picture at full resolution, turned and shaded; safe on any thread.
    static QImage DecodeFull(const std::string& path, const std::shared_ptr<const imaging::DecodeServices>& services,
                             bool* damaged = nullptr);

    void Tile();
    void MaximizeAll();
    void ShowAll();
    void CloseAll();
    void CloseFocused();
    void FocusNext();
    // The Window menu's preview commands and the zoom keys; false for others.
    bool HandleCommand(int command);

    const std::vector<PreviewWindow*>& windows() const { return windows_; }
    // "Tile Windows Automatically": every new preview window tiles them all.
    bool auto_tile() const { return auto_tile_; }
    // The preview window in front (the active one, else the newest).
    PreviewWindow* Focused() const;
    // The caption line under the picture, for every preview window.
    bool caption_line() const { return caption_line_; }
    void SetCaptionLine(bool on);
    // Where the user last put a preview window, if anywhere.
    std::optional<QPoint> last_placed() const { return last_placed_; }
    // The area new windows may cover: the screen's work area.
    QRect WorkArea() const;

    // Whether a decoded preview may be stored into its picture (a look-only instance says no).
    std::function<bool()> store_allowed;
    // Told of each picture before it is loaded (it may be written into).
    std::function<void(const std::string& path)> before_load;
    // Told when a picture's data stopped early and only the part that arrived is shown.
    std::function<void(const std::string& path)> loaded_damaged;
    // Brings the main window forward (Ctrl with the SC_SHOWMAIN letter in a preview).
    std::function<void()> show_main;
    // The thumbnail area on the screen; new windows open centred over it.
    std::function<QRect()> thumbnail_area;
    // The label template's text for an entry (the caption line without a headline or caption).
    std::function<QString(const browse::ImageListEntry& entry)> label_text;
    // Runs a full-resolution decode off this thread (the engine's worker pool);
    // without it the manager keeps a pool of its own.
    std::function<std::shared_ptr<platform::WorkerTask>(std::function<void()> work)> run_in_background;
    // A note shown first on an entry's caption line (where an offline copy's medium is); empty: none.
    std::function<QString(const browse::ImageListEntry& entry)> caption_note;
    // The picture to take an entry's preview (ask false) or full pixels (ask
    // true) from instead of its own file, such as the original of an offline
    // copy; empty: the entry's own file.
    std::function<std::string(const browse::ImageListEntry& entry, bool ask)> original_of;
    // Told when the caption line is switched, so the choice can be kept.
    std::function<void(bool on)> caption_line_changed;

private:
    friend class PreviewWindow;
    void Forget(PreviewWindow* window);
    // Places a new window centred over the thumbnail area, or where the user
    // last put one, inside the work area.
    void Place(PreviewWindow* window);
    void Placed(PreviewWindow* window, QPoint at);
    // Starts the full decode of the window's entry; returns its id.
    std::uint64_t StartFullDecode(PreviewWindow* window, int index);
    void FullDecodeDone(std::uint64_t id);
    void CancelDecode(std::uint64_t id);

    struct Decode {
        QPointer<PreviewWindow> window;
        std::shared_ptr<platform::WorkerTask> task;
        std::shared_ptr<QImage> result;  // written by the worker before it reports
        std::shared_ptr<bool> damaged;
        std::string path;
    };

    thumbcache::ThumbnailCache& cache_;
    imaging::ImagingEngine& engine_;
    const core::UiTexts& texts_;
    browse::ImageList* list_ = nullptr;
    std::vector<PreviewWindow*> windows_;
    std::vector<std::pair<std::uint64_t, Decode>> decodes_;
    std::uint64_t next_decode_ = 1;
    std::unique_ptr<platform::WorkerPool> own_pool_;
    std::optional<QPoint> last_placed_;
    bool auto_tile_ = false;
    bool caption_line_ = true;
};

}  // namespace kavio::shell
