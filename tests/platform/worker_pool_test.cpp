/*
 * Tests WorkerPool. Submit queues a callable at the default or Background priority and returns a
 * WorkerTask handle offering Cancel, Wait, settled and cancelled; WaitIdle, CancelAll and
 * destruction act on the pool as a whole. Gate parks workers on a shared future so that later
 * submissions stay queued, which makes ordering and cancellation deterministic. The tests check
 * run order, cancelling queued and running tasks, two workers at once, surviving an exception, and
 * shutdown.
 */
#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

namespace kavio::platform {
namespace {

using namespace std::chrono_literals;

// Holds the workers until opened, so a test can queue work behind it.
struct Gate {
    std::promise<void> open;
    // A shared_future can be copied into each Block callable, so any number of blocked tasks can
    // wait on one promise.
    std::shared_future<void> opened = open.get_future().share();
    std::function<void()> Block() {
        return [f = opened] { f.wait(); };
    }
};

TEST(WorkerPoolTest, ShownWorkRunsBeforeBackgroundWorkEachInOrder) {
    WorkerPool pool(1);
    Gate gate;
    // With the single worker held by the gate, the four submissions below all queue before any of
    // them runs.
    pool.Submit(gate.Block());
    std::string order;  // only the one worker writes it
    auto add = [&](char c) { return [&order, c] { order += c; }; };
    pool.Submit(add('a'), WorkerPool::Priority::Background);
    pool.Submit(add('1'));
    pool.Submit(add('b'), WorkerPool::Priority::Background);
    pool.Submit(add('2'));
    gate.open.set_value();
    pool.WaitIdle();
    // Default-priority tasks run first and Background ones after, each group in submission order:
    // 1, 2, then a, b.
    EXPECT_EQ(order, "12ab");
}

TEST(WorkerPoolTest, CancelledWorkNeverRunsAndWaitCoversRunningWork) {
    WorkerPool pool(1);
    Gate gate;
    std::atomic<bool> started{false};
    auto running = pool.Submit([&] {
        started = true;
        gate.opened.wait();
    });
    std::atomic<int> ran{0};
    auto queued = pool.Submit([&] { ++ran; });
    auto other = pool.Submit([&] { ++ran; });
    while (!started) std::this_thread::yield();

    queued->Cancel();
    EXPECT_TRUE(queued->settled()) << "a task cancelled before it started is settled at once";
    queued->Wait();

    // Cancelling a running task does not stop it: Wait returns only once it is done.
    running->Cancel();
    EXPECT_FALSE(running->settled());
    auto waited = std::async(std::launch::async, [&] { running->Wait(); });
    EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
    gate.open.set_value();
    waited.get();
    EXPECT_TRUE(running->settled());

    pool.WaitIdle();
    // Only other incremented ran: queued was cancelled before it started, and running's body never
    // touches ran.
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(other->settled());

    // CancelAll drops what waits in the queue.
    Gate second;
    pool.Submit(second.Block());
    auto dropped = pool.Submit([&] { ++ran; }, WorkerPool::Priority::Background);
    pool.CancelAll();
    EXPECT_TRUE(dropped->cancelled());
    EXPECT_EQ(pool.queued(), 0u);
    second.open.set_value();
    pool.WaitIdle();
    EXPECT_EQ(ran, 1);
}

TEST(WorkerPoolTest, WorkersRunSideBySideAndSurviveAFailingTask) {
    WorkerPool pool(2);
    EXPECT_EQ(pool.threads(), 2);
    // The throwing task must not cost the pool a worker. Otherwise only one thread would remain,
    // the two tasks below would each wait 5 s in vain, and met would stay 0.
    pool.Submit([] { throw std::runtime_error("decoder failed"); });
    // Each task waits for the other: this ends only if both run at once.
    std::promise<void> a, b;
    auto fa = a.get_future(), fb = b.get_future();
    std::atomic<int> met{0};
    pool.Submit([&] {
        a.set_value();
        if (fb.wait_for(5s) == std::future_status::ready) ++met;
    });
    pool.Submit([&] {
        b.set_value();
        if (fa.wait_for(5s) == std::future_status::ready) ++met;
    });
    pool.WaitIdle();
    EXPECT_EQ(met, 2);
}

TEST(WorkerPoolTest, DestructionWaitsForRunningWorkAndDropsTheRest) {
    std::atomic<int> ran{0};
    std::atomic<bool> started{false};
    std::shared_ptr<WorkerTask> last;
    {
        WorkerPool pool(1);
        pool.Submit([&] {
            started = true;
            std::this_thread::sleep_for(20ms);
            ++ran;
        });
        while (!started) std::this_thread::yield();
        // Submitted while the only worker is busy, so it is still queued when the pool goes out of
        // scope.
        last = pool.Submit([&] { ++ran; });
    }
    // The running task was allowed to finish, and the queued one came back cancelled and settled.
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(last->cancelled());
    EXPECT_TRUE(last->settled());
}

}  // namespace
}  // namespace kavio::platform
