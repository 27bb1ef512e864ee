/*
 * Carries out an output folder's communication settings once images have been placed there:
 * writing a list file of paths, filling a script template with one line per path, handing the
 * files to a program, or launching a program with arguments. Paths containing control characters
 * are split off first so that each written line holds exactly one path, and they are returned to
 * the caller as left out. The flags in core::FolderRecord choose which actions run, and a list
 * file takes precedence over a script.
 */
#include "output/send_communication.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "core/file_names.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"

namespace kavio::output {

namespace {

// A single path component with no control characters, so the file is created directly inside the
// given folder.
bool ValidFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           !IsUnsafeForLines(name);
}

// Returns the first position where kScriptMarker occurs, compared without regard to ASCII case by
// checking every start offset, or npos when it does not occur.
std::size_t FindMarker(std::string_view text) {
    for (std::size_t i = 0; i + kScriptMarker.size() <= text.size(); ++i)
        if (::strncasecmp(text.data() + i, kScriptMarker.data(), kScriptMarker.size()) == 0) return i;
    return std::string_view::npos;
}

bool WriteTextFile(const std::string& path, std::string_view bytes, std::string* error) {
    return platform::ReplaceFileContents(path, bytes, {.keep_xattrs = false}, error);
}

}  // namespace

// Bytes below 0x20 and DEL count as unsafe; bytes from 0x80 up, as in UTF-8 names, are allowed. A
// CR or LF in a path would otherwise split one entry across two lines.
bool IsUnsafeForLines(std::string_view path) {
    return std::any_of(path.begin(), path.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

LinePaths SplitLinePaths(const std::vector<std::string>& paths) {
    LinePaths out;
    // Both lists keep the input order.
    for (const std::string& p : paths) (IsUnsafeForLines(p) ? out.left_out : out.kept).push_back(p);
    return out;
}

bool WriteListFile(const std::string& folder, std::string_view name, const std::vector<std::string>& paths,
                   std::vector<std::string>* left_out, std::string* error) {
    if (!ValidFileName(name)) {
        if (error) *error = "'" + std::string(name) + "' is not a valid file name";
        return false;
    }
    // An invalid name returns before left_out is touched. After this point, left_out is filled
    // even when the write below fails.
    LinePaths split = SplitLinePaths(paths);
    if (left_out) *left_out = split.left_out;
    std::string text;
    // Every kept path ends in '\n', including the last one. An empty list produces an empty file.
    for (const std::string& p : split.kept) text.append(p).push_back('\n');
    return WriteTextFile(core::JoinPath(folder, name), text, error);
}

std::optional<ScriptTemplate> SplitScriptTemplate(std::string_view text) {
    const std::size_t marker = FindMarker(text);
    if (marker == std::string_view::npos) return std::nullopt;
    // The repeated part starts at the beginning of the marker's line. Example: "A\nrun M
    // x\r\n\r\nB", with M as the marker, splits into head "A\n", repeat "run M x\r\n\r\n" and tail
    // "B".
    const std::size_t line_start =
        text.rfind('\n', marker) == std::string_view::npos ? 0 : text.rfind('\n', marker) + 1;
    // The line runs to its line end; the line-end characters and any control
    // characters up to the next printable one belong to it.
    std::size_t end = marker + kScriptMarker.size();
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x20) ++end;
    // The second scan above also absorbs blank lines and leading tabs of the next line into the
    // repeated part, so they are repeated once per path.
    ScriptTemplate parts;
    parts.head = std::string(text.substr(0, line_start));
    parts.repeat = std::string(text.substr(line_start, end - line_start));
    parts.tail = std::string(text.substr(end));
    parts.marker_at = marker - line_start;
    parts.marker_length = kScriptMarker.size();
    return parts;
}

// With no paths, only the head and tail are output, and the marker line disappears.
std::string BuildScript(const ScriptTemplate& parts, const std::vector<std::string>& paths) {
    std::string out = parts.head;
    for (const std::string& p : paths) {
        std::string line = parts.repeat;
        // Only the marker found by SplitScriptTemplate is replaced in each copy. Paths are
        // inserted as they are.
        line.replace(parts.marker_at, parts.marker_length, p);
        out += line;
    }
    out += parts.tail;
    return out;
}

std::string ScriptFileName(const std::string& template_path, std::uint32_t output_flags, std::string_view asked_name) {
    const std::string template_name = core::FileNameOf(template_path);
    // With the don't-ask flag, the script takes the template's own file name.
    if (output_flags & core::FolderRecord::kOutDontAsk) return template_name;
    const std::size_t dot = template_name.rfind('.');
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : template_name.substr(dot);
    std::string name(asked_name.empty() ? kDefaultScriptName : asked_name);
    // The template's extension is added only when the chosen name has no dot. With template
    // "run.sh", "go" becomes "go.sh" and "go.bat" stays. A template like ".profile", whose only
    // dot is at position 0, adds nothing.
    if (name.find('.') == std::string::npos) name += extension;
    return name;
}

bool WriteScript(const std::string& template_path, const std::string& folder, const std::string& file_name,
                 const std::vector<std::string>& paths, std::vector<std::string>* left_out, std::string* error) {
    if (!ValidFileName(file_name)) {
        if (error) *error = "'" + file_name + "' is not a valid file name";
        return false;
    }
    // The steps run in this order: name check, template read, marker split, path filtering, write.
    // left_out is set only after the template has been parsed.
    std::string text;
    if (!platform::ReadWholeFile(template_path, text)) {
        if (error) *error = "cannot read the script template " + template_path;
        return false;
    }
    const std::optional<ScriptTemplate> parts = SplitScriptTemplate(text);
    if (!parts) {
        if (error) *error = "the script template " + template_path + " holds no " + std::string(kScriptMarker);
        return false;
    }
    LinePaths split = SplitLinePaths(paths);
    if (left_out) *left_out = split.left_out;
    return WriteTextFile(core::JoinPath(folder, file_name), BuildScript(*parts, split.kept), error);
}

// Splits options like a shell, but handles only double quotes. 'a"b c"d' gives "ab cd", and '""'
// gives one empty argument. Outside quotes, a backslash is an ordinary character.
std::vector<std::string> SplitCommandLine(std::string_view options) {
    std::vector<std::string> args;
    std::string current;
    bool in_arg = false, quoted = false;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const char c = options[i];
        if (quoted) {
            // Inside quotes, a backslash escapes only ", `, $ and \; before any other character it
            // is kept literally.
            if (c == '\\' && i + 1 < options.size() &&
                std::string_view("\"`$\\").find(options[i + 1]) != std::string_view::npos) {
                current += options[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (in_arg) args.push_back(std::move(current));
            current.clear();
            in_arg = false;
        } else if (c == '"') {
            // Opening a quote starts an argument even when nothing follows, which is why ""
            // produces an empty argument.
            quoted = true;
            in_arg = true;
        } else {
            current += c;
            in_arg = true;
        }
    }
    // An unclosed quote takes the rest of the text into the last argument.
    if (in_arg) args.push_back(std::move(current));
    return args;
}

// argv[0] is the program, followed by the split options, followed by the image paths when the
// names-on-command-line flag is set.
std::vector<std::string> LaunchArguments(const core::FolderRecord& output, const std::vector<std::string>& paths) {
    std::vector<std::string> argv{output.launch_program};
    for (std::string& a : SplitCommandLine(output.command_line)) argv.push_back(std::move(a));
    if (output.flags & core::FolderRecord::kOutNamesOnCommandLine) argv.insert(argv.end(), paths.begin(), paths.end());
    return argv;
}

// True only when the communication-folder flag is set together with at least one of the list,
// script or drop flags.
bool CommunicationReplacesCopy(std::uint32_t output_flags) {
    return (output_flags & core::FolderRecord::kOutCommFolder) &&
           (output_flags & (core::FolderRecord::kOutWriteListFile | core::FolderRecord::kOutUseScript |
                            core::FolderRecord::kOutDropFiles));
}

CommunicationResult RunCommunicationFiles(const core::FolderRecord& output, const std::vector<std::string>& paths,
                                          std::string_view list_name, std::string_view script_name) {
    CommunicationResult result;
    // Without the communication-folder flag, a default result is returned and nothing is written.
    if (!(output.flags & core::FolderRecord::kOutCommFolder)) return result;
    result.replaces_copy = CommunicationReplacesCopy(output.flags);
    std::string error;
    if (output.flags & core::FolderRecord::kOutWriteListFile) {
        const std::string name(list_name.empty() ? kDefaultListName : list_name);
        result.written_file = core::JoinPath(output.path, name);
        result.list_written = WriteListFile(output.path, name, paths, &result.left_out, &error);
        if (!result.list_written) result.errors.push_back(error);
        // A list file excludes the script: when both flags are set, only the list is written.
        // written_file is set even when the write fails.
        return result;
    }
    if (output.flags & core::FolderRecord::kOutUseScript) {
        const std::string name = ScriptFileName(output.script_template, output.flags, script_name);
        result.written_file = core::JoinPath(output.path, name);
        result.script_written = WriteScript(output.script_template, output.path, name, paths, &result.left_out, &error);
        if (!result.script_written) result.errors.push_back(error);
    }
    return result;
}

LaunchResult RunCommunicationDrop(const core::FolderRecord& output, const std::vector<std::string>& paths,
                                  const std::string& image_application, ProgramLauncher& launcher) {
    // Requires both the communication and drop flags and at least one path.
    if (!(output.flags & core::FolderRecord::kOutCommFolder) || !(output.flags & core::FolderRecord::kOutDropFiles) ||
        paths.empty())
        return {};
    // A non-empty image application takes precedence over the folder's launch program.
    return launcher.HandFiles(image_application.empty() ? output.launch_program : image_application, paths);
}

LaunchResult RunCommunicationLaunch(const core::FolderRecord& output, const std::vector<std::string>& paths,
                                    ProgramLauncher& launcher) {
    // With no launch program configured, nothing is launched and a default result is returned.
    if (!(output.flags & core::FolderRecord::kOutCommFolder) || output.launch_program.empty()) return {};
    return launcher.Launch(LaunchArguments(output, paths), output.window_title);
}

}  // namespace kavio::output
