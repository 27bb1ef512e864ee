/*
 * Maps a file name to a MIME type, and a type to its English description, from the
 * shared-mime-info data folders. One MimeDatabase is built on first use. It reads each folder's
 * mime/globs2 into three tables: literal names, case-insensitive suffixes and case-sensitive
 * suffixes. TypeOf consults them in that order. Describe searches the type's XML file in the
 * folders in priority order and caches every answer. MimeDescriptionOf chains the two lookups and
 * turns away any type containing "..", because the type becomes part of a file path.
 */
#include "platform/mime_description.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/atomic_file.h"

namespace kavio::platform {

namespace {

struct GlobMatch {
    int weight = 0;
    std::string type;
};

// The globs of every data folder, read once: the database is system data that
// does not change while the program runs.
struct MimeDatabase {
    std::vector<std::string> folders;
    // Suffix patterns "*.ext", keyed by the lower-cased suffix (with the dot).
    std::unordered_map<std::string, GlobMatch> suffixes;
    // Suffixes marked "cs", keyed exactly as written.
    std::unordered_map<std::string, GlobMatch> suffixes_case;
    // Whole names without wildcards, lower-cased.
    std::unordered_map<std::string, GlobMatch> literals;
    // Guards only descriptions; the glob tables are only written during construction.
    std::mutex descriptions_lock;
    std::map<std::string, std::string> descriptions;

    MimeDatabase() {
        folders = MimeDataFolders();
        // Folders earlier in the list take priority, so read them last.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) LoadGlobs(*it + "/mime/globs2");
    }

    static std::string Lower(std::string_view s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }

    // On a duplicate key, the new match wins when its weight is equal or higher. Because folders
    // load from lowest to highest priority, a tie goes to the higher-priority folder. For example,
    // weight 50 from /usr/share and then weight 50 from ~/.local/share keeps the second folder's
    // type.
    static void Keep(std::unordered_map<std::string, GlobMatch>& map, const std::string& key, GlobMatch m) {
        auto [it, inserted] = map.emplace(key, m);
        if (!inserted && m.weight >= it->second.weight) it->second = std::move(m);
    }

    void LoadGlobs(const std::string& file) {
        std::string text;
        // A missing, unreadable or oversized (over 16 MiB) file adds nothing.
        if (!ReadWholeFile(file, text, 16u << 20)) return;
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string_view line(text.data() + pos, end - pos);
            // On a last line without a newline, end equals size, so pos goes past it and the loop
            // ends.
            pos = end + 1;
            if (line.empty() || line[0] == '#') continue;
            // weight:type:glob[:flags]
            std::size_t a = line.find(':');
            if (a == std::string_view::npos) continue;
            std::size_t b = line.find(':', a + 1);
            if (b == std::string_view::npos) continue;
            std::size_t c = line.find(':', b + 1);
            std::string_view glob =
                line.substr(b + 1, c == std::string_view::npos ? std::string_view::npos : c - b - 1);
            std::string_view flags = c == std::string_view::npos ? std::string_view() : line.substr(c + 1);
            // For "50:image/jpeg:*.jpg", a=2 and b=13, giving weight 50, type "image/jpeg", glob
            // "*.jpg" and no flags. A weight that atoi cannot read becomes 0.
            GlobMatch m{std::atoi(std::string(line.substr(0, a)).c_str()), std::string(line.substr(a + 1, b - a - 1))};
            bool case_sensitive = flags.find("cs") != std::string_view::npos;
            // Only "*." followed by wildcard-free text becomes a suffix. For example, "*.tar.gz"
            // is keyed ".tar.gz". Other wildcard patterns, such as "*.[ch]", are not stored
            // anywhere.
            if (glob.size() > 2 && glob[0] == '*' && glob[1] == '.' &&
                glob.substr(1).find_first_of("*?[") == std::string_view::npos) {
                if (case_sensitive) Keep(suffixes_case, std::string(glob.substr(1)), std::move(m));
                else Keep(suffixes, Lower(glob.substr(1)), std::move(m));
            } else if (glob.find_first_of("*?[") == std::string_view::npos) {
                Keep(literals, Lower(glob), std::move(m));
            }
        }
    }

    std::string TypeOf(std::string_view path) const {
        std::size_t slash = path.rfind('/');
        std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (name.empty()) return {};
        // An exact name match, compared without regard to case, beats any suffix.
        if (auto it = literals.find(Lower(name)); it != literals.end()) return it->second.type;
        // The longest suffix wins; among equal suffixes the case-sensitive pattern.
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (name[i] != '.') continue;
            std::string_view suffix = name.substr(i);
            if (auto it = suffixes_case.find(std::string(suffix)); it != suffixes_case.end()) return it->second.type;
            if (auto it = suffixes.find(Lower(suffix)); it != suffixes.end()) return it->second.type;
        }
        return {};
    }

    std::string Describe(const std::string& type) {
        std::lock_guard<std::mutex> lock(descriptions_lock);
        // Empty results are cached too, so a type without a description is not searched again.
        if (auto it = descriptions.find(type); it != descriptions.end()) return it->second;
        std::string found;
        for (const auto& folder : folders) {
            std::string xml;
            if (!ReadWholeFile(folder + "/mime/" + type + ".xml", xml, 4u << 20)) continue;
            // The first <comment> without a language attribute is the English text.
            std::size_t at = 0;
            while ((at = xml.find("<comment", at)) != std::string::npos) {
                std::size_t close = xml.find('>', at);
                if (close == std::string::npos) break;
                // The tag runs only to the first '>', so the language check looks only at the
                // opening tag's attributes.
                std::string_view tag(xml.data() + at, close - at);
                std::size_t end = xml.find("</comment>", close);
                if (end == std::string::npos) break;
                if (tag.find("xml:lang") == std::string_view::npos) {
                    found = Unescape(std::string_view(xml).substr(close + 1, end - close - 1));
                    break;
                }
                // Resumes after this comment's text to look for the next <comment.
                at = end;
            }
            // A folder without an English comment falls through to the next folder.
            if (!found.empty()) break;
        }
        descriptions[type] = found;
        return found;
    }

    static std::string Unescape(std::string_view s) {
        // Only these five named entities are decoded; numeric references stay as written.
        static const std::pair<const char*, char> kEntities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        std::string out;
        for (std::size_t i = 0; i < s.size();) {
            bool replaced = false;
            if (s[i] == '&') {
                for (const auto& [entity, ch] : kEntities) {
                    std::string_view e(entity);
                    if (s.substr(i, e.size()) == e) {
                        out.push_back(ch);
                        i += e.size();
                        replaced = true;
                        break;
                    }
                }
            }
            if (!replaced) out.push_back(s[i++]);
        }
        return out;
    }
};

MimeDatabase& Database() {
    // A function-local static, so the globs are loaded once, on the first lookup.
    static MimeDatabase db;
    return db;
}

}  // namespace

std::vector<std::string> MimeDataFolders() {
    std::vector<std::string> folders;
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home && *home) {
        folders.emplace_back(home);
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        folders.push_back(std::string(h) + "/.local/share");
    }
    std::string dirs = std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "";
    if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
    std::size_t pos = 0;
    // Empty fields are dropped: "/a::/b:" yields "/a" and "/b".
    while (pos <= dirs.size()) {
        std::size_t end = dirs.find(':', pos);
        if (end == std::string::npos) end = dirs.size();
        if (end > pos) folders.push_back(dirs.substr(pos, end - pos));
        pos = end + 1;
    }
    return folders;
}

std::string MimeTypeOfName(std::string_view path) { return Database().TypeOf(path); }

std::string MimeDescriptionOf(std::string_view path) {
    std::string type = MimeTypeOfName(path);
    // An empty type means no glob matched.
    if (type.empty() || type.find("..") != std::string::npos) return {};
    return Database().Describe(type);
}

}  // namespace kavio::platform
