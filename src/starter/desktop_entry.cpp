/*
 * Finds the command that starts kavio by reading its desktop entry. ApplicationFolders builds the
 * search path from the XDG variables, and FindDesktopEntry picks the first regular file of that
 * name. LoadCommand reads the file, with a size cap. ExecValueOf then takes the Exec value of the
 * [Desktop Entry] group and resolves its string escapes. Finally SplitExec applies the Exec
 * quoting rules and drops field codes to yield the argument vector.
 */
#include "starter/desktop_entry.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kavio::starter {

namespace {

// Desktop entries are small; anything larger is not one.
constexpr std::streamsize kMaxEntryBytes = 1 << 20;

// A null pointer counts as not absolute, so unset variables fall through to the defaults.
bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // Dropping a trailing '\r' lets files with CRLF line endings parse like LF ones.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string UnescapeString(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is copied as is. For example,
        // "a\sb" becomes "a b".
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char next = value[++i];
        switch (next) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default:
                // Left for the quoting rules of Exec (\" and friends).
                out += '\\';
                out += next;
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> ApplicationFolders(const char* xdg_data_home, const char* home, const char* xdg_data_dirs) {
    std::vector<std::string> folders;
    // An absolute XDG_DATA_HOME wins over HOME. When neither is absolute, no per-user folder is
    // searched.
    if (IsAbsolute(xdg_data_home)) {
        folders.push_back(WithoutTrailingSlashes(xdg_data_home) + "/applications");
    } else if (IsAbsolute(home)) {
        folders.push_back(WithoutTrailingSlashes(home) + "/.local/share/applications");
    }
    std::string_view dirs = xdg_data_dirs != nullptr && xdg_data_dirs[0] != '\0'
                                ? std::string_view(xdg_data_dirs)
                                : std::string_view("/usr/local/share:/usr/share");
    while (!dirs.empty()) {
        std::size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        // Empty or relative pieces are skipped. For example, "/opt/share::rel:/usr/share/" yields
        // "/opt/share/applications" and "/usr/share/applications".
        if (IsAbsolute(dir.c_str())) folders.push_back(WithoutTrailingSlashes(dir) + "/applications");
    }
    return folders;
}

std::vector<std::string> ApplicationFoldersFromEnvironment() {
    return ApplicationFolders(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), std::getenv("XDG_DATA_DIRS"));
}

std::optional<std::string> FindDesktopEntry(const std::vector<std::string>& folders, std::string_view name) {
    for (const std::string& folder : folders) {
        std::string path = folder + "/" + std::string(name);
        struct stat st {};
        // stat follows symbolic links, so a link to a regular file is accepted, while a folder of
        // that name is passed over in favour of later folders.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    return std::nullopt;
}

std::optional<std::string> ExecValueOf(std::string_view text) {
    std::optional<std::string> exec;
    bool hidden = false;
    bool in_main_group = false;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other group header, such as a desktop action group, ends the main group, so its
            // Exec and Hidden keys are ignored.
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        std::size_t eq = line.find('=');
        if (!in_main_group || eq == std::string_view::npos) continue;
        std::string_view key = Trim(line.substr(0, eq));
        std::string_view value = Trim(line.substr(eq + 1));
        // The first Exec in the main group is kept. For Hidden, the last occurrence decides, and
        // only the exact value "true" hides the entry.
        if (key == "Exec" && !exec) exec = UnescapeString(value);
        if (key == "Hidden") hidden = value == "true";
    }
    if (hidden) return std::nullopt;
    return exec;
}

std::optional<std::vector<std::string>> SplitExec(std::string_view exec) {
    std::vector<std::string> args;
    std::string arg;
    bool started = false;    // something (even an empty pair of quotes) began an argument
    bool only_codes = true;  // nothing but field codes so far
    bool in_quotes = false;
    auto finish = [&] {
        // An empty pair of quotes still gives an empty argument, because it clears only_codes. A
        // word made only of field codes, such as "%U", gives none.
        if (started && !(arg.empty() && only_codes)) args.push_back(arg);
        arg.clear();
        started = false;
        only_codes = true;
    };
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (in_quotes) {
            if (c == '"') {
                in_quotes = false;
            } else if (c == '\\' && i + 1 < exec.size() &&
                       (exec[i + 1] == '"' || exec[i + 1] == '`' || exec[i + 1] == '$' || exec[i + 1] == '\\')) {
                arg += exec[++i];
            } else {
                arg += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            finish();
            continue;
        }
        started = true;
        if (c == '"') {
            in_quotes = true;
            only_codes = false;
        } else if (c == '\\') {
            // A backslash or percent sign at the end has nothing to apply to, so the whole line is
            // rejected.
            if (i + 1 == exec.size()) return std::nullopt;
            arg += exec[++i];
            only_codes = false;
        } else if (c == '%') {
            if (i + 1 == exec.size()) return std::nullopt;
            // A field code is dropped from within a word, so "a%fb" becomes "ab". Also, "kavio %U
            // --new" gives {"kavio", "--new"}.
            if (exec[++i] == '%') {
                arg += '%';
                only_codes = false;
            }
            // Every other field code stands for data we never pass (files,
            // URLs, icon, name, location), so it is dropped.
        } else {
            arg += c;
            only_codes = false;
        }
    }
    if (in_quotes) return std::nullopt;
    finish();
    // A first argument that is empty, as in "\"\" x", names no program.
    if (args.empty() || args.front().empty()) return std::nullopt;
    return args;
}

std::optional<std::vector<std::string>> LoadCommand(const std::vector<std::string>& folders, std::string_view name,
                                                    std::string* why) {
    std::optional<std::string> path = FindDesktopEntry(folders, name);
    if (!path) {
        *why = "no desktop entry " + std::string(name) + " found";
        return std::nullopt;
    }
    std::ifstream in(*path, std::ios::binary);
    std::string text;
    if (in) {
        // Reading one byte more than the cap is what distinguishes a file of exactly 1 MiB from a
        // larger one.
        text.resize(static_cast<std::size_t>(kMaxEntryBytes) + 1);
        in.read(text.data(), kMaxEntryBytes + 1);
        text.resize(static_cast<std::size_t>(in.gcount()));
    }
    // A short file stops with eof set, which is normal. A failed open or a read error without eof
    // is reported instead. The why pointer is written without a null check and must point to a
    // string.
    if (!in && !in.eof()) {
        *why = *path + " cannot be read";
        return std::nullopt;
    }
    if (text.size() > static_cast<std::size_t>(kMaxEntryBytes)) {
        *why = *path + " is too large for a desktop entry";
        return std::nullopt;
    }
    std::optional<std::string> exec = ExecValueOf(text);
    if (!exec) {
        *why = *path + " has no Exec line";
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> args = SplitExec(*exec);
    if (!args) *why = *path + ": the Exec line names no program or its quotes do not match";
    return args;
}

}  // namespace kavio::starter
