// The Save File dialog: which fields show for which format, the Lab rule, the
// folder shortcuts, and OK asking about the path that will really be written.
#include "shell/save_file_dialog.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>

#include "shell/shell_test_util.h"

namespace kavio::shell {
namespace {

struct Fixture {
    testing::ScratchFolder dir;
    std::vector<FolderShortcut> shortcuts = {{"Desk", "/news/desk"}, {"Sport", "/news/sport"}};
    std::vector<std::string> tables = {"/w/Edit/SeparationTables/Press.sep"};
    std::unique_ptr<SaveFileDialog> Make(const std::string& name, writers::SaveFormat format) {
        writers::SaveSettings settings;
        settings.format = format;
        return std::make_unique<SaveFileDialog>(dir.str(), shortcuts, name, settings, tables);
    }
};

TEST(SaveFileDialog, FieldsFollowTheFormat) {
    testing::App();
    Fixture f;
    auto d = f.Make("photo.tif", writers::SaveFormat::Tiff);
    EXPECT_EQ(d->windowTitle(), "Save File");
    EXPECT_EQ(d->colour()->count(), 3);
    EXPECT_EQ(d->colour()->itemText(2), "CMYK using : Press.sep");
    EXPECT_TRUE(d->quality()->isHidden());
    d->colour()->setCurrentIndex(writers::kColourLab);
    d->format()->setCurrentIndex(static_cast<int>(writers::SaveFormat::Jpeg));
    EXPECT_FALSE(d->quality()->isHidden());
    EXPECT_EQ(d->colour()->currentIndex(), writers::kColourRgb);  // Lab stays with TIFF only
    // Choosing Lab with JPEG takes TIFF along.
    d->colour()->setCurrentIndex(writers::kColourLab);
    EXPECT_EQ(d->format()->currentIndex(), static_cast<int>(writers::SaveFormat::Tiff));

    EXPECT_TRUE(d->ok()->isEnabled());
    d->name()->clear();
    EXPECT_FALSE(d->ok()->isEnabled());
    d->name()->setText("x");
    d->folder()->setEditText("");
    EXPECT_FALSE(d->ok()->isEnabled());

    // A shortcut entry stands for its path by its place in the list; a typed
    // folder that looks like one is taken as typed.
    d->folder()->setCurrentIndex(2);
    EXPECT_EQ(d->ChosenFolder(), "/news/sport");
    d->folder()->setEditText("/a/[ b ]   /c");
    EXPECT_EQ(d->ChosenFolder(), "/a/[ b ]   /c");
    d->show();
    const QImage shot = d->grab().toImage();
    EXPECT_GT(shot.width(), 200);
    if (const char* out = std::getenv("KAVIO_GRAB_DIR")) shot.save(QString::fromUtf8(out) + "/save_file_dialog.png");
}

TEST(SaveFileDialog, OkAsksAboutTheFinalPathAndStaysOnBadNames) {
    testing::App();
    Fixture f;
    std::ofstream(f.dir.str() + "/photo.jpg") << "old";
    auto d = f.Make("photo.tif", writers::SaveFormat::Jpeg);
    QStringList asked, told;
    bool answer = false;
    d->ask_replace = [&](const QString& q) {
        asked << q;
        return answer;
    };
    d->tell_invalid = [&](const QString& t) { told << t; };
    // "photo.tif" as JPEG writes photo.jpg, which is there: asked, and No keeps the dialog.
    d->accept();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(QString::fromStdString(f.dir.str() + "/photo.jpg already exists!")));
    EXPECT_NE(d->result(), QDialog::Accepted);
    answer = true;
    d->accept();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->path(), f.dir.str() + "/photo.jpg");
    EXPECT_EQ(d->settings().format, writers::SaveFormat::Jpeg);

    auto bad = f.Make("a/b", writers::SaveFormat::Tiff);
    bad->tell_invalid = [&](const QString& t) { told << t; };
    bad->accept();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].endsWith("is not a valid file name"));
    EXPECT_NE(bad->result(), QDialog::Accepted);

    // Keyboard: adding to the name and Enter saves as EPS with quality 0.
    auto keys = f.Make("photo", writers::SaveFormat::Eps);
    keys->show();
    // The name starts selected, so typing replaces it; End keeps it.
    QTest::keyClick(keys->name(), Qt::Key_End);
    QTest::keyClicks(keys->name(), "2");
    QTest::keyClick(keys->name(), Qt::Key_Return);
    EXPECT_EQ(keys->result(), QDialog::Accepted);
    EXPECT_EQ(keys->path(), f.dir.str() + "/photo2.eps");
    EXPECT_EQ(keys->settings().quality_index, 0);
}

}  // namespace
}  // namespace kavio::shell
