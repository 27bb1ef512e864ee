/*
 * Drives the picture editor window end to end against a generated ramp JPEG, with its messages and
 * questions captured by the fixture so each test can check what was said and choose the answer.
 * Each test builds a window through MakeEditor, opens the ramp, and acts through public calls or
 * through synthetic mouse events sent to the canvas with Mouse and Drag. It then checks pixels,
 * undo state, saved files and stored settings. The editing tests call SetZoom(1.0) before dragging
 * so canvas points land on the same picture pixels. A few tests only save window grabs beside the
 * test binary for a look by eye.
 */
#include "shell/editor_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScrollArea>
#include <QStatusBar>
#include <QToolBar>
#include <filesystem>
#include <thread>

#include "../editor/editor_test_util.h"
#include "editor/retouch.h"
#include "imaging/jpeg_codec.h"
#include "shell/editor_canvas.h"
#include "shell/editor_palettes.h"
#include "shell/low_memory.h"
#include "shell/text_convert.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

using editor::testing::PixelOf;
using editor::testing::RowsOf;

// Fixture owning a scratch folder with a work folder, loaded UI texts and the ramp picture;
// messages_ and answer_ are shared with every window MakeEditor builds.
class EditorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The Qt application has to exist before any widget or pixmap is made.
        testing::App();
        work_ = dir_.str() + "/work";
        // The Edit subfolder is where tests drop DisableTools.ini and EditState.ini, and where the
        // window's stored state is read back from.
        std::filesystem::create_directories(work_ + "/Edit");
        texts_.LoadUiTexts(ini_, dir_.str() + "/texts.ini");
        // A neutral ramp, black on the left to white on the right: automatic
        // levels keep its end points, so the far corners must come out unchanged.
        picture_ = dir_.str() + "/ramp.jpg";
        // Each grey level is (x - 20) * 255 / 259 clamped to 0..255 with integer division. For
        // example, x = 0 gives -19, clamped to 0; x = 60 gives 39; x = 150 gives 127; x = 250
        // gives 226; x = 279 and beyond reach 255. So columns 0 to 20 are black and 279 to 299
        // white.
        const int w = 300, h = 200;
        // One buffer of h rows at the codec's row stride for three channels, indexed by that
        // stride rather than by w * 3.
        std::vector<uint8_t> rows(imaging::RowStride(w, 3) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    rows[imaging::RowStride(w, 3) * y + x * 3 + c] =
                        static_cast<uint8_t>(std::clamp((x - 20) * 255 / 259, 0, 255));
        std::string jpeg;
        ASSERT_TRUE(imaging::EncodeJpeg(rows.data(), w, h, 3, 72, 100, {}, &jpeg));
        // The temporary stream closes at the end of the statement, so the file is complete before
        // any test opens it.
        std::ofstream(picture_, std::ios::binary) << jpeg;
    }

    // An editor window whose messages and questions are recorded and answered.
    std::unique_ptr<EditorWindow> MakeEditor() {
        // The window reads and writes through the fixture's ini store, texts and work folder.
        EditorWindow::Context context;
        context.ini = &ini_;
        context.texts = &texts_;
        context.work_folder = work_;
        auto editor = std::make_unique<EditorWindow>(context);
        // The unique_ptr owns the window, so delete-on-close is off; otherwise a close() in a test
        // would delete the window under the pointer.
        editor->setAttribute(Qt::WA_DeleteOnClose, false);
        editor->inform = [this](const QString& text) { messages_ << text; };
        // Every question is recorded and answered with answer_, which a test sets before the call
        // that asks.
        editor->ask = [this](const QString& text, QMessageBox::StandardButtons) {
            messages_ << text;
            return answer_;
        };
        return editor;
    }

    // Sends one synthetic event straight to the widget: a press or release names LeftButton as the
    // button, a move names none. The held set is LeftButton except on release, so moves look like
    // a drag in progress.
    static void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, mods);
        QApplication::sendEvent(w, &e);
    }
    // Presses at the first point, moves through the rest and releases at the last; a single point
    // gives a press and release at one place, which is how a Ctrl-click is made.
    static void Drag(QWidget* w, const std::vector<QPoint>& points, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        Mouse(w, QEvent::MouseButtonPress, points.front(), mods);
        for (std::size_t i = 1; i < points.size(); ++i) Mouse(w, QEvent::MouseMove, points[i], mods);
        Mouse(w, QEvent::MouseButtonRelease, points.back(), mods);
    }

    kavio::testing::ScratchFolder dir_;
    std::string work_;
    core::IniStore ini_;
    core::UiTexts texts_;
    std::string picture_;
    // Every text passed to inform or ask, in order; tests count it or read its last entry.
    QStringList messages_;
    // What ask returns; No unless a test sets another answer first.
    QMessageBox::StandardButton answer_ = QMessageBox::No;
};

// Runs the automatic correction, a clone stroke and a lasso-limited curve change, then saves as
// TIFF and reopens the file with a separate engine to check each effect. Finally it undoes once.
TEST_F(EditorWindowTest, AutoCloneLassoCurveSaveAndUndo) {
    auto editor = MakeEditor();
    ASSERT_TRUE(editor->Open(picture_)) << messages_.join("|").toStdString();
    editor->show();
    editor->SetZoom(1.0);
    imaging::ImageTable& table = editor->table();
    const imaging::ImageHandle h = editor->picture().handle;
    const std::string opened = RowsOf(table, h);
    // The corners lie in the black and white end columns of the ramp, the end points that
    // automatic levels keep.
    const int corners[4][2] = {{0, 0}, {299, 0}, {0, 199}, {299, 199}};
    int before_corner[4];
    for (int i = 0; i < 4; ++i) before_corner[i] = PixelOf(table, h, corners[i][0], corners[i][1], 1);
    // Column 60 is dark (about 39) and the clone source at column 250 is bright (about 226), so a
    // copied stroke raises the value by far more than 50.
    const int before_clone = PixelOf(table, h, 60, 100, 1);
    // (150, 50) lies inside the lasso drawn later, from (120, 20) to (180, 80).
    const int before_lasso = PixelOf(table, h, 150, 50, 1);

    editor->RunAuto();
    // The automatic run is an undoable step of its own.
    EXPECT_TRUE(editor->CanUndo());

    // Clone: Ctrl-click sets the source in the bright part, a stroke in the dark part copies it.
    editor->SetTool(EditorWindow::Tool::Clone);
    EditorCanvas* canvas = editor->canvas();
    // With zoom 1.0 the canvas point and the picture pixel compared below are the same place.
    Drag(canvas, {{250, 100}}, Qt::ControlModifier);
    Drag(canvas, {{60, 100}, {64, 100}, {68, 100}});
    EXPECT_GT(PixelOf(table, h, 60, 100, 1), before_clone + 50) << "the clone stroke copied the bright source";

    // A lasso drawn with the pointer, then brighter curves applied inside it only.
    editor->SetTool(EditorWindow::Tool::Lasso);
    Drag(canvas, {{120, 20}, {180, 20}, {180, 80}, {120, 80}});
    ASSERT_TRUE(editor->HasSelection());
    // Curves as the automatic run left them; the brighter set starts from them, so only the
    // midtones differ.
    const colour::CurveSet auto_curves = editor->picture().curves;
    const std::string before_curves = RowsOf(table, h);
    colour::CurveSet brighter = auto_curves;
    for (auto& c : brighter.channel) c.midtones = 70;
    editor->SetCurves(brighter);
    ASSERT_TRUE(editor->ApplyCurvesToSelection());
    EXPECT_FALSE(editor->HasSelection()) << "CLEARAFTERAPPLY drops the selection";

    const std::string saved = dir_.str() + "/out.tif";
    const writers::SaveResult r = editor->SaveAs(saved, writers::SaveFormat::Tiff);
    ASSERT_EQ(r.status, writers::SaveStatus::kSaved) << r.error;
    // Saving clears the modified flag while the undo history stays, as the Undo below shows.
    EXPECT_FALSE(editor->modified());

    imaging::ImagingEngine engine;
    // A separate engine reads the saved file back at full size, so the check is on the file and
    // not on the window's table.
    const imaging::OpenResult back = imaging::OpenImage(engine, r.path, imaging::SizeRequest::Full());
    ASSERT_TRUE(back.image);
    ASSERT_EQ(back.info.width, 300);
    // Within 1 to allow for rounding through save and load.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(PixelOf(engine.table, back.handle, corners[i][0], corners[i][1], 1), before_corner[i], 1)
            << "far corner " << i;
    EXPECT_GT(PixelOf(engine.table, back.handle, 150, 50, 1), before_lasso + 20) << "inside the lasso";
    EXPECT_NEAR(PixelOf(engine.table, back.handle, 150, 150, 1), PixelOf(table, h, 150, 150, 1), 1)
        << "below the lasso only the automatic curves, already baked in";
    // (62, 100) lies under the stroke that ran from 60 to 68.
    EXPECT_GT(PixelOf(engine.table, back.handle, 62, 100, 1), before_clone + 50) << "the clone is saved";

    // One level of undo takes back the selection-limited curve change, curves included.
    ASSERT_TRUE(editor->Undo());
    // Undo restores the pixels and curve set from just before the selection change, and nothing
    // further can be undone. The rows still differ from the opened picture, so the automatic run
    // and clone remain.
    EXPECT_EQ(RowsOf(table, h), before_curves);
    EXPECT_EQ(editor->picture().curves, auto_curves);
    EXPECT_FALSE(editor->CanUndo());
    EXPECT_NE(RowsOf(table, h), opened);
}

// A clone stroke with no source set leaves the pixels and the modified flag alone and sends
// exactly one message, the editor's no-source text.
TEST_F(EditorWindowTest, CloneWithoutSourceSaysSoAndChangesNothing) {
    auto editor = MakeEditor();
    ASSERT_TRUE(editor->Open(picture_));
    editor->show();
    editor->SetZoom(1.0);
    const std::string opened = RowsOf(editor->table(), editor->picture().handle);
    editor->SetTool(EditorWindow::Tool::Clone);
    Drag(editor->canvas(), {{60, 100}, {80, 100}});
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_EQ(messages_.front().toStdString(), editor::kNoCloneSourceText);
    EXPECT_EQ(RowsOf(editor->table(), editor->picture().handle), opened);
    EXPECT_FALSE(editor->modified());
}

// Tools listed in DisableTools.ini are refused, EditState.ini is read when the window is built,
// and the changed state is found on disk after the window is closed and destroyed.
TEST_F(EditorWindowTest, DisabledToolsAreNotOfferedAndSettingsAreKept) {
    std::ofstream(work_ + "/Edit/DisableTools.ini") << "[DISABLED]\nCLONETOOL=1\n";
    std::ofstream(work_ + "/Edit/EditState.ini") << "[BURNTOOL]\nEXPOSURE=40\n[PALETTES]\nCURVE=1\n";
    {
        auto editor = MakeEditor();
        EXPECT_FALSE(editor->ToolOffered(EditorWindow::Tool::Clone));
        EXPECT_TRUE(editor->ToolOffered(EditorWindow::Tool::Lasso));
        editor->SetTool(EditorWindow::Tool::Clone);
        // Asking for a disabled tool leaves no tool chosen.
        EXPECT_EQ(editor->tool(), EditorWindow::Tool::None);
        EXPECT_EQ(editor->state().burn_exposure, 40);
        ASSERT_TRUE(editor->Open(picture_));
        editor->show();
        // CURVE=1 in the state file opens the curves palette once the window is shown.
        EXPECT_TRUE(editor->curves_palette()->isVisible());
        editor->state().lasso.feather = 33;
        editor->ShowPalette(EditorWindow::Palette::Histogram, true);
        // The window goes when the block ends, so the read below sees what closing and destroying
        // it left on disk.
        editor->close();
    }
    // A new IniStore, so nothing held by the window's store can answer the read.
    core::IniStore fresh;
    const editor::EditState s = editor::LoadEditState(fresh, editor::EditStatePath(work_));
    EXPECT_EQ(s.lasso.feather, 33);
    EXPECT_TRUE(s.palette_histogram);
    EXPECT_TRUE(s.palette_curve);
}

// With the curves changed, closing asks one question; Cancel keeps the window open and No lets it
// close.
TEST_F(EditorWindowTest, ClosingAChangedPictureAsksAndCancelKeepsTheWindow) {
    auto editor = MakeEditor();
    ASSERT_TRUE(editor->Open(picture_));
    editor->show();
    colour::CurveSet c;
    c.channel[0].midtones = 30;
    editor->SetCurves(c);
    answer_ = QMessageBox::Cancel;
    EXPECT_FALSE(editor->close());
    EXPECT_EQ(messages_.size(), 1);
    answer_ = QMessageBox::No;
    EXPECT_TRUE(editor->close());
}

// Consecutive SetCurves calls merge into one undo step, and one Undo returns to the default curve
// set.
TEST_F(EditorWindowTest, ARunOfCurveMovesIsOneUndoStep) {
    auto editor = MakeEditor();
    ASSERT_TRUE(editor->Open(picture_));
    EXPECT_FALSE(editor->CanUndo());
    colour::CurveSet c;
    for (int m : {10, 20, 30}) {
        c.channel[1].midtones = m;
        editor->SetCurves(c);
    }
    ASSERT_TRUE(editor->CanUndo());
    ASSERT_TRUE(editor->Undo());
    EXPECT_EQ(editor->picture().curves, colour::CurveSet{});
    // After the undo a new run starts a new step.
    c.channel[2].black = -20;
    editor->SetCurves(c);
    EXPECT_TRUE(editor->CanUndo());
}

TEST_F(EditorWindowTest, ACmykPictureWithoutSeparationTablesIsRefused) {
    const int w = 40, h = 30;
    // A flat four-channel picture; Open refuses it, its message naming the SeparationTables folder
    // it searched, and nothing counts as loaded.
    std::vector<uint8_t> rows(imaging::RowStride(w, 4) * h, 128);
    std::string jpeg;
    ASSERT_TRUE(imaging::EncodeJpeg(rows.data(), w, h, 4, 72, 90, {}, &jpeg));
    const std::string cmyk = dir_.str() + "/cmyk.jpg";
    std::ofstream(cmyk, std::ios::binary) << jpeg;
    auto editor = MakeEditor();
    EXPECT_FALSE(editor->Open(cmyk));
    ASSERT_FALSE(messages_.isEmpty());
    EXPECT_TRUE(messages_.back().startsWith(
        "Cannot open CMYK image without a separation table\nNo separation table found in :"))
        << messages_.back().toStdString();
    EXPECT_TRUE(messages_.back().contains("SeparationTables"));
    EXPECT_FALSE(editor->loaded());
}

// Pictures of the window with each palette open, for a look by eye.
// The options bar above the picture is there only while the chosen tool has
// settings to show: no empty row without a tool or with a dropper. The hint
// of a tool goes with it.
TEST_F(EditorWindowTest, TheOptionsBarShowsOnlyWithTheToolsSettings) {
    auto editor = MakeEditor();
    ASSERT_TRUE(editor->Open(picture_));
    editor->show();
    QToolBar* options = editor->findChild<QToolBar*>(QStringLiteral("Options"));
    ASSERT_NE(options, nullptr);
    // Each tool paired with whether the options bar should show. None comes again at the end, so
    // the bar must also hide after it has been shown.
    const std::pair<EditorWindow::Tool, bool> tools[] = {
        {EditorWindow::Tool::None, false},
        {EditorWindow::Tool::Lasso, true},
        {EditorWindow::Tool::NeutralDropper, false},
        {EditorWindow::Tool::Clone, true},
        {EditorWindow::Tool::WhiteDropper, false},
        {EditorWindow::Tool::DodgeBurn, true},
        {EditorWindow::Tool::Crop, true},
        {EditorWindow::Tool::None, false},
    };
    for (const auto& [tool, shown] : tools) {
        editor->SetTool(tool);
        // Visibility and layout settle only after pending events are handled.
        QApplication::processEvents();
        EXPECT_EQ(options->isVisible(), shown) << static_cast<int>(tool);
        if (tool == EditorWindow::Tool::Crop || tool == EditorWindow::Tool::None) {
            // Crop and None leave the status-bar hint empty.
            EXPECT_TRUE(editor->statusBar()->findChild<QLabel*>()->text().isEmpty()) << static_cast<int>(tool);
        }
        // Without the bar the picture's area starts right under the menus.
        const int below_menus = editor->centralWidget()->geometry().top() - editor->menuBar()->geometry().bottom();
        if (shown) EXPECT_GT(below_menus, options->height()) << static_cast<int>(tool);
        else EXPECT_LE(below_menus, 2) << static_cast<int>(tool);
    }
    // The bar's toggle action is hidden, so it cannot be switched by hand and only the tool
    // decides.
    EXPECT_FALSE(options->toggleViewAction()->isVisible());
    // Pictures of both states to look at.
    for (const auto& [tool, name] : {std::pair{EditorWindow::Tool::None, "editor_no_tool"},
                                     std::pair{EditorWindow::Tool::Lasso, "editor_lasso_options"}}) {
        editor->SetTool(tool);
        QApplication::processEvents();
        EXPECT_TRUE(editor->grab().save(QString::fromStdString(testing::BinaryDir() + "/" + name + ".png")));
    }
}

// Opens each palette in turn with the others closed, over a lasso outline added directly, and
// saves a grab of each for a look by eye.
TEST_F(EditorWindowTest, PalettesDrawn) {
    auto editor = MakeEditor();
    ASSERT_TRUE(editor->Open(picture_));
    editor->show();
    editor->SetTool(EditorWindow::Tool::Lasso);
    editor->AddOutline({{40, 40}, {200, 30}, {240, 150}, {60, 170}});
    const std::pair<EditorWindow::Palette, const char*> palettes[] = {{EditorWindow::Palette::Curves, "curves"},
                                                                      {EditorWindow::Palette::Histogram, "histogram"},
                                                                      {EditorWindow::Palette::Colour, "colour"}};
    for (const auto& [which, name] : palettes) {
        // Every palette is set each round, the chosen one shown and the rest hidden.
        for (const auto& other : palettes) editor->ShowPalette(other.first, other.first == which);
        QApplication::processEvents();
        const QPixmap shot = editor->grab();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(QString::fromStdString(testing::BinaryDir() + "/editor_" + name + ".png")));
    }
}

// The editor crops with the shared crop tool (its named sizes included) and
// quick-saves a sized copy, leaving its own picture as it is.
TEST_F(EditorWindowTest, CropWithTheSharedToolThenQuickSaveACopy) {
    // One named size, a 4 * 4 square, in the work folder's CROPSIZE.INI.
    testing::WriteFile(work_ + "/CROPSIZE.INI", "[SIZE]\nSIZE_1=Square=4 * 4\n");
    auto editor = MakeEditor();
    ASSERT_TRUE(editor->Open(picture_));
    ASSERT_EQ(editor->crop_tool().presets().size(), 1u);
    editor->show();
    editor->SetZoom(1.0);
    editor->SetTool(EditorWindow::Tool::Crop);
    // Dragged from (150, 100) back to (30, 20) at zoom 1 on the 300 by 200 ramp. Crop edges are
    // kept as percentages: left 30/300 = 10, top 20/200 = 10, right 150/300 = 50, bottom 100/200 =
    // 50. The reversed drag gives the same box.
    Drag(editor->canvas(), {QPoint(150, 100), QPoint(90, 60), QPoint(30, 20)});
    const imaging::ImageInfo& info = editor->picture().info;
    EXPECT_NEAR(info.crop_left, 10, 0.01);
    EXPECT_NEAR(info.crop_top, 10, 0.01);
    EXPECT_NEAR(info.crop_right, 50, 0.01);
    EXPECT_NEAR(info.crop_bottom, 50, 0.01);
    EXPECT_TRUE(editor->modified());
    ASSERT_TRUE(editor->Undo());
    // Undo returns the crop to the whole picture, right edge at 100 percent.
    EXPECT_EQ(editor->picture().info.crop_right, 100);

    // The named size on the options bar puts the centred square on the picture.
    QComboBox* presets = nullptr;
    // The preset box is taken to be the combo with two items whose second starts with Square.
    for (QComboBox* c : editor->findChildren<QComboBox*>())
        if (c->count() == 2 && c->itemText(1).startsWith("Square")) presets = c;
    ASSERT_NE(presets, nullptr);
    // The square on a 300 by 200 picture is 200 pixels, centred across. So left is 50/300 = 100/6
    // percent, right is 250/300 = 500/6, and it runs to the bottom at 100.
    presets->setCurrentIndex(1);
    EXPECT_NEAR(editor->picture().info.crop_left, 100.0 / 6, 0.01);
    EXPECT_NEAR(editor->picture().info.crop_right, 500.0 / 6, 0.01);
    EXPECT_NEAR(editor->picture().info.crop_bottom, 100, 0.01);
    QApplication::processEvents();
    editor->grab().save(QString::fromStdString(testing::BinaryDir() + "/editor_crop.png"));

    QAction* quick = nullptr;
    // Searches every menu of the menu bar for the Quick Save action by its text.
    for (QAction* menu : editor->menuBar()->actions())
        for (QAction* a : menu->menu()->actions())
            if (a->text() == "&Quick Save...") quick = a;
    ASSERT_NE(quick, nullptr);
    // The size question is answered with choice 4 without any dialog.
    editor->quick_save_hooks.choose = [](const QString&, int) { return std::optional<int>(4); };
    quick->trigger();
    // The copy goes to an Edited folder beside the picture, named after it with #001 added.
    const std::string copy = dir_.str() + "/Edited/ramp#001.jpg";
    ASSERT_TRUE(std::filesystem::exists(copy)) << messages_.join("|").toStdString();
    imaging::ImagingEngine engine;
    imaging::OpenResult r = imaging::OpenImage(engine, copy, imaging::SizeRequest::Full());
    int32_t w = 0, h = 0;
    int bits = 0;
    ASSERT_TRUE(engine.table.GetImageSize(r.handle, &w, &h, &bits));
    // The square crop at the e-mail size (its width may lose the pixel the
    // stored percentages round away).
    EXPECT_EQ(h, 320);
    EXPECT_NEAR(w, 320, 2);
    EXPECT_TRUE(editor->modified()) << "a quick save is a copy; the picture still waits to be saved";
    EXPECT_EQ(editor->path(), picture_);
}

// The editor's own engine has the low-memory question of the browser's, owned
// by the editor window: Cancel fails the one allocation, and a worker thread
// never asks.
TEST_F(EditorWindowTest, TheEditorsEngineHasTheLowMemoryQuestion) {
    auto editor = MakeEditor();
    int asked = 0;
    LowMemoryQuestion& question = editor->low_memory();
    // ask reports OK only on its first call, so the first question retries and the second fails.
    // The worker's call returns false without calling ask, which leaves the count at 2.
    question.ask = [&] { return ++asked == 1; };
    EXPECT_TRUE(question(1 << 20)) << "OK retries";
    EXPECT_FALSE(question(1 << 20)) << "Cancel fails the allocation";
    bool from_worker = true;
    std::thread worker([&] { from_worker = question(1 << 20); });
    worker.join();
    EXPECT_FALSE(from_worker);
    EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace kavio::shell
