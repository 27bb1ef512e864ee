// The shared crop tool: its rectangle under drags, keys and named sizes, the
// presets it offers, and the browser's crop entry storing the rectangle with
// the picture so every view shows it.
#include "shell/crop_tool.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <filesystem>

#include "browse/browser.h"
#include "core/ini_store.h"
#include "core/quick_lists.h"
#include "metadata/appended_blocks.h"
#include "picture_fixtures.h"
#include "shell/editor_window.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/rotate_commands.h"
#include "shell/thumbnail_browsing.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

std::vector<imaging::CropPreset> Presets() { return {{"Postcard", 6, 4}, {"Column", 3.5, 0}}; }

TEST(CropToolTest, RectangleFollowsDragsKeysAndNamedSizes) {
    CropTool tool;
    tool.SetPicture(300, 200, 100);
    tool.SetPresets(Presets());

    // A free drag, backwards from bottom right: the rectangle is normalised.
    ASSERT_TRUE(tool.Drag(150, 100, 30, 20));
    EXPECT_EQ(tool.rect(), (CropRect{10, 10, 50, 50}));
    EXPECT_EQ(tool.CroppedWidth(), 120);
    EXPECT_EQ(tool.SizeText(false), "120 x 80 pixels  1.20 x 0.80 inch");
    // A click is no rectangle; the last one stays.
    EXPECT_FALSE(tool.Drag(40, 40, 41, 40));
    EXPECT_EQ(tool.rect(), (CropRect{10, 10, 50, 50}));
    // Drags beyond the picture stop at its edge.
    ASSERT_TRUE(tool.Drag(150, 100, 900, -50));
    EXPECT_EQ(tool.rect(), (CropRect{50, 0, 100, 50}));

    // Keys move the rectangle and stop at the edges; Grow sizes it.
    tool.Move(1000, 1000);
    EXPECT_EQ(tool.rect(), (CropRect{50, 50, 100, 100}));
    tool.Grow(-30, -20);
    EXPECT_EQ(tool.rect(), (CropRect{50, 50, 90, 90}));

    // A named size centres the largest rectangle of its shape and holds it.
    tool.ChoosePreset(0);
    EXPECT_DOUBLE_EQ(tool.Aspect(), 1.5);
    EXPECT_EQ(tool.rect(), (CropRect{0, 0, 100, 100})) << "6 x 4 is the picture's own shape";
    ASSERT_TRUE(tool.Drag(0, 0, 60, 100));
    EXPECT_EQ(tool.CroppedWidth(), 150) << "the longer side of the drag decides";
    EXPECT_EQ(tool.CroppedHeight(), 100);
    tool.Grow(30, 0);
    EXPECT_EQ(tool.CroppedWidth(), 180);
    EXPECT_EQ(tool.CroppedHeight(), 120);
    // A named size with a width only does not hold the shape.
    tool.ChoosePreset(1);
    EXPECT_EQ(tool.Aspect(), 0);

    // On an upright picture a landscape size is turned to fit it.
    CropTool upright;
    upright.SetPicture(200, 300, 100);
    upright.SetPresets(Presets());
    upright.ChoosePreset(0);
    EXPECT_NEAR(upright.Aspect(), 2.0 / 3.0, 1e-12);

    // A stored rectangle without area means the whole picture.
    tool.SetRect({40, 40, 40, 90});
    EXPECT_TRUE(tool.rect().full());
    tool.Reset();
    EXPECT_EQ(tool.preset(), -1);
}

TEST(CropToolTest, PresetsComeFromCropSizeIniElseFromTheSizeList) {
    kavio::testing::ScratchFolder dir;
    core::IniStore ini;
    core::QuickLists lists;
    lists.sizes.push_back({"List size", 5, 7.0});
    std::vector<imaging::CropPreset> p = LoadCropToolPresets(ini, dir.str(), lists);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].name, "List size");
    kavio::testing::WriteFile(dir / "CROPSIZE.INI", "[SIZE]\nSIZE_1=Square=4 * 4\nSIZE_2=Wide=9.5\n");
    p = LoadCropToolPresets(ini, dir.str(), lists);
    ASSERT_EQ(p.size(), 2u) << "CROPSIZE.INI replaces the size list";
    EXPECT_EQ(p[0].name, "Square");
    EXPECT_DOUBLE_EQ(p[1].width, 9.5);
}

class CropCommandsTest : public kavio::testing::SessionTest {
protected:
    void PrepareFolder() override {
        std::filesystem::create_directories(dir_ / "pics");
        kavio::testing::WriteCaptionedJpeg(dir_ / "pics/a.jpg", 1, "Harbour", "Boats at dawn");
    }
    void SetUp() override {
        SessionTest::SetUp();
        if (HasFatalFailure()) return;
        kavio::testing::WriteFile(session_->paths().work_folder + "/CROPSIZE.INI", "[SIZE]\nSIZE_1=Square=4 * 4\n");
        core::ConfigurationRecord& r = session_->configuration().record();
        r.view[1] = core::FolderRecord{};
        r.view[1].name = "Pics";
        r.view[1].path = dir_ / "pics";
        window_ = std::make_unique<MainWindow>(*session_);
        folders_ = AttachFolderBrowser(*window_, *session_);
        folders_->ask_read_only = [] { return ReadOnlyAnswer{}; };
        thumbs_ = AttachThumbnails(*window_, *folders_, *session_);
        crop_ = AttachCropping(*window_, *folders_, *thumbs_, *session_);
        crop_->tell = [this](const QString& text) { told_ << text; };
        window_->RunCommand(core::cmd::kOpenFolder + 1);
        ASSERT_EQ(folders_->browser()->list().count(), 1);
    }
    void TearDown() override {
        window_.reset();
        SessionTest::TearDown();
    }

    std::unique_ptr<MainWindow> window_;
    FolderBrowser* folders_ = nullptr;
    ThumbnailBrowsing* thumbs_ = nullptr;
    CropCommands* crop_ = nullptr;
    QStringList told_;
};

TEST_F(CropCommandsTest, TheKeyboardCropIsStoredWithThePictureAndCancelStoresNothing) {
    const std::string path = dir_ / "pics/a.jpg";
    // Cancel leaves the file as it was.
    const std::string before = kavio::testing::ReadFile(path);
    crop_->ask = [](CropDialog&) { return std::nullopt; };
    EXPECT_FALSE(crop_->CropWithDialog(0));
    EXPECT_EQ(kavio::testing::ReadFile(path), before);

    crop_->ask = [](CropDialog& dialog) -> std::optional<CropRect> {
        dialog.show();
        EXPECT_EQ(dialog.presets()->count(), 2) << "free shape and the one named size";
        EXPECT_EQ(dialog.focusWidget(), dialog.canvas()) << "the picture has the keyboard";
        // The square named size, made smaller with Shift+Left and moved right.
        dialog.presets()->setCurrentIndex(1);
        for (int i = 0; i < 10; ++i) QTest::keyClick(dialog.canvas(), Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClick(dialog.canvas(), Qt::Key_Right);
        EXPECT_EQ(dialog.tool().CroppedWidth(), 208);
        EXPECT_EQ(dialog.tool().CroppedHeight(), 208);
        EXPECT_TRUE(dialog.size_label()->text().startsWith("208 x 208 pixels"))
            << dialog.size_label()->text().toStdString();
        dialog.grab().save(QString::fromStdString(kavio::testing::BinaryDir() + "/crop_dialog.png"));
        return dialog.tool().rect();
    };
    ASSERT_TRUE(crop_->CropWithDialog(0)) << told_.join("|").toStdString();
    const std::optional<std::string> block = metadata::ReadAppendedBlockFile(path, metadata::kBlockSettings);
    ASSERT_TRUE(block);
    metadata::EditSettings s;
    ASSERT_TRUE(metadata::DecodeEditSettings(*block, s));
    // 208 of 320 pixels, one percent (3.2 px) right of the centred 240-pixel square.
    EXPECT_NEAR(s.crop_left / 1000.0, 13.5, 0.01);
    EXPECT_NEAR(s.crop_right / 1000.0, 78.5, 0.01);
    EXPECT_NEAR(s.crop_top / 1000.0, 0, 0.01);
    EXPECT_NEAR(s.crop_bottom / 1000.0, 86.67, 0.01);
    // The caption is still there, and the list shows the new crop.
    metadata::IptcRecord caption;
    ASSERT_TRUE(metadata::ReadCaption(path, caption));
    EXPECT_EQ(metadata::IptcGetField(caption, 105).value_or(""), "Harbour");
    const browse::ImageListEntry& entry = folders_->browser()->list()[0];
    EXPECT_NEAR(entry.crop[2], 78.5, 0.01);
}

TEST_F(CropCommandsTest, TheBrowserAndTheEditorMeasureTheCropOnTheTurnedPicture) {
    // The 320 x 240 picture shown a quarter turn counter-clockwise, 240 x 320, with
    // a crop drawn on what the user sees: half its width, three fifths of its height.
    const std::string path = dir_ / "pics/a.jpg";
    QString why;
    ASSERT_TRUE(StoreDisplaySettings(
        *folders_, *thumbs_, session_->texts(), path,
        [](metadata::EditSettings& s) {
            s.rotation_centi = 9000;
            s.crop_left = 10000, s.crop_right = 60000;
            s.crop_top = 20000, s.crop_bottom = 80000;
        },
        &why))
        << why.toStdString();

    QSize browser_picture, browser_crop;
    crop_->ask = [&](CropDialog& dialog) -> std::optional<CropRect> {
        browser_crop = QSize(dialog.tool().CroppedWidth(), dialog.tool().CroppedHeight());
        browser_picture = dialog.canvas()->PictureArea().size().toSize();
        return std::nullopt;
    };
    crop_->CropWithDialog(0);
    EXPECT_EQ(browser_crop, QSize(120, 192));
    EXPECT_LT(browser_picture.width(), browser_picture.height()) << "the dialog shows the turned picture";

    EditorWindow::Context context;
    context.ini = &session_->ini();
    context.texts = &session_->texts();
    context.work_folder = session_->paths().work_folder;
    EditorWindow editor(context);
    editor.inform = [](const QString&) {};
    ASSERT_TRUE(editor.Open(path));
    int32_t w = 0, h = 0;
    int bits = 0;
    ASSERT_TRUE(editor.table().GetImageSize(editor.picture().handle, &w, &h, &bits));
    EXPECT_EQ(QSize(w, h), QSize(240, 320)) << "the editor works on the turned picture";
    EXPECT_EQ(editor.picture().info.rotation, 0) << "the turn is in the pixels, not applied twice";
    EXPECT_EQ(QSize(editor.crop_tool().CroppedWidth(), editor.crop_tool().CroppedHeight()), browser_crop);
}

TEST_F(CropCommandsTest, TheContextMenuOffersTheCropWithItsKey) {
    QMenu menu;
    emit thumbs_->contextMenuShown(&menu, 0);
    QAction* crop = nullptr;
    for (QAction* a : menu.actions())
        if (a->text() == QString::fromStdString(session_->texts().UiText("IDS_MENUCROPIMAGE"))) crop = a;
    ASSERT_NE(crop, nullptr);
    EXPECT_TRUE(crop->isEnabled());
    EXPECT_EQ(crop->shortcut(), QKeySequence(QStringLiteral("1")));
}

}  // namespace
}  // namespace kavio::shell
