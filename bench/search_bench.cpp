// The local quick find as the browser runs it: the image list of a folder is
// in memory (not timed), the caption cache is opened and every caption looked
// up and searched (timed). Prints the hits and the median of ROUNDS runs in ms.
// usage: kavio-bench-search FOLDER CACHE WORD [ROUNDS]
//        kavio-bench-search --window LIST [ROUNDS]   (loading a list window)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_types.h"
#include "browse/image_list.h"
#include "metadata/caption_file.h"
#include "platform/file_times.h"
#include "search/indexed_archive.h"
#include "search/local_search.h"

namespace {

int Window(const std::string& list_path, int rounds) {
    std::vector<double> ms;
    int count = 0;
    for (int r = 0; r < rounds; ++r) {
        kavio::browse::ImageList list;
        kavio::search::ListWindowResult result;
        auto t0 = std::chrono::steady_clock::now();
        if (!kavio::search::LoadListWindow(list_path, {}, list, result)) return 1;
        auto t1 = std::chrono::steady_clock::now();
        count = list.count();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%d %.3f %.3f\n", count, ms[ms.size() / 2], ms.front());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--window")
        return Window(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 10);
    if (argc < 4) {
        std::fprintf(stderr, "usage: kavio-bench-search FOLDER CACHE WORD [ROUNDS]\n");
        return 2;
    }
    const std::string folder = argv[1], cache = argv[2], word = argv[3];
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 10;
    std::vector<kavio::browse::ImageListEntry> entries;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string path = e.path().string();
        if (kavio::core::IsShowable(kavio::core::TypeFromPath(path)))
            entries.push_back(kavio::browse::MakeEntry(path, kavio::platform::FileStampOf(path)));
    }
    kavio::browse::SortEntries(entries, kavio::browse::kSortNameAscending);
    auto read = [](const kavio::browse::ImageListEntry& e, kavio::search::CachedCaption& c) {
        kavio::metadata::IptcRecord record;
        c.caption.clear();
        if (kavio::metadata::ReadCaption(e.path, record)) c.caption = record.stream;
        return true;
    };
    kavio::search::LocalSearchOptions options;
    std::vector<double> ms;
    int hits = 0;
    for (int r = 0; r < rounds + 1; ++r) {
        std::vector<bool> marks;
        auto t0 = std::chrono::steady_clock::now();
        auto result = kavio::search::CachedQuickFind(entries, word, options, marks, cache, folder, read);
        auto t1 = std::chrono::steady_clock::now();
        hits = result.hits;
        if (r > 0)
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());  // round 0 may build the cache
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%d %d %.3f %.3f\n", hits, int(entries.size()), ms[ms.size() / 2], ms.front());
    return 0;
}
