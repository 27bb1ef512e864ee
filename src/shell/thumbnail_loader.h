// Loading the thumbnails of the shown page on the engine's worker pool.
// Each job is one plain call of the cache's thread-safe loader with
// everything it needs in its request; the finished result comes back to the
// user-interface thread, which alone stores it into the image table and the
// list entry. A page scrolled away cancels its decodes that have not started,
// and nothing starts while the application is inactive.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "browse/image_list.h"
#include "platform/worker_pool.h"
#include "thumbcache/thumbnail_cache.h"

namespace kavio::shell {

class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    // Above this many images in the table, thumbnails off the shown page are
    // released before a page loads, so paging through a large folder never
    // runs the table out of slots.
    static constexpr int kTableHighWater = 700;

    ThumbnailLoader(thumbcache::ThumbnailCache& cache, imaging::ImageTable& table, QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    // The list whose entries are loaded (not owned; may be replaced).
    void SetList(browse::ImageList* list);
    // Entries [first, end) are shown: their missing thumbnails are queued in
    // page order and queued decodes of other entries are cancelled.
    void LoadPage(int first, int end);
    // Background preloading: the entry's description and cache entry, without
    // keeping its thumbnail. False when it is already being loaded.
    bool Prepare(int index);
    // Cancels every decode not yet started.
    void CancelAll();
    // Waits until no worker touches this picture any more (its pending decode
    // is cancelled, a running one finishes and is dropped), so the caller may
    // write into the file.
    void Settle(const std::string& path);
    // Cancels everything and waits for the running decodes.
    void SettleAll();
    // While paused no decode starts (a long operation writes into the pictures).
    void SetPaused(bool paused);
    bool paused() const { return paused_; }

    // Other decodes of the shell (a preview's full picture) share the pool.
    std::shared_ptr<platform::WorkerTask> RunInPool(std::function<void()> work) {
        return pool_->Submit(std::move(work));
    }

    int pending() const { return int(jobs_.size()); }
    int threads() const { return pool_->threads(); }
    // One worker per core unless set otherwise (benchmarks compare with one).
    void SetThreadCount(int threads);
    // Whether the application is active (tests may replace it).
    std::function<bool()> is_active;
    // Whether decoded thumbnails may be written back into the pictures.
    bool allow_store = true;

    // Whether an entry still needs its thumbnail (none loaded, not failed).
    static bool Needs(const browse::ImageListEntry& entry);

signals:
    // A thumbnail was stored into the entry at index (or failed for good).
    void thumbnailReady(int index);
    // No decode is pending any more.
    void idle();

private:
    struct Outcome {
        bool ran = false;
        thumbcache::ThumbnailResult result;
    };
    struct Job {
        std::uint64_t id = 0;
        FileStamp stamp = 0;
        std::shared_ptr<platform::WorkerTask> task;
        std::shared_ptr<Outcome> outcome;  // written by the worker before it posts Finished
        bool keep_image = true;
    };
    void Submit(const browse::ImageListEntry& entry, bool keep_image);
    void Finished(const std::string& path, std::uint64_t id);
    // Cancelled decodes report nothing, so idle is told from the event loop.
    void ReportIdleLater();
    void ReleaseOffPage(int first, int end);
    void OnApplicationState(Qt::ApplicationState state);

    thumbcache::ThumbnailCache& cache_;
    imaging::ImageTable& table_;
    browse::ImageList* list_ = nullptr;
    std::unique_ptr<platform::WorkerPool> pool_;
    std::unordered_map<std::string, Job> jobs_;
    std::uint64_t next_id_ = 1;
    int first_ = 0;
    int end_ = 0;
    bool paused_ = false;
};

}  // namespace kavio::shell
