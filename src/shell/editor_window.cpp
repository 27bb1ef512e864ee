/*
 * Runs one picture's edit session in a main window: opening from a file or from pixels in memory,
 * showing it through the live curves, editing with tools and operations, undo, and saving. Every
 * edit acts on doc_, whose pixels sit in the engine's image table under doc_.handle. Refresh
 * rebuilds the display_ copy through the curve tables for the canvas, and RefreshOverlays redraws
 * outlines, feather band and brush outline. Edits call Snapshot before changing doc_ so Undo can
 * restore it, and set modified_, which closeEvent checks before asking to save. Palettes and the
 * options bar write into state_, which SaveSettings stores on close.
 */
#include "shell/editor_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QInputDialog>
#include <QMenuBar>
#include <QSpinBox>
#include <QTimer>
#include <QStatusBar>
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "colour/convert.h"
#include "colour/filters.h"
#include "colour/monitor.h"
#include "core/file_names.h"
#include "core/quick_lists.h"
#include "editor/colour_operations.h"
#include "imaging/resample.h"
#include "shell/editor_canvas.h"
#include "shell/editor_palettes.h"
#include "shell/low_memory.h"
#include "shell/save_file_dialog.h"
#include "shell/text_convert.h"

namespace kavio::shell {

using editor::EditState;
using editor::Point;
using Tool = EditorWindow::Tool;

namespace {

Point ToPoint(QPoint p) { return {p.x(), p.y()}; }

QPolygon ToPolygon(const editor::Outline& o) {
    QPolygon poly;
    for (const Point& p : o) poly << QPoint(p.x, p.y);
    return poly;
}

// Only the extension decides: .tif or .tiff in any case (e.g. PHOTO.TIF) gives Tiff, .eps gives
// Eps, and anything else, including no extension, gives Jpeg.
writers::SaveFormat FormatOf(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".tif" || ext == ".tiff") return writers::SaveFormat::Tiff;
    if (ext == ".eps") return writers::SaveFormat::Eps;
    return writers::SaveFormat::Jpeg;
}

// A form of whole-number fields; empty when cancelled.
std::vector<int> AskNumbers(QWidget* parent, const QString& title,
                            const std::vector<std::tuple<QString, int, int, int>>& fields) {
    // Each tuple is label, low, high and starting value; results come back in field order, so
    // callers read them by position.
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto* form = new QFormLayout(&dialog);
    std::vector<QSpinBox*> boxes;
    for (const auto& [label, low, high, value] : fields) {
        auto* box = new QSpinBox;
        box->setRange(low, high);
        box->setValue(value);
        form->addRow(label, box);
        boxes.push_back(box);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    // An empty result means cancelled; callers here always pass at least one field, so an accepted
    // form never returns empty.
    if (dialog.exec() != QDialog::Accepted) return {};
    std::vector<int> out;
    for (QSpinBox* b : boxes) out.push_back(b->value());
    return out;
}

}  // namespace

// undo_ reads context_.available_memory, so it depends on context_ being initialised first, which
// member declaration order decides.
EditorWindow::EditorWindow(Context context, QWidget* parent)
    : QMainWindow(parent), context_(std::move(context)), undo_(context_.available_memory) {
    // The window deletes itself when closed; the launcher waits on that destruction to open the
    // next queued picture.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Kavio - Edit"));
    // The editor's own pictures ask the same question as the browser's when
    // memory runs short: OK tries again, Cancel fails that one allocation.
    low_memory_ = InstallLowMemoryQuestion(engine_.memory, this);
    inform = [this](const QString& text) { QMessageBox::information(this, QStringLiteral("Kavio"), text); };
    ask = [this](const QString& text, QMessageBox::StandardButtons buttons) {
        return QMessageBox::question(this, QStringLiteral("Kavio"), text, buttons);
    };
    // Called between tries while plate files are missing: shows modal progress at tried of tries,
    // waits up to one second or until Cancel, and returns false after a cancel.
    wait_for_plates = [this](int tried, int tries) {
        if (!plate_dialog_) {
            plate_dialog_ = new QProgressDialog(QStringLiteral("Waiting for the plate files of the picture..."),
                                                QStringLiteral("Cancel"), 0, tries, this);
            plate_dialog_->setWindowModality(Qt::WindowModal);
            plate_dialog_->setMinimumDuration(0);
        }
        plate_dialog_->setValue(tried);
        // A local event loop keeps the dialog painting and Cancel live during the wait before
        // control returns to the caller.
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        connect(plate_dialog_, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
        loop.exec();
        return !plate_dialog_->wasCanceled();
    };
    choose_table = [this](const QStringList& tables) {
        bool ok = false;
        const QString chosen =
            QInputDialog::getItem(this, QStringLiteral("Kavio"), Text("IDS_SELECTCMYKTAB"), tables, 0, false, &ok);
        // -1 when the chooser is dismissed; ConvertCmyk then gives up the open.
        return ok ? static_cast<int>(tables.indexOf(chosen)) : -1;
    };
    // Without an ini, state_ and disabled_ keep their defaults, and SaveSettings later writes
    // nothing.
    if (context_.ini) {
        state_ = editor::LoadEditState(*context_.ini, editor::EditStatePath(context_.work_folder));
        disabled_ = editor::LoadDisabledTools(*context_.ini, editor::DisableToolsPath(context_.work_folder));
    }

    canvas_ = new EditorCanvas;
    scroll_ = new QScrollArea;
    scroll_->setWidget(canvas_);
    scroll_->setAlignment(Qt::AlignCenter);
    // The desktop colour fills the scroll area around the picture; the window colour fills the
    // canvas itself.
    const editor::Rgb desk = editor::ColourOf(state_.desktop_color), win = editor::ColourOf(state_.window_color);
    QPalette pal = scroll_->palette();
    pal.setColor(QPalette::Window, QColor(desk.r, desk.g, desk.b));
    scroll_->setPalette(pal);
    scroll_->setBackgroundRole(QPalette::Window);
    QPalette cpal = canvas_->palette();
    cpal.setColor(QPalette::Window, QColor(win.r, win.g, win.b));
    canvas_->setPalette(cpal);
    setCentralWidget(scroll_);
    // The canvas only reports pointer events in picture coordinates; every tool's behaviour is
    // decided in the handlers here.
    canvas_->pressed = [this](QPoint p, Qt::KeyboardModifiers m) { OnPress(p, m); };
    canvas_->moved = [this](QPoint p, Qt::KeyboardModifiers m) { OnMove(p, m); };
    canvas_->released = [this](QPoint p, Qt::KeyboardModifiers m) { OnRelease(p, m); };
    canvas_->double_clicked = [this](QPoint p) { OnDoubleClick(p); };

    curves_ = new CurvesPalette(this);
    histogram_ = new HistogramPalette(this);
    colour_ = new ColourPalette(this);
    addDockWidget(Qt::RightDockWidgetArea, curves_);
    addDockWidget(Qt::RightDockWidgetArea, histogram_);
    addDockWidget(Qt::RightDockWidgetArea, colour_);
    connect(curves_, &CurvesPalette::curvesChanged, this, [this](const colour::CurveSet& set) { SetCurves(set); });
    connect(curves_, &CurvesPalette::autoRequested, this, &EditorWindow::RunAuto);
    connect(curves_, &CurvesPalette::applyToSelection, this, [this] { ApplyCurvesToSelection(); });
    connect(colour_, &ColourPalette::applyRequested, this,
            [this](int h, int s, int l) { ApplyOperation(editor::MakeHslOperation(h, s, l)); });
    // The order curves, histogram, colour must match state_.windows indices and the docks array in
    // SaveSettings.
    const std::pair<QDockWidget*, bool> docks[3] = {
        {curves_, state_.palette_curve}, {histogram_, state_.palette_histogram}, {colour_, state_.palette_colour}};
    for (std::size_t i = 0; i < 3; ++i) {
        QDockWidget* dock = docks[i].first;
        dock->setVisible(docks[i].second);
        const editor::PaletteRect& r = state_.windows[i];
        // A stored rectangle is used only when placed and of positive size; otherwise the palette
        // stays docked on the right.
        if (r.placed() && r.right > r.left && r.bottom > r.top) {
            dock->setFloating(true);
            dock->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
        }
    }

    status_text_ = new QLabel;
    progress_ = new QProgressBar;
    progress_->setMaximumWidth(160);
    progress_->hide();
    cancel_ = new QPushButton(Text("IDS_CANCEL"));
    cancel_->hide();
    // Only sets a flag; the masked-curves progress callback reads it at its next report and stops
    // the run.
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel_requested_ = true; });
    statusBar()->addWidget(status_text_, 1);
    statusBar()->addPermanentWidget(progress_);
    statusBar()->addPermanentWidget(cancel_);

    BuildMenus();
    BuildToolBars();
    resize(1024, 768);
}

// Ends any stroke still open when the window goes; End is also called before each tool change and
// undo.
EditorWindow::~EditorWindow() { retoucher_.End(); }

QString EditorWindow::Text(const char* name) const {
    // Without a texts table the key itself is shown, e.g. IDS_CANCEL.
    return context_.texts ? TextToQt(context_.texts->UiText(name)) : QString::fromLatin1(name);
}

// ---------------------------------------------------------------- opening

bool EditorWindow::Open(const std::string& path) {
    // Only this open may wait for plate files; the engine keeps no hook beyond it.
    engine_.plate_wait = wait_for_plates;
    imaging::OpenResult r = imaging::OpenImage(engine_, path, imaging::SizeRequest::Editor());
    engine_.plate_wait = nullptr;
    // The wait dialog belongs to this open only and is removed whether the open worked or not.
    delete plate_dialog_;
    // The editor works on the picture as the browser shows it: turned, with its crop
    // measured on the turned picture, so one crop tool means the same in both.
    imaging::ImageInfo shown = r.info;
    // No image, a damaged image, or a stored turn that cannot be applied all give the same message
    // with the path.
    if (!r.image || r.damaged || !imaging::ApplyStoredTurn(engine_.table, r.handle, shown)) {
        inform(Text("IDS_ERROROPENEDIT") + QStringLiteral("\n") + PathToQt(path));
        return false;
    }
    image_ = r.image;
    path_ = path;
    // doc_ is reset as a whole so nothing of a previously open picture carries over.
    doc_ = {};
    doc_.table = &engine_.table;
    doc_.handle = r.handle;
    doc_.info = shown;
    doc_.caption = r.caption;
    int32_t w = 0, h = 0;
    int bits = 0;
    engine_.table.GetImageSize(r.handle, &w, &h, &bits);
    // 8 bits means gray and anything else starts as RGB; 32 bits is converted from CMYK here, and
    // a failed or cancelled conversion releases the image and the open fails.
    doc_.mode = bits == 8 ? writers::kModeGray : writers::kModeRgb;
    if (bits == 32 && !ConvertCmyk()) {
        image_.Reset();
        return false;
    }
    // A picture from disk saves back to its own path, so a suggested path and offered settings
    // from a memory open are dropped.
    suggested_path_.clear();
    offered_settings_.reset();
    Loaded(w, h, bits, std::filesystem::path(path).filename().string());
    return true;
}

bool EditorWindow::OpenPixels(const uint8_t* rows, int32_t width, int32_t height, int channels, double resolution,
                              const std::string& suggested_path) {
    // Only 1-channel gray or 3-channel RGB with positive width and height is taken.
    if (!rows || width <= 0 || height <= 0 || (channels != 1 && channels != 3)) return false;
    imaging::DecodedImage img;
    img.block = imaging::AllocPixelBlock(engine_.memory, width, height, channels);
    if (!img.block) {
        inform(Text("IDS_ERROROPENEDIT"));
        return false;
    }
    img.width = width;
    img.height = height;
    img.channels = channels;
    // Copies stride × height bytes in one go, so the caller's rows must use the block's own row
    // stride.
    std::memcpy(img.rows(), rows, img.stride() * static_cast<std::size_t>(height));
    const imaging::ImageHandle h =
        engine_.table.StoreImage(std::move(img), channels == 1 ? imaging::PixelMode::Gray : imaging::PixelMode::Rgb);
    image_ = imaging::ImageRef::Adopt(engine_.table, h);
    // A null reference here means the pixels were not stored in the table.
    if (!image_) {
        inform(Text("IDS_ERROROPENEDIT"));
        return false;
    }
    path_.clear();
    suggested_path_ = suggested_path;
    offered_settings_.reset();
    doc_ = {};
    doc_.table = &engine_.table;
    doc_.handle = h;
    doc_.info.width = width;
    doc_.info.height = height;
    doc_.info.channels = channels;
    doc_.info.resolution = resolution;
    doc_.mode = channels == 1 ? writers::kModeGray : writers::kModeRgb;
    // bits is channels × 8, so gray gives 8 just as GetImageSize does in Open.
    Loaded(width, height, channels * 8, std::filesystem::path(suggested_path).filename().string());
    // Nothing of a scan is on disk yet: closing asks before it is lost, and
    // the title says so until it is saved.
    modified_ = true;
    // Added after Loaded, which sets the title and clears modified_; a later save replaces the
    // whole title.
    setWindowTitle(windowTitle() + QStringLiteral(" (not saved)"));
    UpdateActions();
    return true;
}

void EditorWindow::Loaded(int32_t w, int32_t h, int bits, const std::string& name) {
    // The memory rule: tools that need working copies, and undo, only when there is room.
    const editor::MemoryNeeds needs = editor::EditMemoryNeeds(w, h, bits == 8);
    // With no memory callback available is 0, so tools are limited and undo is off unless the
    // needs themselves are 0.
    const uint64_t available = context_.available_memory ? context_.available_memory() : 0;
    // Limited tools hide Lasso, Clone and Dodge/Burn through ToolOffered; Crop and the droppers
    // stay.
    tools_limited_ = available < needs.edit;
    undo_enabled_ = available >= needs.undo;
    if (tools_limited_) inform(Text("IDS_NOMEMORYFOREDIT"));
    if (!undo_enabled_) inform(Text("IDS_NOMEMORYFORUNDO"));
    crop_tool_ = CropTool{};
    // The crop tool is rebuilt for the new size and resolution; the stored crop is set last so it
    // is measured against this picture.
    crop_tool_.SetPicture(w, h, doc_.info.resolution);
    if (context_.ini)
        crop_tool_.SetPresets(LoadCropToolPresets(*context_.ini, context_.work_folder,
                                                  context_.quick_lists ? *context_.quick_lists : core::QuickLists{}));
    crop_tool_.SetRect({doc_.info.crop_left, doc_.info.crop_top, doc_.info.crop_right, doc_.info.crop_bottom});
    // Undo history, selection and the live-curves run belong to the previous picture and are
    // dropped.
    undo_.Clear();
    live_curves_saved_ = false;
    outlines_.clear();
    mask_ = {};
    modified_ = false;
    setWindowTitle(QStringLiteral("Kavio - Edit - ") + PathToQt(name));
    curves_->Show(doc_.curves);
    LoadAutoAdjustList();
    // Refresh fills display_ first; ZoomToFit does nothing while display_ is null.
    Refresh();
    ZoomToFit();
    UpdateActions();
}

bool EditorWindow::ConvertCmyk() {
    const std::vector<std::string> tables = colour::ListSeparationTables(context_.work_folder);
    if (tables.empty()) {
        inform(Text("IDS_NOCMYKTABFOUND") + QStringLiteral("\n") +
               PathToQt(colour::SeparationTablesFolder(context_.work_folder)));
        return false;
    }
    QStringList names;
    for (const std::string& t : tables) names << PathToQt(std::filesystem::path(t).filename().string());
    const int chosen = choose_table ? choose_table(names) : 0;
    // Also catches an index outside the list, e.g. -1 from a dismissed chooser; without a chooser
    // the first table is used.
    if (chosen < 0 || chosen >= static_cast<int>(tables.size())) return false;
    std::string table_path = tables[chosen];
    // A bare table name is taken as a file in the separation tables folder.
    if (!std::filesystem::path(table_path).has_parent_path())
        table_path = colour::SeparationTablesFolder(context_.work_folder) + "/" + table_path;
    status_text_->setText(QString::fromLatin1(colour::kStatusToRgb));
    const int code = colour::ConvertToRgb(engine_.table, doc_.handle, context_.work_folder, table_path);
    status_text_->clear();
    // Any nonzero code fails the open and is shown in brackets after the message.
    if (code != 0) {
        inform(Text("IDS_ERROROPENEDIT") + QStringLiteral(" (") + QString::number(code) + QStringLiteral(")"));
        return false;
    }
    doc_.mode = writers::kModeRgb;
    return true;
}

// ---------------------------------------------------------------- drawing

void EditorWindow::Refresh(const editor::Rect& changed) {
    const colour::PictureView view = editor::ViewOfSlot(engine_.table, doc_.handle);
    if (!view.valid()) return;
    // display_ is reallocated only when its size differs from the stored picture; partial
    // refreshes write into the existing image.
    if (display_.width() != view.width || display_.height() != view.height || changed.empty())
        if (display_.size() != QSize(view.width, view.height))
            display_ = QImage(view.width, view.height, QImage::Format_RGB888);
    // An empty rectangle means the whole picture; brush strokes pass only the rectangle they
    // touched.
    const editor::Rect box = changed.empty() ? editor::Rect{0, 0, view.width, view.height} : changed;
    const colour::CurveTables t = colour::BuildCurveTables(doc_.curves);
    for (int y = box.top; y < box.bottom; ++y) {
        // Stored rows run bottom-up: with height 100, display row 0 reads stored row 99.
        const uint8_t* src = view.row(view.height - 1 - y);
        uchar* dst = display_.scanLine(y);
        for (int x = box.left; x < box.right; ++x) {
            uint8_t r, g, b;
            if (view.channels == 1) {
                // Gray pixels take the red table for all three outputs.
                r = g = b = t.red[src[x]];
            } else {
                // Colour pixels are stored blue, green, red, view.channels bytes apart.
                const uint8_t* p = src + x * view.channels;
                b = t.blue[p[0]];
                g = t.green[p[1]];
                r = t.red[p[2]];
                // Gray weighs 30% red, 59% green, 11% blue after the curves; (r, g, b) = (200,
                // 100, 50) gives (550 + 5900 + 6000) / 100 = 124.
                if (doc_.curves.gray) r = g = b = static_cast<uint8_t>((b * 11 + g * 59 + r * 30) / 100);
            }
            dst[x * 3] = r;
            dst[x * 3 + 1] = g;
            dst[x * 3 + 2] = b;
        }
    }
    canvas_->SetPicture(display_);
    canvas_->SetCrop(
        QRectF(QPointF(doc_.info.crop_left, doc_.info.crop_top), QPointF(doc_.info.crop_right, doc_.info.crop_bottom)));
    // Partial refreshes skip the histogram, which counts the whole picture; the full Refresh at
    // stroke end brings it up to date.
    if (changed.empty()) UpdateHistogram();
}

void EditorWindow::UpdateHistogram() {
    Histogram h;
    for (int y = 0; y < display_.height(); ++y) {
        const uchar* row = display_.constScanLine(y);
        for (int x = 0; x < display_.width(); ++x)
            for (int c = 0; c < 3; ++c) ++h.counts[c][row[x * 3 + c]];
    }
    histogram_->SetHistogram(h);
}

void EditorWindow::RefreshOverlays() {
    std::vector<QPolygon> polys;
    for (const editor::Outline& o : outlines_) polys.push_back(ToPolygon(o));
    canvas_->SetOutlines(std::move(polys), state_.lasso.show_outline);
    canvas_->SetDrawing(ToPolygon(drawing_));
    QImage band;
    // The band is built only with a mask, feather above 0 and the option on; otherwise an empty
    // image goes to the canvas.
    if (!mask_.empty() && state_.lasso.show_feather_outline && state_.lasso.feather > 0) {
        band = QImage(mask_.width, mask_.height, QImage::Format_ARGB32_Premultiplied);
        band.fill(Qt::transparent);
        for (int y = 0; y < mask_.height; ++y) {
            auto* row = reinterpret_cast<QRgb*>(band.scanLine(y));
            for (int x = 0; x < mask_.width; ++x) {
                const int m = mask_.at(x, y);
                // Only mask values strictly between 0 and 255, the feathered edge, get the tint;
                // fully in and fully out stay transparent.
                if (m > 0 && m < 255) row[x] = qPremultiply(qRgba(40, 120, 255, 90));
            }
        }
    }
    canvas_->SetFeatherBand(band);
    curves_->SetSelectionActive(HasSelection());
    int side = 0;
    const int longest = std::max(doc_.info.width, doc_.info.height);
    const int picture_longest = std::max(display_.width(), display_.height());
    (void)longest;
    // The side comes from the shown picture's longest side and the tool's size setting; any other
    // tool passes 0, which hides the outline.
    if (tool_ == Tool::Clone) side = editor::CloneBrushSide(picture_longest, state_.clone_size);
    if (tool_ == Tool::DodgeBurn) side = editor::DodgeBurnBrushSide(picture_longest, state_.burn_size);
    canvas_->SetBrushSide(side);
}

void EditorWindow::SetZoom(double scale) {
    // Once the user zooms, showEvent stops refitting the picture.
    zoomed_by_user_ = true;
    canvas_->SetScale(scale);
}

void EditorWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The viewport has its real size only once the window is laid out.
    QTimer::singleShot(0, this, [this] {
        if (!zoomed_by_user_) ZoomToFit();
    });
}

void EditorWindow::ZoomToFit() {
    if (display_.isNull()) return;
    // Leaves a 4-pixel margin and never scales above 1: a 4000×3000 picture in a 1004×754 viewport
    // gives min(1000/4000, 750/3000) = 0.25.
    const QSize room = scroll_->viewport()->size() - QSize(4, 4);
    zoomed_by_user_ = false;
    canvas_->SetScale(
        std::min(1.0, std::min(double(room.width()) / display_.width(), double(room.height()) / display_.height())));
}

// ---------------------------------------------------------------- edits

bool EditorWindow::Snapshot() {
    // Any snapshot ends a live-curves run, so the next slider move starts a new undo step.
    live_curves_saved_ = false;
    if (!undo_enabled_) return true;
    // A failed undo save turns undo off until the next picture loads; the edit itself still goes
    // ahead.
    if (Status s = undo_.Save(doc_); !s) {
        inform(Text("IDS_NOMEMORYFORUNDO"));
        undo_enabled_ = false;
    }
    return true;
}

void EditorWindow::SetCurves(const colour::CurveSet& curves) {
    // An unchanged set takes no snapshot and marks nothing modified.
    if (!loaded() || curves == doc_.curves) return;
    // One snapshot for a run of slider moves: undo takes back the whole run.
    if (!live_curves_saved_) {
        Snapshot();
        live_curves_saved_ = true;
        UpdateActions();
    }
    doc_.curves = curves;
    modified_ = true;
    // Show updates the palette when the change came from a dropper or Auto rather than from the
    // sliders.
    curves_->Show(curves);
    Refresh();
}

void EditorWindow::RunAuto() {
    if (!loaded()) return;
    const colour::PictureView view = editor::ViewOfSlot(engine_.table, doc_.handle);
    colour::CurveSet set = doc_.curves;
    colour::AnalysisRegion crop;
    crop.crop_left = doc_.info.crop_left;
    crop.crop_top = doc_.info.crop_top;
    crop.crop_right = doc_.info.crop_right;
    crop.crop_bottom = doc_.info.crop_bottom;
    // Taken before doc_.curves changes, so undo restores the curves from before Auto.
    Snapshot();
    colour::AutoCorrect(view, set, crop);
    doc_.curves = set;
    modified_ = true;
    curves_->Show(set);
    Refresh();
    UpdateActions();
}

bool EditorWindow::ApplyOperation(std::unique_ptr<imaging::ImageOperation> op) { return Run(std::move(op), true); }

// snapshot is false only for the masked curves, which already took its own snapshot with the
// selection's base curves.
bool EditorWindow::Run(std::unique_ptr<imaging::ImageOperation> op, bool snapshot) {
    if (!loaded() || !op) return false;
    if (snapshot) Snapshot();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    status_text_->setText(QString::fromLatin1(colour::kStatusApplyingFilter));
    const Status s = op->Apply(engine_.table, doc_.handle);
    status_text_->clear();
    QApplication::restoreOverrideCursor();
    if (!s) {
        // A stopped run has put every pixel back; the user knows why.
        if (s.error().code != ErrorCode::kCancelled) inform(QString::fromStdString(s.error().Describe()));
        return false;
    }
    modified_ = true;
    Refresh();
    UpdateActions();
    return true;
}

void EditorWindow::ConvertToGray() {
    // The mode becomes gray only if the operation succeeded; a cancelled or failed run leaves the
    // RGB mode.
    if (ApplyOperation(editor::MakeGrayOperation())) doc_.mode = writers::kModeGray;
}

void EditorWindow::AddOutline(const editor::Outline& outline) {
    // Fewer than 3 points, such as a single click, or more than kMaxOutlines outlines are dropped
    // silently.
    if (outline.size() < 3 || outlines_.size() >= editor::kMaxOutlines) return;
    // The first outline records the curves of that moment; ApplyCurvesToSelection blends from
    // these to the current curves inside the mask.
    if (outlines_.empty()) selection_base_ = doc_.curves;
    outlines_.push_back(outline);
    // The mask is rebuilt from all outlines at display size each time, so the current lasso
    // settings apply to every outline.
    mask_ = editor::BuildSelectionMask(outlines_, display_.width(), display_.height(), state_.lasso);
    RefreshOverlays();
}

void EditorWindow::ClearSelection() {
    outlines_.clear();
    drawing_.clear();
    mask_ = {};
    RefreshOverlays();
}

bool EditorWindow::ApplyCurvesToSelection() {
    if (!HasSelection() || mask_.empty()) return false;
    const colour::CurveSet changed = doc_.curves;
    // Undo goes back to the curves the selection began with: the slider moves
    // since then were this change.
    doc_.curves = selection_base_;
    // Snapshot copies doc_, so this undo step holds the base curves before the pixels change.
    Snapshot();
    doc_.curves = changed;
    // The blend of a large picture takes a while: progress and Cancel on the status line.
    // Only Cancel stays live while it runs.
    cancel_requested_ = false;
    progress_->show();
    cancel_->show();
    // Disabling canvas and menus stops processEvents in the progress callback from starting other
    // edits; the status-bar Cancel stays usable.
    centralWidget()->setEnabled(false);
    menuBar()->setEnabled(false);
    auto progress = [this](int done, int total) {
        progress_->setRange(0, total);
        progress_->setValue(done);
        // processEvents repaints the bar and lets a Cancel click in; returning false asks the
        // operation to stop.
        QApplication::processEvents();
        return !cancel_requested_;
    };
    const bool applied =
        Run(editor::MakeMaskedCurvesOperation(selection_base_, changed, editor::BottomUp(mask_), progress), false);
    centralWidget()->setEnabled(true);
    menuBar()->setEnabled(true);
    progress_->hide();
    cancel_->hide();
    if (!applied) return false;
    // The change is now in the pixels, so curves and base are reset; keeping them would show the
    // change twice through Refresh.
    doc_.curves = {};
    selection_base_ = {};
    curves_->Show(doc_.curves);
    Refresh();
    if (state_.lasso.clear_after_apply) ClearSelection();
    return true;
}

bool EditorWindow::Undo() {
    if (!CanUndo()) return false;
    // An open stroke is ended first so it does not keep painting onto the restored pixels.
    retoucher_.End();
    live_curves_saved_ = false;
    if (Status s = undo_.Undo(doc_); !s) {
        inform(QString::fromStdString(s.error().Describe()));
        return false;
    }
    curves_->Show(doc_.curves);
    // A mask whose size differs from the restored picture no longer fits, so the selection is
    // dropped.
    if (!mask_.empty() && (mask_.width != display_.width() || mask_.height != display_.height())) ClearSelection();
    Refresh();
    UpdateActions();
    return true;
}

// ---------------------------------------------------------------- saving

writers::SaveResult EditorWindow::SaveAs(const std::string& path, writers::SaveFormat format) {
    writers::SaveSettings settings;
    settings.format = format;
    return SaveWith(path, settings, false);
}

bool EditorWindow::SaveAsWithDialog() {
    if (!loaded()) return false;
    // A memory picture not yet saved uses its suggested path: /scans/a.tif gives folder /scans and
    // TIFF format; a path without a slash gives an empty folder.
    const std::string& base = path_.empty() ? suggested_path_ : path_;
    const std::size_t slash = base.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : base.substr(0, slash);
    writers::SaveSettings settings = offered_settings_.value_or(writers::SaveSettings{});
    settings.format = FormatOf(base);
    SaveFileDialog dialog(folder, context_.shortcuts, core::FileNameOf(base), settings,
                          colour::SeparationTablePaths(context_.work_folder), this);
    if (offered_settings_) dialog.StartAtGivenColour();
    // A run_save_dialog hook replaces exec, but the dialog's own result is still checked, so the
    // hook must accept the dialog too.
    const bool accepted = run_save_dialog ? run_save_dialog(dialog) : dialog.exec() == QDialog::Accepted;
    if (!accepted || dialog.result() != QDialog::Accepted) return false;
    // Written with replace already confirmed, so SaveWith does not ask again.
    const writers::SaveResult r = SaveWith(dialog.path(), dialog.settings(), true);
    if (r.status == writers::SaveStatus::kFailed)
        inform(QString::fromLatin1(writers::kSaveFailedText) + QStringLiteral("\n") + QString::fromStdString(r.error));
    return r.status == writers::SaveStatus::kSaved;
}

writers::SaveResult EditorWindow::SaveWith(const std::string& path, const writers::SaveSettings& settings,
                                           bool replace_confirmed) {
    writers::SaveEnvironment env;
    env.work_folder = context_.work_folder;
    env.replace_confirmed = replace_confirmed;
    env.add_to_album = context_.add_to_album;
    status_text_->setText(Text("IDS_SAVEPROGRESS"));
    writers::SaveResult r = writers::SaveEditedImage(path, settings, doc_, env);
    // A save that needs confirmation asks once and repeats with replace_confirmed; answering No
    // returns the kNeedsConfirmation result unchanged.
    if (r.status == writers::SaveStatus::kNeedsConfirmation &&
        ask(PathToQt(r.path) + QStringLiteral(" ") + QString::fromLatin1(writers::kAlreadyExistsText) +
                QStringLiteral("\n") + QString::fromLatin1(writers::kReplaceQuestion),
            QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
        env.replace_confirmed = true;
        r = writers::SaveEditedImage(path, settings, doc_, env);
    }
    status_text_->clear();
    if (r.status == writers::SaveStatus::kSaved) {
        modified_ = false;
        // The written path becomes path_, so a later Save goes there without the dialog.
        path_ = r.path;
        offered_settings_.reset();
        setWindowTitle(QStringLiteral("Kavio - Edit - ") + PathToQt(std::filesystem::path(r.path).filename().string()));
        if (!r.warning.empty()) inform(TextToQt(r.warning));
        emit saved(PathToQt(r.path));
    }
    return r;
}

bool EditorWindow::Save() {
    if (!loaded()) return false;
    if (path_.empty()) return SaveAsWithDialog();
    // The save question loops until the picture is written or the user gives up.
    for (;;) {
        const writers::SaveResult r = SaveAs(path_, FormatOf(path_));
        if (r.status == writers::SaveStatus::kSaved) return true;
        // Needs confirmation here means the user declined replacing; that ends the loop without a
        // retry question.
        if (r.status == writers::SaveStatus::kNeedsConfirmation) return false;
        const QString why =
            QString::fromLatin1(writers::kSaveFailedRetryText) + QStringLiteral("\n") + QString::fromStdString(r.error);
        if (ask(why, QMessageBox::Retry | QMessageBox::Cancel) != QMessageBox::Retry) return false;
    }
}

std::vector<std::string> EditorWindow::QuickSave() {
    if (!loaded()) return {};
    writers::SaveEnvironment env;
    env.work_folder = context_.work_folder;
    const writers::EditedPicture& picture = doc_;
    // picture refers to doc_, so this lambda must not be called after QuickSave returns.
    std::vector<QuickSaveItem> items{{path_, [&picture] { return std::optional<writers::EditedPicture>(picture); }}};
    status_text_->setText(Text("IDS_SAVEPROGRESS"));
    // Static so the reference handed to RunQuickSave stays valid when the window has no texts.
    static const core::UiTexts kNoTexts;
    std::vector<std::string> written =
        RunQuickSave(this, context_.texts ? *context_.texts : kNoTexts, items, context_.configuration, env,
                     imaging::ResizeSettings{}.screen_ruling, &quick_save_choice_, quick_save_hooks);
    status_text_->clear();
    return written;
}

void EditorWindow::closeEvent(QCloseEvent* event) {
    if (loaded() && modified_) {
        const auto answer =
            ask(Text("IDS_WANTTOSAVECHANGES"), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // Cancel, or Yes followed by a failed or refused Save, keeps the window open; No closes
        // and discards.
        if (answer == QMessageBox::Cancel || (answer == QMessageBox::Yes && !Save())) {
            event->ignore();
            return;
        }
    }
    SaveSettings();
    event->accept();
}

void EditorWindow::SaveSettings() {
    if (!context_.ini) return;
    state_.palette_curve = curves_->isVisible();
    state_.palette_histogram = histogram_->isVisible();
    state_.palette_colour = colour_->isVisible();
    QDockWidget* docks[3] = {curves_, histogram_, colour_};
    for (std::size_t i = 0; i < 3; ++i) {
        // A docked palette keeps the last floating rectangle stored in state_.
        if (!docks[i]->isFloating()) continue;
        const QRect g = docks[i]->geometry();
        // QRect right and bottom are inclusive, so + 1 gives exclusive edges: left 10 and width
        // 200 give right 210.
        state_.windows[i] = {g.left(), g.top(), g.right() + 1, g.bottom() + 1};
    }
    editor::SaveEditState(*context_.ini, editor::EditStatePath(context_.work_folder), state_);
}

// ---------------------------------------------------------------- tools

bool EditorWindow::ToolOffered(Tool tool) const {
    switch (tool) {
        case Tool::Lasso: return !disabled_.lasso && !tools_limited_;
        case Tool::Clone: return !disabled_.clone && !tools_limited_;
        case Tool::DodgeBurn: return !disabled_.burn && !tools_limited_;
        case Tool::Crop: return !disabled_.crop;
        default: return true;
    }
}

void EditorWindow::SetTool(Tool tool) {
    // A tool not offered falls back to None, so a hidden tool cannot be selected.
    if (!ToolOffered(tool)) tool = Tool::None;
    retoucher_.End();
    tool_ = tool;
    drawing_.clear();
    dragging_ = false;
    // Exclusive by hand: only the chosen tool's action stays checked, and None unchecks all.
    for (auto& [t, action] : tool_actions_) action->setChecked(t == tool);
    // A hint of the tool chosen before would mislead under another one.
    status_text_->clear();
    if (tool == Tool::NeutralDropper)
        status_text_->setText(QString::fromLatin1(colour::kNeutralDropperHint).section('\n', 0, 0));
    if (tool == Tool::DodgeBurn) status_text_->setText(QStringLiteral("Hold down Alt-key (or Ctrl) to use Dodge tool"));
    if (tool == Tool::Clone) status_text_->setText(QStringLiteral("Ctrl-click or Alt-click to set the source point"));
    UpdateOptionsBar();
    RefreshOverlays();
}

void EditorWindow::OnPress(QPoint qp, Qt::KeyboardModifiers mods) {
    if (!loaded()) return;
    const Point p = ToPoint(qp);
    // Window managers take Alt-drag, so Ctrl does the same everywhere.
    const bool modifier = mods & (Qt::AltModifier | Qt::ControlModifier);
    drag_start_ = qp;
    dragging_ = true;
    switch (tool_) {
        case Tool::Lasso:
            // Polygon lasso adds one vertex per click until a double-click closes it; freehand
            // starts a new stroke at each press.
            if (state_.lasso.tool_type == editor::kPolygonLasso) {
                drawing_.push_back(p);
            } else {
                drawing_ = {p};
            }
            RefreshOverlays();
            break;
        case Tool::Clone: {
            // A modifier click only sets the clone source; no snapshot or drag follows.
            if (modifier) {
                retoucher_.SetCloneSource(p);
                dragging_ = false;
                return;
            }
            if (!retoucher_.has_clone_source()) {
                dragging_ = false;
                inform(QString::fromLatin1(editor::kNoCloneSourceText));
                return;
            }
            // One snapshot per stroke, before any pixel changes, so undo removes the whole stroke.
            Snapshot();
            retoucher_.SetPicture(editor::ViewOfSlot(engine_.table, doc_.handle));
            if (retoucher_.BeginClone(p, state_.clone_size, state_.clone_transparency,
                                      [this](const editor::Rect& r) { Refresh(r); }))
                modified_ = true;
            break;
        }
        case Tool::DodgeBurn:
            Snapshot();
            retoucher_.SetPicture(editor::ViewOfSlot(engine_.table, doc_.handle));
            if (retoucher_.BeginDodgeBurn(p, state_.burn_size, state_.burn_exposure, state_.burn_type, modifier,
                                          [this](const editor::Rect& r) { Refresh(r); }))
                modified_ = true;
            break;
        default: break;
    }
}

void EditorWindow::OnMove(QPoint qp, Qt::KeyboardModifiers) {
    if (!dragging_) return;
    const Point p = ToPoint(qp);
    if (tool_ == Tool::Lasso && state_.lasso.tool_type != editor::kPolygonLasso) {
        // Repeats of the same picture pixel are skipped, as happens with small moves at high zoom.
        if (drawing_.empty() || !(drawing_.back() == p)) drawing_.push_back(p);
        canvas_->SetDrawing(ToPolygon(drawing_));
    } else if (tool_ == Tool::Crop) {
        // The rectangle follows the mouse; the picture's crop changes on release.
        CropTool live = crop_tool_;
        if (live.Drag(drag_start_.x(), drag_start_.y(), qp.x(), qp.y())) {
            const CropRect& r = live.rect();
            canvas_->SetCrop(QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom)));
        }
    } else if (retoucher_.stroking()) {
        retoucher_.MoveTo(p);
    }
}

void EditorWindow::OnRelease(QPoint qp, Qt::KeyboardModifiers mods) {
    if (!dragging_) return;
    dragging_ = false;
    const Point p = ToPoint(qp);
    const int w = display_.width(), h = display_.height();
    auto region = [&] {
        colour::AnalysisRegion r;
        // The drag is widened by 2 pixels before and 3 after, clamped, then made fractional: a
        // click at x = 50 on a 200-wide picture gives 48..53, left 0.24, right 0.265.
        const int x0 = std::clamp(std::min(drag_start_.x(), qp.x()) - 2, 0, w - 1);
        const int x1 = std::clamp(std::max(drag_start_.x(), qp.x()) + 3, 1, w);
        const int y0 = std::clamp(std::min(drag_start_.y(), qp.y()) - 2, 0, h - 1);
        const int y1 = std::clamp(std::max(drag_start_.y(), qp.y()) + 3, 1, h);
        r.left = double(x0) / w;
        r.right = double(x1) / w;
        r.top = double(y0) / h;
        r.bottom = double(y1) / h;
        return r;
    };
    switch (tool_) {
        case Tool::Lasso:
            if (state_.lasso.tool_type != editor::kPolygonLasso) {
                // The release point closes the freehand outline.
                drawing_.push_back(p);
                editor::Outline done = drawing_;
                drawing_.clear();
                AddOutline(done);
            }
            break;
        case Tool::Clone:
        case Tool::DodgeBurn:
            // Ends the stroke; the full Refresh repaints everything and updates the histogram
            // skipped during the stroke.
            retoucher_.End();
            Refresh();
            UpdateActions();
            break;
        case Tool::NeutralDropper:
        case Tool::WhiteDropper: {
            colour::CurveSet set = doc_.curves;
            // The droppers analyse the stored pixels, not the picture as shown through the curves.
            const colour::PictureView view = editor::ViewOfSlot(engine_.table, doc_.handle);
            Snapshot();
            if (tool_ == Tool::WhiteDropper) colour::WhiteDropper(view, region(), set);
            else colour::NeutralDropper(view, region(), mods & (Qt::AltModifier | Qt::ControlModifier), set);
            SetCurves(set);
            UpdateActions();
            break;
        }
        case Tool::Crop: {
            CropTool next = crop_tool_;
            // Refresh also puts back the crop shade that OnMove moved on the canvas.
            if (!next.Drag(drag_start_.x(), drag_start_.y(), qp.x(), qp.y())) {
                Refresh();  // a click: the crop stays as it was
                break;
            }
            ApplyCrop(next.rect());
            break;
        }
        default: break;
    }
}

void EditorWindow::ApplyCrop(const CropRect& r) {
    if (!loaded()) return;
    const CropRect old{doc_.info.crop_left, doc_.info.crop_top, doc_.info.crop_right, doc_.info.crop_bottom};
    crop_tool_.SetRect(r);
    // Compared after SetRect, so the tool's own version of r counts; an unchanged crop takes no
    // snapshot.
    if (crop_tool_.rect() == old) return;
    Snapshot();
    doc_.info.crop_left = crop_tool_.rect().left;
    doc_.info.crop_top = crop_tool_.rect().top;
    doc_.info.crop_right = crop_tool_.rect().right;
    doc_.info.crop_bottom = crop_tool_.rect().bottom;
    modified_ = true;
    Refresh();
    UpdateActions();
    // crop_size_ is set only while the Crop options bar is showing.
    if (crop_size_) crop_size_->setText(QString::fromStdString(crop_tool_.SizeText(false)));
}

void EditorWindow::OnDoubleClick(QPoint) {
    if (tool_ != Tool::Lasso || state_.lasso.tool_type != editor::kPolygonLasso) return;
    editor::Outline done = drawing_;
    drawing_.clear();
    AddOutline(done);
}

// ---------------------------------------------------------------- menus

void EditorWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&Save"), QKeySequence::Save, this, [this] { Save(); });
    file->addAction(QStringLiteral("Save &As..."), QKeySequence::SaveAs, this, [this] { SaveAsWithDialog(); });
    file->addAction(QStringLiteral("&Quick Save..."), this, [this] { QuickSave(); });
    file->addSeparator();
    file->addAction(QStringLiteral("&Close"), QKeySequence::Close, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    undo_action_ = edit->addAction(QStringLiteral("&Undo"), QKeySequence::Undo, this, [this] { Undo(); });
    edit->addAction(QStringLiteral("Clear Selection"), this, [this] { ClearSelection(); });
    edit->addAction(QStringLiteral("Convert to Gray"), this, [this] { ConvertToGray(); });

    QMenu* filters = menuBar()->addMenu(QStringLiteral("F&ilters"));
    filters->addAction(QStringLiteral("Sharpen..."), this, [this] { RunFilterDialog(colour::kFilterSharpen); });
    filters->addAction(QStringLiteral("Noise Removal..."), this, [this] { RunFilterDialog(colour::kFilterNoise); });
    filters->addAction(QStringLiteral("Lab Filter..."), this, [this] { RunFilterDialog(colour::kFilterLab); });

    QMenu* adjust = menuBar()->addMenu(QStringLiteral("&Auto Adjust"));
    adjust->addAction(QStringLiteral("Auto"), this, [this] { RunAuto(); });
    // Refilled each time it opens, so settings made or removed since then appear.
    auto_apply_menu_ = adjust->addMenu(QStringLiteral("Apply"));
    connect(auto_apply_menu_, &QMenu::aboutToShow, this, [this] {
        auto_apply_menu_->clear();
        for (const colour::AutoAdjustSetting& s : auto_list_.settings())
            auto_apply_menu_->addAction(TextToQt(s.name), this, [this, s] { ApplyAutoAdjust(s); });
    });
    adjust->addAction(QStringLiteral("Make New..."), this, [this] { MakeAutoAdjust(); });
    adjust->addAction(QStringLiteral("Modify/Remove..."), this, [this] { RemoveAutoAdjust(); });
    adjust->addSeparator();
    adjust->addAction(QStringLiteral("Calibrate Monitor..."), this, [this] { CalibrateMonitor(); });

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->addAction(QStringLiteral("Zoom In"), QKeySequence::ZoomIn, this, [this] { SetZoom(canvas_->scale() * 2); });
    view->addAction(QStringLiteral("Zoom Out"), QKeySequence::ZoomOut, this, [this] { SetZoom(canvas_->scale() / 2); });
    view->addAction(QStringLiteral("Fit in Window"), this, [this] { ZoomToFit(); });
    view->addSeparator();
    view->addAction(curves_->toggleViewAction());
    view->addAction(histogram_->toggleViewAction());
    view->addAction(colour_->toggleViewAction());
}

void EditorWindow::BuildToolBars() {
    tools_bar_ = addToolBar(QStringLiteral("Tools"));
    tools_bar_->setObjectName(QStringLiteral("Tools"));
    addToolBar(Qt::LeftToolBarArea, tools_bar_);
    const std::pair<Tool, QString> tools[] = {
        {Tool::Lasso, QStringLiteral("Lasso")},
        {Tool::Clone, QStringLiteral("Clone")},
        {Tool::DodgeBurn, QStringLiteral("Dodge/Burn")},
        {Tool::NeutralDropper, QStringLiteral("Neutral Dropper")},
        {Tool::WhiteDropper, QStringLiteral("White Point Dropper")},
        {Tool::Crop, QStringLiteral("Crop")},
    };
    for (const auto& [tool, label] : tools) {
        QAction* a = tools_bar_->addAction(label);
        a->setCheckable(true);
        // Hidden, not disabled, with visibility set once when the tools are built.
        a->setVisible(ToolOffered(tool));
        const Tool t = tool;
        // Unchecking the active tool's button leaves no tool chosen.
        connect(a, &QAction::triggered, this, [this, t](bool on) { SetTool(on ? t : Tool::None); });
        tool_actions_.emplace_back(tool, a);
    }
    addToolBarBreak();
    options_bar_ = addToolBar(QStringLiteral("Options"));
    options_bar_->setObjectName(QStringLiteral("Options"));
    // The bar follows the chosen tool, so it is not offered for showing by hand.
    options_bar_->toggleViewAction()->setVisible(false);
    UpdateOptionsBar();
}

void EditorWindow::UpdateOptionsBar() {
    // crop_size_ is reset so ApplyCrop never writes to a label from an earlier bar.
    options_bar_->clear();
    crop_size_ = nullptr;
    auto spin = [this](const QString& label, int low, int high, int value, std::function<void(int)> set) {
        options_bar_->addWidget(new QLabel(label + QStringLiteral(" ")));
        auto* box = new QSpinBox;
        box->setRange(low, high);
        box->setValue(value);
        // Each change also redraws the overlays, so the brush outline follows a new size at once.
        connect(box, &QSpinBox::valueChanged, this, [this, set](int v) {
            set(v);
            RefreshOverlays();
        });
        options_bar_->addWidget(box);
    };
    auto check = [this](const QString& label, bool value, std::function<void(bool)> set) {
        auto* box = new QCheckBox(label);
        box->setChecked(value);
        connect(box, &QCheckBox::toggled, this, [this, set](bool v) {
            set(v);
            // A lasso option such as Invert changes how the mask is built, so it is rebuilt before
            // redrawing.
            if (HasSelection())
                mask_ = editor::BuildSelectionMask(outlines_, display_.width(), display_.height(), state_.lasso);
            RefreshOverlays();
        });
        options_bar_->addWidget(box);
    };
    // The setters capture s, a reference to state_, which lives as long as the window.
    EditState& s = state_;
    switch (tool_) {
        case Tool::Lasso: {
            auto* kind = new QComboBox;
            kind->addItems({QStringLiteral("Freehand Lasso"), QStringLiteral("Polygon Lasso")});
            kind->setCurrentIndex(s.lasso.tool_type == editor::kPolygonLasso ? 1 : 0);
            connect(kind, &QComboBox::currentIndexChanged, this, [this](int i) {
                state_.lasso.tool_type = i == 1 ? editor::kPolygonLasso : editor::kFreehandLasso;
                // Switching lasso kind drops a half-drawn outline, which only the old kind could
                // finish.
                drawing_.clear();
            });
            options_bar_->addWidget(kind);
            check(QStringLiteral("Invert"), s.lasso.invert, [&s](bool v) { s.lasso.invert = v; });
            check(QStringLiteral("Apply Feather inside selection"), s.lasso.feather_inside,
                  [&s](bool v) { s.lasso.feather_inside = v; });
            spin(QStringLiteral("Relative Feather Size"), 0, 100, s.lasso.feather, [this, &s](int v) {
                s.lasso.feather = v;
                if (HasSelection())
                    mask_ = editor::BuildSelectionMask(outlines_, display_.width(), display_.height(), s.lasso);
            });
            check(QStringLiteral("Show Outline"), s.lasso.show_outline, [&s](bool v) { s.lasso.show_outline = v; });
            check(QStringLiteral("Show Feather Outline"), s.lasso.show_feather_outline,
                  [&s](bool v) { s.lasso.show_feather_outline = v; });
            check(QStringLiteral("Clear after Apply"), s.lasso.clear_after_apply,
                  [&s](bool v) { s.lasso.clear_after_apply = v; });
            options_bar_->addAction(QStringLiteral("Clear Selection"), this, [this] { ClearSelection(); });
            break;
        }
        case Tool::Clone:
            spin(QStringLiteral("Brush Size"), 1, 100, s.clone_size, [&s](int v) { s.clone_size = v; });
            spin(QStringLiteral("Transparency %"), 0, 100, s.clone_transparency,
                 [&s](int v) { s.clone_transparency = v; });
            break;
        case Tool::DodgeBurn: {
            spin(QStringLiteral("Brush Size"), 1, 100, s.burn_size, [&s](int v) { s.burn_size = v; });
            spin(QStringLiteral("Exposure"), 0, 100, s.burn_exposure, [&s](int v) { s.burn_exposure = v; });
            auto* type = new QComboBox;
            type->addItems({QStringLiteral("Burn Tool (Darker)"), QStringLiteral("Dodge Tool (Lighter)")});
            type->setCurrentIndex(s.burn_type);
            connect(type, &QComboBox::currentIndexChanged, this, [this](int i) { state_.burn_type = i; });
            options_bar_->addWidget(type);
            break;
        }
        case Tool::Crop: {
            options_bar_->addWidget(new QLabel(Text("IDS_SIZE") + QStringLiteral(" ")));
            QComboBox* presets = NewPresetCombo(crop_tool_.presets(), crop_tool_.preset());
            connect(presets, &QComboBox::currentIndexChanged, this, [this](int i) {
                CropTool next = crop_tool_;
                // Index i selects preset i - 1; the trial copy's Aspect decides whether a
                // rectangle is applied now.
                next.ChoosePreset(i - 1);
                crop_tool_.ChoosePreset(i - 1);
                // A named size puts its rectangle on the picture at once.
                if (next.Aspect() > 0) ApplyCrop(next.rect());
            });
            options_bar_->addWidget(presets);
            crop_size_ = new QLabel(QString::fromStdString(crop_tool_.SizeText(false)));
            options_bar_->addWidget(crop_size_);
            options_bar_->addAction(Text("IDS_RESETCROP"), this, [this] {
                crop_tool_.Reset();
                // Reset goes through ApplyCrop, so it takes a snapshot and can be undone.
                ApplyCrop(CropRect{});
            });
            break;
        }
        default: break;
    }
    // Without a tool, or with one that has no settings, the bar would be an
    // empty row above the picture.
    options_bar_->setHidden(options_bar_->actions().isEmpty());
}

void EditorWindow::UpdateActions() {
    if (undo_action_) undo_action_->setEnabled(CanUndo());
}

void EditorWindow::ShowPalette(Palette which, bool shown) {
    // Any value other than Curves or Histogram picks the colour palette.
    QDockWidget* dock = which == Palette::Curves      ? static_cast<QDockWidget*>(curves_)
                        : which == Palette::Histogram ? static_cast<QDockWidget*>(histogram_)
                                                      : static_cast<QDockWidget*>(colour_);
    dock->setVisible(shown);
}

void EditorWindow::RunFilterDialog(int kind) {
    if (!loaded()) return;
    if (kind == colour::kFilterSharpen) {
        const std::vector<int> v = AskNumbers(this, QStringLiteral("Sharpen"),
                                              {{QStringLiteral("Amount"), 0, 500, 150},
                                               {QStringLiteral("Radius"), 0, 100, 10},
                                               {QStringLiteral("Threshold"), 0, 255, 5}});
        if (!v.empty()) ApplyOperation(editor::MakeSharpenOperation(v[0], v[1], v[2]));
    } else if (kind == colour::kFilterNoise) {
        const std::vector<int> v = AskNumbers(this, QStringLiteral("Noise Removal"),
                                              {{QStringLiteral("Passes"), 0, 100, 10},
                                               {QStringLiteral("Start"), 0, 255, 30},
                                               {QStringLiteral("End"), 0, 255, 100}});
        if (!v.empty()) ApplyOperation(editor::MakeNoiseOperation(v[0], v[1], v[2]));
    } else {
        const std::vector<int> v = AskNumbers(this, QStringLiteral("Lab Filter"),
                                              {{QStringLiteral("L Channel Blur"), 0, 100, 0},
                                               {QStringLiteral("L Channel Unsharp Mask: radius"), 0, 14, 0},
                                               {QStringLiteral("L Channel Unsharp Mask: %"), 0, 100, 0},
                                               {QStringLiteral("a Channel Dust filter"), 0, 100, 0},
                                               {QStringLiteral("b Channel Dust filter"), 0, 100, 0},
                                               {QStringLiteral("a Channel Blur: radius"), 0, 50, 0},
                                               {QStringLiteral("a Channel Blur: %"), 0, 100, 0},
                                               {QStringLiteral("b Channel Blur: radius"), 0, 50, 0},
                                               {QStringLiteral("b Channel Blur: %"), 0, 100, 0}});
        if (v.empty()) return;
        colour::LabFilterParams p;
        // The nine fields map by position onto the parameters, in the order of the labels above.
        p.l_blur_passes = v[0];
        p.l_rank_radius = v[1];
        p.l_rank_strength = v[2];
        p.a_dust_passes = v[3];
        p.b_dust_passes = v[4];
        p.a_blur_radius = v[5];
        p.a_blur_strength = v[6];
        p.b_blur_radius = v[7];
        p.b_blur_strength = v[8];
        ApplyOperation(editor::MakeLabFilterOperation(p, context_.work_folder));
    }
}

void EditorWindow::LoadAutoAdjustList() {
    if (!context_.ini) return;
    std::vector<std::string> names;
    std::error_code ec;
    // Takes .aas files from the work folder's Edit folder; a missing folder sets ec and gives an
    // empty list, not an exception.
    for (const auto& e : std::filesystem::directory_iterator(context_.work_folder + "/Edit", ec))
        if (e.path().extension() == ".aas") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    auto_list_.Load(*context_.ini, context_.work_folder, names);
}

void EditorWindow::ApplyAutoAdjust(const colour::AutoAdjustSetting& setting) {
    if (!loaded()) return;
    colour::CurveSet curves = doc_.curves;
    // The operation may update the curves through the pointer; they are taken over only on
    // success.
    if (ApplyOperation(editor::MakeAutoAdjustOperation(setting, &curves, context_.work_folder))) {
        doc_.curves = curves;
        curves_->Show(curves);
        Refresh();
    }
}

void EditorWindow::MakeAutoAdjust() {
    if (!context_.ini) return;
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("Make New Auto Adjust"), QStringLiteral("Name"),
                                               QLineEdit::Normal, {}, &ok);
    if (!ok || name.isEmpty()) return;
    colour::AutoAdjustSetting s;
    s.name = TextFromQt(name);
    s.in_use = 1;
    s.use_curves = true;
    // The new setting records all three channel curves and the gray flag as they are now.
    for (int c = 0; c < 3; ++c) s.curves[c] = doc_.curves.channel[c];
    s.gray = doc_.curves.gray;
    std::string error;
    if (!colour::ValidSettingName(s.name) || !auto_list_.Add(*context_.ini, context_.work_folder, s, &error))
        inform(QStringLiteral("The setting could not be saved under that name.\n") + QString::fromStdString(error));
}

void EditorWindow::RemoveAutoAdjust() {
    QStringList names;
    for (const colour::AutoAdjustSetting& s : auto_list_.settings()) names << TextToQt(s.name);
    if (names.isEmpty()) return;
    bool ok = false;
    const QString chosen = QInputDialog::getItem(this, QStringLiteral("Modify/Remove Auto Adjust"),
                                                 QStringLiteral("Remove"), names, 0, false, &ok);
    // names was built in the same order as settings(), so its index is the setting's index.
    if (ok) auto_list_.Remove(context_.work_folder, static_cast<std::size_t>(names.indexOf(chosen)));
}

void EditorWindow::CalibrateMonitor() {
    colour::MonitorDescription m = colour::LoadMonitorDescription(context_.work_folder);
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Calibrate Monitor"));
    auto* form = new QFormLayout(&dialog);
    double* fields[] = {&m.gamma,   &m.white_x, &m.white_y, &m.red_x, &m.red_y,
                        &m.green_x, &m.green_y, &m.blue_x,  &m.blue_y};
    const char* labels[] = {"Gamma", "White x", "White y", "Red x", "Red y", "Green x", "Green y", "Blue x", "Blue y"};
    std::vector<QDoubleSpinBox*> boxes;
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        auto* box = new QDoubleSpinBox;
        box->setDecimals(4);
        // Gamma ranges 0 to 5 in steps of 0.1; the chromaticity coordinates 0 to 1 in steps of
        // 0.001.
        box->setRange(0, i == 0 ? 5 : 1);
        box->setSingleStep(i == 0 ? 0.1 : 0.001);
        box->setValue(*fields[i]);
        form->addRow(QString::fromLatin1(labels[i]), box);
        boxes.push_back(box);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return;
    // Written through the same pointer table, so labels, fields and boxes share one order.
    for (std::size_t i = 0; i < boxes.size(); ++i) *fields[i] = boxes[i]->value();
    std::string error;
    // Rejected values are never saved; the stored description stays as it was.
    if (colour::CheckMonitorValues(m) != colour::MonitorCheck::kOk) {
        inform(QStringLiteral("These monitor values cannot be used; the description is unchanged."));
        return;
    }
    if (!colour::SaveMonitorDescription(context_.work_folder, m, &error)) inform(QString::fromStdString(error));
}

}  // namespace kavio::shell
