// kavio-tool index-list: shows any list file (index lists, album lists, hit
// files) one record a line, and makes a time or name list of a folder tree for
// archives without an index server and for tests.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/file_names.h"
#include "core/file_types.h"
#include "platform/file_times.h"
#include "browse/image_list.h"
#include "search/index_list.h"
#include "search/indexed_archive.h"
#include "tool/command.h"
#include "tool/tool_text.h"

namespace kavio::tool {
namespace {

// Prints the header counts, then one tab-separated line per record: index, word4, type, sequence,
// volume ("-" when negative) and the escaped path.
int Show(const std::string& path) {
    search::MappedFile file;
    if (!file.Open(path)) {
        std::fprintf(stderr, "kavio-tool index-list: cannot read %s: %s\n", path.c_str(), file.error().c_str());
        return 1;
    }
    search::ListHeader header;
    // The header must parse, and the file must be at least a full header long.
    if (!search::ParseListHeader(file.bytes(), header) || file.bytes().size() < search::kListHeaderSize) {
        std::fprintf(stderr, "kavio-tool index-list: %s: no list header\n", path.c_str());
        return 1;
    }
    std::printf("count %d kind %d\n", int(header.count), int(header.kind));
    search::ListReader reader(file.bytes());
    search::ListRecord r;
    int n = 0;
    while (reader.Next(r)) {
        std::string volume = r.volume < 0 ? "-" : std::to_string(r.volume);
        std::printf("%d\t%u\t%s\t%d\t%s\t%s\n", n++, unsigned(r.word4), core::FileTypeText(r.type).c_str(),
                    int(r.sequence), volume.c_str(), core::DisplayEscape(r.path).c_str());
    }
    if (reader.skipped() > 0)
        std::fprintf(stderr, "kavio-tool index-list: %d records with a bad volume number skipped\n", reader.skipped());
    // The records before a malformed one are already printed when the offset is reported with
    // status 1.
    if (reader.malformed()) {
        std::fprintf(stderr, "kavio-tool index-list: %s: malformed record at offset %zu\n", path.c_str(),
                     reader.offset());
        return 1;
    }
    // A negative header count disables this check. Skipped records count toward the total.
    if (header.count >= 0 && n + reader.skipped() != header.count) {
        std::fprintf(stderr, "kavio-tool index-list: the header counts %d records, the file holds %d\n",
                     int(header.count), n + reader.skipped());
        return 1;
    }
    return 0;
}

int Make(const std::vector<std::string>& args) {
    std::string folder, out, kind;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size()) out = args[++i];
        else if (args[i] == "--kind" && i + 1 < args.size()) kind = args[++i];
        else if (folder.empty() && !args[i].empty() && args[i][0] != '-') folder = args[i];
        else {
            std::fprintf(stderr, "kavio-tool index-list make: unexpected '%s'\n", args[i].c_str());
            return 2;
        }
    }
    if (folder.empty() || out.empty() || (kind != "time" && kind != "char")) {
        std::fprintf(stderr, "usage: kavio-tool index-list make FOLDER --out FILE --kind time|char\n");
        return 2;
    }
    std::error_code ec;
    // The folder is made absolute, so every saved path is whole.
    std::filesystem::path root = std::filesystem::absolute(folder, ec);
    if (ec || !std::filesystem::is_directory(root, ec)) {
        std::fprintf(stderr, "kavio-tool index-list make: %s is not a folder\n", folder.c_str());
        return 1;
    }
    search::PathList list;
    // The order is set before any path is added.
    list.Sort(kind == "time" ? search::kPathListByTime : search::kPathListByName);
    int too_long = 0, full = 0;
    auto it = std::filesystem::recursive_directory_iterator(
        root, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string path = it->path().string();
        // Names starting with a dot are left out, and only types that IsShowable accepts are
        // listed.
        if (it->path().filename().string().front() == '.') continue;
        core::FileType type = core::TypeFromPath(path);
        if (!core::IsShowable(type)) continue;
        // Capacity is checked before length. Files refused for either reason are counted, not
        // added.
        if (list.size() >= search::PathList::kCapacity) {
            ++full;
            continue;
        }
        if (path.size() > search::PathList::kMaxPath) {
            ++too_long;
            continue;
        }
        list.Add(path, platform::FileStampOf(path), type);
    }
    // An error while walking the tree fails the command, and no list is saved.
    if (ec) {
        std::fprintf(stderr, "kavio-tool index-list make: %s: %s\n", folder.c_str(), ec.message().c_str());
        return 1;
    }
    std::string error;
    if (!list.Save(out, 0, &error)) {
        std::fprintf(stderr, "kavio-tool index-list make: cannot write %s: %s\n", out.c_str(), error.c_str());
        return 1;
    }
    // Left-out files are reported only after the save, and the status stays 0.
    if (too_long)
        std::fprintf(stderr, "kavio-tool index-list make: %d files left out (path longer than 255 bytes)\n", too_long);
    if (full) std::fprintf(stderr, "kavio-tool index-list make: %d files left out (list full)\n", full);
    std::printf("%zu records\n", list.size());
    return 0;
}

// The entries a list view would show: one window of at most 10,000 images.
int Window(const std::vector<std::string>& args) {
    std::string list_path;
    search::ListWindowOptions options;
    bool count_only = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--root" && i + 1 < args.size()) options.archive_root = args[++i];
        else if (args[i] == "--descending") options.descending = true;
        else if (args[i] == "--count") count_only = true;
        else if (args[i] == "--start" && i + 1 < args.size()) options.window_start = std::atoi(args[++i].c_str());
        else if (list_path.empty() && !args[i].empty() && args[i][0] != '-') list_path = args[i];
        else {
            std::fprintf(stderr, "kavio-tool index-list window: unexpected '%s'\n", args[i].c_str());
            return 2;
        }
    }
    if (list_path.empty()) {
        std::fprintf(
            stderr, "usage: kavio-tool index-list window FILE [--root ARCHIVE] [--descending] [--start N] [--count]\n");
        return 2;
    }
    browse::ImageList list;
    search::ListWindowResult result;
    std::string error;
    if (!search::LoadListWindow(list_path, options, list, result, &error)) {
        std::fprintf(stderr, "kavio-tool index-list window: cannot read %s: %s\n", list_path.c_str(), error.c_str());
        return 1;
    }
    std::string out;
    for (const browse::ImageListEntry& e : list.entries()) {
        // With --count, no entries are printed, only the "N of M" line.
        if (count_only) break;
        out += std::to_string(e.stamp);
        out += '\t';
        out += e.offline ? "offline\t" : "\t";
        out += core::DisplayEscape(e.path);
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::printf("%d of %d\n", result.window_size, result.total);
    // After the listing, the command ends with status 1 only when the list was malformed.
    ExitKeepingMemory(result.malformed ? 1 : 0);
}

int RunIndexList(const std::vector<std::string>& args) {
    // show takes exactly one file; extra words give the usage.
    if (args.size() == 2 && args[0] == "show") return Show(args[1]);
    if (!args.empty() && args[0] == "window") return Window(args);
    if (!args.empty() && args[0] == "make") return Make(args);
    std::fprintf(stderr, "usage: kavio-tool index-list show FILE | make FOLDER --out FILE --kind time|char\n");
    return 2;
}

}  // namespace

KAVIO_TOOL_COMMAND(
    index_list, "index-list",
    "index-list show FILE | window FILE [--root ARCHIVE] [--descending] | make FOLDER --out FILE --kind time|char",
    RunIndexList);

}  // namespace kavio::tool
