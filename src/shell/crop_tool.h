// The crop tool the browser and the editor share: a rectangle in percent of
// the picture as it is shown (turned), drawn with the mouse or moved and
// sized with the keys, optionally held to the shape of a named size from
// CROPSIZE.INI (or the size list when that file is missing). The browser
// stores the result with the picture like a screen-only turn; the editor
// keeps it with the picture it edits.
#pragma once

#include <QDialog>
#include <QImage>
#include <QObject>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/resize_settings.h"

class QComboBox;
class QLabel;
class QMenu;

namespace kavio::core {
class IniStore;
struct QuickLists;
class Session;
class UiTexts;
}  // namespace kavio::core

namespace kavio::shell {

class FolderBrowser;
class MainWindow;
class ThumbnailBrowsing;

// Left, top, right, bottom in percent of the shown picture.
struct CropRect {
    double left = 0, top = 0, right = 100, bottom = 100;
    bool operator==(const CropRect&) const = default;
    bool full() const { return left <= 0 && top <= 0 && right >= 100 && bottom >= 100; }
};

class CropTool {
public:
    // The picture as shown, in pixels, and its resolution for the print size.
    void SetPicture(int width, int height, double resolution);
    void SetPresets(std::vector<imaging::CropPreset> presets) { presets_ = std::move(presets); }
    const std::vector<imaging::CropPreset>& presets() const { return presets_; }

    // A preset by index (-1: free shape). A preset with a height holds the
    // rectangle to its shape, turned to the picture's orientation, and puts
    // the largest such rectangle in the middle of the picture.
    void ChoosePreset(int index);
    int preset() const { return preset_; }
    // Width / height the rectangle keeps; 0 when free.
    double Aspect() const;

    const CropRect& rect() const { return rect_; }
    // Takes a stored rectangle as it is (kept inside the picture).
    void SetRect(const CropRect& r);
    void Reset();

    // A drag from anchor to point, both in picture pixels; false (nothing
    // changed) for a drag too small to mean a rectangle.
    bool Drag(double ax, double ay, double bx, double by);
    // Moves the rectangle by whole pixels, stopping at the picture's edges.
    void Move(double dx, double dy);
    // Moves the right and bottom edges by whole pixels (the shape kept when held).
    void Grow(double dx, double dy);

    // The size the crop leaves, as the picture's crop computes it.
    int CroppedWidth() const;
    int CroppedHeight() const;
    // "W x H pixels  w x h inch" (or cm).
    std::string SizeText(bool cm) const;

private:
    double PixelsX(double percent) const { return percent * width_ / 100.0; }
    double PixelsY(double percent) const { return percent * height_ / 100.0; }
    void SetPixels(double x0, double y0, double x1, double y1);

    int width_ = 1, height_ = 1;
    double resolution_ = 72;
    std::vector<imaging::CropPreset> presets_;
    int preset_ = -1;
    CropRect rect_;
};

// The presets: CROPSIZE.INI in the working folder when it exists, else the
// size list of LISTS.INI (CROPSIZE.INI replaces it).
std::vector<imaging::CropPreset> LoadCropToolPresets(core::IniStore& ini, const std::string& work_folder,
                                                     const core::QuickLists& lists);

// The picture with the rectangle over it; the mouse draws or moves it,
// arrows move it, Shift+arrows size it.
class CropCanvas : public QWidget {
    Q_OBJECT
public:
    CropCanvas(CropTool& tool, QImage picture, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {640, 480}; }
    // Where the picture is drawn inside the widget.
    QRectF PictureArea() const;

signals:
    void changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointF ToPicture(QPointF widget) const;

    CropTool& tool_;
    QImage picture_;
    QPointF anchor_;
    std::optional<QPointF> moving_;  // the grab point while the rectangle is moved
    bool dragging_ = false;
};

// The crop dialog of the thumbnail context menu: presets, the size left,
// Reset, OK and Cancel.
class CropDialog : public QDialog {
    Q_OBJECT
public:
    CropDialog(const core::UiTexts& texts, QImage picture, CropTool tool, bool cm, QWidget* parent = nullptr);
    const CropTool& tool() const { return tool_; }
    CropCanvas* canvas() const { return canvas_; }
    QComboBox* presets() const { return presets_; }
    QLabel* size_label() const { return size_; }

private:
    void Update();

    CropTool tool_;
    bool cm_;
    CropCanvas* canvas_;
    QComboBox* presets_;
    QLabel* size_;
};

// A combo of the presets with "free" first; index - 1 is the preset.
QComboBox* NewPresetCombo(const std::vector<imaging::CropPreset>& presets, int chosen, QWidget* parent = nullptr);

// The crop entry of the thumbnail context menu (its key shown beside it).
class CropCommands : public QObject {
    Q_OBJECT
public:
    CropCommands(MainWindow& window, FolderBrowser& browser, ThumbnailBrowsing& thumbs, core::Session& session);

    // The dialog for the picture at index; true when a crop was stored.
    bool CropWithDialog(int index);
    // Stores the rectangle with the picture and shows it at once.
    bool StoreCrop(int index, const CropRect& rect, QString* why);

    // Tests answer the dialog (nullopt: Cancel) and watch the messages.
    std::function<std::optional<CropRect>(CropDialog& dialog)> ask;
    std::function<void(const QString& text)> tell;

private:
    QString Text(const char* name) const;

    MainWindow& window_;
    FolderBrowser& browser_;
    ThumbnailBrowsing& thumbs_;
    core::Session& session_;
};

CropCommands* AttachCropping(MainWindow& window, FolderBrowser& browser, ThumbnailBrowsing& thumbs,
                             core::Session& session);

}  // namespace kavio::shell
