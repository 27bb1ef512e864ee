// One folder shortcut of the configuration: a view shortcut of the left panel
// (or the browsed folder, the offline view, the list view) or an output
// shortcut of the right panel. Both groups share this 1140-byte record; the
// fields of the other group stay zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kavio::core {

// Colour of a shortcut: 0x00BBGGRR, or kNoColour.
constexpr std::int32_t kNoColour = -1;
constexpr std::int32_t MakeColour(int red, int green, int blue) {
    return (red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16);
}

struct FolderRecord {
    static constexpr std::size_t kSize = 1140;
    static constexpr std::uint32_t kCheckWord = 0x12345678;
    static constexpr std::uint32_t kAutoSearchValid = 1234;

    // Sizes of the text fields in bytes, including their terminating NUL.
    static constexpr std::size_t kNameSize = 32;
    static constexpr std::size_t kPathSize = 256;
    static constexpr std::size_t kLaunchProgramSize = 256;
    static constexpr std::size_t kCommandLineSize = 128;
    static constexpr std::size_t kScriptTemplateSize = 128;
    static constexpr std::size_t kWindowTitleSize = 68;
    static constexpr std::size_t kTextTemplateSize = 64;
    static constexpr std::size_t kAutoSearchNameSize = 64;
    static constexpr std::size_t kAutoSearchTextSize = 64;

    // Flags of a view record (one check box of the properties sheet each).
    static constexpr std::uint32_t kIncludeSubfolders = 0x00000001;
    static constexpr std::uint32_t kViewField2Mask = 0x00000018;  // shell view setting, 2 bits
    static constexpr std::uint32_t kViewField3Mask = 0x000000E0;  // shell view setting, 3 bits
    static constexpr std::uint32_t kAutoRefresh = 0x00000100;
    static constexpr std::uint32_t kDragToLayout = 0x00000200;
    static constexpr std::uint32_t kHideExtensions = 0x00000400;
    static constexpr std::uint32_t kReadOnly = 0x00000800;
    static constexpr std::uint32_t kNoSave = 0x00001000;
    static constexpr std::uint32_t kMoveOnDrag = 0x00002000;
    static constexpr std::uint32_t kIncludeCompanions = 0x00004000;
    static constexpr std::uint32_t kUseThumbCache = 0x00008000;
    static constexpr std::uint32_t kAllowDelete = 0x00010000;
    static constexpr std::uint32_t kNoPriorityShow = 0x00020000;
    static constexpr std::uint32_t kNoPriorityEdit = 0x00040000;
    static constexpr std::uint32_t kNewViewFlags = 0x00010101;

    // Flags of an output record.
    static constexpr std::uint32_t kOutMove = 0x00000001;
    static constexpr std::uint32_t kOutDontAsk = 0x00000002;
    static constexpr std::uint32_t kOutAskName = 0x00000004;
    static constexpr std::uint32_t kOutAskNamePrefix = 0x00000008;
    static constexpr std::uint32_t kOutAskPrefix = 0x00000010;
    static constexpr std::uint32_t kOutQuestionMask = 0x0000001E;
    static constexpr std::uint32_t kOutMustHavePrefix = 0x00000020;
    static constexpr std::uint32_t kOutCommFolder = 0x00000040;
    static constexpr std::uint32_t kOutWriteListFile = 0x00000080;
    static constexpr std::uint32_t kOutDropFiles = 0x00000100;
    static constexpr std::uint32_t kOutUseScript = 0x00000200;
    static constexpr std::uint32_t kOutNamesOnCommandLine = 0x00000400;
    static constexpr std::uint32_t kOutCheckFields = 0x00000800;
    static constexpr std::uint32_t kOutCheckSize = 0x00001000;
    static constexpr std::uint32_t kOutSetDate = 0x00002000;
    static constexpr std::uint32_t kOutTagProfile = 0x00004000;
    static constexpr std::uint32_t kOutNotesAndPriority = 0x00008000;
    static constexpr std::uint32_t kOutSubfolderChoice = 0x00010000;
    static constexpr std::uint32_t kOutApplyTemplate = 0x00020000;
    static constexpr std::uint32_t kOutUserTemplate = 0x00040000;
    static constexpr std::uint32_t kOutKeepText = 0x00080000;
    static constexpr std::uint32_t kOutTextToSource = 0x00100000;

    // Both groups.
    std::string name;  // display name, at most 31 characters
    std::string path;  // folder path, at most 255 characters; empty = free record

    // Output shortcut: communication folder settings and text template.
    std::string launch_program;
    std::string command_line;
    std::string script_template;
    std::string window_title;

    std::uint32_t flags = 0;
    std::int32_t colour = kNoColour;
    std::string text_template;  // name in the TextTemplates folder, without ".ipt"

    // View record: change detection.
    std::uint32_t last_change_stamp = 0;  // newest FileStamp seen at the last full read
    std::uint32_t list_file_stamp = 0;    // FileStamp of the index list file at its last load

    // View record: automatic search. The name counts only with the marker.
    std::string auto_search_name;
    std::uint32_t auto_search_marker = 0;  // kAutoSearchValid when auto_search_name is set
    std::string auto_search_text;          // search text run when the shortcut opens

    std::int32_t marker_set = 0;  // image marker set, 0 = none, else its number

    // View counters of the shell: first visible entry, current entry, two more.
    std::array<std::int32_t, 4> view_counters{};

    // The 32 bytes before the check word: state that is only valid while the
    // program runs. A record without its check word has these cleared at load.
    std::uint32_t search_handle = 0;  // the loaded automatic search, cleared at every load
    std::uint32_t changed = 0;        // a change was detected and not yet re-read
    std::int32_t window_start = 0;    // list view window into an index list
    std::int32_t window_size = 0;
    std::int32_t list_total = 0;
    std::int32_t archive_total = 0;
    std::uint32_t from_list_file = 0;
    std::uint32_t shell_state = 0;

    std::uint32_t check_word = 0;  // kCheckWord in output records

    bool IsFree() const { return path.empty(); }
    bool HasAutoSearch() const { return auto_search_marker == kAutoSearchValid && !auto_search_name.empty(); }
    // Clears the 32 bytes of run-time state before the check word.
    void ClearRunState();

    bool operator==(const FolderRecord&) const = default;
};

// Field offsets inside the 1140 bytes (documented in docs/formats.md).
namespace folder_record_offsets {
constexpr std::size_t kName = 0;
constexpr std::size_t kPath = 32;
constexpr std::size_t kLaunchProgram = 288;
constexpr std::size_t kCommandLine = 544;
constexpr std::size_t kScriptTemplate = 672;
constexpr std::size_t kWindowTitle = 800;
constexpr std::size_t kFlags = 868;
constexpr std::size_t kColour = 872;
constexpr std::size_t kTextTemplate = 876;
constexpr std::size_t kLastChangeStamp = 940;
constexpr std::size_t kListFileStamp = 944;
constexpr std::size_t kAutoSearchName = 948;
constexpr std::size_t kAutoSearchMarker = 1012;
constexpr std::size_t kAutoSearchText = 1016;
constexpr std::size_t kMarkerSet = 1080;
constexpr std::size_t kViewCounters = 1084;
constexpr std::size_t kReserved = 1100;  // 4 bytes, written as zero
constexpr std::size_t kRunState = 1104;  // 32 bytes
constexpr std::size_t kCheckWord = 1136;
}  // namespace folder_record_offsets

// Reads a record from exactly FolderRecord::kSize bytes.
FolderRecord ReadFolderRecord(std::span<const std::uint8_t> bytes);
// Writes a record into exactly FolderRecord::kSize bytes.
void WriteFolderRecord(const FolderRecord& record, std::span<std::uint8_t> bytes);

}  // namespace kavio::core
