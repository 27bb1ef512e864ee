// kavio-tool album: lists, creates and fills albums in the albums folder
// (--albums DIR, else the folder "Albums" of the working folder).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/file_names.h"
#include "core/file_types.h"
#include "collections/albums.h"
#include "collections/disk_scan.h"
#include "core/startup.h"
#include "platform/atomic_file.h"
#include "tool/command.h"

namespace kavio::tool {
namespace {

namespace col = kavio::collections;

// Prints the verbs and returns 2. Every unmatched verb or wrong argument count ends here.
int Usage() {
    std::fprintf(stderr,
                 "usage: kavio-tool album [--albums DIR | --work DIR] list | create NAME | add NAME FILE... |\n"
                 "                        remove NAME FILE... | remove-missing NAME | show NAME |\n"
                 "                        scan NAME ROOT... [--types all|jpeg,tiff|jpeg|tiff] [--hidden] [--system]\n");
    return 2;
}

// Reports the store's last error and returns 1, so callers can return its result directly.
int Error(const col::AlbumStore& store) {
    std::fprintf(stderr, "kavio-tool album: %s\n", store.error().c_str());
    return 1;
}

// Returns the album's index, or a negative value after printing that no such album exists; callers
// then return 1.
int FindAlbum(const col::AlbumStore& store, const std::string& name) {
    int i = store.Find(name);
    if (i < 0) std::fprintf(stderr, "kavio-tool album: no album named %s\n", name.c_str());
    return i;
}

int Run(const std::vector<std::string>& all) {
    std::string folder, work;
    std::vector<std::string> args;
    // --albums and --work may appear anywhere. Either one given last without a value stays among
    // the ordinary arguments.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == "--albums" && i + 1 < all.size()) folder = all[++i];
        else if (all[i] == "--work" && i + 1 < all.size()) work = all[++i];
        else args.push_back(all[i]);
    }
    if (args.empty()) return Usage();
    // --albums wins over --work. Otherwise the albums folder is derived from --work, or from the
    // work folder chosen for the current directory, and MakeFolders is called on it before
    // loading.
    if (folder.empty()) {
        if (work.empty()) {
            char cwd[4096];
            work = core::ChooseWorkFolder(::getcwd(cwd, sizeof cwd) ? cwd : ".", core::DefaultDataFolder());
        }
        folder = col::AlbumsFolderFor("", work);
        platform::MakeFolders(folder);
    }
    col::AlbumStore store(folder);
    // The albums are loaded once before any verb runs, and a load failure ends every verb with
    // status 1.
    if (!store.LoadAlbums()) return Error(store);
    const std::string& verb = args[0];

    // Prints one tab-separated line per album: the escaped name, the member count and the creation
    // time as YYYY-MM-DD HH:MM:SS.
    if (verb == "list" && args.size() == 1) {
        for (const col::AlbumHeader& h : store.albums())
            std::printf("%s\t%d\t%04u-%02u-%02u %02u:%02u:%02u\n", core::DisplayEscape(h.name).c_str(), int(h.count),
                        unsigned(h.created.year), unsigned(h.created.month), unsigned(h.created.day),
                        unsigned(h.created.hour), unsigned(h.created.minute), unsigned(h.created.second));
        return 0;
    }
    if (verb == "create" && args.size() == 2) return store.NewAlbum(args[1]) ? 0 : Error(store);
    // add and remove take one or more files after the album name.
    if ((verb == "add" || verb == "remove") && args.size() >= 3) {
        int index = FindAlbum(store, args[1]);
        if (index < 0) return 1;
        std::vector<std::string> files(args.begin() + 2, args.end());
        int n = 0;
        if (verb == "add") {
            std::vector<col::AlbumMember> members;
            for (const std::string& f : files) {
                std::error_code ec;
                // Every file is checked before any is added, so one bad path returns 1 without
                // calling AddToAlbum.
                if (!std::filesystem::is_regular_file(f, ec)) {
                    std::fprintf(stderr, "kavio-tool album: %s is not a file\n", f.c_str());
                    return 1;
                }
                // Each member carries its path and the file type derived from that path.
                members.push_back({f, core::TypeFromPath(f)});
            }
            // n receives the count the store reports, and that count is what gets printed.
            if (!store.AddToAlbum(index, members, &n)) return Error(store);
            std::printf("added %d\n", n);
        } else {
            if (!store.RemoveFromAlbum(index, files, &n)) return Error(store);
            std::printf("removed %d\n", n);
        }
        return 0;
    }
    if (verb == "remove-missing" && args.size() == 2) {
        int index = FindAlbum(store, args[1]);
        if (index < 0) return 1;
        int n = 0;
        if (!store.RemoveMissingFromAlbum(index, &n)) return Error(store);
        std::printf("removed %d\n", n);
        return 0;
    }
    // Prints the header fields first, then one line per member with its type text, stamp and
    // escaped path.
    if (verb == "show" && args.size() == 2) {
        int index = FindAlbum(store, args[1]);
        if (index < 0) return 1;
        const col::AlbumHeader& h = store.albums()[std::size_t(index)];
        std::printf("name\t%s\ncount\t%d\nstatus\t%d\ndescription\t%s\ncaption bytes\t%zu\n",
                    core::DisplayEscape(h.name).c_str(), int(h.count), int(h.status),
                    core::DisplayEscape(h.description).c_str(), h.caption.size());
        search::PathList members;
        if (!store.LoadMembers(index, members)) return Error(store);
        for (const search::PathItem& item : members.items())
            std::printf("%s\t%u\t%s\n", core::FileTypeText(item.type).c_str(), unsigned(item.stamp),
                        core::DisplayEscape(item.Path()).c_str());
        return 0;
    }
    // The arguments after the name mix roots with options. An unknown option, or --types with an
    // unparsable or missing list, ends with the usage text.
    if (verb == "scan" && args.size() >= 3) {
        int index = FindAlbum(store, args[1]);
        if (index < 0) return 1;
        col::DiskScanOptions options;
        for (std::size_t i = 2; i < args.size(); ++i) {
            if (args[i] == "--types" && i + 1 < args.size()) {
                if (!col::ParseScanTypes(args[++i], options.types)) return Usage();
            } else if (args[i] == "--hidden") options.include_hidden = true;
            else if (args[i] == "--system") options.include_system = true;
            else if (!args[i].empty() && args[i][0] == '-') return Usage();
            else options.roots.push_back(args[i]);
        }
        col::DiskScanResult result;
        if (!col::ScanDisksIntoAlbum(store, index, options, result)) return Error(store);
        // The suffix is printed only when the result marks the scan as capped.
        std::printf("found %d added %d%s\n", result.found, result.added, result.capped ? " (album full)" : "");
        return 0;
    }
    // Any verb or argument count not matched above lands here.
    return Usage();
}

}  // namespace

KAVIO_TOOL_COMMAND(album, "album",
                   "album [--albums DIR] list | create NAME | add|remove NAME FILE... | show NAME | scan NAME ROOT...",
                   Run);

}  // namespace kavio::tool
