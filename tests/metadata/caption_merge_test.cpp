// The copy-to-all merge rules, as a table of old caption, new text, choices and result.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "metadata/caption_merge.h"

namespace {

using namespace kavio::metadata;

using Values = std::vector<std::pair<int, std::string>>;

// Builds a record from (dataset, value) pairs. Values are grouped per dataset, keeping the order
// in which each dataset first appears and the order of values within it. Each group is then set
// with one IptcSetValues call. For {{80,"Ann"},{5,"A"},{80,"Bob"}} it sets 80 to {"Ann","Bob"} and
// then 5 to {"A"}. An empty list leaves the record untouched, which is how the "add to an empty
// field" row starts.
IptcRecord Make(const Values& values) {
    IptcRecord r;
    std::vector<int> order;
    std::vector<std::vector<std::string>> lists;
    for (const auto& [d, v] : values) {
        // k ends at order.size() when the dataset has no group yet. The comma expression then
        // records the dataset and opens its empty list together, so order and lists stay
        // index-aligned.
        std::size_t k = 0;
        while (k < order.size() && order[k] != d) ++k;
        if (k == order.size()) order.push_back(d), lists.emplace_back();
        lists[k].push_back(v);
    }
    for (std::size_t k = 0; k < order.size(); ++k) IptcSetValues(r, order[k], lists[k]);
    return r;
}

// Each row merges a record built from fresh into one built from old_caption. It then compares the
// values left in just one dataset, so a row says nothing about the other datasets of the record.
TEST(CaptionMerge, Rules) {
    struct Case {
        const char* name;
        Values old_caption, fresh;
        bool add, clear;
        int dataset;
        std::vector<std::string> expected;
    };
    // With add set, captions join with CR LF, dataset 5 joins with a blank, keywords append, and
    // datasets 10 and 15 take the last new value. By-lines pair up position by position, keeping
    // an unmatched old one and appending extra new ones. Without add, a single field takes the
    // last new value and keywords take all new ones. Clear empties datasets the new text lacks. In
    // these rows 187, 230 and 232 keep their old values under clear, and 230 does so even when the
    // new text has a value for it.
    const Case cases[] = {
        {"add joins captions with CR LF", {{120, "Old"}}, {{120, "New"}}, true, false, 120, {"Old\r\nNew"}},
        {"add joins other fields with a blank", {{5, "A"}}, {{5, "B"}}, true, false, 5, {"A B"}},
        {"add appends keywords", {{25, "x"}}, {{25, "y"}}, true, false, 25, {"x", "y"}},
        {"add replaces priority", {{10, "1"}}, {{10, "5"}}, true, false, 10, {"5"}},
        {"add replaces category with the last", {{15, "SPO"}}, {{15, "POL"}, {15, "ECO"}}, true, false, 15, {"ECO"}},
        {"add keeps a second by-line",
         {{80, "Ann"}, {80, "Bob"}},
         {{80, "Smith"}},
         true,
         false,
         80,
         {"Ann Smith", "Bob"}},
        {"add puts a further by-line after", {{80, "Ann"}}, {{80, "X"}, {80, "Y"}}, true, false, 80, {"Ann X", "Y"}},
        {"add to an empty field", {}, {{120, "New"}}, true, false, 120, {"New"}},
        {"replace keeps the last single value", {{5, "A"}}, {{5, "B"}, {5, "C"}}, false, false, 5, {"C"}},
        {"replace takes all keywords", {{25, "x"}}, {{25, "y"}, {25, "z"}}, false, false, 25, {"y", "z"}},
        {"keep leaves a field the new text lacks", {{90, "Paris"}}, {{5, "B"}}, false, false, 90, {"Paris"}},
        {"clear removes a field the new text lacks", {{90, "Paris"}}, {{5, "B"}}, true, true, 90, {}},
        {"replace and clear empties the rest", {{90, "Paris"}, {25, "x"}}, {{5, "B"}}, false, true, 25, {}},
        {"protected datasets stay under replace and clear",
         {{187, "ID"}, {188, "Own"}, {230, "note"}},
         {{187, "Other"}, {5, "B"}},
         false,
         true,
         187,
         {"ID"}},
        {"notes stay", {{230, "note"}}, {{230, "x"}}, true, true, 230, {"note"}},
        {"camera info stays", {{232, "cam"}}, {}, false, true, 232, {"cam"}},
    };
    for (const Case& c : cases) {
        IptcRecord target = Make(c.old_caption);
        MergeOptions options;
        options.add = c.add;
        options.clear = c.clear;
        // The fresh record is a temporary and only target is changed. Options not set here keep
        // their defaults, mac_breaks among them.
        MergeCaption(target, Make(c.fresh), options);
        EXPECT_EQ(IptcAllValues(target, c.dataset), c.expected) << c.name;
    }
}

// With mac_breaks set, the caption separator under add is a lone CR instead of CR LF.
TEST(CaptionMerge, MacTextJoinsCaptionsWithCr) {
    IptcRecord target = Make({{120, "Old"}});
    MergeOptions options;
    options.add = true;
    options.mac_breaks = true;
    MergeCaption(target, Make({{120, "New"}}), options);
    EXPECT_EQ(IptcGetField(target, 120), "Old\rNew");
}

// The target is marked UTF-8 before it gets any value, and the fresh record is not. Default
// options mean replace, so caption 120 is filled from the fresh record, with each single high byte
// turned into its two-byte UTF-8 form.
TEST(CaptionMerge, ValuesAreReencodedForAUtf8Picture) {
    IptcRecord target;
    IptcSwitchToUtf8(target);
    IptcAddValue(target, 5, "x");
    MergeOptions options;
    MergeCaption(target, Make({{120, "\xE9t\xE9"}}), options);  // Windows-1252 text
    EXPECT_EQ(IptcGetField(target, 120), "\xC3\xA9t\xC3\xA9");
}

}  // namespace
