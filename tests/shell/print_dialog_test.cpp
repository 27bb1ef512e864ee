// The print dialog over a browsed folder: the preview of the chosen template,
// printing into a PDF file, the quality kept and the history lines written.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "browse/browser.h"
#include "core/ui_texts.h"
#include "fileops/history.h"
#include "metadata/caption_file.h"
#include "output/print_template.h"
#include "imaging/jpeg_codec.h"
#include "metadata/iptc_record.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/print_dialog.h"
#include "shell/shell_test_util.h"
#include "shell/thumbnail_browsing.h"
#include "shell/thumbnail_loader.h"
#include "support/run_command.h"

namespace kavio::shell {
namespace {

// One RGB colour for each picture, in file order; the first is pure red, which the preview check
// below looks for in the first cell.
constexpr int kPictures = 5;
constexpr int kColours[kPictures][3] = {{255, 0, 0}, {0, 200, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}};

// A 300 x 200 JPEG of one colour with a caption.
void WritePicture(const std::string& path, const int* rgb, const std::string& caption) {
    // Three bytes per pixel with no row padding: 300 × 3 = 900 bytes a row, 900 × 200 = 180000
    // bytes in all.
    const int w = 300, h = 200, stride = w * 3;
    std::vector<std::uint8_t> rows(std::size_t(stride) * h);
    for (std::size_t i = 0; i < rows.size(); i += 3) {
        // The triple goes in reversed, blue byte first, so the red entry { 255, 0, 0 } must come
        // out as a red picture for the preview check to pass.
        rows[i] = std::uint8_t(rgb[2]);
        rows[i + 1] = std::uint8_t(rgb[1]);
        rows[i + 2] = std::uint8_t(rgb[0]);
    }
    std::string jpeg;
    // An ASSERT in a void helper only leaves this helper; PrepareFolder carries on with the next
    // picture.
    ASSERT_TRUE(imaging::EncodeJpeg(rows.data(), w, h, 3, 72, 90, {}, &jpeg));
    kavio::testing::WriteFile(path, jpeg);
    metadata::IptcRecord record;
    // The caption text is stored in field 120 of the record, which TextSave then writes to the
    // picture's caption.
    metadata::IptcSetField(record, 120, caption);
    std::string error;
    ASSERT_TRUE(metadata::TextSave(path, record, {}, &error)) << error;
}

class PrintDialogTest : public kavio::testing::SessionTest {
protected:
    // Names p1.jpg to p5.jpg sort in the same order under the name-ascending sort set in SetUp, so
    // p1 (red) is the first cell.
    void PrepareFolder() override {
        std::filesystem::create_directories(dir_ / "pics");
        for (int i = 0; i < kPictures; ++i)
            WritePicture(dir_ / ("pics/p" + std::to_string(i + 1) + ".jpg"), kColours[i],
                         "Caption " + std::to_string(i + 1));
    }
    void SetUp() override {
        SessionTest::SetUp();
        // When the session could not be set up, no window is built and the test's own assertions
        // do not run on a half-made fixture.
        if (HasFatalFailure()) return;
        core::ConfigurationRecord& r = session_->configuration().record();
        r.view[1] = core::FolderRecord{};
        r.view[1].name = "Desk";
        r.view[1].path = dir_ / "pics";
        r.sort_order = browse::kSortNameAscending;
        window = std::make_unique<MainWindow>(*session_);
        folders = AttachFolderBrowser(*window, *session_);
        // A default answer is given at once, so no read-only question can block the offscreen run.
        folders->ask_read_only = [] { return ReadOnlyAnswer{}; };
        thumbs = AttachThumbnails(*window, *folders, *session_);
        thumbs->loader().is_active = [] { return true; };
        printing = AttachPrinting(*window, *folders, *session_);
        window->show();
        // The spy exists before the folder command runs, so an idle signal sent during it is still
        // caught; it waits up to 30 seconds.
        QSignalSpy idle(&thumbs->loader(), &ThumbnailLoader::idle);
        window->RunCommand(core::cmd::kOpenFolder + 1);
        ASSERT_TRUE(idle.wait(30000));
    }
    void TearDown() override {
        // The window goes first, because the attached browser, thumbnails and printing were built
        // over the session that the base TearDown ends.
        window.reset();
        SessionTest::TearDown();
    }

    std::unique_ptr<MainWindow> window;
    FolderBrowser* folders = nullptr;
    ThumbnailBrowsing* thumbs = nullptr;
    Printing* printing = nullptr;
};

TEST_F(PrintDialogTest, PreviewShowsTheTemplateAndPrintingWritesEveryPageAndHistory) {
    ASSERT_TRUE(window->commands().Enabled(core::cmd::kPrint));
    const std::string pdf = dir_ / "out.pdf";
    printing->printer().setOutputFormat(QPrinter::PdfFormat);
    printing->printer().setOutputFileName(QString::fromStdString(pdf));
    printing->printer().setResolution(100);
    printing->printer().setPageSize(QPageSize(QPageSize::A4));
    std::vector<QString> told;
    // Every message is kept; a single one fails the test below, which then shows the first of
    // them.
    printing->tell = [&](const QString&, const QString& text) { told.push_back(text); };
    QImage preview;
    // Runs while the dialog is open; after it returns true the printing goes on, as the PDF and
    // history checks show.
    printing->on_dialog = [&](PrintDialog& dialog) {
        EXPECT_TRUE(dialog.SelectTemplate("OndoLayout5"));
        preview = dialog.preview();
        // The grabbed dialog is saved only for looking at; nothing checks it.
        dialog.grab().save(QString::fromStdString(dir_ / "dialog.png"));
        return true;
    };
    ASSERT_TRUE(window->commands().Run(core::cmd::kPrint));
    ASSERT_TRUE(told.empty()) << told.front().toStdString();

    // Four cells on A4 at 40 pixels per inch; the first shows the first picture.
    ASSERT_FALSE(preview.isNull());
    // A4 is about 8.27 inches wide, and 8.27 × 40 ≈ 331 pixels.
    EXPECT_NEAR(preview.width(), 331, 2);
    // A quarter of the way across and down lies inside the top-left of the four cells, the one
    // that shows p1.
    const QColor first = preview.pixelColor(preview.width() / 4, preview.height() / 4);
    EXPECT_GT(first.red(), 200);
    EXPECT_LT(first.green(), 60);

    const auto info = kavio::testing::RunCommand("pdfinfo '" + pdf + "' | sed -n 's/^Pages: *//p'");
    // Five pictures at four a page need two pages: four, then one.
    EXPECT_EQ(std::atoi(info.out.c_str()), 2);  // five pictures, four to a page
    for (int i = 0; i < kPictures; ++i) {
        metadata::IptcRecord record;
        ASSERT_TRUE(metadata::ReadCaption(dir_ / ("pics/p" + std::to_string(i + 1) + ".jpg"), record));
        // Each picture must hold exactly one history line, the one this print added.
        const std::vector<std::string> lines = fileops::HistoryLines(record);
        ASSERT_EQ(lines.size(), 1u) << i;
        EXPECT_NE(lines[0].find("Print Done"), std::string::npos);
    }
    const std::string extra = kavio::testing::ReadFile(output::PrintExtraPath(session_->paths().work_folder));
    EXPECT_NE(extra.find("QUALITY="), std::string::npos) << extra;
}

TEST_F(PrintDialogTest, ABadTemplateIsToldAndNothingIsPrinted) {
    const std::string work = session_->paths().work_folder;
    output::WriteBuiltInTemplates(work);
    // A template whose only layout line has zero columns.
    kavio::testing::WriteFile(output::TemplatePath(work, "Broken"), "[PAGE_LAYOUT]\r\nCOLUMNS=0\r\n");
    QString title, text;
    printing->tell = [&](const QString& t, const QString& m) {
        title = t;
        text = m;
    };
    PrintChoice choice;
    choice.template_name = "Broken";
    // Print is called directly, without the dialog, with the one picture to print.
    const output::PrintReport report = printing->Print(choice, {dir_ / "pics/p1.jpg"});
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(title, "Template Print");
    EXPECT_EQ(text, "Bad Template (Rows or Columns)");
    // A template name with no file gives another title and text than a bad one; its report is not
    // checked.
    choice.template_name = "Missing";
    printing->Print(choice, {dir_ / "pics/p1.jpg"});
    EXPECT_EQ(title, "Print");
    EXPECT_EQ(text, "No Template found!");
}

}  // namespace
}  // namespace kavio::shell
