/*
 * Implements the caption editor's rules that need no window. Editor options are read from and
 * written to the main INI. A record's caption stream is converted between storage and display
 * character sets through a chain of CharsetDirection steps. The record is built from control
 * values, with optional Auto Add into quick lists. Required datasets are checked, and each
 * folder's required set is kept as 64 hex digits in a separate INI. Values captured by
 * ProtectedValues::Of replace whatever the record holds for those datasets once RestoreInto runs,
 * so Of must be called before the edit and RestoreInto after it.
 */
#include "metadata/caption_edit.h"

#include <cstdio>
#include <cstdlib>

#include "core/ini_store.h"
#include "metadata/caption_merge.h"
#include "metadata/caption_quick_lists.h"
#include "metadata/charset_tables.h"

namespace kavio::metadata {

namespace {

constexpr std::string_view kRequiredSection = "REQUIRED";

// Only the five CaptionStorage values pass; LoadEditorOptions falls back to kStorageNone for
// anything else.
bool IsStorage(int value) {
    return value == kStorageMac || value == kStorageWinAsMac || value == kStorageDos || value == kStorageDosAsMac ||
           value == kStorageNone;
}

// The conversions a storage value applies, in order, one way or the other.
std::vector<CharsetDirection> StorageSteps(int storage, bool to_display) {
    // The storage direction is the mirror of the display direction: for kStorageDosAsMac, display
    // runs OEM→Win then Win→Mac, and storage reverses both the order and each step. Unknown values
    // yield no steps, so the stream is copied unchanged.
    switch (storage) {
        case kStorageMac: return {to_display ? CharsetDirection::MacToWin : CharsetDirection::WinToMac};
        case kStorageWinAsMac: return {to_display ? CharsetDirection::WinToMac : CharsetDirection::MacToWin};
        case kStorageDos: return {to_display ? CharsetDirection::OemToWin : CharsetDirection::WinToOem};
        case kStorageDosAsMac:
            if (to_display) return {CharsetDirection::OemToWin, CharsetDirection::WinToMac};
            return {CharsetDirection::MacToWin, CharsetDirection::WinToOem};
        default: return {};
    }
}

IptcRecord ConvertStorage(const IptcRecord& record, int storage, const CharsetTables& tables, bool to_display) {
    IptcRecord out = record;
    // A record that declares UTF-8 is returned as an unconverted copy, whatever the storage
    // setting.
    if (IptcIsUtf8(record)) return out;
    for (CharsetDirection step : StorageSteps(storage, to_display))
        out.stream = ConvertCaptionStream(tables, step, out.stream);
    return out;
}

// The first n code points of a UTF-8 text (a cut never splits a character).
std::string CutUtf8(std::string_view text, std::size_t n) {
    // Counts lead bytes, skipping 10xxxxxx continuation bytes, and stops at the lead byte of
    // character n+1, so the last kept character keeps all its bytes. Example: "köln" with n=2
    // stops at 'l', giving "kö" (3 bytes); n=0 gives "".
    std::size_t count = 0, i = 0;
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80) {
            if (count == n) break;
            ++count;
        }
    }
    return std::string(text.substr(0, i));
}

// Lower case for ASCII and the Latin-1 letters, over UTF-8 code points, so
// "köln" completes to "KÖLN".
std::u32string FoldUtf8(std::string_view text) {
    std::u32string out;
    // Decodes 2-, 3- and 4-byte sequences by hand; a lead byte whose sequence runs past the end,
    // or a stray continuation byte, is taken as a code point on its own.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        std::size_t len = 1;
        if (c >= 0xC0 && c < 0xE0 && i + 1 < text.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            len = 2;
        } else if (c >= 0xE0 && c < 0xF0 && i + 2 < text.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            len = 3;
        } else if (c >= 0xF0 && i + 3 < text.size()) {
            cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
                 ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
            len = 4;
        }
        // Adds 32 to A–Z and to U+00C0–U+00DE except U+00D7 (×), so U+00D6 'Ö' becomes U+00F6 'ö'.
        if ((cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) cp += 32;
        out.push_back(cp);
        i += len;
    }
    return out;
}

// Falls back from the row's label to its name, then to the dataset number in decimal.
std::string LabelFor(int dataset, const IptcFieldTable& table) {
    const IptcFieldRow& row = table.Row(dataset);
    if (!row.label.empty()) return row.label;
    if (!row.name.empty()) return row.name;
    return std::to_string(dataset);
}

// mktime normalises an overflowing tm_mday (the 31st + 1 becomes the 1st of the next month), and
// tm_isdst = -1 lets it choose daylight saving for the new day.
std::tm LocalDay(std::time_t t, int day_offset) {
    std::tm day{};
    localtime_r(&t, &day);
    day.tm_mday += day_offset;
    day.tm_hour = 12;  // noon keeps a daylight-saving change from moving the day
    day.tm_isdst = -1;
    std::mktime(&day);
    return day;
}

}  // namespace

// Each flag key missing from the INI is written with its default first; only the exact text "1"
// reads as true.
EditorOptions LoadEditorOptions(core::IniStore& ini, const std::string& main_ini) {
    EditorOptions o;
    auto flag = [&](std::string_view key, bool def) {
        return ini.IniGetOrSeed(kEditorSection, key, def ? "1" : "0", main_ini) == "1";
    };
    o.colour_required = flag("COLOR_REQUIRED", o.colour_required);
    o.small_editor = flag("SMALL_EDITOR", o.small_editor);
    o.bypass_required = flag("ALLOW_BYPASS", o.bypass_required);
    o.display_previous = flag("DISPLAY_PREVIOUS", o.display_previous);
    const std::string storage =
        ini.IniGetOrSeed(kEditorSection, "CAPTION_STORAGE", std::to_string(kStorageNone), main_ini);
    char* end = nullptr;
    // The whole text must parse as a base-10 number: "1024" gives kStorageMac (0x400), while
    // "0x400" stops at 'x' and becomes kStorageNone.
    const long value = std::strtol(storage.c_str(), &end, 10);
    o.storage = end != storage.c_str() && *end == '\0' && IsStorage(static_cast<int>(value)) ? static_cast<int>(value)
                                                                                             : kStorageNone;
    return o;
}

void SaveEditorOptions(core::IniStore& ini, const std::string& main_ini, const EditorOptions& o) {
    ini.IniSetString(kEditorSection, "COLOR_REQUIRED", o.colour_required ? "1" : "0", main_ini);
    ini.IniSetString(kEditorSection, "SMALL_EDITOR", o.small_editor ? "1" : "0", main_ini);
    ini.IniSetString(kEditorSection, "ALLOW_BYPASS", o.bypass_required ? "1" : "0", main_ini);
    ini.IniSetString(kEditorSection, "DISPLAY_PREVIOUS", o.display_previous ? "1" : "0", main_ini);
    // Storage is written in decimal so LoadEditorOptions parses it back.
    ini.IniSetString(kEditorSection, "CAPTION_STORAGE", std::to_string(o.storage), main_ini);
}

IptcRecord StorageToDisplay(const IptcRecord& record, int storage, const CharsetTables& tables) {
    return ConvertStorage(record, storage, tables, true);
}

IptcRecord DisplayToStorage(const IptcRecord& record, int storage, const CharsetTables& tables) {
    return ConvertStorage(record, storage, tables, false);
}

ProtectedValues ProtectedValues::Of(const IptcRecord& record) {
    ProtectedValues saved;
    // One entry is kept per dataset in 186–232 that IsProtectedDataset accepts, however many
    // values it holds.
    for (int d = 186; d <= 232; ++d)
        if (IsProtectedDataset(d)) saved.values_.emplace_back(d, IptcAllValues(record, d));
    return saved;
}

void ProtectedValues::RestoreInto(IptcRecord& record) const {
    for (const auto& [d, values] : values_) IptcSetValues(record, d, values);
}

IptcRecord StartingTransferText(const IptcRecord& handed_in, bool display_previous) {
    IptcRecord start;
    if (!display_previous) return start;
    start = handed_in;
    // Copies the handed-in record and deletes datasets 187, 188, 231 and 232 from the copy.
    for (int d : {187, 188, 231, 232}) IptcDeleteField(start, d);
    return start;
}

std::string AutoAddEntry(int dataset, std::string_view utf8) {
    // Example: Category "Sport" becomes "Sport=Sport".
    if (dataset == kIptcCategory) return std::string(utf8) + "=" + std::string(utf8);
    if (dataset == kIptcCaption || dataset == kIptcLocalCaption) return CutUtf8(utf8, 64);
    return std::string(utf8);
}

void BuildRecordFromControls(IptcRecord& record, const std::vector<ControlValue>& controls, const IptcFieldTable& table,
                             CaptionQuickLists* quick_lists) {
    // Each control first clears its dataset and then sets the collected values. A control with no
    // non-empty value therefore leaves the dataset removed, and a later control for the same
    // dataset replaces an earlier one.
    for (const ControlValue& control : controls) {
        const int d = control.dataset;
        const IptcFieldRow& row = table.Row(d);
        const bool auto_add = quick_lists != nullptr && (row.flags & kFieldAutoAdd);
        IptcDeleteField(record, d);
        std::vector<std::string> stored;
        for (const std::string& value : control.values) {
            std::string text = value;
            // Priority (10) and Object Cycle (75) labels are mapped to codes before the length
            // cut, so the cut applies to the code.
            if (d == 10) text = table.PriorityCode(text);
            if (d == 75) text = table.ObjectCycleCode(text);
            if (row.max_length > 0) text = CutUtf8(text, static_cast<std::size_t>(row.max_length));
            if (text.empty()) continue;
            stored.push_back(IptcValueFromUtf8(record, text));
            // Auto Add receives the cut UTF-8 text, not the value converted into the record's
            // character set.
            if (auto_add) quick_lists->Add(d, AutoAddEntry(d, text));
            // A non-list control stops after its first non-empty value; empty values before it are
            // skipped.
            if (!control.list) break;
        }
        IptcSetValues(record, d, stored);
    }
}

std::string DisplayValue(const IptcRecord& record, int dataset, const IptcFieldTable& table) {
    // Only the first value is shown; an absent dataset gives "".
    const std::optional<std::string> stored = IptcGetField(record, dataset);
    if (!stored) return {};
    std::string text = IptcValueToUtf8(record, *stored);
    if (dataset == 10) return table.PriorityLabel(text);
    if (dataset == 75) return table.ObjectCycleLabel(text);
    return text;
}

RequiredSet RequiredFromTable(const IptcFieldTable& table) {
    RequiredSet set;
    for (int d = 0; d < 256; ++d)
        if (table.IsField(d) && (table.Row(d).flags & kFieldRequired)) set.set(static_cast<std::size_t>(d));
    return set;
}

// Only the first value is tested, so a dataset that is present but empty counts as missing.
std::vector<int> MissingRequired(const IptcRecord& record, const RequiredSet& required) {
    std::vector<int> missing;
    for (int d = 0; d < 256; ++d) {
        if (!required.test(static_cast<std::size_t>(d))) continue;
        const std::optional<std::string> value = IptcGetField(record, d);
        if (!value || value->empty()) missing.push_back(d);
    }
    return missing;
}

std::string RequiredFieldsMessage(std::string_view intro, const std::vector<int>& missing,
                                  const IptcFieldTable& table) {
    std::string text(intro);
    text += "\n\n";
    // Example: intro "X" with missing {5, 25} gives "X\n\n", the label of 5 and of 25 each
    // followed by "\n", then a final "\n".
    for (int d : missing) text += LabelFor(d, table) + "\n";
    text += "\n";
    return text;
}

std::string RequiredFieldsIniPath(const std::string& work_folder) {
    return work_folder + "/LocalSettings/RequiredFields.ini";
}

std::string FormatRequiredSet(const RequiredSet& set) {
    std::string hex;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Nibble 63 comes first and each nibble's bit 3 is its high bit, so bit 255 heads the text. A
    // set holding only bit 0 gives 63 zeros followed by "1".
    for (int nibble = 63; nibble >= 0; --nibble) {
        unsigned v = 0;
        for (int b = 3; b >= 0; --b) v = (v << 1) | (set.test(static_cast<std::size_t>(nibble * 4 + b)) ? 1u : 0u);
        hex += kDigits[v];
    }
    return hex;
}

std::optional<RequiredSet> ParseRequiredSet(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    RequiredSet set;
    // The character at index i fills nibble 63-i, the inverse of FormatRequiredSet; hex digits are
    // accepted in either case.
    for (std::size_t i = 0; i < 64; ++i) {
        const char c = text[i];
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (v < 0) return std::nullopt;
        const std::size_t nibble = 63 - i;
        for (int b = 0; b < 4; ++b)
            if (v & (1 << b)) set.set(nibble * 4 + static_cast<std::size_t>(b));
    }
    return set;
}

std::optional<RequiredSet> LoadFolderRequired(core::IniStore& ini, const std::string& work_folder,
                                              const std::string& folder) {
    const std::string value = ini.IniGetString(kRequiredSection, folder, "", RequiredFieldsIniPath(work_folder));
    // A missing key and a malformed value both give nullopt, so callers cannot tell them apart.
    if (value.empty()) return std::nullopt;
    return ParseRequiredSet(value);
}

bool SaveFolderRequired(core::IniStore& ini, const std::string& work_folder, const std::string& folder,
                        const RequiredSet& set) {
    const std::string path = RequiredFieldsIniPath(work_folder);
    // An empty set deletes the key instead of writing 64 zeros.
    bool ok = set.none() ? ini.IniDeleteKey(kRequiredSection, folder, path)
                         : ini.IniSetString(kRequiredSection, folder, FormatRequiredSet(set), path);
    // The flush runs even when the write or delete failed, and both must succeed for true.
    return ini.FlushIniFile() && ok;
}

std::string TaggedPriority(std::string_view current, std::string_view chosen) {
    // "7" always becomes "0", ignoring the chosen value.
    return current == "7" ? std::string("0") : std::string(chosen);
}

std::optional<std::string> CompleteText(const std::vector<std::string>& entries, std::string_view typed_utf8) {
    if (typed_utf8.empty()) return std::nullopt;
    const std::u32string typed = FoldUtf8(typed_utf8);
    for (const std::string& entry : entries) {
        const std::u32string folded = FoldUtf8(entry);
        // Entries are tried in order and the first match is returned with its own case, not the
        // typed case.
        if (folded.size() >= typed.size() && folded.compare(0, typed.size(), typed) == 0) return entry;
    }
    return std::nullopt;
}

std::string FormatYyyyMmDd(const std::tm& day) {
    char buf[16];
    // The modulo keeps each field within its width, so the text is at most 8 characters and fits
    // the buffer.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", (day.tm_year + 1900) % 10000, (day.tm_mon + 1) % 100,
                  day.tm_mday % 100);
    return buf;
}

std::vector<DateShortcut> ReleaseDateShortcuts(std::time_t now, std::string_view alias_label) {
    static const std::pair<const char*, int> kDays[] = {
        {"Today", 0},
        {"Tomorrow", 1},
        {"Two days from today", 2},
        {"Three days from today", 3},
        {"One week from today", 7},
        {"Two weeks from today", 14},
    };
    std::vector<DateShortcut> out;
    for (const auto& [label, days] : kDays) out.push_back({label, FormatYyyyMmDd(LocalDay(now, days))});
    // The alias entry always comes last and inserts the date macro rather than a date.
    out.push_back({std::string(alias_label), std::string(kInsertDateMacro)});
    return out;
}

std::vector<DateShortcut> CreatedDateShortcuts(std::time_t now, std::time_t file_time, std::string_view alias_label) {
    std::vector<DateShortcut> out = {
        {"Today", FormatYyyyMmDd(LocalDay(now, 0))},
        {"Yesterday", FormatYyyyMmDd(LocalDay(now, -1))},
        {"Two days a go", FormatYyyyMmDd(LocalDay(now, -2))},
    };
    const std::string file_day = FormatYyyyMmDd(LocalDay(file_time, 0));
    // The file's date serves as both the label and the value.
    out.push_back({file_day, file_day});
    out.push_back({std::string(alias_label), std::string(kInsertDateMacro)});
    return out;
}

int PrioritySwatchIndex(const IptcFieldTable& table, std::string_view text) {
    const std::string code = table.PriorityCode(text);
    // The label is mapped to a code and only its first character is checked: "5" gives 5, while
    // "9" or an empty code gives -1.
    if (code.empty() || code[0] < '0' || code[0] > '8') return -1;
    return code[0] - '0';
}

}  // namespace kavio::metadata
