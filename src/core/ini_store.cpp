/*
 * Keeps INI files as ordered lists of typed lines, so that reads and edits work on the parsed
 * lines while comments, unknown lines and order survive a rewrite. Every public call goes through
 * Select, which makes the named file the single current document. A match on current_ costs
 * nothing, and a cached copy is moved back into current_. Otherwise the previous document is
 * released and the file is read and parsed. Release writes a changed document through Serialise
 * and, while caching is on, pushes it to the front of the cache. Touching another file therefore
 * flushes pending edits, and the last file's edits reach disk only through FlushIniFile or the
 * destructor.
 */
#include "core/ini_store.h"

#include <cstdio>
#include <utility>

#include "core/error_text.h"
#include "platform/atomic_file.h"

namespace kavio::core {

namespace {

// ASCII-only lowering: bytes outside A-Z, including values above 127, pass through unchanged
// whatever the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

std::string_view TrimTrailingBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Index of the header line of the first section named `section`, or npos.
std::size_t FindSection(const std::vector<IniLine>& lines, std::string_view section) {
    // Sections are matched case-insensitively with IniEqual. A later section of the same name is
    // never reached, so none of the lookups see its keys.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == IniLine::Section && IniEqual(lines[i].text, section)) return i;
    return std::string::npos;
}

// Index of the key/value line of key inside the section starting at header, or npos.
std::size_t FindKey(const std::vector<IniLine>& lines, std::size_t header, std::string_view key) {
    // The search stops at the next section header, so a key only counts inside its own section;
    // comment and raw lines in between are passed over.
    for (std::size_t i = header + 1; i < lines.size(); ++i) {
        if (lines[i].kind == IniLine::Section) break;
        if (lines[i].kind == IniLine::KeyValue && IniEqual(lines[i].text, key)) return i;
    }
    return std::string::npos;
}

// The line becomes a Comment, so FindKey no longer finds the key, and a later set adds a fresh
// key/value line instead of reviving this one.
IniLine DeletedKeyComment(const IniLine& line) {
    return IniLine{IniLine::Comment, "- " + line.text + " = " + line.value, {}};
}

}  // namespace

// Unequal lengths fail at once; otherwise each byte pair is compared after Lower, e.g. "Bylines"
// equals "BYLINES".
bool IniEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Release writes the current document if it changed, so pending sets are not lost when the store
// goes away; with caching on it lands in cache_, which is destroyed right after.
IniStore::~IniStore() {
    if (current_) Release(std::move(current_));
}

// Runs of blanks, tabs, CR and LF are skipped before each line, so leading indentation is dropped
// and empty or blank-only lines are not kept at all; CR LF, LF and a lone CR all end a line.
std::vector<IniLine> IniStore::Parse(std::string_view bytes) {
    std::vector<IniLine> lines;
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // Blanks, tabs and line ends between lines are skipped.
        while (i < n && (IsBlank(bytes[i]) || IsLineEnd(bytes[i]))) ++i;
        if (i >= n) break;
        std::size_t end = i;
        while (end < n && !IsLineEnd(bytes[end])) ++end;
        // line is never empty here, since bytes[i] is neither a blank nor a line end, which makes
        // the front() calls below valid.
        std::string_view line = bytes.substr(i, end - i);
        i = end;
        // The first character picks the kind: ';' a comment (text kept without the ';'), '[' a
        // section, anything else a key/value line or, when there is no '=', a raw line.
        if (line.front() == ';') {
            lines.push_back({IniLine::Comment, std::string(line.substr(1)), {}});
        } else if (line.front() == '[') {
            // The section name is everything between '[' and the first ']'; text after the ']' is
            // not kept.
            std::size_t close = line.find(']');
            if (close == std::string_view::npos) lines.push_back({IniLine::Raw, std::string(line.substr(1)), {}});
            else lines.push_back({IniLine::Section, std::string(line.substr(1, close - 1)), {}});
        } else {
            // Only the first '=' splits, so "a = b=c" gives key "a" and value "b=c", with blanks
            // trimmed around both sides.
            std::size_t eq = line.find('=');
            if (eq == std::string_view::npos) {
                lines.push_back({IniLine::Raw, std::string(line), {}});
            } else {
                std::string_view key = TrimTrailingBlanks(line.substr(0, eq));
                std::string_view value = line.substr(eq + 1);
                while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
                value = TrimTrailingBlanks(value);
                lines.push_back({IniLine::KeyValue, std::string(key), std::string(value)});
            }
        }
    }
    return lines;
}

// Each kind is rebuilt from its fields and every line, the last included, ends with CR LF; a
// parsed "key = v" comes back as "key=v", while comments and raw lines come back as read.
std::string IniStore::Serialise(const std::vector<IniLine>& lines) {
    std::string out;
    for (const IniLine& line : lines) {
        switch (line.kind) {
            case IniLine::Comment:
                out += ';';
                out += line.text;
                break;
            case IniLine::Section:
                out += '[';
                out += line.text;
                out += ']';
                break;
            case IniLine::KeyValue:
                out += line.text;
                out += '=';
                out += line.value;
                break;
            case IniLine::Raw: out += line.text; break;
        }
        out += "\r\n";
    }
    return out;
}

// Paths are compared with IniEqual, so names differing only in ASCII case select the same
// document.
IniDocument* IniStore::Select(const std::string& file) {
    if (current_ && IniEqual(current_->path, file)) return current_.get();
    if (caching_) {
        for (auto it = cache_.begin(); it != cache_.end(); ++it) {
            if (IniEqual((*it)->path, file)) {
                // The cached document is taken out and erased before the current one is released,
                // because Release may push onto cache_ and the iterator would then no longer be
                // valid.
                std::unique_ptr<IniDocument> taken = std::move(*it);
                cache_.erase(it);
                if (current_) Release(std::move(current_));
                current_ = std::move(taken);
                return current_.get();
            }
        }
    }
    // Releasing here writes the previous file's pending edits; a failed write is only counted in
    // write_failures_, because this caller asked about another file.
    if (current_) Release(std::move(current_));
    auto doc = std::make_unique<IniDocument>();
    doc->path = file;
    Result<std::string> bytes = platform::ReadFile(file, kMaxFileBytes);
    if (bytes) {
        ++files_read_;
        doc->lines = Parse(*bytes);
    } else if (bytes.error().code != ErrorCode::kNotFound) {
        doc->unreadable = true;
        WarnUnreadable(bytes.error());
    }
    // A missing file still becomes the current (empty) document, so a set can create it.
    current_ = std::move(doc);
    return current_.get();
}

// The path is lower-cased before the lookup in warned_, so each file warns once per store however
// it was spelled; the message goes to standard error and into warnings_ for TakeWarnings.
void IniStore::WarnUnreadable(Error error) {
    std::string key = error.path;
    for (char& c : key) c = Lower(c);
    if (!warned_.insert(key).second) return;
    error.detail = "could not be read and is left unchanged" + (error.detail.empty() ? "" : " (" + error.detail + ")");
    std::fprintf(stderr, "WARNING: %s\n", ErrorText(error).c_str());
    warnings_.push_back(std::move(error));
}

// std::exchange hands back the gathered warnings and leaves warnings_ empty; warned_ is kept, so a
// file already reported stays silent.
std::vector<Error> IniStore::TakeWarnings() { return std::exchange(warnings_, {}); }

bool IniStore::Write(IniDocument& doc) {
    if (doc.unreadable) {
        // Writing would replace a file we never saw with what little was set here.
        doc.changed = false;
        // The refusal still counts as a failed write.
        ++write_failures_;
        return false;
    }
    std::string error;
    platform::ReplaceOptions options;
    options.create_folders = true;
    bool ok = platform::ReplaceFileContents(doc.path, Serialise(doc.lines), options, &error);
    // changed is cleared whether or not the replace succeeded, so a later flush does not try the
    // same write again.
    doc.changed = false;
    if (!ok) {
        ++write_failures_;
        std::fprintf(stderr, "ERROR in FlushIniFile() %s\n", error.c_str());
    }
    return ok;
}

// Takes ownership of doc and writes it first if changed, so every document held in cache_ is
// unchanged; with caching off it is destroyed on return.
bool IniStore::Release(std::unique_ptr<IniDocument> doc) {
    bool ok = true;
    if (doc->changed) ok = Write(*doc);
    if (caching_) {
        cache_.push_front(std::move(doc));
        // Evicts the least recently released document once more than kCacheSize are held.
        if (cache_.size() > kCacheSize) cache_.pop_back();
    }
    return ok;
}

// Afterwards no document is current, so the next call reads its file again or takes it from the
// cache.
bool IniStore::FlushIniFile() {
    if (!current_) return false;
    return Release(std::move(current_));
}

// Select may first flush a different file; the returned value is the stored one, already trimmed
// by Parse.
std::string IniStore::IniGetString(std::string_view section, std::string_view key, std::string_view def,
                                   const std::string& file) {
    const IniDocument* doc = Select(file);
    std::size_t header = FindSection(doc->lines, section);
    if (header == std::string::npos) return std::string(def);
    std::size_t at = FindKey(doc->lines, header, key);
    if (at == std::string::npos) return std::string(def);
    return doc->lines[at].value;
}

// Each backslash becomes one line feed, so a CR LF pair stored by IniSetText as two backslashes
// reads back as two line feeds.
std::string IniStore::IniGetText(std::string_view section, std::string_view key, std::string_view def,
                                 const std::string& file) {
    std::string text = IniGetString(section, key, def, file);
    for (char& c : text)
        if (c == '\\') c = '\n';
    return text;
}

bool IniStore::IniHasKey(std::string_view section, std::string_view key, const std::string& file) {
    const IniDocument* doc = Select(file);
    std::size_t header = FindSection(doc->lines, section);
    return header != std::string::npos && FindKey(doc->lines, header, key) != std::string::npos;
}

// Walks the same span FindKey searches, from just after the header to the next section, collecting
// key/value lines only; IniListValues yields the values of the same lines in the same order, so
// the two lists line up index by index.
std::vector<std::string> IniStore::IniListKeys(std::string_view section, const std::string& file) {
    std::vector<std::string> out;
    const IniDocument* doc = Select(file);
    std::size_t header = FindSection(doc->lines, section);
    if (header == std::string::npos) return out;
    for (std::size_t i = header + 1; i < doc->lines.size() && doc->lines[i].kind != IniLine::Section; ++i)
        if (doc->lines[i].kind == IniLine::KeyValue) out.push_back(doc->lines[i].text);
    return out;
}

std::vector<std::string> IniStore::IniListValues(std::string_view section, const std::string& file) {
    std::vector<std::string> out;
    const IniDocument* doc = Select(file);
    std::size_t header = FindSection(doc->lines, section);
    if (header == std::string::npos) return out;
    for (std::size_t i = header + 1; i < doc->lines.size() && doc->lines[i].kind != IniLine::Section; ++i)
        if (doc->lines[i].kind == IniLine::KeyValue) out.push_back(doc->lines[i].value);
    return out;
}

// Every Section line is listed, so a repeated section name appears as often as it occurs.
std::vector<std::string> IniStore::IniListSections(const std::string& file) {
    std::vector<std::string> out;
    for (const IniLine& line : Select(file)->lines)
        if (line.kind == IniLine::Section) out.push_back(line.text);
    return out;
}

bool IniStore::IniSetString(std::string_view section, std::string_view key, std::string_view value,
                            const std::string& file) {
    IniDocument* doc = Select(file);
    std::size_t header = FindSection(doc->lines, section);
    // A missing section is appended at the end of the file together with its first key.
    if (header == std::string::npos) {
        doc->lines.push_back({IniLine::Section, std::string(section), {}});
        doc->lines.push_back({IniLine::KeyValue, std::string(key), std::string(value)});
    } else {
        std::size_t at = FindKey(doc->lines, header, key);
        if (at != std::string::npos) {
            // An identical value returns early without marking the document changed, so no write
            // follows.
            if (doc->lines[at].value == value) return true;
            doc->lines[at].value = std::string(value);
        } else {
            // Inserting right after the header puts the newest key first in its section; setting b
            // and then c under [S] gives [S], c, b.
            doc->lines.insert(doc->lines.begin() + static_cast<std::ptrdiff_t>(header) + 1,
                              IniLine{IniLine::KeyValue, std::string(key), std::string(value)});
        }
    }
    doc->changed = true;
    return true;
}

bool IniStore::IniSetText(std::string_view section, std::string_view key, std::string_view value,
                          const std::string& file) {
    std::string stored(value);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (IsLineEnd(stored[i])) {
            stored[i] = '\\';
            // A CR LF (or LF CR) pair becomes two backslashes, as older files hold them.
            if (i + 1 < stored.size() && IsLineEnd(stored[i + 1])) stored[++i] = '\\';
        }
    }
    // The escaped text has no line ends left, so it stays on one INI line.
    return IniSetString(section, key, stored, file);
}

// Every call returns true: a missing section or key counts as already deleted and leaves the
// document unchanged.
bool IniStore::IniDeleteKey(std::string_view section, std::string_view key, const std::string& file) {
    IniDocument* doc = Select(file);
    std::size_t header = FindSection(doc->lines, section);
    if (header == std::string::npos) return true;
    std::size_t at = FindKey(doc->lines, header, key);
    if (at == std::string::npos) return true;
    doc->lines[at] = DeletedKeyComment(doc->lines[at]);
    doc->changed = true;
    return true;
}

bool IniStore::IniDeleteSection(std::string_view section, const std::string& file) {
    IniDocument* doc = Select(file);
    std::size_t header = FindSection(doc->lines, section);
    if (header == std::string::npos) return true;
    // The header and the section's key/value lines become comments; comment and raw lines inside
    // the section stay as they are.
    doc->lines[header] = IniLine{IniLine::Comment, "- [" + doc->lines[header].text + "]", {}};
    for (std::size_t i = header + 1; i < doc->lines.size() && doc->lines[i].kind != IniLine::Section; ++i)
        if (doc->lines[i].kind == IniLine::KeyValue) doc->lines[i] = DeletedKeyComment(doc->lines[i]);
    doc->changed = true;
    return true;
}

std::string IniStore::IniGetOrSeed(std::string_view section, std::string_view key, std::string_view def,
                                   const std::string& file) {
    // Reads with an empty default, so a key that is present with an empty value is seeded just
    // like a missing one; the seed goes through IniSetText, so line ends in def are stored escaped
    // while def itself is returned unchanged.
    std::string value = IniGetText(section, key, "", file);
    if (!value.empty()) return value;
    IniSetText(section, key, def, file);
    return std::string(def);
}

char IniStore::IniGetOrSeedChar(std::string_view section, std::string_view key, std::string_view def,
                                const std::string& file) {
    std::string value = IniGetOrSeed(section, key, def, file);
    return value.empty() ? '\0' : value.front();
}

}  // namespace kavio::core
