/*
 * Keeps a crop rectangle in percent of the picture (0 to 100 on each axis) in CropTool, which
 * converts to and from pixels and can hold the rectangle to a preset's shape. CropCanvas shows the
 * picture scaled to fit and turns mouse drags and arrow keys into calls on a CropTool it
 * references, emitting changed after each one. CropDialog owns that tool, adds a preset combo and
 * a size label, and refreshes both on changed. CropCommands adds a crop entry to the thumbnail
 * context menu and opens a preview seeded with the stored crop. It runs the dialog and writes the
 * chosen rectangle into the picture's display settings as thousandths of a percent.
 */
#include "shell/crop_tool.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>

#include "browse/browser.h"
#include "core/error_text.h"
#include "core/ini_store.h"
#include "core/quick_lists.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "imaging/open_image.h"
#include "imaging/resample.h"
#include "metadata/appended_blocks.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/resize_dialog.h"
#include "shell/rotate_commands.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_browsing.h"
#include "shell/thumbnail_painter.h"
#include "shell/thumbnail_view.h"

namespace kavio::shell {

namespace {

// Below this many pixels a drag is taken for a click, not a rectangle.
constexpr double kSmallestDrag = 2.0;
// The key shown with the crop entry of the thumbnail context menu.
constexpr char kCropKey[] = "1";

}  // namespace

// ---------------------------------------------------------------- geometry

void CropTool::SetPicture(int width, int height, double resolution) {
    // Sizes are kept at least 1, so the percent conversions in SetPixels never divide by zero. A
    // non-positive resolution falls back to 72 per inch for SizeText.
    width_ = std::max(width, 1);
    height_ = std::max(height, 1);
    resolution_ = resolution > 0 ? resolution : 72;
}

double CropTool::Aspect() const {
    // The result is width over height of the chosen preset, or 0 (free shape) when no preset is
    // chosen or the preset lacks a positive width or height.
    if (preset_ < 0 || preset_ >= static_cast<int>(presets_.size())) return 0;
    const imaging::CropPreset& p = presets_[static_cast<std::size_t>(preset_)];
    if (!(p.width > 0) || !(p.height > 0)) return 0;
    // Example: a 10 x 15 preset gives 0.667 on a portrait picture. On a landscape or square
    // picture the flip below turns it into 1.5.
    double a = p.width / p.height;
    // A named size fits the picture whichever way it is turned.
    if ((height_ > width_) != (a < 1)) a = 1 / a;
    return a;
}

void CropTool::ChoosePreset(int index) {
    // An out-of-range index becomes -1, which means free.
    preset_ = index >= 0 && index < static_cast<int>(presets_.size()) ? index : -1;
    const double a = Aspect();
    // Free shape keeps the current rectangle as it is.
    if (a <= 0) return;
    double w = width_, h = height_;
    // The largest rectangle of the preset's shape is centred. Example: a 3000 x 2000 picture with
    // aspect 1 gives w = 2000 and x = 500, so the rectangle runs from 16.67% to 83.33% across at
    // full height.
    if (w / h > a) w = h * a;
    else h = w / a;
    const double x = (width_ - w) / 2, y = (height_ - h) / 2;
    SetPixels(x, y, x + w, y + h);
}

void CropTool::SetRect(const CropRect& r) {
    CropRect c;
    // Corners are sorted and clamped to 0..100, so swapped or outlying values still give a valid
    // rectangle.
    c.left = std::clamp(std::min(r.left, r.right), 0.0, 100.0);
    c.right = std::clamp(std::max(r.left, r.right), 0.0, 100.0);
    c.top = std::clamp(std::min(r.top, r.bottom), 0.0, 100.0);
    c.bottom = std::clamp(std::max(r.top, r.bottom), 0.0, 100.0);
    // A rectangle without area would leave no picture: the whole one instead.
    if (c.right - c.left <= 0 || c.bottom - c.top <= 0) c = CropRect{};
    rect_ = c;
}

void CropTool::Reset() {
    preset_ = -1;
    rect_ = CropRect{};
}

void CropTool::SetPixels(double x0, double y0, double x1, double y1) {
    // Pixel edges become percent of the picture and are clamped. Corners are not sorted here, so
    // callers pass the smaller coordinate first.
    rect_.left = std::clamp(x0 * 100.0 / width_, 0.0, 100.0);
    rect_.right = std::clamp(x1 * 100.0 / width_, 0.0, 100.0);
    rect_.top = std::clamp(y0 * 100.0 / height_, 0.0, 100.0);
    rect_.bottom = std::clamp(y1 * 100.0 / height_, 0.0, 100.0);
}

bool CropTool::Drag(double ax, double ay, double bx, double by) {
    ax = std::clamp(ax, 0.0, double(width_));
    ay = std::clamp(ay, 0.0, double(height_));
    bx = std::clamp(bx, 0.0, double(width_));
    by = std::clamp(by, 0.0, double(height_));
    // sx and sy keep the drag's direction, so a drag up or left builds the rectangle from the
    // anchor that way.
    const double sx = bx >= ax ? 1 : -1, sy = by >= ay ? 1 : -1;
    double w = std::abs(bx - ax), h = std::abs(by - ay);
    const double a = Aspect();
    if (a > 0) {
        // The shape is held: the longer side of the drag decides, the room
        // towards the edges of the picture limits.
        w = std::max(w, h * a);
        h = w / a;
        // The room is the distance from the anchor to the edge the drag heads for. Example: an
        // anchor at x 900 in a 1000-wide picture, dragged right, leaves 100 pixels, so w is cut to
        // 100 and h to 100 / a.
        const double room_x = sx > 0 ? width_ - ax : ax, room_y = sy > 0 ? height_ - ay : ay;
        if (w > room_x) {
            w = room_x;
            h = w / a;
        }
        if (h > room_y) {
            h = room_y;
            w = h * a;
        }
    }
    // When either side is under 2 pixels this returns false and leaves the rectangle untouched, so
    // a plain click does not collapse the crop.
    if (w < kSmallestDrag || h < kSmallestDrag) return false;
    const double x1 = ax + sx * w, y1 = ay + sy * h;
    SetPixels(std::min(ax, x1), std::min(ay, y1), std::max(ax, x1), std::max(ay, y1));
    return true;
}

void CropTool::Move(double dx, double dy) {
    const double w = PixelsX(rect_.right - rect_.left), h = PixelsY(rect_.bottom - rect_.top);
    // The size stays the same while the corner is clamped so the rectangle never passes an edge.
    // Example: a 400-wide rectangle in a 1000-wide picture can start anywhere from 0 to 600.
    const double x = std::clamp(PixelsX(rect_.left) + dx, 0.0, width_ - w);
    const double y = std::clamp(PixelsY(rect_.top) + dy, 0.0, height_ - h);
    SetPixels(x, y, x + w, y + h);
}

void CropTool::Grow(double dx, double dy) {
    const double x = PixelsX(rect_.left), y = PixelsY(rect_.top);
    double w = PixelsX(rect_.right - rect_.left), h = PixelsY(rect_.bottom - rect_.top);
    const double a = Aspect();
    if (a > 0) {
        // The top-left corner stays put. With a shape, a vertical key changes the width by dy * a:
        // with a = 1.5 and dy = 10, w grows by 15 and the height follows.
        w += dx != 0 ? dx : dy * a;
        // The lower bound keeps the height at 2 pixels or more (a = 1.5 gives at least 3 x 2). The
        // upper bound is the room to the right of and below the corner.
        w = std::clamp(w, kSmallestDrag * std::max(1.0, a), std::min(width_ - x, (height_ - y) * a));
        h = w / a;
    } else {
        // Free shape: each side changes on its own, between 2 pixels and the distance to its edge.
        w = std::clamp(w + dx, kSmallestDrag, width_ - x);
        h = std::clamp(h + dy, kSmallestDrag, height_ - y);
    }
    SetPixels(x, y, x + w, y + h);
}

// Counted as the crop itself counts, so the size shown is the size the picture gets.
int CropTool::CroppedWidth() const { return static_cast<int>(imaging::CroppedLength(width_, rect_.left, rect_.right)); }

int CropTool::CroppedHeight() const {
    return static_cast<int>(imaging::CroppedLength(height_, rect_.top, rect_.bottom));
}

std::string CropTool::SizeText(bool cm) const {
    // Pixels are divided by pixels per inch, or per centimetre (resolution / 2.54). Example: 1500
    // pixels at 300 per inch show as 5.00 inch or 12.70 cm.
    const double unit = cm ? resolution_ / 2.54 : resolution_;
    char text[128];
    std::snprintf(text, sizeof text, "%d x %d pixels  %.2f x %.2f %s", CroppedWidth(), CroppedHeight(),
                  CroppedWidth() / unit, CroppedHeight() / unit, cm ? "cm" : "inch");
    return text;
}

std::vector<imaging::CropPreset> LoadCropToolPresets(core::IniStore& ini, const std::string& work_folder,
                                                     const core::QuickLists& lists) {
    const std::string file = work_folder + "/CROPSIZE.INI";
    struct stat st {};
    // A CROPSIZE.INI in the work folder replaces the quick-list sizes entirely.
    if (::stat(file.c_str(), &st) == 0) return imaging::LoadCropPresets(ini, file);
    std::vector<imaging::CropPreset> out;
    // Only named sizes with a positive width are used. A missing height becomes 0, which Aspect
    // treats as no fixed shape.
    for (const core::NamedSize& n : lists.sizes)
        if (n.width > 0) out.push_back({n.name, n.width, n.height.value_or(0.0)});
    return out;
}

QComboBox* NewPresetCombo(const std::vector<imaging::CropPreset>& presets, int chosen, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    // Entry 0 is Free, so combo index i stands for preset i - 1, and a chosen value of -1 selects
    // Free.
    combo->addItem(QStringLiteral("Free"));
    for (const imaging::CropPreset& p : presets) {
        // Numbers show with at most four significant digits.
        QString size = QString::number(p.width, 'g', 4);
        if (p.height > 0) size += QStringLiteral(" x ") + QString::number(p.height, 'g', 4);
        combo->addItem(TextToQt(p.name) + QStringLiteral("  (") + size + QStringLiteral(")"));
    }
    combo->setCurrentIndex(chosen + 1);
    return combo;
}

// ---------------------------------------------------------------- canvas

CropCanvas::CropCanvas(CropTool& tool, QImage picture, QWidget* parent)
    : QWidget(parent), tool_(tool), picture_(std::move(picture)) {
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(320, 240);
    setCursor(Qt::CrossCursor);
}

QRectF CropCanvas::PictureArea() const {
    if (picture_.isNull()) return QRectF(rect());
    // The picture is scaled to fit the widget with its shape kept, then centred; with no picture
    // the whole widget is used.
    const QSizeF shown = QSizeF(picture_.size()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

QPointF CropCanvas::ToPicture(QPointF p) const {
    const QRectF area = PictureArea();
    if (area.width() <= 0 || area.height() <= 0 || picture_.isNull()) return {};
    // Example: a 1600-wide picture shown 800 wide from left 40 maps widget x 440 to picture x 800.
    return {(p.x() - area.left()) * picture_.width() / area.width(),
            (p.y() - area.top()) * picture_.height() / area.height()};
}

void CropCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Dark));
    const QRectF area = PictureArea();
    if (!picture_.isNull()) p.drawImage(area, picture_);
    const CropRect& r = tool_.rect();
    // The tool's percent rectangle is placed over the shown area.
    const QRectF keep(area.left() + r.left * area.width() / 100, area.top() + r.top * area.height() / 100,
                      (r.right - r.left) * area.width() / 100, (r.bottom - r.top) * area.height() / 100);
    // What the crop leaves out is darkened, not hidden, so the choice can be judged.
    QPainterPath outside;
    outside.addRect(area);
    QPainterPath inside;
    inside.addRect(keep);
    p.fillPath(outside.subtracted(inside), QColor(0, 0, 0, 140));
    p.setPen(QPen(hasFocus() ? QColor(255, 210, 0) : Qt::white, 1, Qt::DashLine));
    // Shrinking by one pixel keeps the dashed frame's right and bottom lines inside the kept area.
    p.drawRect(keep.adjusted(0, 0, -1, -1));
}

void CropCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    anchor_ = ToPicture(event->position());
    const CropRect& r = tool_.rect();
    // The press point is turned into percent to test it against the rectangle; max(1, ...) avoids
    // dividing by zero when there is no picture.
    const double px = anchor_.x() * 100 / std::max(1, picture_.width());
    const double py = anchor_.y() * 100 / std::max(1, picture_.height());
    // A press inside a rectangle that is not the whole picture moves it.
    if (!r.full() && px > r.left && px < r.right && py > r.top && py < r.bottom) moving_ = anchor_;
    else moving_.reset();
    // A press outside the rectangle starts a new rectangle anchored at this point.
    dragging_ = true;
}

void CropCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    const QPointF at = ToPicture(event->position());
    if (moving_) {
        // Each event moves by the distance since the previous one, then makes this point the new
        // reference.
        tool_.Move(at.x() - moving_->x(), at.y() - moving_->y());
        moving_ = at;
    } else if (!tool_.Drag(anchor_.x(), anchor_.y(), at.x(), at.y())) {
        // A drag too small for Drag changes nothing, so neither a repaint nor changed follows.
        return;
    }
    update();
    emit changed();
}

void CropCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) return;
    // The release point is applied as a last move before the drag ends.
    mouseMoveEvent(event);
    dragging_ = false;
    moving_.reset();
}

void CropCanvas::keyPressEvent(QKeyEvent* event) {
    // One percent of the picture per key press, a tenth with Ctrl.
    const double step_x = std::max(1.0, picture_.width() / (event->modifiers() & Qt::ControlModifier ? 1000.0 : 100.0));
    const double step_y =
        std::max(1.0, picture_.height() / (event->modifiers() & Qt::ControlModifier ? 1000.0 : 100.0));
    double dx = 0, dy = 0;
    switch (event->key()) {
        case Qt::Key_Left: dx = -step_x; break;
        case Qt::Key_Right: dx = step_x; break;
        case Qt::Key_Up: dy = -step_y; break;
        case Qt::Key_Down: dy = step_y; break;
        // Other keys go to the base handler, which leaves them to the dialog.
        default: QWidget::keyPressEvent(event); return;
    }
    // Shift resizes from the fixed top-left corner; otherwise the rectangle moves.
    if (event->modifiers() & Qt::ShiftModifier) tool_.Grow(dx, dy);
    else tool_.Move(dx, dy);
    update();
    emit changed();
}

// ---------------------------------------------------------------- dialog

CropDialog::CropDialog(const core::UiTexts& texts, QImage picture, CropTool tool, bool cm, QWidget* parent)
    : QDialog(parent), tool_(std::move(tool)), cm_(cm) {
    // The & marks of the menu text are removed so it can serve as the title.
    setWindowTitle(TextToQt(texts.UiText("IDS_MENUCROPIMAGE")).remove(QLatin1Char('&')));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(TextToQt(texts.UiText("IDS_SIZE")));
    presets_ = NewPresetCombo(tool_.presets(), tool_.preset(), this);
    label->setBuddy(presets_);
    row->addWidget(label);
    row->addWidget(presets_, 1);
    size_ = new QLabel;
    row->addWidget(size_);
    layout->addLayout(row);
    // The canvas works on a reference to the dialog's own tool_, so the rectangle the canvas edits
    // is the one the dialog hands back.
    canvas_ = new CropCanvas(tool_, std::move(picture), this);
    layout->addWidget(canvas_, 1);
    auto* hint = new QLabel(QStringLiteral("Drag a rectangle; arrows move it, Shift+arrows size it."));
    layout->addWidget(hint);
    auto* buttons = new QDialogButtonBox;
    QPushButton* reset = buttons->addButton(TextToQt(texts.UiText("IDS_RESETCROP")), QDialogButtonBox::ResetRole);
    buttons->addButton(TextToQt(texts.UiText("IDS_OK")), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(TextToQt(texts.UiText("IDS_CANCEL")), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Reset clears both preset and rectangle. Selecting Free then triggers the index handler,
    // which finds -1 already chosen and does nothing.
    connect(reset, &QPushButton::clicked, this, [this] {
        tool_.Reset();
        presets_->setCurrentIndex(0);
        Update();
    });
    layout->addWidget(buttons);
    connect(presets_, &QComboBox::currentIndexChanged, this, [this](int i) {
        // This skips when the combo already matches the tool, as it does after Reset.
        if (i - 1 == tool_.preset()) return;
        tool_.ChoosePreset(i - 1);
        Update();
    });
    connect(canvas_, &CropCanvas::changed, this, &CropDialog::Update);
    resize(760, 620);
    canvas_->setFocus();
    Update();
}

void CropDialog::Update() {
    size_->setText(QString::fromStdString(tool_.SizeText(cm_)));
    canvas_->update();
}

// ---------------------------------------------------------------- browser command

CropCommands::CropCommands(MainWindow& window, FolderBrowser& browser, ThumbnailBrowsing& thumbs,
                           core::Session& session)
    : QObject(&window), window_(window), browser_(browser), thumbs_(thumbs), session_(session) {
    // Each time a thumbnail context menu opens, a crop entry is appended. It acts on the clicked
    // item, or on the browser's current item when the index is negative.
    connect(&thumbs_, &ThumbnailBrowsing::contextMenuShown, this, [this](QMenu* menu, int index) {
        browse::Browser* b = browser_.browser();
        const int at = index >= 0 ? index : b != nullptr ? b->list().current : -1;
        QAction* crop = menu->addAction(Text("IDS_MENUCROPIMAGE"));
        // The key acts while the menu is open, where it is shown.
        crop->setShortcut(QKeySequence(QString::fromLatin1(kCropKey)));
        // The entry is disabled when there is no browser or the index lies outside the list.
        crop->setEnabled(b != nullptr && at >= 0 && at < b->list().count());
        connect(crop, &QAction::triggered, this, [this, at] { CropWithDialog(at); });
    });
}

QString CropCommands::Text(const char* name) const { return TextToQt(session_.texts().UiText(name)); }

bool CropCommands::CropWithDialog(int index) {
    browse::Browser* b = browser_.browser();
    if (b == nullptr || index < 0 || index >= b->list().count()) return false;
    const std::string path = b->list()[index].path;
    // The picture as it is shown: its stored turn applied, its crop shown by the tool.
    imaging::ImagingEngine& engine = thumbs_.engine();
    // A preview with a longest side of 800 is opened, not the full picture.
    imaging::OpenResult r = imaging::OpenImage(engine, path, imaging::SizeRequest::LongestSide(800));
    if (r.handle == imaging::kNoImage) {
        const QString why = QString::fromLocal8Bit(core::ErrorText(r.error, &session_.texts()).c_str());
        // When set, tell replaces the warning box and ask replaces running the dialog.
        if (tell) tell(why);
        else QMessageBox::warning(&window_, Text("IDS_MENUCROPIMAGE"), why);
        return false;
    }
    imaging::ImageInfo shown = r.info;
    imaging::ApplyStoredTurn(engine.table, r.handle, shown);
    QImage picture = ImageFromTable(engine.table, r.handle);
    r.image.Reset();
    int w = shown.width, h = shown.height;
    // When the info lacks dimensions, the size of the decoded QImage is used.
    if (w <= 0 || h <= 0) {
        w = picture.width();
        h = picture.height();
    }
    CropTool tool;
    tool.SetPicture(w, h, r.info.resolution);
    tool.SetPresets(LoadCropToolPresets(session_.ini(), session_.paths().work_folder, session_.quick_lists()));
    // The stored crop starts the rectangle; SetRect sorts it and turns an empty one into the whole
    // picture.
    tool.SetRect({r.info.crop_left, r.info.crop_top, r.info.crop_right, r.info.crop_bottom});
    // The print size in the unit the Resize dialog shows.
    imaging::ResizeSettings units;
    // The Resize dialog's preferences decide whether the size label shows centimetres or inches.
    LoadResizePreferences(session_.ini(), session_.paths().work_folder, units);
    const bool cm = units.print_cm;
    CropDialog dialog(session_.texts(), picture, std::move(tool), cm, &window_);
    std::optional<CropRect> chosen;
    if (ask) chosen = ask(dialog);
    else if (dialog.exec() == QDialog::Accepted) chosen = dialog.tool().rect();
    // A cancelled dialog stores nothing.
    if (!chosen) return false;
    QString why;
    if (StoreCrop(index, *chosen, &why)) return true;
    // A failed store is reported with the path and the reason StoreCrop gave.
    const QString text = Text("IDS_ERROR") + QStringLiteral("\n") + PathToQt(path) + QStringLiteral("\n") + why;
    if (tell) tell(text);
    else QMessageBox::warning(&window_, Text("IDS_MENUCROPIMAGE"), text);
    return false;
}

bool CropCommands::StoreCrop(int index, const CropRect& rect, QString* why) {
    browse::Browser* b = browser_.browser();
    if (b == nullptr || index < 0 || index >= b->list().count()) return false;
    const std::string path = b->list()[index].path;
    CropRect r = rect;
    // An empty rectangle is stored as the whole picture.
    if (r.right - r.left <= 0 || r.bottom - r.top <= 0) r = CropRect{};
    const bool stored = StoreDisplaySettings(
        browser_, thumbs_, session_.texts(), path,
        [&r](metadata::EditSettings& s) {
            // Percent is stored as integer thousandths, so 12.3456% becomes 12346.
            s.crop_left = static_cast<int32_t>(std::lround(r.left * 1000));
            s.crop_top = static_cast<int32_t>(std::lround(r.top * 1000));
            s.crop_right = static_cast<int32_t>(std::lround(r.right * 1000));
            s.crop_bottom = static_cast<int32_t>(std::lround(r.bottom * 1000));
        },
        why);
    if (!stored) return false;
    // The shown picture is refreshed only after a successful store.
    RefreshShownPicture(browser_, thumbs_, path, false);
    return true;
}

CropCommands* AttachCropping(MainWindow& window, FolderBrowser& browser, ThumbnailBrowsing& thumbs,
                             core::Session& session) {
    // The commands get the window as their Qt parent, so they are deleted along with it.
    return new CropCommands(window, browser, thumbs, session);
}

}  // namespace kavio::shell
