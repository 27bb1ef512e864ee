// The INI file store: every settings, string-table, list and template file in
// INI form is read and written through one IniStore, which keeps every line of
// a file (comments, unknown lines, order) so that a rewrite changes only what
// was set.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <set>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace kavio::core {

struct IniLine {
    enum Kind : unsigned char { Comment = 0, Section = 1, KeyValue = 2, Raw = 4 };
    Kind kind = Raw;
    std::string text;   // comment text after ";", section name, key, or the raw line
    std::string value;  // key/value lines only
};

struct IniDocument {
    std::string path;
    std::vector<IniLine> lines;
    bool changed = false;
    // The file exists but could not be read: reads give defaults, and it is
    // never written, so a set cannot replace the user's file with defaults.
    bool unreadable = false;
};

// One store per process (tests create their own). Not thread-safe: it belongs
// to the user-interface thread.
class IniStore {
public:
    static constexpr std::size_t kCacheSize = 15;
    static constexpr std::size_t kMaxFileBytes = 64u << 20;  // larger files are treated as unreadable

    IniStore() = default;
    IniStore(const IniStore&) = delete;
    IniStore& operator=(const IniStore&) = delete;
    ~IniStore();

    // Value of key in the first section of that name, or def when the file,
    // section or key is missing.
    std::string IniGetString(std::string_view section, std::string_view key, std::string_view def,
                             const std::string& file);
    // As IniGetString, with every backslash turned into a line feed.
    std::string IniGetText(std::string_view section, std::string_view key, std::string_view def,
                           const std::string& file);
    // Keys, values of a section, or every section name, in file order.
    std::vector<std::string> IniListKeys(std::string_view section, const std::string& file);
    std::vector<std::string> IniListValues(std::string_view section, const std::string& file);
    std::vector<std::string> IniListSections(const std::string& file);
    // True when the file holds a key/value line for key in section.
    bool IniHasKey(std::string_view section, std::string_view key, const std::string& file);

    // Sets a value (new keys go directly under their section header; a missing
    // section is appended). Nothing reaches the disk before a flush.
    bool IniSetString(std::string_view section, std::string_view key, std::string_view value, const std::string& file);
    // As IniSetString after turning CR, LF and CR LF into backslashes.
    bool IniSetText(std::string_view section, std::string_view key, std::string_view value, const std::string& file);
    // Deleted lines become comments "- key = value" / "- [section]".
    bool IniDeleteKey(std::string_view section, std::string_view key, const std::string& file);
    bool IniDeleteSection(std::string_view section, const std::string& file);

    // Reads the key as text; an empty or missing value yields def, which is then
    // written into the file so that settings files fill themselves.
    std::string IniGetOrSeed(std::string_view section, std::string_view key, std::string_view def,
                             const std::string& file);
    // The first character of IniGetOrSeed (shortcut letters); '\0' when empty.
    char IniGetOrSeedChar(std::string_view section, std::string_view key, std::string_view def,
                          const std::string& file);

    // Writes the current document if changed and releases it. Returns false when
    // there was no current document or when writing failed; a failed write
    // prints "ERROR in FlushIniFile() " on standard error.
    bool FlushIniFile();

    void IniCacheEnable(bool on) { caching_ = on; }
    bool IniCacheEnabled() const { return caching_; }
    void IniCacheClear() { cache_.clear(); }

    // Counts writes that failed, including implicit flushes when another file
    // was touched (whose callers cannot be told directly).
    unsigned WriteFailures() const { return write_failures_; }
    // Files that exist but could not be read (too large, no permission, an I/O
    // error), each reported once per store; taking them empties the list. The
    // shell shows them, since those files are then left unchanged.
    std::vector<Error> TakeWarnings();
    // Files parsed from disk so far (lets tests and benchmarks see cache hits).
    unsigned FilesRead() const { return files_read_; }
    std::size_t CachedCount() const { return cache_.size(); }

    // Parses INI text into lines; exposed for tests and fuzzing.
    static std::vector<IniLine> Parse(std::string_view bytes);
    // Serialises lines with CR LF line ends.
    static std::string Serialise(const std::vector<IniLine>& lines);

private:
    IniDocument* Select(const std::string& file);
    bool Release(std::unique_ptr<IniDocument> doc);
    bool Write(IniDocument& doc);
    void WarnUnreadable(Error error);

    std::unique_ptr<IniDocument> current_;
    std::deque<std::unique_ptr<IniDocument>> cache_;  // most recently released first
    bool caching_ = false;
    unsigned write_failures_ = 0;
    unsigned files_read_ = 0;
    std::vector<Error> warnings_;
    std::set<std::string> warned_;  // lower-cased paths already reported
};

// Case-insensitive comparison of 8-bit settings text (ASCII letters only, so the
// result never depends on the locale).
bool IniEqual(std::string_view a, std::string_view b);

}  // namespace kavio::core
