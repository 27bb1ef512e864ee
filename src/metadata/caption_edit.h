// The caption editor's rules without its window: the datasets an edit never
// changes, the text a caller keeps, building the result from the controls
// with Auto Add, the required-field check and the folder's own required set,
// tagging, completion, the date shortcuts and the priority swatch.
#pragma once

#include <bitset>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metadata/iptc_fields.h"
#include "metadata/iptc_record.h"

namespace kavio::core {
class IniStore;
}  // namespace kavio::core

namespace kavio::metadata {

class CaptionQuickLists;
class CharsetTables;

// How captions are stored relative to the Windows text the editor shows: the
// caption storage setting and its values.
enum CaptionStorage : int {
    kStorageMac = 0x400,        // files hold Mac text
    kStorageWinAsMac = 0x800,   // files hold Windows text, shown as Mac
    kStorageDos = 0x1000,       // files hold DOS (OEM) text
    kStorageDosAsMac = 0x2000,  // files hold DOS text, shown as Mac
    kStorageNone = 0x4000,      // no conversion
};

// The caption editor's options, kept in KAVIO.INI section TEXTEDITOR.
struct EditorOptions {
    bool colour_required = true;    // COLOR_REQUIRED: "Color empty required fields"
    bool small_editor = false;      // SMALL_EDITOR: "Always use the small text editor"
    bool bypass_required = false;   // ALLOW_BYPASS: "Allow bypass when checking required fields"
    bool display_previous = false;  // DISPLAY_PREVIOUS: "Display previous text in 'Copy to all ...'"
    int storage = kStorageNone;     // CAPTION_STORAGE: one of CaptionStorage
    bool operator==(const EditorOptions&) const = default;
};
inline constexpr std::string_view kEditorSection = "TEXTEDITOR";
// Missing keys are seeded with their defaults; a storage value that is not
// one of the five counts as no conversion.
EditorOptions LoadEditorOptions(core::IniStore& ini, const std::string& main_ini);
void SaveEditorOptions(core::IniStore& ini, const std::string& main_ini, const EditorOptions& options);

// The record as the editor shows it, and the record as files store it: every
// record-2 value but the image history (2:231) goes through the storage
// setting's conversion. A record that declares UTF-8 is never converted.
IptcRecord StorageToDisplay(const IptcRecord& record, int storage, const CharsetTables& tables);
IptcRecord DisplayToStorage(const IptcRecord& record, int storage, const CharsetTables& tables);

// Every value of the protected datasets (186-188, 230-232) of a record.
class ProtectedValues {
public:
    static ProtectedValues Of(const IptcRecord& record);
    // Puts them back in place of whatever the record holds for those datasets.
    void RestoreInto(IptcRecord& record) const;

private:
    std::vector<std::pair<int, std::vector<std::string>>> values_;
};

// The text an edit of a caller's text starts with: the handed-in text when
// "Display previous text" is on, else nothing; identity, owner, history and
// camera datasets never travel into other pictures.
IptcRecord StartingTransferText(const IptcRecord& handed_in, bool display_previous);

// One control of the editor: its dataset and its UTF-8 text (list controls
// hold one entry per value).
struct ControlValue {
    int dataset = 0;
    std::vector<std::string> values;
    bool list = false;
};

// What Auto Add puts into a field's quick list for a confirmed text: Category
// as "text=text", captions cut to 64 characters, anything else as typed.
std::string AutoAddEntry(int dataset, std::string_view utf8);

// Builds the record from the controls in their order: labels of Priority and
// Object Cycle become codes, texts are cut to the field's maximum length and
// stored in the record's character set, empty texts are left out. With
// quick_lists, fields flagged Auto Add learn their values.
void BuildRecordFromControls(IptcRecord& record, const std::vector<ControlValue>& controls, const IptcFieldTable& table,
                             CaptionQuickLists* quick_lists);

// The first value of a dataset as the editor shows it (UTF-8, codes of
// Priority and Object Cycle as labels).
std::string DisplayValue(const IptcRecord& record, int dataset, const IptcFieldTable& table);

using RequiredSet = std::bitset<256>;
// The fields the table flags "Required".
RequiredSet RequiredFromTable(const IptcFieldTable& table);
// Required datasets without a value in the record, in dataset order.
std::vector<int> MissingRequired(const IptcRecord& record, const RequiredSet& required);
// The message: intro, an empty line, one display label per missing field, an empty line.
std::string RequiredFieldsMessage(std::string_view intro, const std::vector<int>& missing, const IptcFieldTable& table);
inline constexpr std::string_view kRequiredTextMissing =
    "Some required fields are empty.\nThe following fields where not filled in:";
inline constexpr std::string_view kSaveTextAnyway = "Do you want to save the text anyway?";

// A folder's own required set lives in LocalSettings/RequiredFields.ini of the
// working folder: section REQUIRED, key = the folder's path, value = 64 hex
// digits (dataset 255's bit first).
std::string RequiredFieldsIniPath(const std::string& work_folder);
std::string FormatRequiredSet(const RequiredSet& set);
std::optional<RequiredSet> ParseRequiredSet(std::string_view text);
// The folder's set, or none when the folder has no set of its own.
std::optional<RequiredSet> LoadFolderRequired(core::IniStore& ini, const std::string& work_folder,
                                              const std::string& folder);
// An empty set removes the folder's entry.
bool SaveFolderRequired(core::IniStore& ini, const std::string& work_folder, const std::string& folder,
                        const RequiredSet& set);

// Tagging: a picture tagged "7" becomes "0"; any other gets the chosen value.
std::string TaggedPriority(std::string_view current, std::string_view chosen);

// Completion: the first entry whose beginning equals the text, ignoring case
// (ASCII and Latin-1 letters alike); none for an empty text.
std::optional<std::string> CompleteText(const std::vector<std::string>& entries, std::string_view typed_utf8);

// A date menu entry: its label and the text the field receives.
struct DateShortcut {
    std::string label;
    std::string value;
};
inline constexpr std::string_view kInsertDateMacro = "%%INSDATE";
inline constexpr std::string_view kInsertTimeMacro = "%%INSTIME";
std::string FormatYyyyMmDd(const std::tm& day);
// Release Date: today, +1, +2, +3, +7, +14 days and the alias entry.
std::vector<DateShortcut> ReleaseDateShortcuts(std::time_t now, std::string_view alias_label);
// Created Date: today, yesterday, two days ago, the file's date and the alias entry.
std::vector<DateShortcut> CreatedDateShortcuts(std::time_t now, std::time_t file_time, std::string_view alias_label);

// The swatch colour index (0-8) for the Priority field's text, or -1 when the
// text (a label is mapped to its code first) does not start with a digit 0-8.
int PrioritySwatchIndex(const IptcFieldTable& table, std::string_view text);

}  // namespace kavio::metadata
