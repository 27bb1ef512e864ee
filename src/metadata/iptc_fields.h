// The caption field table: per dataset its built-in name, display label,
// maximum length and editor flags, with the priority, object-cycle and country
// code tables and the editor type, all kept in IPTC.INI.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kavio::core {
class IniStore;
}

namespace kavio::metadata {

enum FieldFlag : std::uint8_t {
    kFieldVisible = 0x01,
    kFieldEdit = 0x02,
    kFieldQuicklist = 0x04,
    kFieldRequired = 0x08,
    kFieldAdd = 0x10,
    kFieldAutoAdd = 0x20,
    kFieldSort = 0x40,
};

struct IptcFieldRow {
    std::string name;       // built-in name; empty for rows that are not editor fields
    std::string label;      // display label
    std::string ini_label;  // the label read from IPTC.INI, written back as read
    std::int32_t max_length = 0;
    std::uint8_t flags = 0;
};

struct CodeLabel {
    std::string code;
    std::string label;
};

struct PriorityColour {
    std::uint8_t red, green, blue;
};

struct CountryRow {
    std::string code;
    std::string name;
};

// Looks up a user-interface text by its IDS_ name, with the given default.
using UiTextLookup = std::function<std::string(std::string_view name, std::string_view def)>;

class IptcFieldTable {
public:
    static constexpr int kMaxCountries = 500;
    static constexpr int kPriorities = 9;
    static constexpr int kObjectCycles = 3;

    // The built-in table, as if IPTC.INI were empty.
    IptcFieldTable();

    // Reads IPTC.INI (seeding missing keys with their defaults). ui_text gives
    // the labels of datasets 5, 40, 80 and 120; null keeps the built-in defaults.
    void Load(core::IniStore& ini, const std::string& path, const UiTextLookup& ui_text = nullptr);
    // Writes the labels and flags (after the field set-up dialog).
    void Save(core::IniStore& ini, const std::string& path) const;

    const IptcFieldRow& Row(int dataset) const { return rows_[static_cast<std::uint8_t>(dataset)]; }
    IptcFieldRow& Row(int dataset) { return rows_[static_cast<std::uint8_t>(dataset)]; }
    bool IsField(int dataset) const { return !Row(dataset).name.empty(); }

    const std::array<CodeLabel, kPriorities>& Priorities() const { return priorities_; }
    const std::array<CodeLabel, kObjectCycles>& ObjectCycles() const { return cycles_; }
    const std::vector<CountryRow>& Countries() const { return countries_; }
    bool SmallEditor() const { return small_editor_; }

    // Stored code -> label shown; any other text is shown as stored.
    std::string PriorityLabel(std::string_view code) const;
    std::string ObjectCycleLabel(std::string_view code) const;
    // Text typed -> code stored (the last matching label wins); other text as typed.
    std::string PriorityCode(std::string_view text) const;
    std::string ObjectCycleCode(std::string_view text) const;

    static PriorityColour ColourOfPriority(int index);
    static const std::vector<CountryRow>& BuiltInCountries();

private:
    std::array<IptcFieldRow, 256> rows_;
    std::array<CodeLabel, kPriorities> priorities_;
    std::array<CodeLabel, kObjectCycles> cycles_;
    std::vector<CountryRow> countries_;
    bool small_editor_ = false;
};

// Seven 0/1 numbers for the bits 0x01 ... 0x40, and back (any non-zero number sets its bit).
std::string FormatFieldFlags(std::uint8_t flags);
std::uint8_t ParseFieldFlags(std::string_view text);

}  // namespace kavio::metadata
