/*
 * Runs thumbnail decodes for the list's shown page on a worker pool and brings each result back to
 * this object's thread through a queued call. jobs_ maps a file path to its one pending job.
 * LoadPage cancels jobs whose path is off the page, frees off-page table images past the
 * high-water mark and submits the missing thumbnails, while Prepare submits background jobs that
 * keep no image. Each job carries a fresh id and the entry's stamp, and Finished applies a result
 * only when both still match. Idle is signalled once jobs_ empties, deferred through the event
 * loop after a cancel.
 */
#include "shell/thumbnail_loader.h"

#include <QGuiApplication>
#include <QTimer>
#include <unordered_set>

namespace kavio::shell {

ThumbnailLoader::ThumbnailLoader(thumbcache::ThumbnailCache& cache, imaging::ImageTable& table, QObject* parent)
    : QObject(parent), cache_(cache), table_(table), pool_(std::make_unique<platform::WorkerPool>()) {
    // The default asks Qt for the application state; OnApplicationState reloads the remembered
    // page on activation and cancels on any other state.
    is_active = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &ThumbnailLoader::OnApplicationState);
}

ThumbnailLoader::~ThumbnailLoader() {
    // Clearing jobs_ first means any Finished call still queued finds no job and is ignored.
    CancelAll();
    // Running decodes finish on their own; none may outlive the cache they write.
    pool_.reset();
}

void ThumbnailLoader::SetThreadCount(int threads) {
    // Waiting here keeps every running decode away from the old pool. A count of 0 or less gives
    // one worker.
    SettleAll();
    pool_ = std::make_unique<platform::WorkerPool>(std::max(1, threads));
}

void ThumbnailLoader::ReportIdleLater() {
    // A zero-delay timer runs after control returns to the event loop. jobs_ is checked again
    // then, so a job submitted in the meantime suppresses the signal.
    QTimer::singleShot(0, this, [this] {
        if (jobs_.empty()) emit idle();
    });
}

bool ThumbnailLoader::Needs(const browse::ImageListEntry& entry) {
    // A handle of 0 or more means a thumbnail is already in the table. Entries whose colour mode
    // is Other are never queued.
    return entry.thumbnail < 0 && entry.colour_mode != browse::ColourMode::Other;
}

void ThumbnailLoader::SetList(browse::ImageList* list) {
    // Passing the same list again keeps its pending jobs.
    if (list != list_) CancelAll();
    list_ = list;
}

void ThumbnailLoader::CancelAll() {
    if (jobs_.empty()) return;
    // Cancel only stops tasks that have not started. A running one still posts Finished, which
    // then finds no job.
    for (auto& [path, job] : jobs_) job.task->Cancel();
    jobs_.clear();
    ReportIdleLater();
}

void ThumbnailLoader::Settle(const std::string& path) {
    auto it = jobs_.find(path);
    if (it == jobs_.end()) return;
    // The task is copied before erasing, so it lives until Wait returns. Erasing first makes this
    // decode's later Finished find no job.
    const std::shared_ptr<platform::WorkerTask> task = it->second.task;
    task->Cancel();
    jobs_.erase(it);
    task->Wait();
    if (jobs_.empty()) ReportIdleLater();
}

void ThumbnailLoader::SettleAll() {
    CancelAll();
    pool_->WaitIdle();
}

void ThumbnailLoader::SetPaused(bool paused) {
    paused_ = paused;
    // Unpausing reloads the page that LoadPage last remembered.
    if (paused) SettleAll();
    else LoadPage(first_, end_);
}

void ThumbnailLoader::OnApplicationState(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) LoadPage(first_, end_);
    else CancelAll();
}

void ThumbnailLoader::ReleaseOffPage(int first, int end) {
    // Nothing is freed at 700 slots in use or fewer. At 701, every entry outside [first, end) in
    // the whole list loses its image.
    if (table_.slots_in_use() <= kTableHighWater) return;
    for (int i = 0; i < list_->count(); ++i) {
        if (i >= first && i < end) continue;
        browse::ImageListEntry& e = (*list_)[i];
        if (e.thumbnail < 0) continue;
        table_.FreeImage(e.thumbnail);
        e.thumbnail = -1;
        // Clearing the handle and the flag makes Needs true again, so the entry reloads when it is
        // paged back in.
        e.state_flags &= std::uint8_t(~browse::ImageListEntry::kThumbnailLoaded);
    }
}

void ThumbnailLoader::LoadPage(int first, int end) {
    // The unclamped range is stored so that unpausing or reactivation can repeat the call.
    first_ = first;
    end_ = end;
    if (!list_) return;
    // An empty is_active counts as active.
    if (paused_ || (is_active && !is_active())) {
        CancelAll();
        return;
    }
    // For example, first -3 and end 50 on a list of 40 entries become [0, 40).
    first = std::max(0, first);
    end = std::min(end, list_->count());
    std::unordered_set<std::string> on_page;
    for (int i = first; i < end; ++i) on_page.insert((*list_)[i].path);
    // This also drops Prepare's background jobs for paths off the page.
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (on_page.count(it->first) == 0) {
            it->second.task->Cancel();
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
    ReleaseOffPage(first, end);
    for (int i = first; i < end; ++i) {
        const browse::ImageListEntry& e = (*list_)[i];
        // A shown entry that already has a job, including one queued by Prepare, is not queued
        // again.
        if (Needs(e) && jobs_.count(e.path) == 0) Submit(e, true);
    }
}

bool ThumbnailLoader::Prepare(int index) {
    // Unlike LoadPage, this checks neither Needs nor the application state.
    if (!list_ || index < 0 || index >= list_->count() || paused_) return false;
    const browse::ImageListEntry& e = (*list_)[index];
    if (jobs_.count(e.path) != 0) return false;
    Submit(e, false);
    return true;
}

void ThumbnailLoader::Submit(const browse::ImageListEntry& entry, bool keep_image) {
    Job job;
    // Ids tell apart two jobs for the same path. A cancelled job's late Finished carries the old
    // id and is ignored.
    job.id = next_id_++;
    job.stamp = entry.stamp;
    job.keep_image = keep_image;
    job.outcome = std::make_shared<Outcome>();
    // Writing back is requested only for page jobs, and only while allow_store holds.
    thumbcache::ThumbnailRequest request = cache_.RequestFor(entry, allow_store && keep_image);
    request.keep_pixels = keep_image;
    const std::string path = entry.path;
    const std::uint64_t id = job.id;
    // The shown page goes before background preloading.
    const auto priority =
        keep_image ? platform::WorkerPool::Priority::Visible : platform::WorkerPool::Priority::Background;
    job.task = pool_->Submit(
        [this, request = std::move(request), outcome = job.outcome, path, id] {
            outcome->ran = true;
            outcome->result = thumbcache::LoadThumbnail(request);
            // We outlive every worker (the pool is joined first), and a queued
            // call to a destroyed object is dropped.
            QMetaObject::invokeMethod(
                this, [this, path, id] { Finished(path, id); }, Qt::QueuedConnection);
        },
        priority);
    // emplace does not replace an existing path; both callers check jobs_ first.
    jobs_.emplace(path, std::move(job));
}

void ThumbnailLoader::Finished(const std::string& path, std::uint64_t id) {
    auto it = jobs_.find(path);
    // A stale report may be the last event before the list empties, so idle is checked here too.
    if (it == jobs_.end() || it->second.id != id) {  // cancelled while it ran
        if (jobs_.empty()) emit idle();
        return;
    }
    const FileStamp stamp = it->second.stamp;
    const bool keep_image = it->second.keep_image;
    // The outcome is moved out before the job is erased.
    Outcome o = std::move(*it->second.outcome);
    jobs_.erase(it);
    if (o.ran && list_) {
        const int index = list_->FindEntry(path);
        // The list may have been re-read meanwhile: only the same file at the same stamp takes the result.
        if (index >= 0 && (*list_)[index].stamp == stamp) {
            cache_.Apply(std::move(o.result), (*list_)[index], keep_image);
            // The signal is emitted only after the entry has been updated.
            emit thumbnailReady(index);
        }
    }
    if (jobs_.empty()) emit idle();
}

}  // namespace kavio::shell
