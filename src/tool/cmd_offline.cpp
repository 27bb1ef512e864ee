// kavio-tool offline: makes, lists, fills up and removes offline archives in
// the working folder's "Local OL Storage", and maps a copy to its original.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/file_names.h"
#include "collections/offline.h"
#include "core/ini_store.h"
#include "core/startup.h"
#include "platform/drive_type.h"
#include "tool/command.h"

namespace kavio::tool {
namespace {

namespace col = kavio::collections;

// Run turns the options into one OfflineRecord and the remaining words into a verb with its
// operands, picks a working folder when --work is absent, and dispatches from there. create and
// update both end in Create, which passes a record to CreateOfflineResource and prints its counts.
// update starts from the stored record that ByTitle finds, and remove hands that record to
// RemoveOfflineResource. list prints each stored record on one tab-separated line, and find asks a
// SourceFinder for the original of a path. Mistakes on the command line return 2, failures return
// 1 and success returns 0.
int Usage() {
    std::fprintf(
        stderr,
        "usage: kavio-tool offline [--work DIR] create TITLE FOLDER [--preview] [--no-subfolders] [--read-only]\n"
        "                          [--location TEXT] [--description TEXT] [--added-by TEXT] [--update]\n"
        "                          | list | update TITLE | remove TITLE | find PATH\n");
    // Status 2 marks a command-line mistake, so it can be told apart from the 1 that runtime
    // failures return.
    return 2;
}

// Returns a pointer into all, so the pointer is valid only while that vector lives unchanged.
// Titles are compared through IniEqual, and when titles repeat the first match wins.
const col::OfflineRecord* ByTitle(const std::vector<col::OfflineRecord>& all, const std::string& title) {
    for (const col::OfflineRecord& r : all)
        if (core::IniEqual(r.title, title)) return &r;
    // Reports the miss itself, so a caller only has to return 1 on nullptr.
    std::fprintf(stderr, "kavio-tool offline: no offline archive titled %s\n", title.c_str());
    return nullptr;
}

// The total printed is record.images_found as it stands after CreateOfflineResource has been given
// the record.
int Create(col::OfflineRecord record, const std::string& storage) {
    platform::DriveTable drives;
    col::OfflineCreateResult result;
    // The empty braces pass a default-constructed fourth argument. On failure result.error holds
    // the message that is printed.
    if (!col::CreateOfflineResource(record, storage, drives, {}, result)) {
        std::fprintf(stderr, "kavio-tool offline: %s\n", result.error.c_str());
        return 1;
    }
    std::printf("made %d kept %d unreadable %d of %d\n", result.made, result.skipped, result.failed,
                int(record.images_found));
    return 0;
}

int Run(const std::vector<std::string>& all) {
    std::string work;
    std::vector<std::string> args;
    col::OfflineRecord record;
    // Subfolders are included unless --no-subfolders clears the flag. The same record also carries
    // the --location and --description overrides that update reads.
    record.include_subfolders = 1;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // has guards the options that take a value: a trailing "--work" with nothing after it
        // fails its test and reaches the dash check below, which returns Usage.
        const bool has = i + 1 < all.size();
        if (all[i] == "--work" && has) work = all[++i];
        else if (all[i] == "--preview") record.store_preview = 1;
        else if (all[i] == "--no-subfolders") record.include_subfolders = 0;
        else if (all[i] == "--read-only") record.read_only = 1;
        else if (all[i] == "--update") record.update = 1;
        else if (all[i] == "--location" && has) record.location = all[++i];
        else if (all[i] == "--description" && has) record.description = all[++i];
        else if (all[i] == "--added-by" && has) record.added_by = all[++i];
        else if (!all[i].empty() && all[i][0] == '-' && all[i].size() > 1) return Usage();
        else args.push_back(all[i]);
    }
    if (args.empty()) return Usage();
    if (work.empty()) {
        char cwd[4096];
        // If getcwd fails, "." is used as the starting folder.
        work = core::ChooseWorkFolder(::getcwd(cwd, sizeof cwd) ? cwd : ".", core::DefaultDataFolder());
    }
    const std::string storage = col::OfflineStorageFolder(work);
    const std::string& verb = args[0];
    if (verb == "create" && args.size() == 3) {
        record.title = args[1];
        std::error_code ec;
        // The folder is stored as an absolute, normalised path, so it does not depend on where the
        // tool was run. On error the error_code overload returns an empty path, which leaves
        // source_path empty.
        record.source_path = std::filesystem::absolute(args[2], ec).lexically_normal().string();
        return Create(record, storage);
    }
    if (verb == "list" && args.size() == 1) {
        // Columns: title, images made, images found, source path and location, with each text
        // field passed through DisplayEscape.
        for (const col::OfflineRecord& r : col::ListOfflineResources(storage))
            std::printf("%s\t%d\t%d\t%s\t%s\n", core::DisplayEscape(r.title).c_str(), int(r.images_made),
                        int(r.images_found), core::DisplayEscape(r.source_path).c_str(),
                        core::DisplayEscape(r.location).c_str());
        return 0;
    }
    if ((verb == "update" || verb == "remove") && args.size() == 2) {
        // records must outlive found, because ByTitle returns a pointer into it.
        std::vector<col::OfflineRecord> records = col::ListOfflineResources(storage);
        const col::OfflineRecord* found = ByTitle(records, args[1]);
        if (!found) return 1;
        if (verb == "remove") {
            std::string err;
            if (!col::RemoveOfflineResource(*found, &err)) {
                std::fprintf(stderr, "kavio-tool offline: %s\n", err.c_str());
                return 1;
            }
            return 0;
        }
        // update copies the stored record, keeping its title, source and flags. Only a non-empty
        // --location or --description replaces the stored text; --preview, --read-only and
        // --no-subfolders given with update are ignored.
        col::OfflineRecord again = *found;
        again.update = 1;
        if (!record.location.empty()) again.location = record.location;
        if (!record.description.empty()) again.description = record.description;
        return Create(again, storage);
    }
    if (verb == "find" && args.size() == 2) {
        col::SourceFinder finder;
        std::optional<std::string> source = finder.Find(args[1], false);
        if (!source) {
            std::fprintf(stderr, "kavio-tool offline: the original of %s is not available\n", args[1].c_str());
            return 1;
        }
        std::printf("%s\n", core::DisplayEscape(*source).c_str());
        return 0;
    }
    // Any verb with the wrong number of operands, or an unknown verb, falls through to Usage.
    return Usage();
}

}  // namespace

// Registers Run under the name "offline" together with its one-line help.
KAVIO_TOOL_COMMAND(
    offline, "offline",
    "offline [--work DIR] create TITLE FOLDER [--preview] | list | update TITLE | remove TITLE | find PATH", Run);

}  // namespace kavio::tool
