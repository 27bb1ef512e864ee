// kavio-bench-thumbs page DIR RUNS: times a page of thumbnails of the JPEGs in
//   DIR cold single-threaded, cold on a worker pool (decoding on the workers,
//   storing on the main thread), warm from cache entries (from the list read to
//   all stored), and a preview open of the first picture carrying a stored preview.
// kavio-bench-thumbs cold DIR: one cold single-threaded page, for timing from outside.
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browse/folder_reader.h"
#include "imaging/jpeg_codec.h"
#include "imaging/open_image.h"
#include "platform/atomic_file.h"
#include "thumbcache/thumbnail_cache.h"

using namespace kavio;
using namespace kavio::thumbcache;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Processor time of all the process's threads in milliseconds, so the pool runs count every
// worker's time; wall time is measured separately with Clock.
double ProcessCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1.0e6;
}

// Takes the upper middle of the values; callers pass at least one, since runs is at least 1.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Reads the folder with each picture's cache folder mapped under root, then sorts by name, the
// same way for every mode so the runs compare.
browse::ImageList ReadPage(const std::string& folder, const std::string& root) {
    browse::ImageList list;
    browse::FolderReadOptions o;
    o.thumbnail_cache_folder = [&](const std::string& f) { return MapToCacheFolder(root, f, false); };
    browse::ReadFolderInto(folder, o, list);
    browse::SortEntries(list.entries(), browse::kSortNameAscending);
    return list;
}

// Frees the table image of each entry that got a thumbnail; a negative handle means none.
void FreeAll(imaging::ImagingEngine& engine, browse::ImageList& list) {
    for (browse::ImageListEntry& e : list.entries())
        if (e.thumbnail >= 0) engine.table.FreeImage(e.thumbnail);
}

// Starts with root removed, so no cache entries exist, and with storing into the pictures off. The
// timed span covers the folder read and one sequential LoadThumbnail per entry, but not the
// freeing.
double ColdSingle(const std::string& folder, const std::string& root) {
    fs::remove_all(root);
    imaging::ImagingEngine engine;
    ThumbnailCache cache(engine);
    cache.store_in_images = false;
    const auto t0 = Clock::now();
    browse::ImageList list = ReadPage(folder, root);
    for (browse::ImageListEntry& e : list.entries()) cache.LoadThumbnail(e);
    const auto t1 = Clock::now();
    FreeAll(engine, list);
    return Ms(t0, t1);
}

double ColdPool(const std::string& folder, const std::string& root, unsigned threads) {
    fs::remove_all(root);
    imaging::ImagingEngine engine;
    ThumbnailCache cache(engine);
    cache.store_in_images = false;
    const auto t0 = Clock::now();
    browse::ImageList list = ReadPage(folder, root);
    std::vector<ThumbnailRequest> requests;
    // Requests are built on the main thread before the workers start, so the workers read only
    // requests and never touch the list or the cache.
    for (const browse::ImageListEntry& e : list.entries()) requests.push_back(cache.RequestFor(e, false));
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<std::size_t, ThumbnailResult>> done;
    std::size_t next = 0;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (;;) {
                std::size_t i;
                {
                    std::lock_guard<std::mutex> g(m);
                    // next, guarded by m, hands each index to exactly one worker; a worker quits
                    // once all indexes are claimed.
                    if (next >= requests.size()) return;
                    i = next++;
                }
                // Decoding runs outside the lock so the workers overlap.
                ThumbnailResult r = LoadThumbnail(requests[i]);
                std::lock_guard<std::mutex> g(m);
                done.emplace_back(i, std::move(r));
                cv.notify_one();
            }
        });
    // One result arrives per request, so the loop runs requests.size() times. Results come in
    // completion order, and i names the entry to store into.
    for (std::size_t stored = 0; stored < requests.size(); ++stored) {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return !done.empty(); });
        auto [i, r] = std::move(done.front());
        done.pop_front();
        // Unlocked before Apply, so workers can keep queuing while the main thread stores.
        g.unlock();
        cache.Apply(std::move(r), list[int(i)]);
    }
    // Stopped once every result is stored; the joins that follow are not timed.
    const auto t1 = Clock::now();
    for (std::thread& t : pool) t.join();
    FreeAll(engine, list);
    return Ms(t0, t1);
}

// Leaves root as the last ColdPool run left it, so thumbnails should come from cache entries;
// *decodes reports how many decodes the cache still did.
double Warm(const std::string& folder, const std::string& root, int* decodes) {
    imaging::ImagingEngine engine;
    ThumbnailCache cache(engine);
    cache.store_in_images = false;
    const auto t0 = Clock::now();
    browse::ImageList list = ReadPage(folder, root);
    for (browse::ImageListEntry& e : list.entries()) cache.LoadThumbnail(e);
    const auto t1 = Clock::now();
    *decodes = cache.decodes();
    FreeAll(engine, list);
    return Ms(t0, t1);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "page" && argc == 4) || (mode == "cold" && argc == 3))) {
        std::fprintf(stderr, "usage: kavio-bench-thumbs page DIR RUNS | cold DIR\n");
        return 2;
    }
    const std::string folder = argv[2];
    // Uses a work folder per process id, so two benches running at once do not share cache
    // entries; everything is removed at the end.
    const std::string work = fs::temp_directory_path() / ("kavio-bench-thumbs-" + std::to_string(::getpid()));
    const std::string root = work + "/Thumbnails";
    if (mode == "cold") {
        ColdSingle(folder, root);
        fs::remove_all(work);
        return 0;
    }
    const int runs = std::max(1, std::atoi(argv[3]));
    // hardware_concurrency may return 0 when unknown, hence at least one thread.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());

    std::vector<double> single, pooled, warm, preview;
    // Processor time over wall time of the pool runs: how many cores the
    // machine actually gave us (a busy machine caps what the pool can win).
    double pool_cpu = 0, pool_wall = 0, single_cpu = 0, single_wall = 0;
    // Each run does a single-threaded run and a pool run. The summed processor and wall times give
    // the cores-used ratios, e.g. 8000 ms processor over 2000 ms wall reads as 4.00.
    for (int r = 0; r < runs; ++r) {
        const double s0 = ProcessCpuMs();
        single.push_back(ColdSingle(folder, root));
        single_cpu += ProcessCpuMs() - s0;
        single_wall += single.back();
        const double c0 = ProcessCpuMs();
        pooled.push_back(ColdPool(folder, root, threads));
        pool_cpu += ProcessCpuMs() - c0;
        pool_wall += pooled.back();
    }
    int decodes = -1;
    // At least five warm runs; decodes keeps the last run's count.
    for (int r = 0; r < std::max(runs, 5); ++r) warm.push_back(Warm(folder, root, &decodes));
    const int count = ReadPage(folder, root).count();

    // A copy of the first picture with a stored 800-pixel preview block.
    const browse::ImageList list = ReadPage(folder, root);
    // The preview is stored into a copy under the work folder, so the picture in DIR stays
    // untouched.
    const std::string copy = work + "/preview/" + fs::path(list[0].path).filename().string();
    {
        std::string bytes;
        platform::ReadWholeFile(list[0].path, bytes);
        platform::ReplaceFileContents(copy, bytes, {.create_folders = true});
        PreviewRequest rq;
        rq.path = copy;
        // Decodes a preview from the copy, encodes it at kStoredPreviewQuality and stores it back
        // into the copy as a JPEG; the first picture of the sorted page is used.
        ThumbnailResult pr = LoadPreview(rq);
        std::string jpeg;
        imaging::EncodeJpeg(pr.pixels.rows.data(), pr.pixels.width, pr.pixels.height, pr.pixels.channels, 300,
                            kStoredPreviewQuality, {}, &jpeg);
        StorePreviewInImage(copy, core::MakeFileType("JPEG"), jpeg, SettingsFromInfo(pr.info), "");
    }
    imaging::ImagingEngine engine;
    ThumbnailCache cache(engine);
    cache.store_in_images = false;
    browse::ImageListEntry pe = browse::MakeEntry(copy, platform::FileStampOf(copy));
    Source preview_source = Source::None;
    // At least seven rounds; the last round's source is printed to show whether the stored block
    // was read.
    for (int r = 0; r < std::max(runs, 7); ++r) {
        const auto t0 = Clock::now();
        ThumbnailCache::Preview p = cache.LoadPreview(pe);
        preview.push_back(Ms(t0, Clock::now()));
        preview_source = p.source;
        engine.table.FreeImage(p.handle);
    }
    fs::remove_all(work);

    const double s = Median(single), p = Median(pooled);
    std::printf("pictures %d, worker threads %u, runs %d\n", count, threads, runs);
    std::printf("cold page single-threaded  %8.1f ms  (%.1f ms per picture), cores used %.2f\n", s, s / count,
                single_cpu / single_wall);
    std::printf("cold page on the pool      %8.1f ms  ratio %.2f (target <= 0.60), cores used %.2f\n", p, p / s,
                pool_cpu / pool_wall);
    std::printf("warm page from entries     %8.1f ms  (target < 60), decodes %d\n", Median(warm), decodes);
    std::printf("preview from stored block  %8.1f ms  (target < 30), from %s\n", Median(preview),
                preview_source == Source::StoredBlock ? "the stored block" : "elsewhere");
    return 0;
}
