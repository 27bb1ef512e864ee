// The slide show's settings, layout and keys, and its movie checked with ffprobe.
#include <gtest/gtest.h>

#include <sstream>

#include "output/slide_show.h"
#include "output_test_util.h"
#include "support/run_command.h"

namespace kavio::output {
namespace {

// ClampSlideDelay maps the delay text to whole seconds between 1 and 3600. Values below 1 become
// 1, and values above 3600 become 3600, even ones too long for an int. Text that is empty or not
// wholly a number, such as "5s" or a lone "-", falls back to the default of 10. Surrounding spaces
// and a leading plus sign are accepted.
TEST(SlideDelay, OutOfRangeAndJunkAreClamped) {
    const std::pair<const char*, int> rows[] = {
        {"10", 10},
        {" 7 ", 7},
        {"1", 1},
        {"3600", 3600},
        {"0", 1},
        {"-5", 1},
        {"", 10},
        {"abc", 10},
        {"5s", 10},
        {"3601", 3600},
        {"99999999999999999999", 3600},
        {"+3", 3},
        {"-", 10},
    };
    // The input is printed between quotes in the failure message so that empty text and
    // surrounding spaces stay visible.
    for (const auto& [text, delay] : rows) EXPECT_EQ(ClampSlideDelay(text), delay) << '"' << text << '"';
}

TEST(SlideSettings, MissingDelayReadsAsTenAndIsWrittenBack) {
    testing::TempTree tree;
    core::IniStore ini;
    // With an empty store and no settings file under the root, loading gives delay 10 with loop
    // off. Saving those defaults then creates LocalSettings/SlideShow.ini holding both keys.
    SlideShowSettings s = LoadSlideShowSettings(ini, tree.root);
    EXPECT_EQ(s.delay, 10);
    EXPECT_FALSE(s.loop);
    ASSERT_TRUE(SaveSlideShowSettings(ini, tree.root, s));
    const std::string text = testing::ReadFile(tree.Path("LocalSettings/SlideShow.ini"));
    EXPECT_NE(text.find("DELAY=10"), std::string::npos) << text;
    EXPECT_NE(text.find("LOOP=0"), std::string::npos) << text;

    // The file is rewritten by hand with CRLF line ends and a delay of 0. A new IniStore is used
    // so the values must come from the file rather than from the first store, and the 0 must come
    // back clamped to 1.
    testing::WriteFile(tree.Path("LocalSettings/SlideShow.ini"), "[SLIDESHOW]\r\nDELAY=0\r\nLOOP=1\r\n");
    core::IniStore fresh;
    s = LoadSlideShowSettings(fresh, tree.root);
    EXPECT_EQ(s.delay, 1);
    EXPECT_TRUE(s.loop);
}

TEST(SlideLayoutTable, BandsAndFitting) {
    // One layout case: window size w x h, picture size pw x ph, the options, whether the name band
    // and text box should appear, and the expected picture rectangle.
    struct Row {
        const char* what;
        int w, h, pw, ph;
        SlideShowOptions options;
        bool name, text;
        SlideRect picture;
    };
    // Worked example, "portrait fills the height": 1000x800 less a 5-pixel border leaves 790 of
    // height, 400/1600 of that is 197, and (1000 - 197) / 2 puts x at 401. With the name band the
    // top moves to 45, so the height is 800 - 45 - 5 = 750, the width 187 and x 406. With the text
    // box the picture must end by 660, giving height 655 and width 163.
    const Row rows[] = {
        {"landscape fills the width", 1000, 800, 2000, 1000, {}, false, false, {5, 152, 990, 495}},
        {"small picture keeps its size", 1000, 800, 100, 50, {}, false, false, {450, 375, 100, 50}},
        {"resize enlarges", 1000, 800, 100, 50, {.resize = true}, false, false, {5, 152, 990, 495}},
        {"portrait fills the height", 1000, 800, 400, 1600, {}, false, false, {401, 5, 197, 790}},
        {"name band pushes the top down", 1000, 800, 400, 1600, {.show_name = true}, true, false, {406, 45, 187, 750}},
        {"text box lifts the bottom", 1000, 800, 400, 1600, {.show_text = true}, false, true, {418, 5, 163, 655}},
        {"both", 1000, 800, 400, 1600, {.show_name = true, .show_text = true}, true, true, {423, 45, 153, 615}},
        // A window too small for name and text: the text box goes, the name stays.
        {"small window drops the text",
         300,
         170,
         100,
         100,
         {.show_name = true, .show_text = true},
         true,
         false,
         {100, 55, 100, 100}},
        // Too small even for the name band: both go, no endless refit.
        {"tiny window", 300, 44, 100, 100, {.show_name = true, .show_text = true}, false, false, {133, 5, 34, 34}},
        {"no room at all", 8, 8, 100, 100, {.show_name = true, .show_text = true}, false, false, {0, 0, 0, 0}},
        {"narrow window has no text box", 150, 800, 10, 10, {.show_text = true}, false, false, {70, 395, 10, 10}},
        {"empty picture", 1000, 800, 0, 0, {}, false, false, {0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        const SlideLayout l = LayoutSlide(row.w, row.h, row.pw, row.ph, row.options);
        EXPECT_EQ(l.name_band, row.name) << row.what;
        EXPECT_EQ(l.text_box, row.text) << row.what;
        EXPECT_EQ(l.picture, row.picture) << row.what << ": got " << l.picture.x << "," << l.picture.y << " "
                                          << l.picture.width << "x" << l.picture.height;
        // Any text box sits 100 pixels in from each side, is 130 high and ends 5 above the bottom;
        // for h 800 that is y 665. The picture must then end at least 140 pixels above the bottom.
        if (l.text_box) {
            EXPECT_EQ(l.text, (SlideRect{100, row.h - 135, row.w - 200, 130})) << row.what;
            EXPECT_LE(l.picture.y + l.picture.height, row.h - 140) << row.what;
        }
        // A shown name band keeps the picture's top at 45 or lower, whatever the other options
        // are.
        if (l.name_band) {
            EXPECT_GE(l.picture.y, 45) << row.what;
        }
    }
}

// Loads the UI texts before each test, because SlideCommandForKey takes them as its first
// argument.
struct SlideKeys : ::testing::Test {
    testing::TempTree tree;
    core::IniStore ini;
    core::UiTexts texts;
    void SetUp() override { texts.LoadUiTexts(ini, tree.Path("KAVIO.INI")); }
};

TEST_F(SlideKeys, KeysMapToCommands) {
    using K = SlideKeyPress;
    // Special keys are checked first, then scan codes with no character (-1), then characters in
    // both cases with no scan code. An unlisted scan code, 73, and an unlisted letter, 'x', both
    // give kNone.
    const std::pair<K, SlideCommand> rows[] = {
        {{K::kSpace}, SlideCommand::kTogglePick},
        {{K::kEscape}, SlideCommand::kEnd},
        {{K::kEnter}, SlideCommand::kNext},
        {{K::kNoSpecial, 77}, SlideCommand::kNext},
        {{K::kNoSpecial, 80}, SlideCommand::kNext},
        {{K::kNoSpecial, 75}, SlideCommand::kPrevious},
        {{K::kNoSpecial, 72}, SlideCommand::kPrevious},
        {{K::kNoSpecial, 71}, SlideCommand::kFirst},
        {{K::kNoSpecial, 79}, SlideCommand::kLast},
        {{K::kNoSpecial, -1, 'n'}, SlideCommand::kNext},
        {{K::kNoSpecial, -1, 'N'}, SlideCommand::kNext},
        {{K::kNoSpecial, -1, 'p'}, SlideCommand::kPrevious},
        {{K::kNoSpecial, -1, 'P'}, SlideCommand::kPrevious},
        {{K::kNoSpecial, -1, 'x'}, SlideCommand::kNone},
        {{K::kNoSpecial, 73}, SlideCommand::kNone},
    };
    for (const auto& [key, command] : rows)
        EXPECT_EQ(SlideCommandForKey(texts, key), command) << key.special << " " << key.scan << " " << key.ch;
}

TEST(SlideState, WalkPickAndEnd) {
    using C = SlideCommand;
    using Ch = SlideShowState::Change;
    // One step of a run: the command applied, the change Apply must report, and the current
    // picture index afterwards.
    struct Step {
        C command;
        Ch change;
        int current;
    };
    // Marked pictures 2, 5 and 7 of the list.
    const struct {
        bool loop;
        std::vector<Step> steps;
    } runs[] = {
        {false,
         {{C::kPrevious, Ch::kNone, 2},
          {C::kNext, Ch::kPicture, 5},
          {C::kLast, Ch::kPicture, 7},
          {C::kLast, Ch::kNone, 7},
          {C::kFirst, Ch::kPicture, 2},
          {C::kPrevious, Ch::kNone, 2},
          {C::kLast, Ch::kPicture, 7},
          {C::kNext, Ch::kEnded, -1},
          {C::kNext, Ch::kNone, -1}}},
        {true,
         {{C::kLast, Ch::kPicture, 7},
          {C::kNext, Ch::kPicture, 2},
          {C::kTogglePick, Ch::kFrame, 2},
          {C::kEnd, Ch::kEnded, -1}}},
    };
    // Each run starts a fresh state. Without loop, Previous on the first picture and Last on the
    // last one report kNone and do not move. Next past the last picture ends the show, and current
    // becomes -1. Any later command reports kNone. With loop, Next from 7 wraps to 2. TogglePick
    // reports kFrame and keeps the picture, and kEnd ends the show from anywhere.
    for (const auto& run : runs) {
        SlideShowState state({2, 5, 7}, run.loop);
        for (const Step& s : run.steps) {
            EXPECT_EQ(state.Apply(s.command), s.change) << static_cast<int>(s.command);
            EXPECT_EQ(state.current(), s.current) << static_cast<int>(s.command);
        }
    }
    // An empty marked list counts as ended from construction, even with loop on.
    EXPECT_TRUE(SlideShowState({}, true).ended());
}

TEST(SlideState, PicksReplaceTheMarksOnlyWhenThereAreAny) {
    SlideShowState state({2, 5, 7}, false);
    // upcoming is the marked picture after the current one: 5 while on 2, and -1 once on the last.
    EXPECT_EQ(state.upcoming(), 5);
    // Before anything is picked there is no new mark list, so the caller keeps the old marks.
    EXPECT_FALSE(MarksAfterShow(state).has_value());
    state.Apply(SlideCommand::kLast);
    state.Apply(SlideCommand::kTogglePick);
    EXPECT_TRUE(state.current_picked());
    EXPECT_EQ(state.upcoming(), -1);
    state.Apply(SlideCommand::kFirst);
    state.Apply(SlideCommand::kTogglePick);
    state.Apply(SlideCommand::kNext);
    state.Apply(SlideCommand::kTogglePick);
    state.Apply(SlideCommand::kTogglePick);  // and unpicked again
    EXPECT_FALSE(state.current_picked());
    // 7 was picked first, then 2, and 5 was picked and unpicked. The result is still in list
    // order, {2, 7}.
    EXPECT_EQ(MarksAfterShow(state), (std::vector<int>{2, 7}));
}

// Five solid pictures at a delay of 2 seconds: a 10-second movie with the
// right colour in the middle of each second.
TEST(SlideMovie, FivePicturesAtTwoSecondsLastTenSeconds) {
    testing::TempTree tree;
    // One solid colour per picture, so that each can be told apart in the movie by a single pixel.
    const int colours[5][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}};
    std::string files;
    for (int i = 0; i < 5; ++i) {
        const std::string path = tree.Path("p" + std::to_string(i) + ".jpg");
        testing::WriteFile(path, testing::SolidJpeg(320, 240, colours[i][0], colours[i][1], colours[i][2]));
        files += " " + path;
    }
    const std::string out = tree.Path("show.mp4");
    // --size matches the 320x240 pictures. Stderr is merged so that any tool message appears if
    // the status check fails.
    const testing::CommandResult run = testing::RunCommand(testing::KavioToolPath() + " slideshow-movie" + files +
                                                           " --delay 2 --out " + out + " --size 320x240 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;
    const testing::CommandResult probe =
        testing::RunCommand("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " + out);
    ASSERT_EQ(probe.status, 0);
    // Five pictures at 2 seconds each is 10 seconds, and the duration is allowed 0.1 s either way.
    EXPECT_NEAR(std::stod(probe.out), 10.0, 0.1);
    for (int second = 0; second < 10; ++second) {
        // Each frame is grabbed half a second into its second, away from the picture changes. A
        // 2x2 block at the frame centre (159,119) is cropped and written as raw rgb24, and od
        // prints the first pixel's three bytes as unsigned decimals.
        const testing::CommandResult px =
            testing::RunCommand("ffmpeg -loglevel quiet -ss " + std::to_string(second) + ".5 -i " + out +
                                " -frames:v 1 -vf crop=2:2:159:119 -f rawvideo -pix_fmt rgb24 - | od -An -tu1 -N3");
        std::istringstream in(px.out);
        // The values start at -1 so that a failed grab or empty output cannot pass as a colour.
        int r = -1, g = -1, b = -1;
        in >> r >> g >> b;
        // Two seconds per picture: second 7, for example, must show colours[3]. The tolerance of
        // 12 allows for lossy encoding.
        const int* want = colours[second / 2];
        EXPECT_NEAR(r, want[0], 12) << "second " << second;
        EXPECT_NEAR(g, want[1], 12) << "second " << second;
        EXPECT_NEAR(b, want[2], 12) << "second " << second;
    }
}

TEST(SlideMovie, ABadPictureLeavesAnExistingFileAlone) {
    testing::TempTree tree;
    testing::WriteFile(tree.Path("good.jpg"), testing::SolidJpeg(32, 32, 1, 2, 3));
    testing::WriteFile(tree.Path("bad.jpg"), "not a picture");
    testing::WriteFile(tree.Path("show.mp4"), "old movie");
    // The first row names an unreadable picture and must exit with 1. The second row, with no
    // --delay, and the third, with no pictures, must exit with 2.
    const struct {
        std::string args;
        int status;
    } rows[] = {
        {tree.Path("good.jpg") + " " + tree.Path("bad.jpg") + " --delay 1 --out " + tree.Path("show.mp4"), 1},
        {tree.Path("good.jpg") + " --out " + tree.Path("show.mp4"), 2},
        {"--delay 1 --out " + tree.Path("show.mp4"), 2},
    };
    for (const auto& row : rows) {
        const testing::CommandResult run =
            testing::RunCommand(testing::KavioToolPath() + " slideshow-movie " + row.args + " 2>&1");
        EXPECT_EQ(run.status, row.status) << row.args << "\n" << run.out;
    }
    // Every failing run must leave the existing output untouched.
    EXPECT_EQ(testing::ReadFile(tree.Path("show.mp4")), "old movie");
    // Exactly the three files written above remain, so no run leaves a partial movie or a
    // temporary file beside them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.root), {}), 3);
}

}  // namespace
}  // namespace kavio::output
