// The Save File dialog: which fields show for which format, the Lab rule, the
// folder shortcuts, and OK asking about the path that will really be written.
#include "shell/save_file_dialog.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>

#include "core/configuration.h"
#include "shell/scan_dialog.h"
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

// An extension the save would replace follows the format in the name field,
// so the name shown is the file OK writes; other names stay as typed, and the
// name pattern of stored settings never changes.
TEST(SaveFileDialog, NameShowsTheExtensionReallyWritten) {
    testing::App();
    Fixture f;
    struct Case {
        const char* given;
        writers::SaveFormat format;
        const char* shown;
        const char* as_eps;
    };
    const Case cases[] = {
        {"photo.tif", writers::SaveFormat::Jpeg, "photo.jpg", "photo.eps"},
        {"photo.jpg", writers::SaveFormat::Tiff, "photo.tif", "photo.eps"},
        {"photo", writers::SaveFormat::Jpeg, "photo", "photo"},
        {"photo.jpeg", writers::SaveFormat::Tiff, "photo.tif", "photo.eps"},
        {"Mr. Smith", writers::SaveFormat::Jpeg, "Mr. Smith", "Mr. Smith"},
        {"v1.2", writers::SaveFormat::Tiff, "v1.2", "v1.2"},
        {"a/b.tif", writers::SaveFormat::Jpeg, "a/b.tif", "a/b.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        auto d = f.Make(c.given, c.format);
        EXPECT_EQ(d->name()->text(), c.shown);
        EXPECT_EQ(d->name()->selectedText(), c.shown);  // typing still replaces it
        d->format()->setCurrentIndex(static_cast<int>(writers::SaveFormat::Eps));
        EXPECT_EQ(d->name()->text(), c.as_eps);
    }
    auto stored = f.Make("Scan.tif", writers::SaveFormat::Jpeg);
    stored->EditStoredSettings();
    EXPECT_EQ(stored->name()->text(), "Scan.tif");
    stored->format()->setCurrentIndex(static_cast<int>(writers::SaveFormat::Eps));
    EXPECT_EQ(stored->name()->text(), "Scan.tif");
    EXPECT_EQ(stored->folder()->lineEdit()->placeholderText(), "The folder on view");
}

// The scan actions' save keys are edited in the Save File dialog: it starts
// from the stored values, is worked by keyboard, keeps the name pattern
// without an extension and asks nothing about existing files.
TEST(SaveFileDialog, EditsTheScanActionsSaveSettings) {
    testing::App();
    Fixture f;
    acquire::ScanActions stored;
    stored.file_format = 2;  // TIFF
    stored.colour_space = writers::kColourCmykFirst;
    stored.preview = true;
    ScanActionDialog actions(stored, nullptr, f.tables, f.shortcuts);
    EXPECT_TRUE(actions.save_summary()->text().startsWith("TIFF, CMYK using : Press.sep"));
    actions.run_save_dialog = [&](SaveFileDialog& d) {
        EXPECT_EQ(d.name()->text(), "Scan");
        EXPECT_EQ(d.format()->currentText(), "TIFF");
        EXPECT_EQ(d.colour()->currentIndex(), writers::kColourCmykFirst);
        EXPECT_TRUE(d.ok()->isEnabled());  // no folder yet: the folder on view
        d.show();
        // Folder field: the second shortcut; format EPS; no preview.
        d.folder()->setFocus();
        QTest::keyClick(d.folder(), Qt::Key_Down);
        QTest::keyClick(d.folder(), Qt::Key_Down);
        d.format()->setFocus();
        QTest::keyClick(d.format(), Qt::Key_Down);
        EXPECT_FALSE(d.preview()->isHidden());
        d.preview()->setFocus();
        QTest::keyClick(d.preview(), Qt::Key_Space);
        QTest::keyClick(d.name(), Qt::Key_Return);
        return d.result() == QDialog::Accepted;
    };
    ASSERT_TRUE(actions.EditSaveSettings());
    const acquire::ScanActions a = actions.actions();
    EXPECT_EQ(a.dest_folder, "/news/sport");
    EXPECT_EQ(a.file_name, "Scan");
    EXPECT_EQ(a.file_format, 3);
    EXPECT_EQ(a.jpeg_quality, 0);
    EXPECT_EQ(a.colour_space, writers::kColourCmykFirst);
    EXPECT_FALSE(a.preview);
    EXPECT_EQ(actions.save_summary()->text(), "EPS, CMYK using : Press.sep");

    // A cancelled dialog changes nothing.
    actions.run_save_dialog = [](SaveFileDialog& d) {
        d.format()->setCurrentIndex(0);
        return false;
    };
    EXPECT_FALSE(actions.EditSaveSettings());
    EXPECT_EQ(actions.actions().file_format, 3);
}

// The editor offers the view shortcuts that name a folder, in their order.
TEST(SaveFileDialog, ViewShortcutsSkipEmptyRecords) {
    auto record = std::make_unique<core::ConfigurationRecord>();
    record->view[0].path = "/on/view";
    record->view[2].name = "Desk";
    record->view[2].path = "/news/desk";
    record->view[5].name = "Sport";
    record->view[5].path = "/news/sport";
    record->view[100].path = "/the/list/view";
    const std::vector<FolderShortcut> got = ViewShortcuts(*record);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "Desk");
    EXPECT_EQ(got[1].path, "/news/sport");
}

}  // namespace
}  // namespace kavio::shell
