// kavio-tool type / list: the file type table and the image list as the
// browser builds them.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "browse/browser.h"
#include "browse/file_helpers.h"
#include "core/file_names.h"
#include "core/file_types.h"
#include "core/configuration.h"
#include "platform/drive_type.h"
#include "tool/command.h"
#include "tool/tool_text.h"

namespace kavio::tool {
namespace {

// Prints one line per path: the quoted type text, the escaped format name and the type flags in at
// least three hex digits, so flags 0x41 print as 0x041.
int RunType(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: kavio-tool type PATH...\n");
        return 2;
    }
    for (const std::string& path : args) {
        core::FileType type = core::TypeFromPath(path);
        std::printf("\"%s\"\t%s\t0x%03X\n", core::FileTypeText(type).c_str(),
                    core::DisplayEscape(core::FormatName(type, path)).c_str(), unsigned(core::FileTypeFlags(type)));
    }
    return 0;
}

// The extensions a new settings folder hides: the four plate files of a
// separation and three kinds of non-image file.
const std::vector<std::string> kDefaultHiddenExtensions = {".C", ".M", ".Y", ".K", "txt", "exe", "tmp"};

// Lists one folder the way the browser reads it. Each entry gets a line with its escaped name,
// stamp and quoted type text, followed by a count line.
int RunList(const std::vector<std::string>& args) {
    std::string folder;
    bool sub = false, hide = false;
    int order = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--sub") {
            sub = true;
        } else if (a == "--hide-ext") {
            hide = true;
        } else if (a == "--sort" && i + 1 < args.size()) {
            char* end = nullptr;
            // The number must be decimal and within 0 to 6, and trailing characters, as in "3x",
            // are rejected.
            long v = std::strtol(args[++i].c_str(), &end, 10);
            if (!end || *end || v < 0 || v > 6) {
                std::fprintf(stderr, "kavio-tool list: --sort takes 0 to 6\n");
                return 2;
            }
            order = int(v);
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "kavio-tool list: unknown option '%s'\n", a.c_str());
            return 2;
        } else if (folder.empty()) {
            folder = a;
        } else {
            std::fprintf(stderr, "kavio-tool list: one folder only\n");
            return 2;
        }
    }
    if (folder.empty()) {
        std::fprintf(stderr, "usage: kavio-tool list FOLDER [--sub] [--sort N] [--hide-ext]\n");
        return 2;
    }
    // Names sort in the user's locale, as the browser shows them.
    std::setlocale(LC_COLLATE, "");
    // Character classification follows the same user locale as collation.
    std::setlocale(LC_CTYPE, "");
    // A relative folder is made absolute against the current directory. If getcwd fails, the
    // folder stays relative.
    if (folder[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd) {
            folder = core::JoinPath(cwd, folder);
            std::free(cwd);
        }
    }

    auto config = std::make_unique<core::ConfigurationRecord>();
    // Only the sort order is set; every other configuration field keeps its default.
    config->sort_order = order;
    platform::DriveTable drives;
    browse::Browser browser(*config, drives);
    browser.hidden_extensions = kDefaultHiddenExtensions;
    // Change watching is off, so the list is read once and not followed afterwards.
    browser.watch_changes = false;
    browser.BrowseFolder(folder, core::FileNameOf(folder));
    core::FolderRecord& rec = browser.Current();
    // The flags replace any the current record already had and are set before SelectFolderRecord
    // switches to the browsed record.
    rec.flags = (sub ? core::FolderRecord::kIncludeSubfolders : 0) | (hide ? core::FolderRecord::kHideExtensions : 0);
    browser.SelectFolderRecord(int(core::ConfigurationRecord::kBrowsedRecord));
    // A folder that is missing, or that lacks read and search permission, still prints a zero
    // count line, so the output keeps the same shape.
    if (!browse::IsFolder(browser.Current().path) || ::access(browser.Current().path.c_str(), R_OK | X_OK) != 0) {
        std::fprintf(stderr, "kavio-tool list: cannot read folder '%s'\n", core::DisplayEscape(folder).c_str());
        std::printf("0 entries, 0 left out\n");
        return 1;
    }
    browser.ReadList();

    browse::ImageList& list = browser.list();
    std::string out;
    // About 48 bytes are reserved per entry. The buffer is written out in pieces once it passes 64
    // KiB.
    out.reserve(std::size_t(list.count()) * 48);
    char num[64];
    for (int i = 0; i < list.count(); ++i) {
        browse::ImageListEntry& e = list[i];
        out += core::DisplayEscape(e.display_name);
        std::snprintf(num, sizeof num, "\t%u\t\"", unsigned(e.stamp));
        out += num;
        out += core::FileTypeText(e.Type());
        out += "\"\n";
        if (out.size() > (1u << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::snprintf(num, sizeof num, "%d entries, %d left out\n", list.count(), list.left_out);
    out += num;
    std::fwrite(out.data(), 1, out.size(), stdout);
    // ExitKeepingMemory ends the run with status 0, so the function never reaches a return.
    ExitKeepingMemory(0);
}

}  // namespace

KAVIO_TOOL_COMMAND(type, "type", "type PATH...  file type code, format name and type flags of each path", RunType);
KAVIO_TOOL_COMMAND(list, "list", "list FOLDER [--sub] [--sort N] [--hide-ext]  the image list of a folder", RunList);

}  // namespace kavio::tool
