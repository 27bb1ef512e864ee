// kavio-tool files: copy, move, rename and trash pictures with their companion
// files, as the browser does, for scripts and system tests.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "core/file_names.h"
#include "core/ini_store.h"
#include "core/startup.h"
#include "fileops/companions.h"
#include "fileops/file_operations.h"
#include "fileops/history.h"
#include "fileops/numbered_name.h"
#include "fileops/trash.h"
#include "tool/command.h"

namespace kavio::tool {

// cmd_files_send.cpp
int RunFilesSend(const std::vector<std::string>& args, const fileops::CompanionRule& companions);

namespace {

using namespace kavio::fileops;

// The same text is printed on every usage error, so each verb's forms are shown together.
constexpr const char* kUsage =
    "usage: kavio-tool files copy|move SRC... DEST_FOLDER [--history] [--numbered] [--name NAME] [--replace]\n"
    "                   [--companions EXT,...]\n"
    "       kavio-tool files rename SRC NEW_NAME [--companions EXT,...] [--thumbnails DIR] [--previews DIR]\n"
    "       kavio-tool files trash SRC... [--companions EXT,...]\n"
    "       kavio-tool files send OUTPUT_NAME FILE... [--work FOLDER] [--config FILE] [--replace]\n";

// Filled by Parse from the words after the verb. paths keeps every word that is not an option, in
// order, and the destination folder comes last.
struct Args {
    std::vector<std::string> paths;
    bool history = false;
    bool numbered = false;
    bool replace = false;
    std::string name;
    CompanionRule companions;
    std::string thumbnails;
    std::string previews;
};

std::string CurrentFolder() {
    // If getcwd fails, "." is returned, so a path joined to it stays relative.
    char cwd[4096];
    return ::getcwd(cwd, sizeof cwd) ? cwd : ".";
}

// History lines name the target by its whole path, wherever the tool ran.
std::string Absolute(const std::string& path) {
    return !path.empty() && path[0] == '/' ? path : core::JoinPath(CurrentFolder(), path);
}

// Empty pieces are skipped. "jpg,,xmp," gives {"jpg", "xmp"}, and empty text gives an empty list.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        if (comma > at) out.push_back(text.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

bool Parse(const std::vector<std::string>& args, Args& out) {
    // Starts at 1 because args[0] is the verb.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A value option given as the last word has no value, so it falls through to the
        // unknown-option branch.
        const bool has_value = i + 1 < args.size();
        if (a == "--history") {
            out.history = true;
        } else if (a == "--numbered") {
            out.numbered = true;
        } else if (a == "--replace") {
            out.replace = true;
        } else if (a == "--name" && has_value) {
            out.name = args[++i];
        } else if (a == "--companions" && has_value) {
            out.companions = CompanionRuleOf(SplitList(args[++i]));
        } else if (a == "--thumbnails" && has_value) {
            out.thumbnails = args[++i];
        } else if (a == "--previews" && has_value) {
            out.previews = args[++i];
        } else if (a.size() > 1 && a[0] == '-' && a != "--") {
            std::fprintf(stderr, "kavio-tool files: unknown option '%s'\n%s", a.c_str(), kUsage);
            return false;
        } else {
            out.paths.push_back(a);
        }
    }
    return true;
}

// Every refusal gives status 1.
int Refuse(const OpResult& r) {
    std::fprintf(stderr, "kavio-tool files: %s\n", DescribeResult(r).c_str());
    return 1;
}

std::string OwnerName() {
    const std::string here = CurrentFolder();
    // The owner name is read from KAVIO.INI in the work folder chosen for the current folder. It
    // is empty when the key is missing.
    const std::string ini_path = core::JoinPath(core::ChooseWorkFolder(here, core::DefaultDataFolder()), "KAVIO.INI");
    core::IniStore ini;
    return ini.IniGetString(kOwnerSection, kOwnerKey, "", ini_path);
}

// Each picture's new name: the given one, or with --numbered the first name
// counted on and every later picture the next number with its own extension.
std::vector<std::string> NewNames(const Args& a, const std::vector<std::string>& sources) {
    // Without --numbered, every picture gets the --name text, which may be empty.
    std::vector<std::string> names(sources.size(), a.name);
    if (!a.numbered) return names;
    // Counting starts from the first source's own name, or from the --name text as TargetNameFor
    // applies it to that source.
    std::string current = a.name.empty() ? core::FileNameOf(sources[0]) : TargetNameFor(sources[0], a.name);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // A test-only call picks the flags: when it fails, the real call asks for a name padded to
        // three digits.
        const unsigned flags = NextNumberedName(current, kNumberTestOnly, 0, nullptr) ? 0 : kNumberPad3;
        NextNumberedName(current, flags, 0, &current);
        const std::string source_name = core::FileNameOf(sources[i]);
        const std::size_t dot = source_name.rfind('.');
        // The stem comes from the numbered name and the extension from the source, so a .jpg and a
        // .tif numbered together each keep their own. A source named ".x" has a dot only at 0, so
        // it gets no extension.
        names[i] = StemOf(current) + (dot != std::string::npos && dot > 0 ? source_name.substr(dot) : "");
        // The next picture counts on from this name.
        current = names[i];
    }
    return names;
}

int Transfer(const Args& a, bool move) {
    // At least one source and the destination folder are needed.
    if (a.paths.size() < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string folder = a.paths.back();
    const std::vector<std::string> sources(a.paths.begin(), a.paths.end() - 1);
    // Without --numbered, one --name for several sources would give them all the same target.
    if (!a.numbered && !a.name.empty() && sources.size() > 1) {
        std::fprintf(stderr, "kavio-tool files: --name needs one SRC, or --numbered\n");
        return 2;
    }
    TransferOptions options;
    options.companions = a.companions;
    options.replace = a.replace;
    // A copy of many pictures reads their folders once for the companion
    // lookups, instead of asking for each possible name of each picture.
    FolderNames source_names;
    if (!move && sources.size() > 8) options.source_names = &source_names;
    const std::vector<std::string> names = NewNames(a, sources);

    // Every refusal comes before the first file is touched.
    std::set<std::string> targets;
    // All checks run first. Two sources from different folders with the same name both map to one
    // target, and the second one is refused as "named twice".
    for (std::size_t i = 0; i < sources.size(); ++i) {
        std::string target;
        const OpResult r = CheckTransfer(sources[i], folder, names[i], options, &target);
        if (!r.ok()) return Refuse(r);
        if (!targets.insert(target).second) return Refuse({Outcome::kExists, target, "named twice"});
    }

    // A copy that is followed by a history line in its source may be a hard
    // link until the line is written (CopyBeforeHistory), and is placed after.
    const bool linked = a.history && !move;
    std::vector<HistoryJob> history;
    // With --history, history and done grow together, so history[i] belongs to done[i].
    std::vector<std::string> done;  // the targets, in order
    OpResult failure;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        std::string target, copy;
        // A move, a held copy for history, or a plain copy, chosen per run, not per file.
        const OpResult r = move     ? MoveFileTo(sources[i], folder, names[i], options, &target)
                           : linked ? CopyBeforeHistory(sources[i], folder, names[i], options, &target, &copy)
                                    : CopyFileTo(sources[i], folder, names[i], options, &target);
        if (!r.ok()) {
            failure = r;
            break;
        }
        done.push_back(target);
        // A moved picture keeps the line itself: its source no longer exists.
        if (a.history) {
            // A copy's line goes to its source, and it names the target with the copy event.
            history.push_back({move ? target : sources[i], std::string(kCopyEvent) + " " + target});
            // copy stays empty unless CopyBeforeHistory filled it.
            history.back().copy = copy;
        }
    }
    // The pictures done before a failure still get their lines.
    int status = 0;
    // OwnerName is read only when there are lines to write. A count above zero means some jobs
    // failed, and each one not marked ok is listed.
    if (!history.empty() && AppendHistoryAll(history, OwnerName(), std::time(nullptr)) > 0) {
        for (const HistoryJob& job : history)
            if (!job.ok)
                std::fprintf(stderr, "kavio-tool files: the history line of %s was not written: %s\n", job.path.c_str(),
                             job.error.c_str());
        status = 1;
    }
    for (std::size_t i = 0; i < done.size(); ++i) {
        // A held copy that failed is reported, and its target is not printed as done.
        if (linked && i < history.size() && !history[i].copy_error.empty()) {
            std::fprintf(stderr, "kavio-tool files: %s was not copied: %s\n", sources[i].c_str(),
                         history[i].copy_error.c_str());
            status = 1;
            continue;
        }
        if (linked && i < history.size() && !history[i].copy.empty()) {
            // The held copy is put at its target only after the history lines are written.
            const OpResult placed = PlaceCopy(history[i].copy, done[i], options);
            if (!placed.ok()) {
                std::fprintf(stderr, "kavio-tool files: %s\n", DescribeResult(placed).c_str());
                status = 1;
                continue;
            }
        }
        std::printf("%s -> %s\n", sources[i].c_str(), done[i].c_str());
    }
    // The failing file is reported after the finished ones were printed, with how many came before
    // it.
    if (!failure.ok()) {
        if (!done.empty()) std::fprintf(stderr, "kavio-tool files: the %zu file(s) before it were done\n", done.size());
        return Refuse(failure);
    }
    return status;
}

int Rename(const Args& a) {
    // Exactly SRC and NEW_NAME.
    if (a.paths.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    RenameOptions options;
    options.companions = a.companions;
    options.thumbnail_root = a.thumbnails;
    options.preview_root = a.previews;
    std::string to;
    // RenameFile returns the resulting path in to, and that path is what gets printed.
    const OpResult r = RenameFile(a.paths[0], a.paths[1], options, &to);
    if (!r.ok()) return Refuse(r);
    std::printf("%s -> %s\n", a.paths[0].c_str(), to.c_str());
    return 0;
}

int Trash(const Args& a) {
    if (a.paths.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::vector<std::string> trashed;
    // CollectForDelete adds the companions. Whatever was trashed is printed even when the trash
    // fails partway.
    const OpResult r = TrashFiles(CollectForDelete(a.paths, a.companions), &trashed);
    for (const std::string& t : trashed) std::printf("trashed %s\n", t.c_str());
    if (!r.ok()) return Refuse(r);
    return 0;
}

int RunFiles(const std::vector<std::string>& args) {
    Args a;
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string& verb = args[0];
    // send skips Parse and reads its own options from the same words.
    if (verb == "send") {
        // Parsed here for --companions only; the send takes its own options.
        for (std::size_t i = 1; i + 1 < args.size(); ++i)
            if (args[i] == "--companions") a.companions = CompanionRuleOf(SplitList(args[i + 1]));
        return RunFilesSend(args, a.companions);
    }
    if (!Parse(args, a)) return 2;
    // Companions are looked up beside the picture, so paths are made whole;
    // the new name of a rename is a name, not a path.
    for (std::size_t i = 0; i < a.paths.size(); ++i)
        if (verb != "rename" || i == 0) a.paths[i] = Absolute(a.paths[i]);
    if (verb == "copy") return Transfer(a, false);
    if (verb == "move") return Transfer(a, true);
    if (verb == "rename") return Rename(a);
    if (verb == "trash") return Trash(a);
    // An unknown verb gives the usage and status 2.
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

KAVIO_TOOL_COMMAND(files, "files",
                   "files copy|move SRC... DEST_FOLDER [--history] [--numbered] | rename SRC NEW_NAME | trash SRC... | "
                   "send OUTPUT_NAME FILE...",
                   RunFiles);

}  // namespace kavio::tool
