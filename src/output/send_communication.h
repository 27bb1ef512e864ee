// Communication folders: an output shortcut that also hands the sent pictures
// to another program, through a list file, a script made from a template, or
// the program's command line, and starts that program when it is not running.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_record.h"
#include "output/send_launch.h"

namespace kavio::output {

inline constexpr std::string_view kScriptMarker = "KVSendFile";
inline constexpr std::string_view kDefaultListName = "SendMe";
inline constexpr std::string_view kDefaultScriptName = "SendScript";

// A path that a line-based file cannot carry: it holds a line end or another
// control character. Such paths are left out of list files and scripts.
bool IsUnsafeForLines(std::string_view path);

// The paths that can go into a list file or script, and those left out.
struct LinePaths {
    std::vector<std::string> kept;
    std::vector<std::string> left_out;
};
LinePaths SplitLinePaths(const std::vector<std::string>& paths);

// Writes folder/name with one line per path, each ended by a line feed. False
// with error set when the file cannot be written or the name is not a plain
// file name; left_out gets the paths that were not written.
bool WriteListFile(const std::string& folder, std::string_view name, const std::vector<std::string>& paths,
                   std::vector<std::string>* left_out, std::string* error);

// A script template cut at the first line holding the marker (case ignored).
struct ScriptTemplate {
    std::string head;               // everything before the marker line
    std::string repeat;             // the marker line with its line end and any control characters after it
    std::string tail;               // the rest
    std::size_t marker_at = 0;      // where the marker starts inside repeat
    std::size_t marker_length = 0;  // its length as found
};
// None when the text holds no marker.
std::optional<ScriptTemplate> SplitScriptTemplate(std::string_view text);
// head, then repeat once per path with the marker found replaced by the path, then tail.
std::string BuildScript(const ScriptTemplate& parts, const std::vector<std::string>& paths);

// The script's file name: the template's own name with kOutDontAsk (which the
// communication sheet uses as "use template file name"), else the asked name
// (empty: "SendScript") with the template's extension.
std::string ScriptFileName(const std::string& template_path, std::uint32_t output_flags, std::string_view asked_name);

// Reads the template and writes the script into folder. False with error set
// when the template cannot be read, holds no marker, or the script cannot be
// written: then no script exists.
bool WriteScript(const std::string& template_path, const std::string& folder, const std::string& file_name,
                 const std::vector<std::string>& paths, std::vector<std::string>* left_out, std::string* error);

// Splits command line options as desktop entries quote them: blanks separate
// arguments, double quotes group, and inside quotes a backslash escapes
// '"', '`', '$' and '\'. A single quote is an ordinary character.
std::vector<std::string> SplitCommandLine(std::string_view options);

// The argument vector of a launch: the program, its options, then with
// kOutNamesOnCommandLine one argument per picture path.
std::vector<std::string> LaunchArguments(const core::FolderRecord& output, const std::vector<std::string>& paths);

// What the communication actions of a send did.
struct CommunicationResult {
    bool replaces_copy = false;  // a list file, script or program drop stands in for the copy
    bool list_written = false;
    bool script_written = false;
    std::string written_file;           // the list file or script
    std::vector<std::string> left_out;  // paths no line-based file can carry
    std::vector<std::string> errors;
    LaunchResult launch;
};

// True when the output's communication action takes the place of copying:
// a communication folder that writes a list file, a script or drops on its program.
bool CommunicationReplacesCopy(std::uint32_t output_flags);

// The actions of a communication folder for the sent pictures, before the
// launch: the list file (named list_name, default "SendMe") or the script
// (named by ScriptFileName from script_name) in the output folder.
CommunicationResult RunCommunicationFiles(const core::FolderRecord& output, const std::vector<std::string>& paths,
                                          std::string_view list_name, std::string_view script_name);
// KAVIO.INI key of the external image application's program (a path, or a
// name looked up along PATH); the window class key CLASSNAME shares its section.
inline constexpr std::string_view kImageAppSection = "IMAGEAPP";
inline constexpr std::string_view kImageAppPathKey = "PATH";
// Default event text of the history line of a picture handed to another program.
inline constexpr std::string_view kOpenLogEvent = "Open in Other Program Done";

// The drop step of a communication folder with kOutDropFiles: the pictures are
// handed to the image application (its launch program when none is set).
// Nothing for other outputs.
LaunchResult RunCommunicationDrop(const core::FolderRecord& output, const std::vector<std::string>& paths,
                                  const std::string& image_application, ProgramLauncher& launcher);

// The launch step of a communication folder (nothing for other outputs or
// without a launch program).
LaunchResult RunCommunicationLaunch(const core::FolderRecord& output, const std::vector<std::string>& paths,
                                    ProgramLauncher& launcher);

}  // namespace kavio::output
