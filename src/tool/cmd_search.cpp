// kavio-tool query / search: the query string of a stored search, and a search
// run through the index server of an archive root (or locally over a folder's
// captions), printing the hits one path a line.
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/file_types.h"
#include "browse/image_list.h"
#include "metadata/caption_file.h"
#include "platform/file_times.h"
#include "search/exchange.h"
#include "search/indexed_archive.h"
#include "search/local_search.h"
#include "search/stored_searches.h"
#include "tool/command.h"

namespace kavio::tool {
namespace {

// query build loads a stored search file and prints the query string that BuildQueryString makes
// from it. search has two paths. With ROOT and QUERY, it runs one exchange with the archive's
// index server through a SearchClient and prints each path resolved from the hit file the server
// names. With --local, it lists a folder's showable files, sorts them by name and marks those
// whose captions match the text, reading captions directly or through a cache file. Hit counts go
// to stderr and paths go to stdout, one per line.
int RunQuery(const std::vector<std::string>& args) {
    // args[0] must be "build" and args[1] the stored search file; the options follow from index 2.
    if (args.size() < 2 || args[0] != "build") {
        std::fprintf(stderr, "usage: kavio-tool query build FILE.SSS [--inches] [--per-inch]\n");
        return 2;
    }
    search::QueryContext context;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--inches") context.length_in_inches = true;
        else if (args[i] == "--per-inch") context.resolution_per_inch = true;
        else {
            std::fprintf(stderr, "kavio-tool query build: unknown option '%s'\n", args[i].c_str());
            return 2;
        }
    }
    auto criteria = search::LoadSearchFile(args[1]);
    if (!criteria) {
        std::fprintf(stderr, "kavio-tool query build: %s is not a stored search\n", args[1].c_str());
        return 1;
    }
    auto built = search::BuildQueryString(*criteria, context);
    // A failed build is reported as a query longer than kMaxQueryBytes.
    if (!built) {
        std::fprintf(stderr, "kavio-tool query build: the query is longer than %zu bytes\n", search::kMaxQueryBytes);
        return 1;
    }
    std::printf("%s\n", built->text.c_str());
    return 0;
}

// Same lookup as the print command, but with "user" in place of an empty string when neither the
// password database nor $USER gives a name.
std::string UserName() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
    if (const char* u = std::getenv("USER")) return u;
    return "user";
}

// Maps the hit file and walks its records, resolving each path through the root's volume table.
// Records that resolve to an empty path are skipped. Returns 0 once the file has opened.
int PrintHits(const std::string& root, const std::string& hit_path) {
    search::MappedFile file;
    if (!file.Open(hit_path)) {
        std::fprintf(stderr, "kavio-tool search: cannot read the hit file: %s\n", file.error().c_str());
        return 1;
    }
    search::VolumeTable volumes = search::ReadVolumes(root);
    search::ListReader reader(file.bytes());
    search::ListRecord r;
    while (reader.Next(r))
        if (std::string path = search::RecordPath(volumes, r); !path.empty()) std::printf("%s\n", path.c_str());
    return 0;
}

int SearchServer(const std::string& root, const std::string& query, int order, const std::string& client) {
    if (!search::HasIndexInfo(root)) {
        std::fprintf(stderr, "kavio-tool search: %s is not an indexed archive with index info\n", root.c_str());
        return 1;
    }
    // The seed keeps only the low 16 bits of the clock count, so it lies in 0..65535.
    const auto seed = std::uint32_t(std::chrono::system_clock::now().time_since_epoch().count()) & 0xFFFF;
    // Without --client, the login name is used as the client name.
    search::SearchClient client_session(root, client.empty() ? UserName() : client, search::ComputerName(), seed);
    search::SearchClient::QueryOptions options;
    std::string error;
    if (!client_session.BeginQueryText(query, order, options, &error)) {
        std::fprintf(stderr, "kavio-tool search: %s\n", error.c_str());
        return 1;
    }
    // The exchange state is taken before Tick, and Tick runs whether or not the exchange finished.
    search::ExchangeState state = search::RunExchange(client_session.exchange());
    client_session.Tick();  // settles the client's hit files
    const search::Exchange& ex = client_session.exchange();
    if (state != search::ExchangeState::Done) {
        std::fprintf(stderr, "kavio-tool search: Search failed. Try again! (no answer from the index server)\n");
        return 1;
    }
    // Busy is tested before the general negative check and returns its own code, 3, so a caller
    // can retry.
    if (ex.result() == search::kResultBusy) {
        std::fprintf(stderr, "kavio-tool search: Try again, the index server was busy updating index.\n");
        return 3;
    }
    if (ex.result() < 0) {
        std::fprintf(stderr, "kavio-tool search: the index server answered error %d\n", ex.result());
        return 1;
    }
    // Past the checks, result() is the hit count and total() the number of images.
    std::fprintf(stderr, "%d Images found!  %d Images total!\n", ex.result(), ex.total());
    int rc = PrintHits(root, ex.hit_path());
    // The tool keeps no list view: the hit file has served its purpose.
    client_session.DropCurrentHit();
    return rc;
}

// age goes into LocalSearchOptions unchecked; the 0-3 range appears only in the usage text.
int SearchLocal(const std::string& folder, const std::string& text, int age, const std::string& cache_path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        std::fprintf(stderr, "kavio-tool search: %s is not a folder\n", folder.c_str());
        return 1;
    }
    std::vector<browse::ImageListEntry> entries;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        // Skips anything that is not a regular file, names starting with a dot, and types that are
        // not showable. A directory error ends the loop without a message.
        if (!it->is_regular_file(ec)) continue;
        const std::string path = it->path().string();
        if (it->path().filename().string().front() == '.' || !core::IsShowable(core::TypeFromPath(path))) continue;
        entries.push_back(browse::MakeEntry(path, platform::FileStampOf(path)));
    }
    // Entries are sorted by name before searching, so marks and the printed paths follow name
    // order.
    SortEntries(entries, browse::kSortNameAscending);
    search::LocalSearchOptions options;
    options.age = age;
    options.now = platform::StampFromUnix(std::time(nullptr));
    // read returns true in every case. A file whose caption cannot be read is searched with an
    // empty caption.
    auto read = [](const browse::ImageListEntry& e, search::CachedCaption& c) {
        metadata::IptcRecord record;
        c.caption.clear();
        if (metadata::ReadCaption(e.path, record)) c.caption = record.stream;
        return true;
    };
    std::vector<bool> marks;
    int hits = 0;
    // With a cache path, CachedQuickFind gets read and the folder. Without one, QuickFind gets a
    // callback that reads the caption on each call and moves it into scratch, so the returned view
    // points at storage that outlives the callback's local.
    if (!cache_path.empty()) {
        hits = search::CachedQuickFind(entries, text, options, marks, cache_path, folder, read).hits;
    } else {
        options.caption = [&](int i, std::string& scratch) -> std::string_view {
            search::CachedCaption c;
            read(entries[std::size_t(i)], c);
            scratch = std::move(c.caption);
            return scratch;
        };
        hits = search::QuickFind(entries, text, options, marks);
    }
    std::fprintf(stderr, "%d Images found!\n", hits);
    // marks is indexed in step with entries, so a path is printed for each marked position.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (marks[i]) std::printf("%s\n", entries[i].path.c_str());
    return 0;
}

int RunSearch(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    std::string local, client, cache;
    int order = 1, age = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--order" && i + 1 < args.size()) {
            // atoi turns non-numeric text into 0, which the range check then refuses.
            order = std::atoi(args[++i].c_str());
            if (order < 1 || order > 3) {
                std::fprintf(stderr, "kavio-tool search: --order takes 1, 2 or 3\n");
                return 2;
            }
        } else if (a == "--local" && i + 1 < args.size()) {
            local = args[++i];
        } else if (a == "--cache" && i + 1 < args.size()) {
            cache = args[++i];
        } else if (a == "--client" && i + 1 < args.size()) {
            client = args[++i];
        } else if (a == "--age" && i + 1 < args.size()) {
            // --age is not range-checked here, and non-numeric text becomes 0.
            age = std::atoi(args[++i].c_str());
        } else if (!a.empty() && a[0] == '-' && a.size() > 1) {
            std::fprintf(stderr, "kavio-tool search: unknown option '%s'\n", a.c_str());
            return 2;
        } else {
            positional.push_back(a);
        }
    }
    // With --local, ROOT is optional: a single positional word is the text, and with two words the
    // first, ROOT, is ignored.
    if (!local.empty() && positional.size() == 1) return SearchLocal(local, positional[0], age, cache);
    if (!local.empty() && positional.size() == 2) return SearchLocal(local, positional[1], age, cache);
    // The server path needs exactly ROOT and QUERY.
    if (positional.size() != 2) {
        std::fprintf(stderr,
                     "usage: kavio-tool search ROOT QUERY [--order 1|2|3] [--client NAME] | "
                     "search [ROOT] TEXT --local FOLDER [--age 0-3] [--cache FILE]\n");
        return 2;
    }
    return SearchServer(positional[0], positional[1], order, client);
}

}  // namespace

// Registers the query and search commands, each with its one-line help.
KAVIO_TOOL_COMMAND(query, "query", "query build FILE.SSS [--inches] [--per-inch]", RunQuery);
KAVIO_TOOL_COMMAND(search, "search",
                   "search ROOT QUERY [--order 1|2|3] [--client NAME] [--local FOLDER [--cache FILE]]", RunSearch);

}  // namespace kavio::tool
