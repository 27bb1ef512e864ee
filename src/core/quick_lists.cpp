/*
 * Reads and writes the program's quick lists (prefixes, separators, bylines, categories, hidden
 * extensions, sizes, caption lists and dependent caption lists) in an INI file. LoadQuickLists
 * reads through the IniStore, so on a first run the hidden extensions it seeds are written at the
 * store's next flush. SaveQuickLists instead builds the whole file from a QuickLists as IniLine
 * values and Serialise. It then replaces the file on disk after flushing the store and clearing
 * its cache, so later reads see the new contents. Numbered items are renumbered on save, so the
 * read rule that the first empty item ends a list keeps holding.
 */
#include "core/quick_lists.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/configuration_text.h"
#include "core/ini_store.h"
#include "platform/atomic_file.h"

namespace kavio::core {

namespace {

using config_text::FormatFixed3;
using config_text::ParseDouble;
using config_text::ParseInt;

// Pairs a section with the key prefix of its numbered items.
struct NumberedList {
    const char* section;
    const char* key;  // key prefix; the item number follows
};

constexpr NumberedList kPrefixSections[3] = {{"PREFIX1", "PREFIX1_"}, {"PREFIX2", "PREFIX2_"}, {"PREFIX3", "PREFIX3_"}};

// Items are read from number 1 upwards; the first missing or empty one ends the list.
std::vector<std::string> ReadNumbered(IniStore& ini, const std::string& path, const char* section, const char* key,
                                      std::size_t max) {
    std::vector<std::string> items;
    // With BYLINE_1 and BYLINE_2 set but BYLINE_3 empty, two items are read even if BYLINE_4
    // exists.
    for (std::size_t i = 1; i <= max; ++i) {
        std::string v = ini.IniGetString(section, std::string(key) + std::to_string(i), "", path);
        if (v.empty()) break;
        items.push_back(std::move(v));
    }
    return items;
}

// A value stored on one line: line breaks become backslashes as in every
// other settings text.
std::string OneLine(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    // A CR LF pair gives one backslash, as does a lone CR or LF, so "a\r\nb" becomes a, one
    // backslash, b; IniSetText instead writes two backslashes for a pair.
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\r') {
            if (i + 1 < v.size() && v[i + 1] == '\n') ++i;
            out += '\\';
        } else if (v[i] == '\n') {
            out += '\\';
        } else {
            out += v[i];
        }
    }
    return out;
}

void AddSection(std::vector<IniLine>& lines, std::string name) {
    lines.push_back(IniLine{IniLine::Section, std::move(name), {}});
}

// Values pass through OneLine so Serialise never emits a line end inside a key/value line.
void AddKey(std::vector<IniLine>& lines, std::string key, std::string_view value) {
    lines.push_back(IniLine{IniLine::KeyValue, std::move(key), OneLine(value)});
}

void AddNumbered(std::vector<IniLine>& lines, const char* section, const char* key,
                 const std::vector<std::string>& items, std::size_t max) {
    AddSection(lines, section);
    std::size_t n = 0;
    for (const std::string& item : items) {
        if (item.empty()) continue;  // an empty item would end the list when read back
        // n counts only the kept items, so numbering has no gaps: {"x", "", "y"} is stored as
        // _1=x, _2=y, and at most max items are written.
        if (++n > max) break;
        AddKey(lines, key + std::to_string(n), item);
    }
}

// Values already in into are skipped and adding stops once into holds max items; duplicates
// already present in into are left as they are.
void AppendMissing(std::vector<std::string>& into, const std::vector<std::string>& from, std::size_t max) {
    for (const std::string& v : from) {
        if (into.size() >= max) break;
        if (std::find(into.begin(), into.end(), v) == into.end()) into.push_back(v);
    }
}

// A parent value lives inside a key name and ends at the first underscore.
bool UsableParentValue(std::string_view v) {
    // Parse drops leading blanks, trims trailing ones, splits at the first '=', reads a leading
    // ';' or '[' as a comment or section and ends lines at CR or LF, so such values could not come
    // back intact from a key name; an underscore would move the split point LoadQuickLists uses.
    if (v.empty()) return false;
    return v.find_first_of("_=\r\n[]") == std::string_view::npos && v.front() != ';' && v.front() != ' ' &&
           v.back() != ' ' && v.front() != '\t' && v.back() != '\t';
}

// Accepts "IPTCSTRINGS_2_5" (prefix matched case-insensitively) as parent 2 and child 5. Each
// number has one to three digits, with the parent at most 255 and the child at most 254. A plain
// caption section such as "IPTCSTRINGS_25" has no second underscore and is rejected.
bool ParseDependentSection(std::string_view name, int& parent, int& child) {
    constexpr std::string_view kPrefix = "IPTCSTRINGS_";
    if (name.size() <= kPrefix.size() || !IniEqual(name.substr(0, kPrefix.size()), kPrefix)) return false;
    name.remove_prefix(kPrefix.size());
    const auto us = name.find('_');
    if (us == std::string_view::npos) return false;
    const std::string_view a = name.substr(0, us), b = name.substr(us + 1);
    auto all_digits = [](std::string_view s) {
        return !s.empty() && s.size() <= 3 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!all_digits(a) || !all_digits(b)) return false;
    parent = *ParseInt(a);
    child = *ParseInt(b);
    return parent <= 255 && child <= 254;
}

}  // namespace

// The last '=' splits, so a name may contain '='; "A4=210*297" gives name A4, width 210 and height
// 297. Without '=' the whole text is the name, and when the width does not parse the height is not
// read either, both keeping NamedSize's defaults.
NamedSize ParseNamedSize(std::string_view text) {
    NamedSize s;
    const auto eq = text.rfind('=');
    if (eq == std::string_view::npos) {
        s.name = std::string(text);
        return s;
    }
    s.name = std::string(text.substr(0, eq));
    std::string_view rest = text.substr(eq + 1);
    std::size_t used = 0;
    if (auto w = ParseDouble(rest, &used)) {
        s.width = *w;
        rest.remove_prefix(used);
        rest = config_text::TrimBlanks(rest);
        if (!rest.empty() && rest.front() == '*') {
            rest.remove_prefix(1);
            if (auto h = ParseDouble(rest)) s.height = *h;
        }
    }
    return s;
}

std::string FormatNamedSize(const NamedSize& s) {
    std::string out = s.name + "=" + FormatFixed3(s.width);
    // The height part is written only when a height is present, matching the optional '*' part
    // that ParseNamedSize reads.
    if (s.height) out += " * " + FormatFixed3(*s.height);
    return out;
}

std::string FormatSeparator(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Codes from '!' upward, bytes above 127 included, are stored as the character itself; lower
    // codes are stored in decimal, a space (32) as "32" and a tab (9) as "09".
    if (u >= '!') return std::string(1, c);
    // Two digits at least, so that codes 0 to 9 do not read back as the digit characters.
    return (u < 10 ? "0" : "") + std::to_string(u);
}

// One character is taken literally, so "7" is the digit and "09" the tab. An all-digit text reads
// at most its first four digits as a code, and codes above 255 or unparsable ones give '\0'. Any
// other text gives its first character.
char ParseSeparator(std::string_view text) {
    if (text.empty()) return '\0';
    if (text.size() == 1) return text.front();
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const auto v = ParseInt(text.substr(0, std::min<std::size_t>(text.size(), 4)));
        if (v && *v <= 255) return static_cast<char>(static_cast<unsigned char>(*v));
        return '\0';
    }
    return text.front();
}

// The three prefix constants index prefixes directly; caption numbers from kCaptionBase to
// kCaptionBase + 255 map to datasets 0 to 255; any other number gives nullptr.
std::vector<std::string>* QuickLists::List(int number) {
    switch (number) {
        case kPrefix1:
        case kPrefix2:
        case kPrefix3: return &prefixes[static_cast<std::size_t>(number)];
        case kBylines: return &bylines;
        case kCategories: return &categories;
        case kSuppCategories: return &supp_categories;
        case kHiddenExtensions: return &hidden_extensions;
        default: break;
    }
    if (number >= kCaptionBase && number <= kCaptionBase + 255) return &caption_lists[number - kCaptionBase];
    return nullptr;
}

void QuickLists::MergeFrom(const QuickLists& other) {
    // A separator is taken from other only while this one is unset ('\0').
    for (std::size_t i = 0; i < 3; ++i) {
        AppendMissing(prefixes[i], other.prefixes[i], kMaxPrefixItems);
        if (separators[i] == '\0') separators[i] = other.separators[i];
    }
    AppendMissing(bylines, other.bylines, kMaxItems);
    AppendMissing(categories, other.categories, kMaxItems);
    AppendMissing(supp_categories, other.supp_categories, kMaxItems);
    AppendMissing(hidden_extensions, other.hidden_extensions, kMaxItems);
    // Sizes are deduplicated with NamedSize equality and capped at kMaxItems like the plain lists.
    for (const NamedSize& s : other.sizes) {
        if (sizes.size() >= kMaxItems) break;
        if (std::find(sizes.begin(), sizes.end(), s) == sizes.end()) sizes.push_back(s);
    }
    for (const auto& [dataset, values] : other.caption_lists) {
        auto& mine = caption_lists[dataset];
        // The cap is the sum of both sizes, so merged caption lists drop only duplicates, never
        // items.
        AppendMissing(mine, values, mine.size() + values.size());
    }
    for (const DependentQuickList& d : other.dependent_lists) {
        auto it = std::find_if(dependent_lists.begin(), dependent_lists.end(), [&](const DependentQuickList& m) {
            return m.parent_dataset == d.parent_dataset && m.child_dataset == d.child_dataset;
        });
        // A parent/child pair not held yet is copied whole.
        if (it == dependent_lists.end()) {
            dependent_lists.push_back(d);
            continue;
        }
        for (const auto& item : d.entries) {
            const std::string& parent = item.first;
            const std::vector<std::string>& children = item.second;
            auto e = std::find_if(it->entries.begin(), it->entries.end(),
                                  [&](const auto& entry) { return entry.first == parent; });
            if (e == it->entries.end()) {
                // New parent values stop at kMaxParentValues; children of a known parent are
                // merged up to kMaxChildValues.
                if (it->entries.size() < kMaxParentValues) it->entries.push_back({parent, children});
            } else {
                AppendMissing(e->second, children, kMaxChildValues);
            }
        }
    }
}

// Spaces are trimmed on both sides of the first '=' and the right side is cut to three characters,
// so "Sports=SPORTS" gives "Sports = SPO"; text without '=' is returned as it is.
std::string CategoryListEntry(std::string_view value) {
    const std::size_t eq = value.find('=');
    if (eq == std::string_view::npos) return std::string(value);
    // Spaces around the equals sign (a hand-edited file) are not part of either side.
    auto trim = [](std::string_view t) {
        while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
        while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
        return t;
    };
    const std::string_view left = trim(value.substr(0, eq));
    const std::string_view right = trim(value.substr(eq + 1));
    std::string entry(left);
    entry += " = ";
    entry += right.substr(0, 3);
    return entry;
}

QuickLists LoadQuickLists(IniStore& ini, const std::string& path, bool first,
                          const std::array<std::string, 4>& dcs_extensions) {
    std::error_code ec;
    // Seeding happens only on the first load and only when the file is confirmed missing; a
    // filesystem error sets ec and skips it.
    if (first && !std::filesystem::exists(path, ec) && !ec) {
        static constexpr const char* kMore[3] = {"txt", "exe", "tmp"};
        int n = 0;
        for (const std::string& ext : dcs_extensions)
            ini.IniSetString("HIDEEXTENSIONS", "HIDEEXT_" + std::to_string(++n), ext, path);
        for (const char* ext : kMore) ini.IniSetString("HIDEEXTENSIONS", "HIDEEXT_" + std::to_string(++n), ext, path);
    }

    QuickLists q;
    for (std::size_t i = 0; i < 3; ++i)
        q.separators[i] =
            ParseSeparator(ini.IniGetString("PREFIXSEPARATION", "SEPARATOR" + std::to_string(i + 1), "", path));
    for (std::size_t i = 0; i < 3; ++i)
        q.prefixes[i] =
            ReadNumbered(ini, path, kPrefixSections[i].section, kPrefixSections[i].key, QuickLists::kMaxPrefixItems);
    q.bylines = ReadNumbered(ini, path, "BYLINES", "BYLINE_", QuickLists::kMaxItems);
    q.categories = ReadNumbered(ini, path, "CATEGORIES", "CATEGORY_", QuickLists::kMaxItems);
    q.supp_categories = ReadNumbered(ini, path, "SUPPCATEGORIES", "SUPPCATEGORY_", QuickLists::kMaxItems);
    q.hidden_extensions = ReadNumbered(ini, path, "HIDEEXTENSIONS", "HIDEEXT_", QuickLists::kMaxItems);
    for (const std::string& item : ReadNumbered(ini, path, "SIZE", "SIZE_", QuickLists::kMaxItems))
        q.sizes.push_back(ParseNamedSize(item));

    // Caption lists: every key of the section in file order; key names are free.
    for (int dataset = 0; dataset <= 255; ++dataset) {
        // Each of the 256 sections IPTCSTRINGS_0 to IPTCSTRINGS_255 is read; empty and repeated
        // values are dropped, and a dataset with nothing left gets no entry.
        std::vector<std::string> values;
        for (std::string& v : ini.IniListValues("IPTCSTRINGS_" + std::to_string(dataset), path)) {
            if (v.empty() || std::find(values.begin(), values.end(), v) != values.end()) continue;
            values.push_back(std::move(v));
        }
        if (!values.empty()) q.caption_lists[dataset] = std::move(values);
    }

    for (const std::string& section : ini.IniListSections(path)) {
        int parent = 0, child = 0;
        // Names with leading zeros, such as IPTCSTRINGS_02_5, parse to the same pair as
        // IPTCSTRINGS_2_5, so only the first of them is used.
        if (!ParseDependentSection(section, parent, child)) continue;
        // Dependent lists are kept only for parents that have a caption list of their own.
        if (q.caption_lists.find(parent) == q.caption_lists.end()) continue;
        auto it = std::find_if(q.dependent_lists.begin(), q.dependent_lists.end(), [&](const DependentQuickList& d) {
            return d.parent_dataset == parent && d.child_dataset == child;
        });
        if (it != q.dependent_lists.end()) continue;  // only the first section of a name counts
        DependentQuickList list{parent, child, {}};
        // Keys and values come from the same key/value lines in the same order, so index i pairs a
        // key with its own value.
        const auto keys = ini.IniListKeys(section, path);
        const auto values = ini.IniListValues(section, path);
        for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) {
            std::string_view key = keys[i];
            // Keys look like STRING_<parent value>_<n>, so STRING_Europe_0 with value France adds
            // France under Europe. The prefix is matched case-insensitively, and empty values are
            // skipped.
            if (key.size() <= 7 || !IniEqual(key.substr(0, 7), "STRING_") || values[i].empty()) continue;
            key.remove_prefix(7);
            const auto us = key.find('_');
            // The parent value ends at the first underscore after the prefix and may not be empty.
            if (us == 0 || us == std::string_view::npos) continue;
            const auto n = ParseInt(key.substr(us + 1));
            // n must lie between 0 and kMaxChildValues - 1 but does not place the child: children
            // keep file order.
            if (!n || *n < 0 || *n >= static_cast<int>(QuickLists::kMaxChildValues)) continue;
            const std::string parent_value(key.substr(0, us));
            auto e = std::find_if(list.entries.begin(), list.entries.end(),
                                  [&](const auto& entry) { return entry.first == parent_value; });
            if (e == list.entries.end()) {
                // Once kMaxParentValues are held, any further parent value is ignored along with
                // all its keys.
                if (list.entries.size() >= QuickLists::kMaxParentValues) continue;
                list.entries.push_back({parent_value, {}});
                e = list.entries.end() - 1;
            }
            // Repeated children under one parent are dropped, and each parent holds at most
            // kMaxChildValues.
            if (e->second.size() < QuickLists::kMaxChildValues &&
                std::find(e->second.begin(), e->second.end(), values[i]) == e->second.end())
                e->second.push_back(values[i]);
        }
        // A section that yielded no entries adds no dependent list.
        if (!list.entries.empty()) q.dependent_lists.push_back(std::move(list));
    }
    return q;
}

bool SaveQuickLists(IniStore& ini, const std::string& path, const QuickLists& q) {
    // The file is rebuilt from q alone, so anything else the file held, such as comments or other
    // sections, is not carried over.
    std::vector<IniLine> lines;
    AddSection(lines, "PREFIXSEPARATION");
    for (std::size_t i = 0; i < 3; ++i)
        AddKey(lines, "SEPARATOR" + std::to_string(i + 1), FormatSeparator(q.separators[i]));
    for (std::size_t i = 0; i < 3; ++i)
        AddNumbered(lines, kPrefixSections[i].section, kPrefixSections[i].key, q.prefixes[i],
                    QuickLists::kMaxPrefixItems);
    AddNumbered(lines, "BYLINES", "BYLINE_", q.bylines, QuickLists::kMaxItems);
    AddNumbered(lines, "CATEGORIES", "CATEGORY_", q.categories, QuickLists::kMaxItems);
    AddNumbered(lines, "SUPPCATEGORIES", "SUPPCATEGORY_", q.supp_categories, QuickLists::kMaxItems);
    AddNumbered(lines, "HIDEEXTENSIONS", "HIDEEXT_", q.hidden_extensions, QuickLists::kMaxItems);
    std::vector<std::string> sizes;
    for (const NamedSize& s : q.sizes) sizes.push_back(FormatNamedSize(s));
    AddNumbered(lines, "SIZE", "SIZE_", sizes, QuickLists::kMaxItems);
    for (const auto& [dataset, values] : q.caption_lists) {
        if (values.empty() || dataset < 0 || dataset > 255) continue;
        // Caption items are written as STRING_1, STRING_2 and so on without a cap; LoadQuickLists
        // reads every key of the section whatever its name.
        AddNumbered(lines, ("IPTCSTRINGS_" + std::to_string(dataset)).c_str(), "STRING_", values, values.size());
    }
    for (const DependentQuickList& d : q.dependent_lists) {
        AddSection(lines, "IPTCSTRINGS_" + std::to_string(d.parent_dataset) + "_" + std::to_string(d.child_dataset));
        for (const auto& [parent, children] : d.entries) {
            // A parent value that could not survive as part of a key name is skipped together with
            // all its children.
            if (!UsableParentValue(parent)) continue;
            int n = 0;
            for (const std::string& child : children) {
                if (child.empty() || n >= static_cast<int>(QuickLists::kMaxChildValues)) continue;
                // Children are numbered from 0 for each parent, with empty ones skipped, so the
                // numbers stay below kMaxChildValues as LoadQuickLists requires.
                AddKey(lines, "STRING_" + parent + "_" + std::to_string(n++), child);
            }
        }
    }

    // The store may hold the old file parsed; release it so later reads see the new one.
    ini.FlushIniFile();
    // Clearing the cache drops every cached copy, including the one FlushIniFile has just released
    // when caching is on.
    ini.IniCacheClear();
    return platform::ReplaceFileContents(path, IniStore::Serialise(lines));
}

std::optional<std::vector<NamedSize>> LoadCropSizes(IniStore& ini, const std::string& path) {
    std::error_code ec;
    // A missing path, a folder or a filesystem error gives nullopt; an existing file without sizes
    // gives an empty list.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::vector<NamedSize> sizes;
    for (const std::string& item : ReadNumbered(ini, path, "SIZE", "SIZE_", QuickLists::kMaxCropSizes))
        sizes.push_back(ParseNamedSize(item));
    return sizes;
}

}  // namespace kavio::core
