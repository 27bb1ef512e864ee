/*
 * Runs submitted functions on a fixed set of threads. Submit queues the task and its function in
 * visible_ or background_ under the pool mutex. Each worker takes the front of visible_ first,
 * runs the function, and marks the task Done under the task's own mutex, which wakes Wait. The two
 * mutexes are never held together, and running_ with idle_ lets WaitIdle see when nothing is
 * queued or running.
 */
#include "platform/worker_pool.h"

#include <algorithm>

namespace kavio::platform {

void WorkerTask::Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // A task no worker took yet is settled now: nothing will ever run it.
    if (state_ == State::Pending) {
        state_ = State::Done;
        changed_.notify_all();
    }
}

bool WorkerTask::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool WorkerTask::settled() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Done;
}

void WorkerTask::Wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return state_ == State::Done; });
}

// hardware_concurrency may report 0; the pool still gets one thread.
int WorkerPool::CoreCount() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

WorkerPool::WorkerPool(int threads) {
    const int n = threads > 0 ? threads : CoreCount();
    workers_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) workers_.emplace_back([this] { Work(); });
}

// The queues are emptied before stopping_ is set, so workers finish only the item in hand and then
// exit; join waits for that.
WorkerPool::~WorkerPool() {
    CancelAll();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

std::shared_ptr<WorkerTask> WorkerPool::Submit(std::function<void()> work, Priority priority) {
    auto task = std::make_shared<WorkerTask>();
    {
        std::lock_guard lock(mutex_);
        (priority == Priority::Visible ? visible_ : background_).push_back(Item{task, std::move(work)});
    }
    wake_.notify_one();
    return task;
}

void WorkerPool::CancelAll() {
    std::deque<Item> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(visible_);
        for (Item& item : background_) dropped.push_back(std::move(item));
        background_.clear();
    }
    // Tasks are cancelled outside the pool lock, since Cancel takes each task's own mutex.
    for (Item& item : dropped) item.task->Cancel();
    idle_.notify_all();
}

void WorkerPool::WaitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return visible_.empty() && background_.empty() && running_ == 0; });
}

std::size_t WorkerPool::queued() const {
    std::lock_guard lock(mutex_);
    return visible_.size() + background_.size();
}

void WorkerPool::Work() {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !visible_.empty() || !background_.empty(); });
            if (stopping_) return;
            std::deque<Item>& queue = !visible_.empty() ? visible_ : background_;
            item = std::move(queue.front());
            queue.pop_front();
            // This is counted in the same locked step as the pop, so WaitIdle never sees empty
            // queues while an item is in hand but not yet counted.
            ++running_;
        }
        bool run = false;
        {
            std::lock_guard lock(item.task->mutex_);
            // Cancel may have run since the pop. In that case it already set Done and notified, so
            // the skipped task needs nothing more.
            if (!item.task->cancelled_) {
                item.task->state_ = WorkerTask::State::Running;
                run = true;
            }
        }
        if (run) {
            // A failing task must not take its worker (and every later task) down.
            try {
                item.work();
            } catch (...) {
            }
            std::lock_guard lock(item.task->mutex_);
            item.task->state_ = WorkerTask::State::Done;
            item.task->changed_.notify_all();
        }
        item.work = nullptr;  // what the work captured goes before the pool counts it done
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        idle_.notify_all();
    }
}

}  // namespace kavio::platform
