/*
 * Converts a FolderRecord to and from its fixed 1140-byte layout: each field is read or written
 * with the config_bytes helpers at its offset from folder_record_offsets, and ReadFolderRecord and
 * WriteFolderRecord handle the same fields at the same offsets, so one mirrors the other.
 */
#include "core/folder_record.h"

#include <algorithm>

#include "core/configuration_bytes.h"

namespace kavio::core {

namespace off = folder_record_offsets;
using namespace config_bytes;

// Resets only the eight run-state fields stored in the 32 bytes at kRunState; texts, flags,
// stamps, counters and check_word keep their values.
void FolderRecord::ClearRunState() {
    search_handle = 0;
    changed = 0;
    window_start = 0;
    window_size = 0;
    list_total = 0;
    archive_total = 0;
    from_list_file = 0;
    shell_state = 0;
}

FolderRecord ReadFolderRecord(std::span<const std::uint8_t> b) {
    FolderRecord r;
    r.name = GetText(b, off::kName, FolderRecord::kNameSize);
    r.path = GetText(b, off::kPath, FolderRecord::kPathSize);
    r.launch_program = GetText(b, off::kLaunchProgram, FolderRecord::kLaunchProgramSize);
    r.command_line = GetText(b, off::kCommandLine, FolderRecord::kCommandLineSize);
    r.script_template = GetText(b, off::kScriptTemplate, FolderRecord::kScriptTemplateSize);
    r.window_title = GetText(b, off::kWindowTitle, FolderRecord::kWindowTitleSize);
    r.flags = GetU32(b, off::kFlags);
    r.colour = GetI32(b, off::kColour);
    r.text_template = GetText(b, off::kTextTemplate, FolderRecord::kTextTemplateSize);
    r.last_change_stamp = GetU32(b, off::kLastChangeStamp);
    r.list_file_stamp = GetU32(b, off::kListFileStamp);
    r.auto_search_name = GetText(b, off::kAutoSearchName, FolderRecord::kAutoSearchNameSize);
    r.auto_search_marker = GetU32(b, off::kAutoSearchMarker);
    r.auto_search_text = GetText(b, off::kAutoSearchText, FolderRecord::kAutoSearchTextSize);
    r.marker_set = GetI32(b, off::kMarkerSet);
    // Four 4-byte counters from 1084 end at 1100, where the reserved word begins; that word is
    // neither read nor kept in the record.
    for (std::size_t i = 0; i < r.view_counters.size(); ++i) r.view_counters[i] = GetI32(b, off::kViewCounters + 4 * i);
    // The run state is taken as stored; nothing here clears it or checks check_word first.
    r.search_handle = GetU32(b, off::kRunState + 0);
    r.changed = GetU32(b, off::kRunState + 4);
    r.window_start = GetI32(b, off::kRunState + 8);
    r.window_size = GetI32(b, off::kRunState + 12);
    r.list_total = GetI32(b, off::kRunState + 16);
    r.archive_total = GetI32(b, off::kRunState + 20);
    r.from_list_file = GetU32(b, off::kRunState + 24);
    r.shell_state = GetU32(b, off::kRunState + 28);
    // The offsets close up exactly: run state at 1104 plus 32 bytes reaches 1136, and the 4-byte
    // check word ends at 1140, which is kSize.
    r.check_word = GetU32(b, off::kCheckWord);
    return r;
}

void WriteFolderRecord(const FolderRecord& r, std::span<std::uint8_t> b) {
    // Zeroing first leaves the reserved bytes 1100 to 1103 and any unused field bytes at 0; the
    // range runs from begin() to begin()+kSize, so the span must hold at least that many bytes.
    std::fill(b.begin(), b.begin() + FolderRecord::kSize, std::uint8_t{0});
    PutText(b, off::kName, FolderRecord::kNameSize, r.name);
    PutText(b, off::kPath, FolderRecord::kPathSize, r.path);
    PutText(b, off::kLaunchProgram, FolderRecord::kLaunchProgramSize, r.launch_program);
    PutText(b, off::kCommandLine, FolderRecord::kCommandLineSize, r.command_line);
    PutText(b, off::kScriptTemplate, FolderRecord::kScriptTemplateSize, r.script_template);
    PutText(b, off::kWindowTitle, FolderRecord::kWindowTitleSize, r.window_title);
    PutU32(b, off::kFlags, r.flags);
    PutI32(b, off::kColour, r.colour);
    PutText(b, off::kTextTemplate, FolderRecord::kTextTemplateSize, r.text_template);
    PutU32(b, off::kLastChangeStamp, r.last_change_stamp);
    PutU32(b, off::kListFileStamp, r.list_file_stamp);
    PutText(b, off::kAutoSearchName, FolderRecord::kAutoSearchNameSize, r.auto_search_name);
    PutU32(b, off::kAutoSearchMarker, r.auto_search_marker);
    PutText(b, off::kAutoSearchText, FolderRecord::kAutoSearchTextSize, r.auto_search_text);
    PutI32(b, off::kMarkerSet, r.marker_set);
    for (std::size_t i = 0; i < r.view_counters.size(); ++i) PutI32(b, off::kViewCounters + 4 * i, r.view_counters[i]);
    PutU32(b, off::kRunState + 0, r.search_handle);
    PutU32(b, off::kRunState + 4, r.changed);
    PutI32(b, off::kRunState + 8, r.window_start);
    PutI32(b, off::kRunState + 12, r.window_size);
    PutI32(b, off::kRunState + 16, r.list_total);
    PutI32(b, off::kRunState + 20, r.archive_total);
    PutU32(b, off::kRunState + 24, r.from_list_file);
    PutU32(b, off::kRunState + 28, r.shell_state);
    // check_word is written exactly as the record holds it; nothing here sets it to kCheckWord.
    PutU32(b, off::kCheckWord, r.check_word);
}

}  // namespace kavio::core
