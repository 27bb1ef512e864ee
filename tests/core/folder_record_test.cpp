/*
 * Pins down the fixed byte layout of a FolderRecord: WriteFolderRecord fills a buffer of
 * FolderRecord::kSize bytes at the offsets in folder_record_offsets, and ReadFolderRecord turns
 * such a buffer back into an equal struct. Text fields are fixed-width and NUL-terminated, numbers
 * are 32-bit words read with GetU32, and the check word fills the last four bytes. ClearRunState
 * resets only the run-time tail.
 */
#include "core/folder_record.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/configuration_bytes.h"

namespace {

using kavio::core::FolderRecord;
namespace off = kavio::core::folder_record_offsets;

// Every field gets a non-default value, so a round trip shows each one is written and read back.
FolderRecord FullRecord() {
    FolderRecord r;
    r.name = "Desk";
    r.path = "/srv/desk";
    r.launch_program = "/usr/bin/prog";
    r.command_line = "-x";
    r.script_template = "/t/script.txt";
    r.window_title = "Comm";
    r.flags = 0x00123456;
    r.colour = kavio::core::MakeColour(1, 2, 3);
    r.text_template = "press";
    r.last_change_stamp = 0xFFFFFFF0;
    r.list_file_stamp = 42;
    r.auto_search_name = "Desk17.SSS";
    r.auto_search_marker = FolderRecord::kAutoSearchValid;
    r.auto_search_text = "sport";
    r.marker_set = 3;
    r.view_counters = {1, -2, 3, 4};
    r.search_handle = 5;
    r.changed = 1;
    r.window_start = 6;
    r.window_size = 7;
    r.list_total = 8;
    r.archive_total = 9;
    r.from_list_file = 1;
    r.shell_state = 10;
    r.check_word = FolderRecord::kCheckWord;
    return r;
}

TEST(FolderRecord, RoundTripAndFixedOffsets) {
    const FolderRecord r = FullRecord();
    // Filling the buffer with 0xEE first shows the writer sets every byte, reserved ones included.
    std::vector<std::uint8_t> bytes(FolderRecord::kSize, 0xEE);
    kavio::core::WriteFolderRecord(r, bytes);
    EXPECT_EQ(kavio::core::ReadFolderRecord(bytes), r);
    EXPECT_TRUE(r.HasAutoSearch());

    using kavio::core::config_bytes::GetU32;
    EXPECT_EQ(bytes[off::kName], 'D');
    EXPECT_EQ(bytes[off::kPath], '/');
    EXPECT_EQ(GetU32(bytes, off::kFlags), 0x00123456u);
    // MakeColour(1, 2, 3) reads back as 0x00030201, so the first component sits in the lowest
    // byte.
    EXPECT_EQ(GetU32(bytes, off::kColour), 0x00030201u);
    EXPECT_EQ(GetU32(bytes, off::kCheckWord), FolderRecord::kCheckWord);
    EXPECT_EQ(off::kCheckWord + 4, FolderRecord::kSize);
    EXPECT_EQ(bytes[off::kReserved], 0);  // the 0xEE filler does not survive
}

TEST(FolderRecord, OverlongTextIsCutWithNulAndUnterminatedTextIsBounded) {
    FolderRecord r;
    r.name = std::string(40, 'n');
    r.window_title = std::string(100, 'w');
    std::vector<std::uint8_t> bytes(FolderRecord::kSize);
    kavio::core::WriteFolderRecord(r, bytes);
    // A 40-character name is cut to 31 plus a NUL at index 31, so the name field is 32 bytes; 100
    // title characters likewise come back as 67.
    EXPECT_EQ(bytes[off::kName + 31], 0);
    const FolderRecord back = kavio::core::ReadFolderRecord(bytes);
    EXPECT_EQ(back.name, std::string(31, 'n'));
    EXPECT_EQ(back.window_title, std::string(67, 'w'));

    // Damaged data without any NUL stays inside each field.
    std::vector<std::uint8_t> junk(FolderRecord::kSize, 'x');
    // With no NUL anywhere, each text takes its whole field: 32 bytes for the name, 256 for the
    // path, 64 for the search text.
    const FolderRecord j = kavio::core::ReadFolderRecord(junk);
    EXPECT_EQ(j.name.size(), 32u);
    EXPECT_EQ(j.path.size(), 256u);
    EXPECT_EQ(j.auto_search_text.size(), 64u);
}

TEST(FolderRecord, ClearRunStateTouchesOnlyTheTail) {
    FolderRecord r = FullRecord();
    r.ClearRunState();
    std::vector<std::uint8_t> bytes(FolderRecord::kSize);
    kavio::core::WriteFolderRecord(r, bytes);
    // Bytes from kRunState up to the check word are zero, while earlier fields such as
    // view_counters and marker_set keep their values.
    for (std::size_t i = off::kRunState; i < off::kCheckWord; ++i) EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(r.view_counters[1], -2);
    EXPECT_EQ(r.marker_set, 3);
}

}  // namespace
