// What the user searches for: the 2308-byte search record stored unchanged by
// stored, previous and automatic searches, the query string built from it,
// and the request records of the index-server exchange (.QRY, .REQ).
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kavio::search {

// Field codes of a term: 1..255 name an IPTC record-2 dataset.
inline constexpr int kFieldAllText = 0;
inline constexpr int kFieldFileName = 1000;
inline constexpr int kFieldFolderName = 1001;
inline constexpr int kFieldAnyFolder = 1002;

enum SearchOperator : int { kOpNone = 0, kOpAnd = 1, kOpOr = 2, kOpAndNot = 3, kOpNear = 4, kOpNatural = 5 };

// Option bits of the record.
inline constexpr std::int32_t kOptionStemming = 2;
inline constexpr std::int32_t kOptionPhonic = 4;
inline constexpr std::int32_t kOptionSynonyms = 8;
inline constexpr std::int32_t kOptionGenerated = 16;  // request only: the query was generated
inline constexpr std::int32_t kOptionAskAutoSearch = 32;

struct SearchTerm {
    std::string text;  // at most 255 bytes
    std::int32_t field = kFieldAllText;
    bool operator==(const SearchTerm&) const = default;
};

struct SearchCriteria {
    static constexpr std::size_t kSize = 2308;
    static constexpr std::size_t kTermText = 256;
    static constexpr std::size_t kDateText = 32;
    static constexpr std::size_t kSizeText = 32;
    static constexpr std::size_t kTypeText = 16;

    std::array<SearchTerm, 4> terms;
    std::array<std::int32_t, 3> operators{};  // between terms 1-2, 2-3, 3-4
    std::int32_t attributes_present = 0;
    std::int32_t date = 0;     // 0 none, 1..10
    std::string date1, date2;  // "YYYYMMDD" or a field code starting with "%"
    std::int32_t size = 0;     // 0 none, 1..21
    std::string size_text1, size_text2;
    std::int32_t size1 = 0, size2 = 0;
    std::int32_t colour = 0;       // 0..4
    std::string type;              // "" any, else JPEG TIFF EPSF PDF TEXT HTML WDOC
    std::int32_t orientation = 0;  // 0..2
    std::int32_t storage = 0;      // 0..2
    std::int32_t history = 0;      // 0..12
    std::int32_t text_status = 0;  // 0..3
    std::int32_t options_present = 0;
    std::int32_t option_bits = 0;
    std::int32_t fuzziness = 0;  // 0..3
    std::int32_t near_distance = 5;

    bool operator==(const SearchCriteria&) const = default;

    // The record's bytes, field by field.
    std::string Serialise() const;
    // Reads a record that may come from another client: texts are cut at
    // their field, codes out of their range are cleared. Short input reads as
    // zero past its end.
    static SearchCriteria Parse(std::string_view bytes);
    // No term and no attribute: nothing to search for.
    bool Empty() const;
    // The label of a previous search: term 1 cut to 63 bytes, or "Attribute Search".
    std::string Label() const;
};

// What the query text depends on beyond the record.
struct QueryContext {
    bool length_in_inches = false;     // widths and heights typed in inches
    bool resolution_per_inch = false;  // resolution typed per inch
    std::optional<std::time_t> now;    // for the date codes; none = the clock
    std::string append_filter;         // a restriction appended as " AND (filter)"
};

struct BuiltQuery {
    std::string text;
    std::int32_t order = 1;    // 3 for a natural-language query; else the caller's
    std::int32_t options = 0;  // the request's option word
    bool natural = false;
};

// The query field holds 2047 bytes and a terminating zero.
inline constexpr std::size_t kMaxQueryBytes = 2047;

// The query string of a record. None when it would not fit the request's
// query field: cutting it could drop a NOT and widen the search.
std::optional<BuiltQuery> BuildQueryString(const SearchCriteria& criteria, const QueryContext& context = {});

// The history phrase of history criterion 1..12 (its "has not" twin for 7..12).
std::string_view HistoryPhrase(int criterion);

// Dialog rules applied when the dialog's values become a record: literal
// dates swapped into order, size texts swapped and read as integers, a type
// of "Don't Care" cleared.
void ApplyDialogRules(SearchCriteria& criteria);
// A date typed in the user's short date pattern ("dd.MM.yyyy", "M/d/yy", ...)
// as "YYYYMMDD"; a field code starting with "%" and an 8-digit date pass
// unchanged. None when the text does not fit the pattern.
std::optional<std::string> DateFromShortPattern(std::string_view text, std::string_view pattern);
// The relative-date menu: entry 0..7 ("Today" .. "One Year a go") as a fixed
// date, or as its "%%INSDATE" code for the "Alias" entries.
std::string RelativeDate(int entry, bool alias, std::time_t now);

// The quick find's 76-byte text record.
struct QuickSearchText {
    static constexpr std::size_t kSize = 76;
    std::string text;                                     // at most 63 bytes
    std::array<std::uint8_t, 5> flags{};                  // bytes 64..68
    static constexpr std::uint8_t kFieldPath = 1;         // flags[1]: also match the path
    static constexpr std::uint8_t kFieldAllDatasets = 2;  // flags[1]: include the hidden datasets

    std::uint8_t field_bits() const { return flags[1]; }
    std::uint8_t age() const { return flags[3]; }
};

// The .QRY request, 3100 bytes.
struct QueryRequest {
    static constexpr std::size_t kSize = 3100;
    static constexpr std::int32_t kVersion = 4;
    static constexpr std::int32_t kModeAdd = 1;
    static constexpr std::int32_t kModeWithin = 2;

    std::int32_t version = kVersion;
    std::int32_t options = 0;
    std::int32_t mode = 0;
    std::int32_t fuzziness = 0;
    std::int32_t max_hits = 10000;
    std::int32_t order = 1;  // 1 by time, 2 by name, 3 natural language
    std::int32_t auto_search = 0;
    std::string within_list;  // last path component
    std::string add_list;     // last path component
    std::string client;       // at most 31 bytes
    std::string computer;     // at most 31 bytes
    std::string query;        // at most 2047 bytes

    std::string Serialise() const;
    static QueryRequest Parse(std::string_view bytes);
};

// The .REQ quick request, 856 bytes.
struct QuickRequest {
    static constexpr std::size_t kSize = 856;
    std::string text;         // at most 63 bytes
    std::string client;       // at most 31 bytes
    std::string computer;     // at most 31 bytes
    std::string within_list;  // list to search in
    std::uint8_t field_bits = 0, age = 0, byte66 = 0, byte68 = 0, byte64 = 0;
    std::uint8_t add = 0;
    std::uint8_t within = 0;
    std::uint8_t sort_order = 0;
    std::uint8_t max_hits_k = 2;  // maximum hits / 1000
    std::string add_list;

    std::string Serialise() const;
    static QuickRequest Parse(std::string_view bytes);
};

// The request order for a view sort order: 2 by name for orders 2 and 3, else 1.
std::int32_t RequestOrderFor(int sort_order);

}  // namespace kavio::search
