// Finding the command that starts kavio: the Exec line of its desktop entry,
// looked up the way desktop launchers look it up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavio::starter {

// The folders searched for desktop entries, most important first:
// $XDG_DATA_HOME/applications (default ~/.local/share), then each folder of
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share) + /applications.
// Null or relative values count as unset, as the base-directory rules ask.
std::vector<std::string> ApplicationFolders(const char* xdg_data_home, const char* home, const char* xdg_data_dirs);
std::vector<std::string> ApplicationFoldersFromEnvironment();

// Path of the first folder's file called name, or nothing.
std::optional<std::string> FindDesktopEntry(const std::vector<std::string>& folders, std::string_view name);

// The Exec value of the [Desktop Entry] group, with string escapes (\s, \n,
// \t, \r, \\) resolved; nothing when the key is missing or the entry is marked
// Hidden (a deleted entry).
std::optional<std::string> ExecValueOf(std::string_view desktop_file_text);

// Splits an Exec value into arguments under the quoting rules of desktop
// entries and removes the field codes (%f, %U, ...; %% is a literal %). An
// argument that consisted only of field codes disappears. Nothing when the
// quoting is broken or no program is left.
std::optional<std::vector<std::string>> SplitExec(std::string_view exec);

// Reads the entry name from the given folders and returns kavio's argument
// vector, or nothing (with the reason in *why) when there is no usable entry.
std::optional<std::vector<std::string>> LoadCommand(const std::vector<std::string>& folders, std::string_view name,
                                                    std::string* why);

}  // namespace kavio::starter
