// The Markers sheet: which controls a marker's shape and conditions leave
// usable, and an edit made from the keyboard that reaches Markers.ini and the
// painter.
#include "shell/markers_dialog.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "core/ini_store.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/marker_painter.h"
#include "shell/thumbnail_browsing.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

namespace col = kavio::collections;

// Makes a dialog over a default-constructed MarkerSets whose first set is renamed, with "flag.png"
// offered as the one bitmap file. It then applies each row's change to page 0 in turn and checks,
// after each row, whether nine controls are enabled.
TEST(MarkersDialog, ControlsFollowTheShapeTheBitmapAndTheConditions) {
    kavio::testing::App();
    col::MarkerSets sets;
    sets.sets()[0].name = "Desk";
    MarkersDialog dialog(sets, {"flag.png"});
    MarkerSetPage* page = dialog.page(0);
    EXPECT_EQ(dialog.tabs()->tabText(0), QStringLiteral("Desk"));

    // Each row: the change, then which controls are usable afterwards.
    struct Row {
        const char* what;
        std::function<void()> change;
        // One flag for each checked control, in the same order as the EXPECTs in the loop read
        // them.
        bool colour, width, bitmap, offset, transparency, transparent_colour, text1, field2, text2;
    };
    // The rows build on each other: each starts from the state the previous row left. "bitmap
    // file" keeps the bitmap shape chosen one row above, "AND" relies on condition 0 still being
    // "is empty", and the "frame" row checks active again because "inactive" cleared it.
    // Reordering the rows changes what is expected.
    const Row rows[] = {
        {"inactive", [&] { page->active()->setChecked(false); }, false, false, false, false, false, false, false, false,
         false},
        {"frame", [&] { page->active()->setChecked(true), page->shape(col::kMarkerFrame)->setChecked(true); }, true,
         true, false, false, false, false, true, false, false},
        {"cross", [&] { page->shape(col::kMarkerCross)->setChecked(true); }, true, true, false, false, false, false,
         true, false, false},
        {"bitmap, built-in icon",
         [&] {
             page->shape(col::kMarkerBitmap)->setChecked(true);
             // Index 0 is a built-in icon, so the transparency controls stay off. Only the row
             // that picks the "flag.png" file turns use_transparent on.
             page->bitmap()->setCurrentIndex(0);
         },
         false, false, true, true, false, false, true, false, false},
        {"bitmap file", [&] { page->bitmap()->setCurrentIndex(page->bitmap()->findText("flag.png")); }, false, false,
         true, true, true, false, true, false, false},
        {"transparency on", [&] { page->use_transparent()->setChecked(true); }, false, false, true, true, true, true,
         true, false, false},
        {"is empty", [&] { page->condition(0).operation->setCurrentIndex(col::kOpIsEmpty); }, false, false, true, true,
         true, true, false, false, false},
        {"AND", [&] { page->join()->setCurrentIndex(col::kJoinAnd); }, false, false, true, true, true, true, false,
         true, true},
        {"is NOT empty second", [&] { page->condition(1).operation->setCurrentIndex(col::kOpIsNotEmpty); }, false,
         false, true, true, true, true, false, true, false},
    };
    // SCOPED_TRACE puts the row's name into any failure message, because the nine checks read the
    // same for every row.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        r.change();
        EXPECT_EQ(page->colour()->isEnabled(), r.colour);
        EXPECT_EQ(page->line_width()->isEnabled(), r.width);
        EXPECT_EQ(page->bitmap()->isEnabled(), r.bitmap);
        EXPECT_EQ(page->x_offset()->isEnabled(), r.offset);
        EXPECT_EQ(page->use_transparent()->isEnabled(), r.transparency);
        EXPECT_EQ(page->transparent_colour()->isEnabled(), r.transparent_colour);
        // Condition 0's text goes off once its operation is "is empty", which takes no text.
        // Condition 1's field and text become usable only after a join such as AND, and its text
        // goes off again under "is NOT empty".
        EXPECT_EQ(page->condition(0).text->isEnabled(), r.text1);
        EXPECT_EQ(page->condition(1).field->isEnabled(), r.field2);
        EXPECT_EQ(page->condition(1).text->isEnabled(), r.text2);
    }
}

class MarkersSheetTest : public kavio::testing::SessionTest {};

// The sheet runs modally inside RunCommand, so a 15 ms poll timer watches for it as the active
// modal widget and drives it from there. Marker 2 of set 1 is edited, marker 3 is selected and
// then marker 2 again, and Return accepts the sheet. Afterwards both the painter's sets and a
// fresh read of Markers.ini must hold the edit.
TEST_F(MarkersSheetTest, AnEditMadeInTheSheetIsSavedAndKeptAcrossMarkerSwitches) {
    MainWindow window(*session_);
    FolderBrowser* folders = AttachFolderBrowser(window, *session_);
    ThumbnailBrowsing* thumbs = AttachThumbnails(window, *folders, *session_);
    MarkerPainter* painter = AttachMarkers(*thumbs, *folders, *session_);
    AttachMarkersSetup(window, *painter, *folders, *session_);
    window.RebuildMenus();

    // acted proves the handler really ran; without it, a sheet that never appeared would let the
    // checks below pass on nothing.
    bool acted = false;
    QTimer poll;
    poll.setInterval(15);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<MarkersDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Polling stops as soon as the sheet is found, so it is driven only once.
        poll.stop();
        // The QPointer becomes null if the dialog is destroyed before the deferred call runs, and
        // the call's first line returns in that case.
        QPointer<MarkersDialog> target(dialog);
        // singleShot(0) defers the edits to the dialog's own event loop, after this timeout
        // handler has returned.
        QTimer::singleShot(0, [&, target] {
            if (!target) return;
            target->tabs()->setCurrentIndex(1);
            MarkerSetPage* page = target->page(1);
            page->name()->setText(QStringLiteral("Harbour desk"));
            // Select(2) loads marker 2 into the page, so the controls set below edit that marker.
            page->Select(2);
            page->active()->setChecked(true);
            page->shape(col::kMarkerCross)->setChecked(true);
            MarkerSetPage::SetButtonColour(page->colour(), {0, 128, 255});
            page->line_width()->setValue(6);
            page->condition(0).field->setCurrentIndex(page->condition(0).field->findText("Keywords"));
            page->condition(0).text->setText(QStringLiteral("harbour"));
            // Another marker and back: the edit stays.
            page->Select(3);
            // Marker 3 still shows inactive, which shows the controls were reloaded from it and
            // did not carry marker 2's edits over.
            EXPECT_FALSE(page->active()->isChecked());
            // Back on marker 2, the cross shape is still checked, so the edit was stored when the
            // page switched away from it.
            page->Select(2);
            EXPECT_TRUE(page->shape(col::kMarkerCross)->isChecked());
            EXPECT_TRUE(
                target->grab().save(QString::fromStdString(kavio::testing::BinaryDir() + "/markers_sheet.png")));
            acted = true;
            QTest::keyClick(page->positions(), Qt::Key_Return);  // the sheet's OK
        });
    });
    poll.start();
    // RunCommand returns only after the accepted sheet has closed, so the checks below see the
    // committed edit.
    ASSERT_TRUE(window.RunCommand(core::cmd::kImageMarkers));
    ASSERT_TRUE(acted);

    const col::ImageMarker& m = painter->sets().sets()[1].markers[2];
    EXPECT_EQ(painter->sets().sets()[1].name, "Harbour desk");
    EXPECT_TRUE(m.active);
    EXPECT_EQ(m.type, col::kMarkerCross);
    EXPECT_EQ(m.conditions[0].field, 25);

    // The file holds the edit, as a fresh read shows.
    core::IniStore ini;
    col::MarkerSets back;
    ASSERT_TRUE(back.Load(ini, session_->paths().work_folder));
    const col::ImageMarker& b = back.sets()[1].markers[2];
    EXPECT_EQ(back.sets()[1].name, "Harbour desk");
    EXPECT_TRUE(b.active);
    EXPECT_EQ(b.type, col::kMarkerCross);
    EXPECT_EQ(b.line_width, 6);
    EXPECT_EQ(b.colour, (col::MarkerColour{0, 128, 255}));
    EXPECT_EQ(b.conditions[0].text, "harbour");
    // The colour is also read as raw text from section SET1_MARKER2, key COLOR: the three channels
    // joined by commas.
    EXPECT_EQ(ini.IniGetString("SET1_MARKER2", "COLOR", "", col::MarkersFile(session_->paths().work_folder)),
              "0,128,255");
}

}  // namespace
}  // namespace kavio::shell
