// kavio-bench-shell-thumbs DIR RUNS: a page of thumbnails of the JPEGs in DIR
// through the browser's loader (decoding on its worker pool, storing on the
// user-interface thread, delivered through the event loop), timed from the
// list read until every thumbnail is stored:
//   cold, no cache entries: the pool with one worker and with one per core;
//   warm, from the cache entries the cold run left.
// Medians of RUNS runs; nothing is written into the pictures.
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "browse/folder_reader.h"
#include "imaging/open_image.h"
#include "shell/thumbnail_loader.h"
#include "thumbcache/thumbnail_cache.h"

using namespace kavio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Page {
    double ms = 0;
    int decodes = 0;
    int stored = 0;
};

Page LoadPage(const std::string& folder, const std::string& root, int threads) {
    imaging::ImagingEngine engine;
    thumbcache::ThumbnailCache cache(engine);
    cache.store_in_images = false;
    shell::ThumbnailLoader loader(cache, engine.table);
    loader.is_active = [] { return true; };
    loader.allow_store = false;
    loader.SetThreadCount(threads);
    QEventLoop loop;
    QObject::connect(&loader, &shell::ThumbnailLoader::idle, &loop, &QEventLoop::quit);

    const auto t0 = Clock::now();
    browse::ImageList list;
    browse::FolderReadOptions o;
    o.thumbnail_cache_folder = [&](const std::string& f) { return thumbcache::MapToCacheFolder(root, f, false); };
    browse::ReadFolderInto(folder, o, list);
    browse::SortEntries(list.entries(), browse::kSortNameAscending);
    loader.SetList(&list);
    loader.LoadPage(0, list.count());
    if (loader.pending() > 0) loop.exec();
    Page p;
    p.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    p.decodes = cache.decodes();
    for (browse::ImageListEntry& e : list.entries())
        if (e.thumbnail >= 0) {
            ++p.stored;
            engine.table.FreeImage(e.thumbnail);
        }
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kavio-bench-shell-thumbs DIR RUNS\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qargc = 1;
    QApplication app(qargc, argv);
    const std::string folder = fs::absolute(argv[1]).string();
    const int runs = std::max(1, std::atoi(argv[2]));
    const std::string root = (fs::temp_directory_path() / ("kavio-bench-shell-" + std::to_string(::getpid()))).string();
    const int cores = std::max(1, QThread::idealThreadCount());

    std::vector<double> single, pooled, warm;
    int count = 0, warm_decodes = 0;
    for (int r = 0; r < runs; ++r) {
        fs::remove_all(root);
        Page s = LoadPage(folder, root, 1);
        fs::remove_all(root);
        Page p = LoadPage(folder, root, cores);
        Page w = LoadPage(folder, root, cores);
        single.push_back(s.ms);
        pooled.push_back(p.ms);
        warm.push_back(w.ms);
        count = p.stored;
        warm_decodes = w.decodes;
    }
    fs::remove_all(root);
    const double s = Median(single), p = Median(pooled), w = Median(warm);
    std::printf("pictures %d, worker threads %d, runs %d\n", count, cores, runs);
    std::printf("cold page, loader with 1 worker      %8.1f ms  (%.1f ms per picture)\n", s, s / std::max(1, count));
    std::printf("cold page, loader with %d workers     %8.1f ms  ratio %.2f (target <= 0.60)\n", cores, p, p / s);
    std::printf("warm page from cache entries         %8.1f ms  decodes %d (target < 60 ms, 0 decodes)\n", w,
                warm_decodes);
    return 0;
}
