// Quick save: the sized JPEG copy in the "Edited" folder, its name and
// message, the print-quality question, and that nothing is replaced or changed.
#include "shell/quick_save.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <filesystem>

#include "core/configuration.h"
#include "core/ui_texts.h"
#include "imaging/open_image.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

class QuickSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        kavio::testing::App();
        std::filesystem::create_directories(dir_ / "pics");
        // Nothing is written at this path: each item hands its picture over through a lambda, and
        // only the name "beach" and the folder "pics" shape the output, as in
        // pics/Edited/beach#001.jpg.
        source_ = dir_ / "pics/beach.tif";
    }

    // A picture of w x h in the engine, as the editor holds it.
    writers::EditedPicture Picture(int w, int h) {
        imaging::DecodedImage d;
        // The block comes from the fixture engine's memory, so the handle made below belongs to
        // engine_.table.
        d.block = imaging::AllocPixelBlock(engine_.table.memory(), w, h, 3);
        d.width = w;
        d.height = h;
        d.channels = 3;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* px = d.top_row(y) + 3 * x;
                // x and y are kept only modulo 256, which gives a repeating gradient rather than
                // one flat colour.
                px[0] = uint8_t(x);
                px[1] = uint8_t(y);
                px[2] = 128;
            }
        writers::EditedPicture p;
        p.table = &engine_.table;
        // The decoded image is moved into the table; from here on it is reached only through the
        // handle.
        p.handle = engine_.table.StoreImage(std::move(d), imaging::PixelMode::Rgb);
        p.info.width = w;
        p.info.height = h;
        p.info.channels = 3;
        p.info.resolution = 300;
        return p;
    }

    // The hooks choose the size.
    std::vector<std::string> Run(const writers::EditedPicture& p, const core::ConfigurationRecord* record = nullptr) {
        // The lambda holds p by reference, so p must outlive the call to RunQuickSave.
        std::vector<QuickSaveItem> items{{source_, [&p] { return std::optional<writers::EditedPicture>(p); }}};
        writers::SaveEnvironment env;
        env.work_folder = dir_ / "work";
        // 150 is the screen that the quality is measured against, as the Q=0.5 case shows; choice_
        // is passed by pointer and holds the size last chosen.
        return RunQuickSave(nullptr, texts_, items, record, env, 150, &choice_, hooks_);
    }

    // Width, height and resolution of a written file.
    std::tuple<int, int, double> SizeOf(const std::string& path) {
        // A fresh engine reads the file back, so nothing is added to the fixture's table.
        imaging::ImagingEngine engine;
        imaging::OpenResult r = imaging::OpenImage(engine, path, imaging::SizeRequest::Full());
        EXPECT_NE(r.handle, imaging::kNoImage) << path;
        int32_t w = 0, h = 0;
        int bits = 0;
        engine.table.GetImageSize(r.handle, &w, &h, &bits);
        return {w, h, r.info.resolution};
    }

    kavio::testing::ScratchFolder dir_;
    std::string source_;
    core::UiTexts texts_;
    imaging::ImagingEngine engine_;
    int choice_ = 1;
    QuickSaveHooks hooks_;
    QStringList messages_;
    QStringList told_;
};

TEST_F(QuickSaveTest, EachSizeGoesIntoTheEditedFolderUnderANewNumber) {
    const writers::EditedPicture p = Picture(1200, 800);
    // The hook reads answer each time it is called, so setting it before each run picks that run's
    // size.
    int answer = 3;
    hooks_.choose = [&](const QString& message, int) {
        messages_ << message;
        return std::optional<int>(answer);
    };
    hooks_.tell = [&](const QString& text) { told_ << text; };
    const std::string edited = dir_ / "pics/Edited";
    struct Row {
        int choice;
        std::string name;
        int width, height;
    };
    // Sizes scale the 1200 × 800 picture by its width: 640 gives 800 × 640 / 1200 = 426.7, or 427
    // rows; 320 gives 213.3, or 213; choice 0 keeps 1200 × 800. Earlier files stay, so the numbers
    // count up from #001.
    for (const Row& row :
         {Row{3, "beach#001.jpg", 640, 427}, Row{0, "beach#002.jpg", 1200, 800}, Row{4, "beach#003.jpg", 320, 213}}) {
        answer = row.choice;
        const std::vector<std::string> written = Run(p);
        ASSERT_EQ(written, std::vector<std::string>{edited + "/" + row.name}) << told_.join("|").toStdString();
        EXPECT_EQ(
            messages_.back(),
            QString::fromStdString("Your picture will be saved in the \"Edited\" folder with this name: " + row.name));
        const auto [w, h, res] = SizeOf(written.front());
        EXPECT_EQ(w, row.width) << row.choice;
        EXPECT_EQ(h, row.height) << row.choice;
    }
    // After runs with 3, 0 and 4, choice_ holds 4.
    EXPECT_EQ(choice_, 4) << "the last size is offered next time";
    int32_t w = 0, h = 0;
    int bits = 0;
    engine_.table.GetImageSize(p.handle, &w, &h, &bits);
    EXPECT_EQ(w, 1200) << "the editor's picture is not changed";

    // The "Edited Images" shortcut's folder takes them when it is set; one
    // that cannot be made is reported and nothing is written.
    core::ConfigurationRecord record;
    // The folder set for the edited record is used in place of pics/Edited, and its numbering
    // starts again at #001.
    record.view[core::ConfigurationRecord::kEditedRecord].path = dir_ / "mine";
    answer = 3;
    EXPECT_EQ(Run(p, &record), std::vector<std::string>{dir_ / "mine/beach#001.jpg"});
    kavio::testing::WriteFile(dir_ / "blocked", "a file, not a folder");
    // "blocked" is a file, so a folder below it cannot be created.
    record.view[core::ConfigurationRecord::kEditedRecord].path = dir_ / "blocked/Edited";
    told_.clear();
    EXPECT_TRUE(Run(p, &record).empty());
    ASSERT_EQ(told_.size(), 1);
    EXPECT_TRUE(told_.front().startsWith(QString::fromLatin1(writers::kSaveFailedText)));

    // Cancel writes nothing.
    hooks_.choose = [](const QString&, int) { return std::optional<int>(); };
    EXPECT_TRUE(Run(p).empty());
    EXPECT_FALSE(std::filesystem::exists(edited + "/beach#004.jpg"));
}

TEST_F(QuickSaveTest, TheCopyShowsTheTurnAndCropOfThePicture) {
    writers::EditedPicture p = Picture(1200, 800);
    // Turned by 90 degrees, 1200 × 800 becomes 800 × 1200; cutting 50 from the right keeps 400 ×
    // 1200, and choice 0 keeps that size.
    p.info.rotation = 90;
    p.info.crop_right = 50;  // the left half of the turned picture
    hooks_.choose = [](const QString&, int) { return std::optional<int>(0); };
    const std::vector<std::string> written = Run(p);
    ASSERT_EQ(written.size(), 1u);
    const auto [w, h, res] = SizeOf(written.front());
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 1200);
    int32_t ow = 0, oh = 0;
    int bits = 0;
    engine_.table.GetImageSize(p.handle, &ow, &oh, &bits);
    EXPECT_EQ(ow, 1200);
    EXPECT_EQ(oh, 800);
}

TEST_F(QuickSaveTest, APrintSizeTooLargeForThePixelsAsksAndNoCancels) {
    const writers::EditedPicture p = Picture(800, 600);
    // Choice 1 is the 10 × 8 inch print.
    hooks_.choose = [](const QString&, int) { return std::optional<int>(1); };  // 10 x 8 inches
    QStringList asked;
    bool yes = false;
    hooks_.confirm_quality = [&](const QString& text) {
        asked << text;
        return yes;
    };
    EXPECT_TRUE(Run(p).empty());
    ASSERT_EQ(asked.size(), 1);
    // 800 pixels over 10 inches is 80 per inch, about half the 150-line screen.
    EXPECT_TRUE(asked.front().startsWith("Q=0.5")) << asked.front().toStdString();
    EXPECT_TRUE(asked.front().endsWith("Image Quality value is low. Do you want to save anyway ?"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "pics/Edited/beach#001.jpg"));
    yes = true;
    const std::vector<std::string> written = Run(p);
    ASSERT_EQ(written.size(), 1u);
    const auto [w, h, res] = SizeOf(written.front());
    // 1600 pixels at 160 per inch is 10 inches, the labelled width.
    EXPECT_EQ(w, 1600);
    EXPECT_NEAR(res, 160, 0.5) << "the file prints at the size its label names";
    // Pixels enough for the print: no question.
    asked.clear();
    // 2000 pixels over 10 inches is 200 per inch, above the 150 of the screen.
    EXPECT_EQ(Run(Picture(2000, 1500)).size(), 1u);
    EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace kavio::shell
