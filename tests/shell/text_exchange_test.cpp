// Text export and import through their windows over a real folder: a custom
// layout saved from the dialog, the data file it writes, the preview of that
// file, and the captions it brings back; the refusals that write nothing.
#include "shell/text_exchange_dialogs.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "browse/browser.h"
#include "browse/file_helpers.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "imaging/jpeg_codec.h"
#include "metadata/caption_file.h"
#include "metadata/iptc_record.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell_test_util.h"
#include "window_fixtures.h"

namespace kavio::shell {
namespace {

using metadata::IptcRecord;

// Returns the Ok button of the first QDialogButtonBox child. A click on it goes through the
// dialog's own acceptance checks, so a refused layout leaves the dialog open, which the refusal
// test relies on.
QPushButton* OkButton(QDialog& dialog) { return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok); }

// The fixture overrides two hooks of the captioned desk fixture: the caption that picture n
// carries, and how the text exchange is attached. Messages are captured instead of shown, so tests
// can assert on their titles and texts.
class TextExchangeDialogTest : public kavio::testing::CaptionedDeskTest {
protected:
    // Picture n carries field 5 "Title n", field 120 "Caption n" plus a CRLF second line, field 25
    // with the two values "harbour" and "boat n", and field 187 "UID-n". For n = 2 these are
    // "Title 2", "boat 2" and "UID-2". The exact export line checked below is built from these
    // strings.
    IptcRecord CaptionOf(int n) const override {
        IptcRecord record;
        const std::string id = std::to_string(n);
        metadata::IptcSetField(record, 5, "Title " + id);
        // Two lines: the data file holds them as one line and the import brings both back.
        metadata::IptcSetField(record, 120, "Caption " + id + "\r\nsecond line");
        metadata::IptcSetValues(record, 25, {"harbour", "boat " + id});
        metadata::IptcSetField(record, 187, "UID-" + id);
        return record;
    }
    // Replacing tell keeps messages off the screen. Each call appends one entry to titles_ and one
    // to messages_, so the two lists stay the same length and back() of each belongs to the same
    // message.
    void Attach() override {
        exchange_ = AttachTextExchange(*window_, *folders_, *session_);
        exchange_->tell = [this](const QString& title, const QString& text) {
            titles_ << title;
            messages_ << text;
        };
    }

    // Set by Attach and null until it runs; every test reaches the exchange through it.
    TextExchange* exchange_ = nullptr;
    QStringList titles_, messages_;
};

// Marks all pictures and runs the export command. The on_dialog hook drives the dialog and clicks
// Ok, and ask_export_path supplies the target file. Then the captions are stripped, and the import
// dialog brings them back from the written file.
TEST_F(TextExchangeDialogTest, ExportThenImportThroughTheDialogsBringsEveryCaptionBack) {
    browse::Browser& b = *folders_->browser();
    // Every picture is marked, so the export writes one line each: three lines for kPictures
    // pictures.
    for (int i = 0; i < kPictures; ++i) ASSERT_TRUE(b.Mark(i));
    const std::string data = dir_ / "export.txt";
    // The layout saved below as "Desk" is expected as Desk.FIM in the text format folder under the
    // work folder. The export checks that this file exists.
    const std::string fim = metadata::TextFormatFolder(session_->paths().work_folder) + "/Desk.FIM";

    bool shown = false;
    exchange_->on_dialog = [&](TextFormatDialog& dialog) {
        shown = true;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Text Export"));
        // It starts as the Norvane layout with tabs.
        EXPECT_EQ(dialog.formatBox()->currentText(), QStringLiteral("Norvane"));
        EXPECT_EQ(dialog.Format().separator, "\t");
        EXPECT_EQ(dialog.columnTable()->columnCount(), 22);
        // Custom: Folder, Filename; then a caption, title and keywords column.
        dialog.formatBox()->setCurrentText(QStringLiteral("Custom"));
        // Custom starts with columns 0 and 1 as folder and file name. Indexes 2 to 4 then extend
        // it to the five fields seen in the exported lines.
        EXPECT_EQ(dialog.Format().columns, (std::vector<int>{metadata::kColumnFolder, metadata::kColumnFileName}));
        dialog.SetColumn(2, 5);
        dialog.SetColumn(3, 120);
        dialog.SetColumn(4, 25);
        dialog.SetSeparator(QStringLiteral("|"));
        EXPECT_EQ(dialog.columnTable()->horizontalHeaderItem(3)->text(), dialog.Heading(120));
        QString error;
        // Saving also selects the new layout in the box, so the Ok click below exports with "Desk"
        // and its "|" separator.
        ASSERT_TRUE(dialog.SaveCustomFormat(QStringLiteral("Desk"), &error)) << error.toStdString();
        EXPECT_EQ(dialog.formatBox()->currentText(), QStringLiteral("Desk"));
        Grab(dialog, "text_export_dialog.png");
        QTest::mouseClick(OkButton(dialog), Qt::LeftButton);
    };
    exchange_->ask_export_path = [&] { return QString::fromStdString(data); };
    // Through the command path, the export runs on_dialog and then ask_export_path before writing.
    ASSERT_TRUE(window_->RunCommand(core::cmd::kTextExport));
    ASSERT_TRUE(shown);
    ASSERT_TRUE(std::filesystem::exists(fim));
    const std::string pics = std::filesystem::canonical(dir_ / "pics");
    // Each line holds the canonical folder, the file name, the title, the caption with its CRLF
    // written as two backslashes ("\\\\" in the C++ literal), and the field 25 values joined by
    // ';'. Each line ends in CRLF. Picture 1 gives "<pics>|P1.JPG|Title 1|Caption 1\\second
    // line|harbour;boat 1".
    EXPECT_EQ(kavio::testing::ReadFile(data), pics + "|P1.JPG|Title 1|Caption 1\\\\second line|harbour;boat 1\r\n" +
                                                  pics + "|P2.JPG|Title 2|Caption 2\\\\second line|harbour;boat 2\r\n" +
                                                  pics + "|P3.JPG|Title 3|Caption 3\\\\second line|harbour;boat 3\r\n");
    // The export reports exactly once, with the count of lines written.
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_EQ(messages_.back(), QStringLiteral("3 lines written."));

    // Wipe the captions but for the identity, then bring them back.
    for (int n = 1; n <= kPictures; ++n) {
        // TextSave with default options and a record holding only field 187. The import must
        // restore fields 5, 120 and 25 on its own.
        IptcRecord r;
        metadata::IptcSetField(r, 187, "UID-" + std::to_string(n));
        std::string error;
        ASSERT_TRUE(metadata::TextSave(Pic(n), r, {}, &error)) << error;
    }
    shown = false;
    exchange_->on_dialog = [&](TextFormatDialog& dialog) {
        shown = true;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Text Import"));
        // SetDataFile loads the file for the preview. The preview then splits its first record
        // with the separator of whichever layout is chosen.
        dialog.SetDataFile(QString::fromStdString(data));
        // The image folder starts as the folder browsed.
        EXPECT_EQ(dialog.ImageFolder().toStdString(), (dir_ / "pics"));
        dialog.formatBox()->setCurrentText(QStringLiteral("Desk"));
        EXPECT_EQ(dialog.Format().separator, "|");
        // With "Desk" chosen, the preview lists the first record one column per line as "Column k
        // - <heading>:\t<value>". Column 1 is the folder and column 3 is field 5.
        EXPECT_TRUE(dialog.PreviewText().startsWith(
            QStringLiteral("Column 1 - %1:\t%2\n")
                .arg(dialog.Heading(metadata::kColumnFolder), QString::fromStdString(pics))))
            << dialog.PreviewText().toStdString();
        EXPECT_TRUE(dialog.PreviewText().contains(QStringLiteral("Column 3 - %1:\tTitle 1\n").arg(dialog.Heading(5))));
        // Row 0 of the column table shows the first record, so its column 1 is the file name
        // "P1.JPG".
        EXPECT_EQ(dialog.columnTable()->item(0, 1)->text(), QStringLiteral("P1.JPG"));
        Grab(dialog, "text_import_dialog.png");
        QTest::mouseClick(OkButton(dialog), Qt::LeftButton);
    };
    // Import returns a result only when the dialog is accepted. originals counts records matched
    // to existing pictures.
    const std::optional<metadata::TextImportResult> result = exchange_->Import();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->originals, 3u);
    EXPECT_EQ(titles_.back(), QStringLiteral("Text Import"));
    // All three records match three pictures, so no preview and no dummy image is counted.
    EXPECT_EQ(messages_.back(),
              QStringLiteral("Records Found:\t\t\t3\nOriginal Images Found:\t\t3\nPreview Found:\t\t\t0\n"
                             "Dummy Images Created:\t\t0\n"));
    for (int n = 1; n <= kPictures; ++n) {
        SCOPED_TRACE(n);
        const IptcRecord r = Read(n);
        const std::string id = std::to_string(n);
        EXPECT_EQ(metadata::IptcGetField(r, 5), "Title " + id);
        // The escaped backslashes in the data file turn back into the original CRLF.
        EXPECT_EQ(metadata::IptcGetField(r, 120), "Caption " + id + "\r\nsecond line");
        EXPECT_EQ(metadata::IptcAllValues(r, 25), (std::vector<std::string>{"harbour", "boat " + id}));
        EXPECT_EQ(metadata::IptcGetField(r, 187), "UID-" + id);
    }
}

// Two refusals follow: a layout with no file name or full path column, and an image folder that
// drive types mark as cdrom. Each time Ok leaves the dialog visible, Escape closes it, and nothing
// is written.
TEST_F(TextExchangeDialogTest, RefusalsKeepTheDialogOpenAndWriteNothing) {
    // A layout without a name column.
    int opened = 0;
    exchange_->on_dialog = [&](TextFormatDialog& dialog) {
        ++opened;
        dialog.formatBox()->setCurrentText(QStringLiteral("Custom"));
        // Columns 0 and 1 hold fields 5 and 120 only, so no column names the picture and Ok is
        // refused with a message.
        dialog.SetColumn(0, 5);
        dialog.SetColumn(1, 120);
        QTest::mouseClick(OkButton(dialog), Qt::LeftButton);
        EXPECT_TRUE(dialog.isVisible());
        QTest::keyClick(&dialog, Qt::Key_Escape);
    };
    // Reaching this fails the test: a refused layout must stop the export before any file name is
    // asked for.
    exchange_->ask_export_path = [] {
        ADD_FAILURE() << "no file name is asked for";
        return QString();
    };
    // After Escape, Export returns -1.
    EXPECT_EQ(exchange_->Export(), -1);
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_EQ(messages_.back(), QStringLiteral("One of the columns must be set to Filename of Full path!"));
    EXPECT_EQ(titles_.back(), QStringLiteral("Text Import"));

    // An image folder on a CD (marked as one in the drive types).
    const std::string before = kavio::testing::ReadFile(Pic(1));
    const std::string data = dir_ / "in.txt";
    kavio::testing::WriteFile(data, "P1.JPG\tNew title\r\n");
    const std::string drive_types = browse::DriveTypesIniPath(session_->paths().work_folder);
    std::filesystem::create_directories(std::filesystem::path(drive_types).parent_path());
    // The [DRIVES] section maps the browsed pics folder to cdrom. The import then treats the image
    // folder as read-only and refuses it.
    kavio::testing::WriteFile(drive_types, "[DRIVES]\r\n" + (dir_ / "pics") + "=cdrom\r\n");
    exchange_->on_dialog = [&](TextFormatDialog& dialog) {
        ++opened;
        dialog.SetDataFile(QString::fromStdString(data));
        dialog.formatBox()->setCurrentText(QStringLiteral("Custom"));
        dialog.SetColumn(0, metadata::kColumnFileName);
        dialog.SetColumn(1, 5);
        QTest::mouseClick(OkButton(dialog), Qt::LeftButton);
        EXPECT_TRUE(dialog.isVisible());
        QTest::keyClick(&dialog, Qt::Key_Escape);
    };
    EXPECT_FALSE(exchange_->Import());
    // Both refusals opened their dialog, so the counter covers both on_dialog hooks.
    EXPECT_EQ(opened, 2);
    // The join puts every captured message into the failure text.
    EXPECT_EQ(messages_.back(), QString::fromStdString(session_->texts().UiText("IDS_IMAGEDIRREADONLY")))
        << messages_.join(QStringLiteral("|")).toStdString();
    EXPECT_EQ(kavio::testing::ReadFile(Pic(1)), before);

    // A file that is no data file shows the error text as its preview.
    exchange_->on_dialog = [&](TextFormatDialog& dialog) {
        // A missing file cannot be previewed, so the preview shows kBadPreviewText. reject() then
        // ends Import without a result.
        dialog.SetDataFile(QString::fromStdString(dir_ / "missing.txt"));
        EXPECT_EQ(dialog.PreviewText().toStdString(), metadata::kBadPreviewText);
        dialog.reject();
    };
    EXPECT_FALSE(exchange_->Import());
}

TEST_F(TextExchangeDialogTest, OnlyTheImportMenuOffersFullPathYetASavedLayoutWithItStillExports) {
    // Tells whether the dialog's column choice list contains the given code.
    auto offers = [](const TextFormatDialog& dialog, int code) {
        const std::vector<int>& c = dialog.ColumnChoices();
        return std::find(c.begin(), c.end(), code) != c.end();
    };
    // The import saves a layout keyed by the full path.
    exchange_->on_dialog = [&](TextFormatDialog& dialog) {
        EXPECT_TRUE(offers(dialog, metadata::kColumnFullPath));
        dialog.formatBox()->setCurrentText(QStringLiteral("Custom"));
        dialog.SetColumn(0, metadata::kColumnFullPath);
        dialog.SetColumn(1, 5);
        // Trims the layout to exactly these two columns before saving.
        dialog.SetColumnCount(2);
        QString error;
        ASSERT_TRUE(dialog.SaveCustomFormat(QStringLiteral("ByPath"), &error)) << error.toStdString();
        // The layout is saved before the dialog is rejected, so it outlives the cancelled import;
        // Import still returns nothing.
        dialog.reject();
    };
    EXPECT_FALSE(exchange_->Import());

    ASSERT_TRUE(folders_->browser()->Mark(0));
    const std::string data = dir_ / "bypath.txt";
    exchange_->on_dialog = [&](TextFormatDialog& dialog) {
        // The export dialog leaves out the full path choice but keeps ignore, file name, folder,
        // preview, field 5, image notes and code 232.
        EXPECT_FALSE(offers(dialog, metadata::kColumnFullPath));
        for (int code :
             std::initializer_list<int>{metadata::kColumnIgnore, metadata::kColumnFileName, metadata::kColumnFolder,
                                        metadata::kColumnPreview, 5, metadata::kIptcImageNotes, 232})
            EXPECT_TRUE(offers(dialog, code)) << code;
        dialog.formatBox()->setCurrentText(QStringLiteral("ByPath"));
        // Choosing the saved layout in export still puts the full path heading on column 0.
        EXPECT_EQ(dialog.columnTable()->horizontalHeaderItem(0)->text(), dialog.Heading(metadata::kColumnFullPath));
        QTest::mouseClick(OkButton(dialog), Qt::LeftButton);
    };
    exchange_->ask_export_path = [&] { return QString::fromStdString(data); };
    // Only picture 1 is marked, so Export returns one written line.
    EXPECT_EQ(exchange_->Export(), 1);
    // The line is the canonical full path, a tab, and the title. ByPath was saved without
    // SetSeparator, so it uses a tab rather than "|".
    EXPECT_EQ(kavio::testing::ReadFile(data), std::filesystem::canonical(Pic(1)).string() + "\tTitle 1\r\n");
}

}  // namespace
}  // namespace kavio::shell
