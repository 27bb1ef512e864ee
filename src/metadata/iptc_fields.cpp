/*
 * Holds the table of IPTC datasets, indexed by dataset number 0 to 255: a name, a shown label, the
 * label kept in the settings file, a maximum length and seven flag bits. It also holds priority
 * and object-cycle code/label pairs, a country list and priority colours. The constructor fills
 * built-in values. Load resets every row to them and then takes labels, flags, countries and
 * option labels from the INI store under per-item keys, passing the built-in values as defaults.
 * Save writes labels and flags back, and the lookup methods translate codes and labels both ways.
 */
#include "metadata/iptc_fields.h"

#include <cstdio>
#include <cstdlib>

#include "core/ini_store.h"

namespace kavio::metadata {

namespace {

// One built-in dataset row holds its number, its name (which also starts as its labels), its
// maximum length and its flag bits; FormatFieldFlags shows 0x17 as 1,1,1,0,1,0,0.
struct BuiltInRow {
    int dataset;
    const char* name;
    int max_length;
    std::uint8_t flags;
};

// These are the rows the constructor fills, keyed by dataset number. Flags 0x37 add bit 5 to 0x17,
// 0x03 keeps bits 0 and 1, and 0x02 keeps bit 1 only. Load and Save skip every row whose name is
// empty.
constexpr BuiltInRow kRows[] = {
    {5, "Object Name", 64, 0x17},
    {7, "Edit Status", 64, 0x17},
    {10, "Priority", 64, 0x17},
    {15, "Category", 3, 0x37},
    {20, "Supplemental Category", 32, 0x37},
    {22, "Job Identifier", 1024, 0x17},
    {25, "Keywords", 64, 0x37},
    {30, "Release Date", 16, 0x17},
    {35, "Release Time", 11, 0x17},
    {40, "Special Instructions", 256, 0x17},
    {55, "Created Date", 16, 0x17},
    {60, "Created Time", 11, 0x17},
    {65, "Originating Program", 32, 0x17},
    {70, "Program Version", 10, 0x17},
    {75, "Object Cycle", 32, 0x17},
    {80, "Byline", 64, 0x37},
    {85, "Byline Title", 64, 0x17},
    {90, "City", 32, 0x17},
    {95, "Province State", 32, 0x17},
    {100, "Country Code", 3, 0x17},
    {101, "Country", 64, 0x17},
    {103, "Original Transmission Reference", 32, 0x17},
    {105, "Headline", 256, 0x17},
    {110, "Credit", 32, 0x17},
    {115, "Source", 32, 0x17},
    {116, "Copyright String", 256, 0x17},
    {120, "Caption", 2000, 0x03},
    {121, "Local Caption", 2000, 0x02},
    {122, "Caption Writer", 32, 0x17},
    {187, "Unique Image ID", 0, 0x17},
    {188, "Owner ID", 0, 0x17},
};

// Rows whose display label comes from the user-interface texts.
struct UiLabel {
    int dataset;
    const char* ids;
    const char* def;
};
// For these four rows the shown label comes from the ui_text lookup by resource id, or from the
// default text when there is no lookup. Their label in the settings file is kept apart as
// ini_label; see Save.
constexpr UiLabel kUiLabels[] = {
    {5, "IDS_TEXTTITLE", "Image Title"},
    {40, "IDS_TEXTLOCATION", "Location"},
    {80, "IDS_PHOTOGRAPHER", "Photographer"},
    {120, "IDS_TEXTCOMMENT", "Description"},
};

// Codes, labels and colours are parallel arrays of nine, matched by index. Code "5" reads "Normal"
// and gets {0, 255, 0}. Labels 2, 3, 4, 6 and 7 are the same text as their codes.
constexpr const char* kPriorityCodes[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8"};
constexpr const char* kPriorityLabels[] = {"None", "High", "2", "3", "4", "Normal", "6", "7", "Low"};
constexpr PriorityColour kPriorityColours[] = {{255, 255, 255}, {255, 0, 255}, {255, 0, 0},
                                               {255, 190, 0},   {255, 255, 0}, {0, 255, 0},
                                               {0, 255, 255},   {0, 0, 255},   {0, 0, 100}};
// Object-cycle codes a, p and e are matched to their labels by index, as the priorities are.
constexpr const char* kCycleCodes[] = {"a", "p", "e"};
constexpr const char* kCycleLabels[] = {"Morning", "Afternoon", "Evening"};

constexpr const char* kLabelSection = "IPTC_LABLES";  // the file's own spelling
constexpr const char* kFlagSection = "IPTC_FLAGS";

// Formats one key name from a printf pattern and a number: ("IPTC_FIELD_%i", 120) gives
// IPTC_FIELD_120. Results longer than the 32-byte buffer are cut off.
std::string Key(const char* format, int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, n);
    return buf;
}

// Matches any byte up to 0x20, which is space and every control character; bytes of 0x80 and above
// count as text.
bool IsSpaceOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

// The list is built once on the first call and shared by reference after that. Its order is the
// index order of the COUNTRY_n keys in Load. Names need not be unique: PRK and KOR both read
// Korea.
const std::vector<CountryRow>& IptcFieldTable::BuiltInCountries() {
    static const std::vector<CountryRow> rows = {{"AFG", "Afghanistan"},
                                                 {"ALB", "Albania"},
                                                 {"DZA", "Algeria"},
                                                 {"ASM", "American Samoa"},
                                                 {"AND", "Andorra"},
                                                 {"AGO", "Angola"},
                                                 {"AIA", "Anguilla"},
                                                 {"ATA", "Antarctica"},
                                                 {"ATG", "Antigua and Barbuda"},
                                                 {"ARG", "Argentina"},
                                                 {"ARM", "Armenia"},
                                                 {"ABW", "Aruba"},
                                                 {"AUS", "Australia"},
                                                 {"AUT", "Austria"},
                                                 {"AZE", "Azerbaijan"},
                                                 {"BHS", "Bahamas"},
                                                 {"BHR", "Bahrain"},
                                                 {"BGD", "Bangladesh"},
                                                 {"BRB", "Barbados"},
                                                 {"BLR", "Belarus"},
                                                 {"BEL", "Belgium"},
                                                 {"BLZ", "Belize"},
                                                 {"BEN", "Benin"},
                                                 {"BMU", "Bermuda"},
                                                 {"BTN", "Bhutan"},
                                                 {"BOL", "Bolivia"},
                                                 {"BIH", "Bosnia and Herzegowina"},
                                                 {"BWA", "Botswana"},
                                                 {"BVT", "Bouvet Island"},
                                                 {"BRA", "Brazil"},
                                                 {"IOT", "British Indian Ocean Territory"},
                                                 {"BRN", "Brunei Darussalam"},
                                                 {"BGR", "Bulgaria"},
                                                 {"BFA", "Burkina Faso"},
                                                 {"BDI", "Burundi"},
                                                 {"KHM", "Cambodia"},
                                                 {"CMR", "Cameroon"},
                                                 {"CAN", "Canada"},
                                                 {"CPV", "Cape Verde"},
                                                 {"CYM", "Cayman Islands"},
                                                 {"CAF", "Central African Republic"},
                                                 {"TCD", "Chad"},
                                                 {"CHL", "Chile"},
                                                 {"CHN", "China"},
                                                 {"CXR", "Christmas Island"},
                                                 {"CCK", "Cocos (Keeling) Islands"},
                                                 {"COL", "Colombia"},
                                                 {"COM", "Comoros"},
                                                 {"COG", "Congo"},
                                                 {"COK", "Cook Islands"},
                                                 {"CRI", "Costa Rica"},
                                                 {"HRV", "Croatia"},
                                                 {"CUB", "Cuba"},
                                                 {"CYP", "Cyprus"},
                                                 {"CZE", "Czech Republic"},
                                                 {"DNK", "Denmark"},
                                                 {"DJI", "Djibouti"},
                                                 {"DMA", "Dominica"},
                                                 {"DOM", "Dominican Republic"},
                                                 {"TMP", "East Timor"},
                                                 {"ECU", "Ecuador"},
                                                 {"EGY", "Egypt"},
                                                 {"SLV", "El Salvador"},
                                                 {"GNQ", "Equatorial Guinea"},
                                                 {"ERI", "Eritrea"},
                                                 {"EST", "Estonia"},
                                                 {"ETH", "Ethiopia"},
                                                 {"FLK", "Falkland Islands (Malvinas)"},
                                                 {"FRO", "Faeroe Islands"},
                                                 {"FJI", "Fiji"},
                                                 {"FIN", "Finland"},
                                                 {"FRA", "France"},
                                                 {"GUF", "French Guiana"},
                                                 {"PYF", "French Polynesia"},
                                                 {"ATF", "French Southern Territories"},
                                                 {"GAB", "Gabon"},
                                                 {"GMB", "Gambia"},
                                                 {"GEO", "Georgia"},
                                                 {"DEU", "Germany"},
                                                 {"GHA", "Ghana"},
                                                 {"GIB", "Gibraltar"},
                                                 {"GBR", "Great Britain"},
                                                 {"GRC", "Greece"},
                                                 {"GRL", "Greenland"},
                                                 {"GRD", "Grenada"},
                                                 {"GLP", "Guadaloupe"},
                                                 {"GUM", "Guam"},
                                                 {"GTM", "Guatemala"},
                                                 {"GIN", "Guinea"},
                                                 {"GNB", "Guinea-Bissau"},
                                                 {"GUY", "Guyana"},
                                                 {"HTI", "Haiti"},
                                                 {"HMD", "Heard and Mc Donald Islands"},
                                                 {"HND", "Honduras"},
                                                 {"HKG", "Hong Kong"},
                                                 {"HUN", "Hungary"},
                                                 {"ISL", "Iceland"},
                                                 {"IND", "India"},
                                                 {"IDN", "Indonesia"},
                                                 {"IRN", "Iran"},
                                                 {"IRQ", "Iraq"},
                                                 {"IRL", "Ireland"},
                                                 {"ISR", "Israel"},
                                                 {"ITA", "Italy"},
                                                 {"CIV", "Ivory Coast"},
                                                 {"JAM", "Jamaica"},
                                                 {"JPN", "Japan"},
                                                 {"JOR", "Jordan"},
                                                 {"KAZ", "Kazakhstan"},
                                                 {"KEN", "Kenya"},
                                                 {"KIR", "Kiribati"},
                                                 {"PRK", "Korea"},
                                                 {"KOR", "Korea"},
                                                 {"KWT", "Kuwait"},
                                                 {"KGZ", "Kyrgyzstan"},
                                                 {"LAO", "Lao People's Democratic Republic"},
                                                 {"LVA", "Latvia"},
                                                 {"LBN", "Lebanon"},
                                                 {"LSO", "Lesotho"},
                                                 {"LBR", "Liberia"},
                                                 {"LBY", "Libyan"},
                                                 {"LIE", "Liechtenstein"},
                                                 {"LTU", "Lithuania"},
                                                 {"LUX", "Luxembourg"},
                                                 {"MAC", "Macau"},
                                                 {"MKD", "Macedonia"},
                                                 {"MDG", "Madagascar"},
                                                 {"MWI", "Malawi"},
                                                 {"MYS", "Malaysia"},
                                                 {"MDV", "Maldives"},
                                                 {"MLI", "Mali"},
                                                 {"MLT", "Malta"},
                                                 {"MHL", "Marshall Islands"},
                                                 {"MTQ", "Martinique"},
                                                 {"MRT", "Mauritania"},
                                                 {"MUS", "Mauritius"},
                                                 {"MYT", "Mayotte"},
                                                 {"MEX", "Mexico"},
                                                 {"FSM", "Micronesia"},
                                                 {"MDA", "Moldova"},
                                                 {"MCO", "Monaco"},
                                                 {"MNG", "Mongolia"},
                                                 {"MSR", "Montserrat"},
                                                 {"MAR", "Morocco, Kingdom of"},
                                                 {"MOZ", "Mozambique"},
                                                 {"MMR", "Myanmar"},
                                                 {"NAM", "Namibia"},
                                                 {"NRU", "Nauru"},
                                                 {"NPL", "Nepal"},
                                                 {"NLD", "Netherlands"},
                                                 {"ANT", "Netherlands Antilles"},
                                                 {"NCL", "New Caledonia"},
                                                 {"NZL", "New Zealand"},
                                                 {"NIC", "Nicaragua"},
                                                 {"NER", "Niger"},
                                                 {"NGA", "Nigeria"},
                                                 {"NIU", "Niue"},
                                                 {"NFK", "Norfolk Island"},
                                                 {"MNP", "Northern Mariana Islands"},
                                                 {"NOR", "Norway"},
                                                 {"OMN", "Oman"},
                                                 {"PAK", "Pakistan"},
                                                 {"PLW", "Palau"},
                                                 {"PAN", "Panama"},
                                                 {"PNG", "Papua New Guinea"},
                                                 {"PRY", "Paraguay"},
                                                 {"PER", "Peru"},
                                                 {"PHL", "Philippines"},
                                                 {"PCN", "Pitcairn Island"},
                                                 {"POL", "Poland"},
                                                 {"PRT", "Portugal"},
                                                 {"PRI", "Puerto Rico"},
                                                 {"QAT", "Qatar"},
                                                 {"REU", "Reunion"},
                                                 {"ROM", "Romania"},
                                                 {"RUS", "Russian Federation"},
                                                 {"RWA", "Rwanda"},
                                                 {"KNA", "Saint Kitts and Nevis"},
                                                 {"LCA", "Saint Lucia"},
                                                 {"VCT", "Saint Vincent and the Grenadines"},
                                                 {"WSM", "Samoa"},
                                                 {"SMR", "San Marino"},
                                                 {"STP", "Sao Tome and Principe"},
                                                 {"SAU", "Saudi Arabia"},
                                                 {"SEN", "Senegal"},
                                                 {"SYC", "Seychelles"},
                                                 {"SLE", "Sierra Leone"},
                                                 {"SGP", "Singapore"},
                                                 {"SVK", "Slovakia"},
                                                 {"SVN", "Slovenia"},
                                                 {"SLB", "Solomon Islands"},
                                                 {"SOM", "Somalia"},
                                                 {"ZAF", "South Africa"},
                                                 {"SGS", "South Georgia and the South Sandwich Islands"},
                                                 {"ESP", "Spain"},
                                                 {"LKA", "Sri Lanka"},
                                                 {"SHN", "St. Helena"},
                                                 {"SPM", "St. Pierre and Miquelon"},
                                                 {"SDN", "Sudan"},
                                                 {"SUR", "Suriname"},
                                                 {"SJM", "Svalbard & Jan Mayen Islands"},
                                                 {"SWZ", "Swaziland"},
                                                 {"SWE", "Sweden"},
                                                 {"CHE", "Switzerland"},
                                                 {"SYR", "Syrian Arab Republic"},
                                                 {"TWN", "Taiwan"},
                                                 {"TJK", "Tajikistan"},
                                                 {"TZA", "Tanzania"},
                                                 {"THA", "Thailand"},
                                                 {"TGO", "Togo"},
                                                 {"TKL", "Tokelau"},
                                                 {"TON", "Tonga"},
                                                 {"TTO", "Trinidad and Tobago"},
                                                 {"TUN", "Tunisia"},
                                                 {"TUR", "Turkey"},
                                                 {"TKM", "Turkmenistan"},
                                                 {"TCA", "Turks and Caicos Islands"},
                                                 {"TUV", "Tuvalu"},
                                                 {"UGA", "Uganda"},
                                                 {"UKR", "Ukraine"},
                                                 {"ARE", "United Arab Emirates"},
                                                 {"USA", "United States"},
                                                 {"UMI", "United States Minor Outlying Islands"},
                                                 {"URY", "Uruguay"},
                                                 {"UZB", "Uzbekistan"},
                                                 {"VUT", "Vanuatu"},
                                                 {"VAT", "Vatican City State"},
                                                 {"VEN", "Venezuela"},
                                                 {"VNM", "Viet Nam"},
                                                 {"VGB", "Virgin Islands (British)"},
                                                 {"VIR", "Virgin Islands (U.S.)"},
                                                 {"WLF", "Wallis and Futuna Islands"},
                                                 {"ESH", "Western Sahara"},
                                                 {"YEM", "Yemen"},
                                                 {"YUG", "Yugoslavia"},
                                                 {"ZAR", "Zaire"},
                                                 {"ZMB", "Zambia"},
                                                 {"ZWE", "Zimbabwe"}};
    return rows;
}

// Any index outside 0 to kPriorities - 1 gets white, the same colour as index 0.
PriorityColour IptcFieldTable::ColourOfPriority(int index) {
    return index >= 0 && index < kPriorities ? kPriorityColours[index] : PriorityColour{255, 255, 255};
}

// Only built-in state is set here; nothing is read from the settings file until Load.
IptcFieldTable::IptcFieldTable() {
    // Name, label and ini_label start equal, so an untouched table saves each row's label as its
    // own name.
    for (const BuiltInRow& r : kRows) {
        IptcFieldRow& row = rows_[r.dataset];
        row.name = row.label = row.ini_label = r.name;
        row.max_length = r.max_length;
        row.flags = r.flags;
    }
    // Datasets 200 to 219 become Custom Field 1 to 20 (200 - 199 = 1, 219 - 199 = 20), each with
    // 256 bytes and flags 0x17.
    for (int i = 200; i <= 219; ++i) {
        IptcFieldRow& row = rows_[i];
        row.name = row.label = row.ini_label = "Custom Field " + std::to_string(i - 199);
        row.max_length = 256;
        row.flags = 0x17;
    }
    // Only the shown label changes here; ini_label keeps the dataset name.
    for (const UiLabel& u : kUiLabels) rows_[u.dataset].label = u.def;
    // Codes and labels start from the built-in arrays; Load later replaces the labels only.
    for (int i = 0; i < kPriorities; ++i) priorities_[i] = {kPriorityCodes[i], kPriorityLabels[i]};
    for (int i = 0; i < kObjectCycles; ++i) cycles_[i] = {kCycleCodes[i], kCycleLabels[i]};
    // The shared built-in list is copied so that Load can replace this table's list without
    // touching it.
    countries_ = BuiltInCountries();
}

// Every row returns to its built-in value before anything is read, so a second call keeps no label
// or flag from an earlier one.
void IptcFieldTable::Load(core::IniStore& ini, const std::string& path, const UiTextLookup& ui_text) {
    // Countries: seeded while the file has none; once one key exists, missing keys are skipped.
    const std::vector<CountryRow>& built_in = BuiltInCountries();
    // The list is rebuilt from scratch and never holds more entries than the built-in list or
    // kMaxCountries, whichever is smaller.
    countries_.clear();
    bool found_any = false;
    for (int i = 0; i < kMaxCountries && i < static_cast<int>(built_in.size()); ++i) {
        std::string key = Key("COUNTRY_%i", i);
        std::string value = ini.IniGetString("COUNTRIES", key, "", path);
        // Suppose only COUNTRY_3 is stored. Keys 0 to 2 are then written with built-in values, key
        // 3 comes from the file, and keys 4 onward are left out, so the list has four entries.
        if (value.empty()) {
            if (found_any) continue;
            value = built_in[i].code + "," + built_in[i].name;
            ini.IniSetString("COUNTRIES", key, value, path);
        } else {
            found_any = true;
        }
        // The value splits at the first comma. A value without a comma becomes a code with an
        // empty name, and any further commas stay in the name.
        std::size_t comma = value.find(',');
        std::string code = value.substr(0, comma);
        std::string name = comma == std::string::npos ? std::string() : value.substr(comma + 1);
        // Only one character is trimmed: "DEU, Germany" gives DEU and Germany, but "DEU  ,Germany"
        // keeps one space after DEU.
        if (!code.empty() && IsSpaceOrControl(code.back())) code.pop_back();
        if (!name.empty() && IsSpaceOrControl(name.front())) name.erase(0, 1);
        countries_.push_back({code, name});
    }

    // Only the labels come from the settings file; the codes keep their built-in values.
    for (int i = 0; i < kPriorities; ++i)
        priorities_[i].label = ini.IniGetOrSeed("PRIORITIES", Key("PRIORITY_%i", i), kPriorityLabels[i], path);
    for (int i = 0; i < kObjectCycles; ++i)
        cycles_[i].label = ini.IniGetOrSeed("OBJECTCYCLES", Key("OBJECTCYCLE_%i", i), kCycleLabels[i], path);

    // A fresh table supplies the built-in rows, and copying all 256 of them drops whatever an
    // earlier Load set.
    IptcFieldTable defaults;
    for (int n = 0; n < 256; ++n) {
        IptcFieldRow& row = rows_[n];
        row = defaults.rows_[n];
        if (row.name.empty()) continue;
        // Both label and ini_label take the stored text under IPTC_LABLES, with the dataset name
        // as the default. For the four UI rows only ini_label keeps that text after the next step.
        row.ini_label = row.label = ini.IniGetOrSeed(kLabelSection, Key("IPTC_FIELD_%i", n), row.name, path);
    }
    // When ui_text is empty, the default text from kUiLabels is used.
    for (const UiLabel& u : kUiLabels) rows_[u.dataset].label = ui_text ? ui_text(u.ids, u.def) : std::string(u.def);

    for (int n = 0; n < 256; ++n) {
        IptcFieldRow& row = rows_[n];
        if (row.name.empty()) continue;
        // The flags are the stored seven-digit string parsed back, with the row's built-in flags
        // formatted as the default.
        row.flags =
            ParseFieldFlags(ini.IniGetOrSeed(kFlagSection, Key("IPTC_FIELD_%i", n), FormatFieldFlags(row.flags), path));
    }
    // Datasets 45, 47 and 50 carry no flags after every Load, whatever the file holds.
    for (int n : {45, 47, 50}) rows_[n].flags = 0;

    // Only the exact text "1" turns this on; "0" or any other text leaves it off.
    small_editor_ = ini.IniGetOrSeed("EDITOR_TYPE", "TYPE_SELECTED", "0", path) == "1";
}

// Writes the labels and flags of every named row. Countries, option labels and the editor type are
// not written here.
void IptcFieldTable::Save(core::IniStore& ini, const std::string& path) const {
    for (int n = 0; n < 256; ++n) {
        const IptcFieldRow& row = rows_[n];
        if (row.name.empty()) continue;
        bool from_ui = false;
        for (const UiLabel& u : kUiLabels) from_ui |= u.dataset == n;
        // The four UI rows write back the file's own label and not the text shown on screen, so a
        // save does not swap the stored label for the UI language's text.
        const std::string& label = from_ui ? row.ini_label : row.label;
        // An empty label is not written, so any stored key stays as it was.
        if (!label.empty()) ini.IniSetString(kLabelSection, Key("IPTC_FIELD_%i", n), label, path);
    }
    // Flags are written as seven comma-separated digits with bit 0 first; bit 7 is never stored.
    for (int n = 0; n < 256; ++n)
        if (!rows_[n].name.empty())
            ini.IniSetString(kFlagSection, Key("IPTC_FIELD_%i", n), FormatFieldFlags(rows_[n].flags), path);
}

// Maps a code to its label, taking the first match. A code not in the table, such as "9", comes
// back unchanged.
std::string IptcFieldTable::PriorityLabel(std::string_view code) const {
    for (const CodeLabel& p : priorities_)
        if (p.code == code) return p.label;
    return std::string(code);
}

std::string IptcFieldTable::ObjectCycleLabel(std::string_view code) const {
    for (const CodeLabel& c : cycles_)
        if (c.code == code) return c.label;
    return std::string(code);
}

// Maps a label to its code. The loop does not stop at a match, so when two priorities share a
// label the later one's code wins, and text matching no label is kept as typed. With the built-in
// labels, "Normal" gives "5" and "4" gives "4".
std::string IptcFieldTable::PriorityCode(std::string_view text) const {
    std::string out(text);
    for (const CodeLabel& p : priorities_)
        if (p.label == text) out = p.code;
    return out;
}

// Follows the same rule as PriorityCode: the last matching label wins and unknown text passes
// through.
std::string IptcFieldTable::ObjectCycleCode(std::string_view text) const {
    std::string out(text);
    for (const CodeLabel& c : cycles_)
        if (c.label == text) out = c.code;
    return out;
}

// Bit 0 comes first: 0x37 gives 1,1,1,0,1,1,0 and 0x03 gives 1,1,0,0,0,0,0.
std::string FormatFieldFlags(std::uint8_t flags) {
    std::string out;
    for (int bit = 0; bit < 7; ++bit) {
        if (bit) out.push_back(',');
        out.push_back((flags >> bit) & 1 ? '1' : '0');
    }
    return out;
}

// Reads up to seven comma-separated parts in bit order, and any part whose number is not zero sets
// its bit: "1,0,1" gives 0x05 and "2" sets bit 0. Non-numeric, empty or missing parts leave their
// bit clear, and parts after the seventh are ignored.
std::uint8_t ParseFieldFlags(std::string_view text) {
    std::uint8_t flags = 0;
    int bit = 0;
    std::size_t pos = 0;
    // pos may equal the size after a trailing comma, so "1," still reads an empty second part
    // before stopping.
    while (bit < 7 && pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        std::string_view part =
            text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        // strtol skips leading spaces and stops at the first non-digit, so " 1x" counts as 1 and
        // "abc" as 0.
        long v = std::strtol(std::string(part).c_str(), nullptr, 10);
        if (v != 0) flags |= static_cast<std::uint8_t>(1u << bit);
        ++bit;
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return flags;
}

}  // namespace kavio::metadata
