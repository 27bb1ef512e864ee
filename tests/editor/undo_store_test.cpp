/*
 * Checks the one-level undo store and the undo of the colour operations. UndoStore is given a
 * function that reports available memory. Save records the picture's pixels, mode, caption, curves
 * and size/crop info, keeping them in memory when the figure is large and in an unlinked temporary
 * file under TMPDIR when it is small. Undo writes them back into the same table slot. The colour
 * operations are checked through EditHistory and through each operation's own Apply/Undo pair,
 * with RowsOf comparing every byte and the geometry.
 */
#include "editor/undo_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "colour/colour_test_util.h"
#include "editor/colour_operations.h"
#include "editor/selection_mask.h"
#include "editor_test_util.h"

namespace kavio::editor {
namespace {

using testing::PixelOf;
using testing::RowsOf;
using testing::StorePicture;

// Each figure for 1000 x 1000 is a per-pixel part plus 4000000: colour needs 4.5 bytes per pixel
// to edit and 6 to undo, and gray needs a third of each.
TEST(UndoMemory, NeedsFollowThePictureKind) {
    const MemoryNeeds colour = EditMemoryNeeds(1000, 1000, false);
    EXPECT_EQ(colour.edit, 4500000u + 4000000u);
    EXPECT_EQ(colour.undo, 6000000u + 4000000u);
    const MemoryNeeds gray = EditMemoryNeeds(1000, 1000, true);
    EXPECT_EQ(gray.edit, 1500000u + 4000000u);
    EXPECT_EQ(gray.undo, 2000000u + 4000000u);
    EXPECT_GT(AvailableMemory(), 0u) << "MemAvailable is read from /proc/meminfo";
}

// Both routes: plenty of memory keeps a copy in memory, a low figure sends it
// to an unlinked temporary file.
class UndoRoutes : public ::testing::TestWithParam<bool> {};

TEST_P(UndoRoutes, UndoRestoresPixelsCaptionCurvesSizeModeAndCrop) {
    const bool low_memory = GetParam();
    // TMPDIR points at a fresh directory so the file route's temporary file can be seen, or shown
    // to be gone, and is restored at the end.
    colour::testing::TempDir tmp(low_memory ? "undo-file" : "undo-memory");
    const char* old_tmpdir = std::getenv("TMPDIR");
    const std::string saved_tmpdir = old_tmpdir ? old_tmpdir : "";
    ::setenv("TMPDIR", tmp.str().c_str(), 1);

    imaging::MemoryAccount mem;
    imaging::ImageTable table(mem);
    // Every x, y and channel gets a different value, so any shift or loss of pixels changes
    // RowsOf.
    imaging::ImageRef ref = StorePicture(table, 30, 20, 3, [](int x, int y, int c) { return x * 7 + y * 3 + c; });
    writers::EditedPicture pic{&table, ref.handle(), writers::kModeRgb, {}, {}, {}};
    pic.info.width = 30;
    pic.info.height = 20;
    pic.info.crop_left = 10;
    // A non-empty caption that is cleared below shows whether Undo restores the caption.
    pic.caption.stream = "\x1C\x02\x78\x00\x03old";
    pic.curves.channel[1].midtones = 12;
    const std::string rows_before = RowsOf(table, pic.handle);
    // This copy is taken before Save, so it holds every field that Undo must bring back.
    const writers::EditedPicture before = pic;

    // 1000 bytes is too little for a copy and sends it to a file, while 1 << 40 keeps it in
    // memory.
    UndoStore undo([low_memory] { return low_memory ? uint64_t(1000) : uint64_t(1) << 40; });
    ASSERT_TRUE(undo.Save(pic));
    EXPECT_EQ(undo.on_file(), low_memory);
    // Even on the file route the directory is empty, because the file is unlinked as soon as it is
    // made.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path)) << "the undo file is unlinked at once";

    // A change of every kind: size (crop), pixels, mode, caption, curves, crop values.
    imaging::CropOperation crop(0, 0, 50, 50);
    // The crop and then the gray conversion change the slot's size, layout and pixel mode, not
    // just values.
    ASSERT_TRUE(crop.Apply(table, pic.handle));
    ASSERT_TRUE(MakeGrayOperation()->Apply(table, pic.handle));
    pic.mode = writers::kModeGray;
    pic.info.width = 15;
    pic.info.crop_left = 0;
    pic.caption.stream.clear();
    pic.curves.gray = true;
    ASSERT_NE(RowsOf(table, pic.handle), rows_before);

    ASSERT_TRUE(undo.Undo(pic));
    EXPECT_EQ(RowsOf(table, pic.handle), rows_before);
    EXPECT_EQ(pic.handle, before.handle) << "the same slot";
    EXPECT_EQ(pic.mode, before.mode);
    EXPECT_EQ(pic.info.width, 30);
    EXPECT_EQ(pic.info.crop_left, 10);
    EXPECT_EQ(pic.caption.stream, before.caption.stream);
    EXPECT_EQ(pic.curves, before.curves);
    // Only one level is kept, so after one Undo there is nothing left and a second Undo fails.
    EXPECT_FALSE(undo.CanUndo()) << "one level only";
    EXPECT_FALSE(undo.Undo(pic));

    if (old_tmpdir) ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

// The parameter names the instances Memory and File.
INSTANTIATE_TEST_SUITE_P(Editor, UndoRoutes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST(ColourOperations, ALassoLimitedCurveChangesOnlyInsideAndUndoes) {
    imaging::MemoryAccount mem;
    imaging::ImageTable table(mem);
    // An even level of 100 makes any change easy to spot; the mask box covers 20..60 with a hard
    // edge because feather is 0.
    imaging::ImageRef ref = StorePicture(table, 100, 80, 3, [](int, int, int) { return 100; });
    LassoSettings options;
    options.feather = 0;
    const Mask mask = BuildSelectionMask({{{20, 20}, {60, 20}, {60, 60}, {20, 60}}}, 100, 80, options);
    colour::CurveSet brighter;
    for (auto& c : brighter.channel) c.midtones = 60;

    imaging::EditHistory history(ref);
    // BottomUp turns the mask into the stored bottom-up row order that the operation expects.
    ASSERT_TRUE(history.Apply(MakeCurvesOperation(brighter, BottomUp(mask))));
    EXPECT_GT(PixelOf(table, ref.handle(), 40, 40), 100);
    EXPECT_EQ(PixelOf(table, ref.handle(), 5, 5), 100);
    // Channel 2 at (70, 40) lies outside the box, so that channel keeps 100 too.
    EXPECT_EQ(PixelOf(table, ref.handle(), 70, 40, 2), 100);
    EXPECT_EQ(history.UndoName(), "curves");
    ASSERT_TRUE(history.Undo());
    EXPECT_EQ(PixelOf(table, ref.handle(), 40, 40), 100);

    // A mask of the wrong size is refused and changes nothing.
    auto bad = MakeCurvesOperation(brighter, std::vector<uint8_t>(10, 0));
    EXPECT_FALSE(bad->Apply(table, ref.handle()));
    EXPECT_EQ(PixelOf(table, ref.handle(), 40, 40), 100);
}

TEST(ColourOperations, FiltersAndAutoAdjustUndoToTheSameBytes) {
    imaging::MemoryAccount mem;
    imaging::ImageTable table(mem);
    imaging::ImageRef ref =
        StorePicture(table, 64, 48, 3, [](int x, int y, int c) { return (x * 13 + y * 29 + c * 50) % 200 + 20; });
    const std::string original = RowsOf(table, ref.handle());
    colour::CurveSet curves;
    colour::AutoAdjustSetting setting = colour::BuiltInSettings().front();
    setting.filter = colour::kFilterSharpen;
    setting.p1 = 15;
    setting.p2 = 5;
    setting.hsl_enabled = true;
    setting.saturation = 20;

    std::vector<std::unique_ptr<imaging::ImageOperation>> ops;
    ops.push_back(MakeSharpenOperation(150, 5, 0));
    ops.push_back(MakeNoiseOperation(10, 10, 100));
    ops.push_back(MakeHslOperation(30, 10, 0));
    ops.push_back(MakeGrayOperation());
    ops.push_back(MakeAutoAdjustOperation(setting, &curves, "/nonexistent"));
    // Each operation is applied and undone on its own, so every Undo must return exactly the
    // original bytes.
    for (auto& op : ops) {
        ASSERT_TRUE(op->Apply(table, ref.handle())) << op->name();
        EXPECT_NE(RowsOf(table, ref.handle()), original) << op->name() << " changed nothing";
        ASSERT_TRUE(op->Undo(table, ref.handle())) << op->name();
        EXPECT_EQ(RowsOf(table, ref.handle()), original) << op->name();
    }
    // Auto adjust writes into the curves it was given, and its Undo must leave them equal to a
    // default CurveSet.
    EXPECT_EQ(curves, colour::CurveSet{}) << "auto adjust's undo puts the curves back";
}

}  // namespace
}  // namespace kavio::editor
