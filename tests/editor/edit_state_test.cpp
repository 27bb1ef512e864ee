/*
 * Tests the editor's tool-state file and its disabled-tools file, each read through a
 * core::IniStore. LoadEditState gives the defaults for a missing file, clamps hand-edited numbers
 * into their ranges, and reads back what SaveEditState wrote. LoadDisabledTools sets only the
 * tools whose key is 1 and disables nothing when its file is missing.
 */
#include "editor/edit_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "colour/colour_test_util.h"

namespace kavio::editor {
namespace {

using colour::testing::TempDir;

// Parent folders are created first so that test files can sit in subfolders.
void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(EditState, MissingFileGivesTheDefaults) {
    TempDir dir("state-defaults");
    core::IniStore ini;
    const EditState s = LoadEditState(ini, EditStatePath(dir.str()));
    EXPECT_EQ(s, EditState{});
    EXPECT_EQ(s.lasso.tool_type, kFreehandLasso);
    EXPECT_EQ(s.lasso.feather, 10);
    EXPECT_TRUE(s.lasso.clear_after_apply);
    EXPECT_EQ(s.clone_size, 20);
    EXPECT_FALSE(s.windows[3].placed());
    const Rgb desk = ColourOf(s.desktop_color), window = ColourOf(s.window_color);
    EXPECT_EQ(desk.r, 64);
    EXPECT_EQ(desk.b, 64);
    EXPECT_EQ(window.g, 128);
}

TEST(EditState, HandEditedValuesAreClampedIntoTheirRanges) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        // A pointer to member picks which field each case checks.
        int EditState::*field;
        int expected;
    };
    // Sizes clamp to 1..100, and transparency and exposure to 0..100. Text that is not a number,
    // or a number too large for an int, gives 0.
    const Case cases[] = {
        {"CLONETOOL", "TOOLSIZE", "0", &EditState::clone_size, 1},
        {"CLONETOOL", "TOOLSIZE", "5000", &EditState::clone_size, 100},
        {"CLONETOOL", "TRANSPARANCY", "-20", &EditState::clone_transparency, 0},
        {"CLONETOOL", "TRANSPARANCY", "250", &EditState::clone_transparency, 100},
        {"BURNTOOL", "TOOLSIZE", "-3", &EditState::burn_size, 1},
        {"BURNTOOL", "EXPOSURE", "101", &EditState::burn_exposure, 100},
        {"BURNTOOL", "EXPOSURE", "junk", &EditState::burn_exposure, 0},
        {"BURNTOOL", "EXPOSURE", "99999999999999999999", &EditState::burn_exposure, 0},
    };
    TempDir dir("state-clamp");
    for (const Case& c : cases) {
        // The same file is rewritten for each case and read with a new store, so no case sees an
        // earlier one.
        const std::string path = dir.File("EditState.ini");
        Write(path, std::string("[") + c.section + "]\n" + c.key + "=" + c.value + "\n");
        core::IniStore ini;
        EXPECT_EQ(LoadEditState(ini, path).*c.field, c.expected) << c.section << " " << c.key << "=" << c.value;
    }
    Write(dir.File("f.ini"), "[LASSOTOOL]\nFEATHER=400\n");
    core::IniStore ini;
    // FEATHER=400 clamps to its upper bound of 100.
    EXPECT_EQ(LoadEditState(ini, dir.File("f.ini")).lasso.feather, 100);
}

TEST(EditState, SavedSettingsReadBackWithAFreshStore) {
    TempDir dir("state-roundtrip");
    EditState s;
    s.lasso.tool_type = kPolygonLasso;
    s.lasso.invert = true;
    s.lasso.feather = 0;
    s.burn_type = kDodgeType;
    s.burn_exposure = 35;
    // Window 1's rectangle is saved as RECT2, so the key numbering starts from one.
    s.windows[1] = {10, 20, 210, 320};
    s.palette_curve = true;
    {
        core::IniStore ini;
        ASSERT_TRUE(SaveEditState(ini, EditStatePath(dir.str()), s));
    }
    core::IniStore fresh;
    EXPECT_EQ(LoadEditState(fresh, EditStatePath(dir.str())), s);
    std::ifstream in(EditStatePath(dir.str()));
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("RECT2=10,20,210,320"), std::string::npos) << text;
}

TEST(EditState, DisableToolsTakesOnlyTheListedTools) {
    TempDir dir("disable");
    // CROPTOOL=0 leaves cropping enabled, and the lasso, which has no key, stays enabled too.
    Write(DisableToolsPath(dir.str()), "[DISABLED]\nCLONETOOL=1\nCROPTOOL=0\nBURNTOOL=1\n");
    core::IniStore ini;
    const DisabledTools d = LoadDisabledTools(ini, DisableToolsPath(dir.str()));
    EXPECT_TRUE(d.clone);
    EXPECT_TRUE(d.burn);
    EXPECT_FALSE(d.lasso);
    EXPECT_FALSE(d.crop);
    const DisabledTools none = LoadDisabledTools(ini, dir.File("missing.ini"));
    EXPECT_FALSE(none.clone || none.lasso || none.burn || none.crop);
}

}  // namespace
}  // namespace kavio::editor
