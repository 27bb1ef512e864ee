// The scan dialog walked with the keyboard alone, and the title of an editor
// holding a scanned page before and after it is saved.
#include "shell/scan_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QAbstractSpinBox>
#include <QGroupBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include "core/ini_store.h"
#include "core/ui_texts.h"
#include "shell/editor_window.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

acquire::ScanOption Option(const std::string& name, const std::string& title, acquire::ScanOption::Kind kind,
                           bool advanced) {
    acquire::ScanOption o;
    o.name = name;
    o.title = title;
    o.kind = kind;
    o.advanced = advanced;
    o.has_range = kind != acquire::ScanOption::Kind::Switch;
    o.min = 0;
    o.max = 200;
    o.value = "1";
    return o;
}

// Tab goes down the rows as they are shown (the device's own options
// included, Advanced ones once their box is open), then to the buttons.
TEST(ScanDialogTest, TabFollowsTheRowsThenTheButtons) {
    kavio::testing::App();
    ScanDialog d(QStringLiteral("Retrieving..."));
    d.SetDevices({"test:0"}, {"Test scanner"}, "test:0", "None");
    ScanOptionChoices c;
    c.modes = {"Gray", "Color"};
    c.mode = "Gray";
    c.sources = {"Flatbed"};
    c.source = "Flatbed";
    c.resolution = 100;
    using Kind = acquire::ScanOption::Kind;
    c.others = {Option("depth", "Bit depth", Kind::Integer, false), Option("tl-x", "Top-left x", Kind::Fixed, false),
                Option("a-very-long-option", "A very long option title that makes its row wide", Kind::Integer, true),
                Option("preview", "Preview", Kind::Switch, true)};
    c.others[0].choices = {"1", "8", "16"};
    d.SetOptions(c);
    d.show();
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));

    auto walk = [&](int steps) {
        std::vector<QWidget*> seen;
        d.devices_box()->setFocus();
        for (int i = 0; i < steps; ++i) {
            QWidget* now = QApplication::focusWidget();
            seen.push_back(now && now->focusProxy() ? now->focusProxy() : now);
            QTest::keyClick(now, Qt::Key_Tab);
        }
        return seen;
    };
    // A spin box's focus lands in its line edit; compare the owning fields.
    auto owner = [](QWidget* w) -> QWidget* {
        for (QWidget* p = w; p; p = p->parentWidget())
            if (qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QComboBox*>(p)) return p;
        return w;
    };
    std::vector<QWidget*> expected = {d.devices_box(), d.modes_box(),           d.resolution_box(),
                                      d.sources_box(), d.option_field("depth"), d.option_field("tl-x"),
                                      d.scan_button(), d.actions_button(),      d.advanced_button()};
    std::vector<QWidget*> seen = walk(int(expected.size()));
    for (auto& w : seen) w = owner(w);
    EXPECT_EQ(seen, expected);

    // Open, the box's fields come between the main rows and the buttons, and
    // its rows fit its width: nothing to scroll sideways to.
    QTest::keyClick(d.advanced_button(), Qt::Key_Space);
    ASSERT_TRUE(d.advanced_box()->isVisible());
    expected.insert(expected.begin() + 6, {d.option_field("a-very-long-option"), d.option_field("preview")});
    seen = walk(int(expected.size()));
    for (auto& w : seen) w = owner(w);
    EXPECT_EQ(seen, expected);
    QApplication::processEvents();
    auto* scroll = d.advanced_box()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GE(scroll->viewport()->width(), scroll->widget()->minimumSizeHint().width());

    // Closed again, the dialog gives the room back.
    const int open_height = d.height();
    QTest::keyClick(d.advanced_button(), Qt::Key_Space);
    ASSERT_TRUE(kavio::testing::WaitUntil([&] { return d.height() < open_height; }));
}

// The Scan Actions dialog walked with Tab goes down the left column, then the
// right one, then to OK and Cancel; flatness is chosen from a list that
// stores its number, and stored values the dialog has no entry for survive.
TEST(ScanDialogTest, ScanActionsTabDownTheColumnsAndKeepTheStoredNumbers) {
    kavio::testing::App();
    acquire::ScanActions stored;
    stored.flatness = 5;  // not one of the listed choices
    stored.folder_type = 7;
    stored.scan_type = 42;
    ScanActionDialog d(stored);
    d.show();
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    EXPECT_EQ(d.flatness_box()->currentText(), QStringLiteral("5"));
    EXPECT_EQ(d.actions().flatness, 5);
    EXPECT_EQ(d.actions().folder_type, 7);
    EXPECT_EQ(d.actions().scan_type, 42);

    // Where a field sits: which column (left box, right box, buttons) and
    // its place on the screen.
    auto owner = [](QWidget* w) -> QWidget* {
        for (QWidget* p = w; p; p = p->parentWidget())
            if (qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QComboBox*>(p)) return p;
        return w;
    };
    auto column = [](QWidget* w) {
        for (QWidget* p = w; p; p = p->parentWidget())
            if (auto* box = qobject_cast<QGroupBox*>(p)) return box->title() == QStringLiteral("Saving") ? 1 : 0;
        return 2;
    };
    // Custom size is off, so its field is skipped: 18 stops, then round again.
    std::vector<QWidget*> seen;
    for (int i = 0; i < 19; ++i) {
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr);
        seen.push_back(owner(now));
        QTest::keyClick(now, Qt::Key_Tab);
    }
    EXPECT_EQ(seen.back(), seen.front()) << "Tab comes round to the first field";
    seen.pop_back();
    EXPECT_EQ(seen.size(), std::set<QWidget*>(seen.begin(), seen.end()).size()) << "a field is reached twice";
    for (std::size_t i = 1; i < seen.size(); ++i) {
        QWidget* a = seen[i - 1];
        QWidget* b = seen[i];
        const int ca = column(a), cb = column(b);
        ASSERT_LE(ca, cb) << "Tab went back from " << i - 1 << " to " << i;
        if (ca != cb || ca == 2) continue;
        const QPoint pa = a->mapTo(&d, a->rect().center()), pb = b->mapTo(&d, b->rect().center());
        const bool same_row = std::abs(pa.y() - pb.y()) < a->height() / 2;
        EXPECT_TRUE(same_row ? pb.x() > pa.x() : pb.y() > pa.y())
            << "Tab from " << a->metaObject()->className() << " at " << pa.x() << "," << pa.y() << " to "
            << b->metaObject()->className() << " at " << pb.x() << "," << pb.y();
    }

    // The row's letter reaches the list; a choice stores its number.
    QTest::keyClick(&d, Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(owner(QApplication::focusWidget()), d.flatness_box());
    d.flatness_box()->setCurrentIndex(d.flatness_box()->findData(8));
    EXPECT_EQ(d.actions().flatness, 8);
    EXPECT_EQ(d.actions().folder_type, 7);
}

// A scanned page is not on disk: the editor's title says so until it is saved,
// and then names the file it was saved as.
TEST(ScanDialogTest, AnEditorHoldingAScanSaysItIsNotSavedUntilItIs) {
    kavio::testing::App();
    kavio::testing::ScratchFolder dir;
    core::IniStore ini;
    core::UiTexts texts;
    EditorWindow::Context context;
    context.ini = &ini;
    context.texts = &texts;
    context.work_folder = dir.str();
    EditorWindow editor(context);
    editor.setAttribute(Qt::WA_DeleteOnClose, false);
    std::vector<uint8_t> rows(imaging::RowStride(40, 3) * 40, 128);
    ASSERT_TRUE(editor.OpenPixels(rows.data(), 40, 40, 3, 100.0, dir.str() + "/Scan0001.tif"));
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Kavio - Edit - Scan0001.tif (not saved)"));
    const writers::SaveResult r = editor.SaveAs(dir.str() + "/Page7.tif", writers::SaveFormat::Tiff);
    ASSERT_EQ(r.status, writers::SaveStatus::kSaved) << r.error;
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Kavio - Edit - Page7.tif"));
    EXPECT_FALSE(editor.modified());
}

}  // namespace
}  // namespace kavio::shell
