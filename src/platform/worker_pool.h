// A small pool of worker threads for decodes that share nothing: the
// thumbnails of the shown page, preloading, and "Create thumbnails..." in the
// program and in kavio-tool. Work of the shown page runs before background
// work, each in the order it was given; work that has not started can be
// cancelled, and the owner can wait until a worker no longer touches a task.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kavio::platform {

// One piece of work given to the pool.
class WorkerTask {
public:
    // A task cancelled before a worker picks it up never runs; a running one
    // finishes (its work may poll cancelled() to stop early).
    void Cancel();
    bool cancelled() const;
    // True once it ran, or was cancelled before it started.
    bool settled() const;
    // Blocks until settled(): afterwards no worker touches what the task uses.
    void Wait() const;

private:
    friend class WorkerPool;
    enum class State { Pending, Running, Done };
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    State state_ = State::Pending;
    bool cancelled_ = false;
};

class WorkerPool {
public:
    enum class Priority { Visible, Background };

    // threads <= 0: one per core.
    explicit WorkerPool(int threads = 0);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Cancels whatever has not started and waits for the running work.
    ~WorkerPool();

    static int CoreCount();
    int threads() const { return static_cast<int>(workers_.size()); }

    std::shared_ptr<WorkerTask> Submit(std::function<void()> work, Priority priority = Priority::Visible);
    // Cancels every task that has not started.
    void CancelAll();
    // Blocks until nothing is queued or running.
    void WaitIdle();
    // Tasks queued (not yet started).
    std::size_t queued() const;

private:
    struct Item {
        std::shared_ptr<WorkerTask> task;
        std::function<void()> work;
    };
    void Work();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Item> visible_;
    std::deque<Item> background_;
    int running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace kavio::platform
