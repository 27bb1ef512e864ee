#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "browse/file_helpers.h"
#include "core/file_names.h"
#include "browse/folder_reader.h"
#include "platform/atomic_file.h"
#include "platform/worker_pool.h"
#include "thumbcache/thumbnail_cache.h"

namespace kavio::thumbcache {

namespace fs = std::filesystem;

MakeThumbnailsReport ThumbnailCache::MakeThumbnails(const MakeThumbnailsOptions& options, const ProgressFn& progress) {
    MakeThumbnailsReport report;
    std::string root;
    if (options.entries == MakeThumbnailsOptions::Entries::Mapped) root = settings.thumbnail_folder;
    if (options.entries == MakeThumbnailsOptions::Entries::Chosen) root = options.chosen_folder;
    auto within = [](const std::string& p, const std::string& folder) {
        std::string f = fs::path(folder).lexically_normal().string();
        while (f.size() > 1 && f.back() == '/') f.pop_back();
        return p.compare(0, f.size(), f) == 0 && (p.size() == f.size() || p[f.size()] == '/' || f == "/");
    };
    // Entry files inside the walked tree are not pictures to make thumbnails
    // of; a root that holds the source folder itself cannot be told apart, and
    // there entries never replace pictures anyway (IsPictureItself).
    const bool skip_root = !root.empty() && !within(fs::path(options.folder).lexically_normal().string(), root);
    auto inside_root = [&](const std::string& p) { return skip_root && within(p, root); };
    std::vector<std::string> files;
    browse::ForEachFile(options.folder, options.recurse, [&](const browse::WalkEntry& e) {
        if (browse::IsProgramDataFile(e.name) || platform::IsTemporaryName(e.name) || inside_root(e.path))
            return browse::kWalkContinue;
        const core::FileType t = core::TypeFromPath(e.path);
        if (core::IsShowable(t) || core::IsSoundType(t)) files.push_back(e.path);
        return browse::kWalkContinue;
    });
    report.total = int(files.size());

    const bool saved_store = store_in_images;
    store_in_images = options.store_in_images;
    // Each file is one call of the thread-safe loader; the pictures are all
    // different files, so the workers never write the same one.
    std::mutex mutex;
    std::condition_variable finished;
    int done = 0, failed = 0, decoded = 0;
    {
        const int jobs =
            std::clamp(report.total, 1, options.jobs > 0 ? options.jobs : platform::WorkerPool::CoreCount());
        platform::WorkerPool pool(jobs);
        auto submit = [&](const std::string& path) {
            ThumbnailRequest rq;
            rq.path = path;
            rq.size = ClampThumbnailSize(settings.thumbnail_size);
            rq.preview_size = ClampPreviewSize(settings.preview_size);
            rq.store_in_image = store_in_images;
            rq.keep_pixels = false;
            rq.services = engine_.ShareServices();
            if (options.entries == MakeThumbnailsOptions::Entries::Mapped && !root.empty())
                rq.cache_path = CacheEntryPath(root, path);
            else if (options.entries == MakeThumbnailsOptions::Entries::Chosen && !root.empty())
                rq.cache_path = core::JoinPath(root, fs::path(path).filename().string());
            pool.Submit([rq = std::move(rq), &mutex, &finished, &done, &failed, &decoded] {
                const ThumbnailResult r = thumbcache::LoadThumbnail(rq);
                std::lock_guard lock(mutex);
                if (r.source == Source::Decoded) ++decoded;
                if (!r.ok) ++failed;
                ++done;
                finished.notify_one();
            });
        };
        // Progress is asked before each file starts, and no more files run
        // than there are workers, so a cancel leaves at most jobs - 1 running.
        std::size_t next = 0;
        int told = -1;
        bool waited_long = false;
        std::unique_lock lock(mutex);
        while (done < report.total) {
            const bool room = next < files.size() && static_cast<int>(next) - done < jobs;
            if (room || done != told || waited_long) {
                const int now = done;
                told = now;
                waited_long = false;
                lock.unlock();
                const bool go_on = !progress || progress(now, report.total);
                if (go_on && room) submit(files[next++]);
                lock.lock();
                if (!go_on) {
                    report.cancelled = true;
                    break;
                }
                continue;
            }
            waited_long = finished.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout;
        }
        lock.unlock();
        // The running files finish before the pool goes.
        pool.WaitIdle();
    }
    report.done = done;
    report.failed = failed;
    decodes_ += decoded;
    if (progress && !report.cancelled) progress(report.done, report.total);
    store_in_images = saved_store;
    return report;
}

}  // namespace kavio::thumbcache
