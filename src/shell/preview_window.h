// Preview windows: the current image at the preview size (full size on
// demand) with zoom, next and previous, and the Window menu's tile,
// maximise, show and close for all of them together.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <vector>

#include "browse/image_list.h"
#include "core/ui_texts.h"
#include "imaging/open_image.h"
#include "thumbcache/thumbnail_cache.h"

namespace kavio::shell {

class PreviewManager;

class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr double kZoomStep = 1.5;
    static constexpr double kMaxZoom = 8.0;
    static constexpr double kMinZoom = 1.0 / 8.0;

    PreviewWindow(PreviewManager& manager, int index);
    ~PreviewWindow() override;

    int index() const { return index_; }
    const QImage& image() const { return image_; }
    double zoom() const { return zoom_; }
    bool full_size() const { return full_size_; }

    // Shows another list entry at the preview size; false when it cannot be shown.
    bool ShowEntry(int index);
    bool Next() { return ShowEntry(index_ + 1); }
    bool Previous() { return ShowEntry(index_ - 1); }
    void ZoomIn();
    void ZoomOut();
    // Decodes the picture at its full size (or back to the preview).
    bool ToggleFullSize();

signals:
    void entryShown(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool Load(int index, bool full);
    void FitWindow();

    PreviewManager& manager_;
    int index_ = -1;
    QImage image_;
    double zoom_ = 1.0;
    bool full_size_ = false;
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
    // The picture of an entry, turned and shaded by its stored description.
    QImage LoadImage(int index, bool full_size);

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

    // Told of each picture before it is loaded (it may be written into).
    std::function<void(const std::string& path)> before_load;
    // Told when a picture's data stopped early and only the part that arrived is shown.
    std::function<void(const std::string& path)> loaded_damaged;
    // Brings the main window forward (Ctrl with the SC_SHOWMAIN letter in a preview).
    std::function<void()> show_main;

private:
    friend class PreviewWindow;
    void Forget(PreviewWindow* window);

    thumbcache::ThumbnailCache& cache_;
    imaging::ImagingEngine& engine_;
    const core::UiTexts& texts_;
    browse::ImageList* list_ = nullptr;
    std::vector<PreviewWindow*> windows_;
    bool auto_tile_ = false;
};

}  // namespace kavio::shell
