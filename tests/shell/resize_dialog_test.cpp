// The Resize dialog as a user types into it: the aspect ratio is kept, the print
// size follows the resolution or sets it when resampling is off, the units
// convert, Auto computes a resolution, and the units are kept between runs.
#include "shell/resize_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "core/ini_store.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

class ResizeDialogTest : public kavio::testing::SessionTest {};

void Type(QLineEdit* e, const char* text) {
    e->setFocus();
    e->selectAll();
    QTest::keyClicks(e, text);
}

TEST_F(ResizeDialogTest, FieldsFollowEachOtherAsTheUserTypes) {
    imaging::ResizeSettings start;
    start.width = start.image_width = 3000;
    start.height = start.image_height = 2000;
    start.aspect = 1.5;
    start.resolution = 300;
    ResizeDialog dialog(session_->texts(), start, {{"Column", 3.5, 0}});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(QApplication::focusWidget(), dialog.pixel_width()) << "the keyboard starts in the pixel width";

    Type(dialog.pixel_width(), "1500");
    EXPECT_EQ(dialog.pixel_height()->text(), "1000");
    EXPECT_EQ(dialog.file_size()->text(), "4.292");
    EXPECT_EQ(dialog.print_width()->lineEdit()->text(), "5.00");

    dialog.print_unit()->setCurrentIndex(1);  // cm
    EXPECT_EQ(dialog.print_width()->lineEdit()->text(), "12.70");

    // Without resampling the pixels are the picture's own and the print size sets the resolution.
    dialog.resample()->setChecked(false);
    EXPECT_FALSE(dialog.pixel_width()->isEnabled());
    EXPECT_EQ(dialog.pixel_width()->text(), "3000");
    Type(dialog.print_width()->lineEdit(), "10");
    EXPECT_NEAR(dialog.settings().resolution, 3000 / (10 * 0.3937), 0.01);
    dialog.resample()->setChecked(true);
    EXPECT_EQ(dialog.pixel_width()->text(), "1500") << "the size entered before comes back";

    // A preset of the print-width list is a width in the current unit.
    dialog.print_width()->setCurrentIndex(0);
    emit dialog.print_width()->activated(0);
    EXPECT_NEAR(dialog.settings().PrintWidth(), 3.5, 0.01);

    dialog.ApplyAuto(150, 2.0);
    EXPECT_EQ(dialog.resolution()->text(), "300.00");

    EXPECT_TRUE(dialog.grab().save(QString::fromStdString(kavio::testing::BinaryDir() + "/resize_dialog.png")));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(ResizeDialogTest, ResamplingAndUnitsAreKeptBetweenRuns) {
    const std::string work = session_->paths().work_folder;
    imaging::ResizeSettings s;
    s.resample = false;
    s.print_cm = true;
    s.resolution_per_cm = true;
    SaveResizePreferences(session_->ini(), work, s);
    core::IniStore fresh;
    imaging::ResizeSettings back;
    LoadResizePreferences(fresh, work, back);
    EXPECT_FALSE(back.resample);
    EXPECT_TRUE(back.print_cm);
    EXPECT_TRUE(back.resolution_per_cm);
}

}  // namespace
}  // namespace kavio::shell
