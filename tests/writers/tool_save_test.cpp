/*
 * Runs the built kavio-tool on a JPEG made from a test pattern and checks its save command, its
 * blocks listing and its exit statuses.
 */
#include <gtest/gtest.h>

#include "imaging/jpeg_codec.h"
#include "platform/atomic_file.h"
#include "writers_test_util.h"

namespace kavio::writers {
namespace {

using testing::RunTool;
using testing::TempDir;

std::string Tool() { return std::string(KAVIO_BINARY_DIR) + "/src/tool/kavio-tool"; }

// The command line saves through the same pipeline: the extension follows the
// format, an existing file needs --replace, and the blocks are listed.
TEST(ToolSave, SavesAndListsBlocks) {
    TempDir dir("tool-save");
    imaging::MemoryAccount memory;
    imaging::DecodedImage img = testing::Pattern(memory, 64, 48, 3);
    std::string jpeg;
    ASSERT_TRUE(imaging::EncodeJpeg(img.rows(), img.width, img.height, 3, 72, 90, {}, &jpeg));
    const std::string in = dir.File("in.jpg");
    ASSERT_TRUE(platform::ReplaceFileContents(in, jpeg));
    const std::string work = " --work " + dir.path.string();
    std::string out;
    // The target is named .tif, but with --format jpeg the tool writes and prints out.jpg.
    ASSERT_EQ(RunTool(Tool() + " save " + in + " " + dir.File("out.tif") + " --format jpeg" + work, &out), 0) << out;
    EXPECT_EQ(out, dir.File("out.jpg") + "\n");
    ASSERT_EQ(RunTool(Tool() + " blocks " + dir.File("out.jpg"), &out), 0) << out;
    // The listing must show block types 1, 2, 3 and 6, each followed by a tab.
    for (const char* type : {"1\t", "2\t", "3\t", "6\t"}) EXPECT_NE(out.find(type), std::string::npos) << out;
    // The stem "out" again becomes out.jpg, which now exists: without --replace the tool exits 3,
    // and with it the save succeeds.
    EXPECT_EQ(RunTool(Tool() + " save " + in + " " + dir.File("out") + " --format jpeg" + work, &out), 3) << out;
    EXPECT_NE(out.find("already exists!"), std::string::npos) << out;
    EXPECT_EQ(RunTool(Tool() + " save " + in + " " + dir.File("out") + " --format jpeg --replace" + work, &out), 0);
    // Asking for png exits with status 2.
    EXPECT_EQ(RunTool(Tool() + " save " + in + " " + dir.File("x") + " --format png" + work, &out), 2);
}

}  // namespace
}  // namespace kavio::writers
