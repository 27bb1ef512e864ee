// The image editor: one picture at editor size with its curves, selection,
// retouch tools, palettes, filters, auto-adjust settings, one level of undo
// and saving through the writers. Messages and questions go through hooks so
// tests can answer them without a screen.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolBar>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "colour/auto_adjust.h"
#include "core/ini_store.h"
#include "core/ui_texts.h"
#include "editor/edit_state.h"
#include "editor/retouch.h"
#include "editor/selection_mask.h"
#include "editor/undo_store.h"
#include "imaging/open_image.h"
#include "shell/save_file_dialog.h"
#include "shell/crop_tool.h"
#include "shell/quick_save.h"
#include "writers/save_image.h"

namespace kavio::core {
struct ConfigurationRecord;
struct QuickLists;
}  // namespace kavio::core

namespace kavio::shell {

class EditorCanvas;
class LowMemoryQuestion;
class CurvesPalette;
class HistogramPalette;
class ColourPalette;

class EditorWindow : public QMainWindow {
    Q_OBJECT
public:
    enum class Tool { None, Lasso, Clone, DodgeBurn, NeutralDropper, WhiteDropper, Crop };
    enum class Palette { Curves, Histogram, Colour };

    struct Context {
        core::IniStore* ini = nullptr;
        const core::UiTexts* texts = nullptr;
        std::string work_folder;
        std::function<uint64_t()> available_memory = editor::AvailableMemory;
        // The view shortcuts the Save File dialog offers as folders.
        std::vector<FolderShortcut> shortcuts;
        // Adds a saved picture to an album ("" or the reason it failed).
        std::function<std::string(const std::string& album, const std::string& path)> add_to_album;
        // The size list the crop presets fall back on, and where quick saves go.
        const core::QuickLists* quick_lists = nullptr;
        const core::ConfigurationRecord* configuration = nullptr;
    };
    explicit EditorWindow(Context context, QWidget* parent = nullptr);
    ~EditorWindow() override;

    // Opens the picture (a CMYK one through a chosen separation table); false
    // with the reason shown when it cannot be edited.
    bool Open(const std::string& path);
    // Takes a picture that exists only in memory (a scan): bottom-up rows of
    // 8-bit gray or B,G,R. It counts as unsaved; saving asks for a name,
    // starting from suggested_path.
    bool OpenPixels(const uint8_t* rows, int32_t width, int32_t height, int channels, double resolution,
                    const std::string& suggested_path);
    const std::string& path() const { return path_; }
    // The album of the scan job the picture came from: its saves join it.
    void SetAlbum(const std::string& album) { doc_.album = album; }
    // What the Save dialog starts from until the picture is first saved (a
    // scan's action: quality, colour format, preview); later saves start
    // from the editor's own defaults, as for any picture.
    void OfferSaveSettings(const writers::SaveSettings& settings) { offered_settings_ = settings; }
    bool loaded() const { return static_cast<bool>(image_); }
    bool modified() const { return modified_; }

    imaging::ImageTable& table() { return engine_.table; }
    const writers::EditedPicture& picture() const { return doc_; }
    editor::EditState& state() { return state_; }

    void SetTool(Tool tool);
    Tool tool() const { return tool_; }
    bool ToolOffered(Tool tool) const;

    // Live curves: the picture is shown through them and they are baked in on save.
    void SetCurves(const colour::CurveSet& curves);
    // The automatic correction of the curves.
    void RunAuto();
    // Every pixel change goes through here: snapshot for undo, apply, redraw.
    bool ApplyOperation(std::unique_ptr<imaging::ImageOperation> op);
    void ConvertToGray();

    void AddOutline(const editor::Outline& outline);
    void ClearSelection();
    bool HasSelection() const { return !outlines_.empty(); }
    // Bakes the curves in: the ones from before the selection where it is not,
    // the current ones inside it, then shows the result through plain tables.
    bool ApplyCurvesToSelection();

    bool Undo();
    bool CanUndo() const { return undo_enabled_ && undo_.CanUndo(); }

    // Writes the edited picture; asks before replacing an existing file.
    writers::SaveResult SaveAs(const std::string& path, writers::SaveFormat format);
    // Writes with the settings of the Save File dialog, which has asked already.
    writers::SaveResult SaveWith(const std::string& path, const writers::SaveSettings& settings,
                                 bool replace_confirmed);
    // Save As: the Save File dialog, then the save; false when cancelled or failed.
    bool SaveAsWithDialog();
    bool Save();
    // A JPEG copy at one of the quick-save sizes into the "Edited" folder; the
    // paths written (none when cancelled or failed).
    std::vector<std::string> QuickSave();
    QuickSaveHooks quick_save_hooks;
    CropTool& crop_tool() { return crop_tool_; }
    // Asked when the picture's engine runs short of memory (OK retries).
    LowMemoryQuestion& low_memory() { return *low_memory_; }

    void ShowPalette(Palette which, bool shown);
    EditorCanvas* canvas() const { return canvas_; }
    CurvesPalette* curves_palette() const { return curves_; }
    HistogramPalette* histogram_palette() const { return histogram_; }
    ColourPalette* colour_palette() const { return colour_; }
    void SetZoom(double scale);
    void ZoomToFit();

    // Hooks for messages and questions (QMessageBox unless replaced).
    std::function<void(const QString& text)> inform;
    std::function<QMessageBox::StandardButton(const QString& text, QMessageBox::StandardButtons buttons)> ask;
    // Runs the Save dialog (exec unless replaced); true when it was accepted.
    std::function<bool(SaveFileDialog& dialog)> run_save_dialog;
    // Choice of a separation table for a CMYK picture; -1 cancels.
    std::function<int(const QStringList& tables)> choose_table;
    // Waits about a second for DCS plate files still being written, showing
    // the tries made; false gives up the open.
    std::function<bool(int tried, int tries)> wait_for_plates;

signals:
    void saved(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString Text(const char* name) const;
    void BuildMenus();
    void BuildToolBars();
    void UpdateOptionsBar();
    void UpdateActions();
    void SaveSettings();
    bool Snapshot();
    bool Run(std::unique_ptr<imaging::ImageOperation> op, bool snapshot);
    void Refresh(const editor::Rect& changed = {});
    void RefreshOverlays();
    void UpdateHistogram();
    bool ConvertCmyk();
    void OnPress(QPoint p, Qt::KeyboardModifiers mods);
    void OnMove(QPoint p, Qt::KeyboardModifiers mods);
    void OnRelease(QPoint p, Qt::KeyboardModifiers mods);
    void OnDoubleClick(QPoint p);
    // The picture's crop set to r (undoable), shown at once.
    void ApplyCrop(const CropRect& r);
    void RunFilterDialog(int kind);
    void ApplyAutoAdjust(const colour::AutoAdjustSetting& setting);
    void MakeAutoAdjust();
    void RemoveAutoAdjust();
    void CalibrateMonitor();
    void LoadAutoAdjustList();
    // What every picture gets once it is in the table: memory checks, a fresh
    // edit state, the title and the view.
    void Loaded(int32_t width, int32_t height, int bits, const std::string& name);

    Context context_;
    QPointer<QProgressDialog> plate_dialog_;
    imaging::ImagingEngine engine_;
    imaging::ImageRef image_;
    writers::EditedPicture doc_;
    std::string path_;
    std::string suggested_path_;  // where a picture without a file is offered to be saved
    std::optional<writers::SaveSettings> offered_settings_;
    bool modified_ = false;
    editor::UndoStore undo_;
    bool undo_enabled_ = true;
    bool tools_limited_ = false;
    editor::EditState state_;
    editor::DisabledTools disabled_;
    editor::Retoucher retoucher_;
    std::vector<editor::Outline> outlines_;
    editor::Outline drawing_;
    colour::CurveSet selection_base_;  // the curves when the selection began
    editor::Mask mask_;
    Tool tool_ = Tool::None;
    QPoint drag_start_;
    CropTool crop_tool_;
    int quick_save_choice_ = 1;
    std::shared_ptr<LowMemoryQuestion> low_memory_;
    bool dragging_ = false;
    colour::AutoAdjustList auto_list_{colour::kGeneralListSize};
    QImage display_;

    EditorCanvas* canvas_;
    QScrollArea* scroll_;
    CurvesPalette* curves_;
    HistogramPalette* histogram_;
    ColourPalette* colour_;
    QToolBar* tools_bar_;
    QToolBar* options_bar_;
    QLabel* status_text_;
    QLabel* crop_size_ = nullptr;
    QProgressBar* progress_;
    QPushButton* cancel_;
    bool cancel_requested_ = false;
    bool zoomed_by_user_ = false;
    bool live_curves_saved_ = false;  // the slider run under way has its snapshot
    std::vector<std::pair<Tool, QAction*>> tool_actions_;
    QAction* undo_action_ = nullptr;
    QMenu* auto_apply_menu_ = nullptr;
};

}  // namespace kavio::shell
