/*
 * Tests how ImageRef owns slots of an ImageTable, how EditHistory applies, undoes and redoes
 * rotations and crops, how failed edits are refused, and the packed form of SizeRequest. Store
 * puts a gradient picture into a table and wraps its slot in an ImageRef. RowsOf turns a slot's
 * pixel rows and dimensions into one string, so two states of a slot can be compared byte for
 * byte. The tests share no state; each makes its own MemoryAccount and table, and several end by
 * checking that no slot or memory block is left.
 */
#include "imaging/image_operation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "test_util.h"

namespace kavio::imaging {
namespace {

// Every byte of a slot's rows, so two states can be compared exactly.
std::string RowsOf(ImageTable& table, ImageHandle h) {
    int32_t w = 0, ht = 0;
    int bits = 0;
    // The bits stay locked until ReleaseImageBits, so the copy is taken in between.
    const uint8_t* rows = table.GetImageBits(h, &w, &ht, &bits);
    if (!rows) return {};
    // Bytes copied are RowStride for the width and bytes per pixel, times the height.
    std::string out(reinterpret_cast<const char*>(rows), RowStride(w, bits / 8) * static_cast<std::size_t>(ht));
    table.ReleaseImageBits(h);
    // Appends "/WxHxbits", for example "/5x3x24" for a 5 by 3 RGB picture, so a size change shows
    // even when the bytes match.
    return out + "/" + std::to_string(w) + "x" + std::to_string(ht) + "x" + std::to_string(bits);
}

// One channel is stored as Gray and any other count as Rgb; the table handle is adopted so the ref
// frees it.
ImageRef Store(ImageTable& table, int32_t w, int32_t h, int channels) {
    DecodedImage d = testing::Gradient(table.memory(), w, h, channels);
    return ImageRef::Adopt(table, table.StoreImage(std::move(d), channels == 1 ? PixelMode::Gray : PixelMode::Rgb));
}

TEST(ImageRef, TheLastCopyFreesTheSlotAndNeverAnotherPictureInIt) {
    MemoryAccount mem;
    ImageTable table(mem);
    {
        ImageRef a = Store(table, 4, 3, 3);
        ImageRef b = a;
        EXPECT_EQ(a.use_count(), 2);
        // Release returns kNoImage while another copy exists and keeps the slot.
        EXPECT_EQ(a.Release(), kNoImage) << "a shared slot cannot be handed away";
        a.Reset();
        EXPECT_TRUE(table.InUse(b.handle()));
    }
    // Leaving the scope drops b, the last copy, which frees the slot and all its memory.
    EXPECT_EQ(table.slots_in_use(), 0);
    EXPECT_EQ(mem.live_blocks(), 0u);

    // Freed by hand (as older code does) and taken by the next picture: the
    // ref's end must leave the newcomer alone.
    ImageRef stale = Store(table, 4, 3, 3);
    const ImageHandle h = stale.handle();
    // The slot is freed behind the ref's back and then taken by the next Store. The ASSERT
    // confirms the same handle came back, and the stale ref's Reset must not free it.
    table.FreeImage(h);
    ImageRef next = Store(table, 2, 2, 1);
    ASSERT_EQ(next.handle(), h);
    stale.Reset();
    EXPECT_TRUE(table.InUse(h));

    // Release hands the slot to a record that frees it itself.
    const ImageHandle kept = next.Release();
    EXPECT_FALSE(next);
    EXPECT_TRUE(table.InUse(kept));
    table.FreeImage(kept);

    // A ref may outlive its table (a result kept past its engine).
    auto short_lived = std::make_unique<ImageTable>(mem);
    ImageRef orphan = Store(*short_lived, 2, 2, 3);
    // The table is destroyed first; resetting the orphaned ref afterwards must not touch it.
    short_lived.reset();
    orphan.Reset();
}

// Each case starts from a 5x3 gradient. Rotations swap it to 3x5, and the case named mirror keeps
// 5x3. The crop spans 20 to 80 of the width, giving 3 of 5 columns and the full 3 rows, hence
// "3x3x24".
TEST(ImageOperation, EachEditUndoesToTheExactPixelsAndRedoes) {
    struct Case {
        const char* name;
        int channels;
        std::function<std::unique_ptr<ImageOperation>()> make;
        const char* size_after;
    } cases[] = {
        {"rotate 90", 3, [] { return std::make_unique<RotateOperation>(90); }, "3x5x24"},
        {"rotate 270 gray", 1, [] { return std::make_unique<RotateOperation>(270); }, "3x5x8"},
        {"mirror", 3, [] { return std::make_unique<RotateOperation>(-180); }, "5x3x24"},
        {"crop", 3, [] { return std::make_unique<CropOperation>(20.0, 0.0, 80.0, 100.0); }, "3x3x24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryAccount mem;
        ImageTable table(mem);
        EditHistory history(Store(table, 5, 3, c.channels));
        // The handle is taken once; every later check reads through the same handle.
        const ImageHandle h = history.image().handle();
        const std::string before = RowsOf(table, h);
        ASSERT_TRUE(history.Apply(c.make()).ok());
        const std::string after = RowsOf(table, h);
        EXPECT_NE(after, before);
        // Searching from size minus the suffix length checks that the snapshot ends with the
        // expected size. On failure the text from the last '/' is shown.
        EXPECT_NE(after.find(c.size_after, after.size() - std::string(c.size_after).size()), std::string::npos)
            << after.substr(after.rfind('/'));
        ASSERT_TRUE(history.Undo().ok());
        EXPECT_EQ(RowsOf(table, h), before) << "the handle keeps its slot and the slot its old pixels";
        ASSERT_TRUE(history.Redo().ok());
        EXPECT_EQ(RowsOf(table, h), after);
        // Undo and redo reuse the one slot, so no extra slot is left in use.
        EXPECT_EQ(table.slots_in_use(), 1);
    }
}

TEST(ImageOperation, AFailedEditChangesNothingAndDropsNoHistory) {
    MemoryAccount mem;
    ImageTable table(mem);
    EditHistory history(Store(table, 4, 4, 3));
    const ImageHandle h = history.image().handle();
    ASSERT_TRUE(history.Apply(std::make_unique<RotateOperation>(90)).ok());
    const std::string turned = RowsOf(table, h);
    // A 45 degree turn and a crop whose first and third bounds are both 50 are refused as
    // kInvalid.
    EXPECT_EQ(history.Apply(std::make_unique<RotateOperation>(45)).error().code, ErrorCode::kInvalid);
    EXPECT_EQ(history.Apply(std::make_unique<CropOperation>(50.0, 0.0, 50.0, 100.0)).error().code, ErrorCode::kInvalid);
    EXPECT_EQ(RowsOf(table, h), turned);
    // The refused edits leave the last applied edit on top and add nothing to redo.
    EXPECT_EQ(history.UndoName(), "rotate 90");
    EXPECT_FALSE(history.Redo().ok());

    // An operation on a slot that holds no picture reports it instead of acting.
    RotateOperation orphan(90);
    // Handle 999 holds no picture in the fresh table, so both operations must report failure.
    EXPECT_FALSE(orphan.Apply(table, 999).ok());
    CropOperation crop(0, 0, 50, 50);
    EXPECT_FALSE(crop.Apply(table, 999).ok());
}

// The packed value is 0 for full size, 1 to 999 for a longest side, and 1000 and above for the
// editor. LongestSide(5000) packs to 999, and a negative packed value reads as full size.
TEST(SizeRequest, NamesTheThreeModesOfThePackedForm) {
    struct Case {
        SizeRequest request;
        int packed;
        bool full, small, editor;
    } cases[] = {
        {SizeRequest::Full(), 0, true, false, false},
        {SizeRequest::LongestSide(200), 200, false, true, false},
        {SizeRequest::LongestSide(5000), 999, false, true, false},
        {SizeRequest::Editor(), 1000, false, false, true},
        {SizeRequest::FromPacked(1200), 1200, false, false, true},
        {SizeRequest::FromPacked(-3), 0, true, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.request.packed(), c.packed);
        EXPECT_EQ(c.request.full(), c.full) << c.packed;
        EXPECT_EQ(c.request.small(), c.small) << c.packed;
        EXPECT_EQ(c.request.editor(), c.editor) << c.packed;
    }
}

}  // namespace
}  // namespace kavio::imaging
