// Readers are told apart by what they are doing: asleep in a pipe write is
// safe to stop, running is not, gone is done.
#include "acquire/helper/reader_threads.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kavio::acquire {
namespace {

using std::chrono::milliseconds;

TEST(ReaderThreadsTest, AReaderIsAtRestInAFullPipeAndNotWhileItRuns) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::atomic<bool> spin{true}, stop{false};
    std::atomic<pid_t> writer_id{0}, spinner_id{0};
    ReaderThreads readers;
    readers.Before();
    // One thread fills the pipe and blocks in its write, the other runs.
    std::thread writer([&] {
        writer_id = pid_t(::syscall(SYS_gettid));
        std::vector<char> chunk(1 << 20, 'x');
        while (!stop && ::write(fds[1], chunk.data(), chunk.size()) > 0) {
        }
    });
    std::thread spinner([&] {
        spinner_id = pid_t(::syscall(SYS_gettid));
        while (spin) {
        }
    });
    while (!writer_id || !spinner_id) std::this_thread::yield();
    readers.After();
    EXPECT_EQ(readers.readers().size(), 2u);

    // The writer soon sleeps in the full pipe; the spinner never rests.
    bool writer_rests = false;
    for (int i = 0; i < 2000 && !writer_rests; ++i) {
        writer_rests = ReaderThreads::AtRest(writer_id);
        if (!writer_rests) std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_TRUE(writer_rests);
    EXPECT_FALSE(ReaderThreads::AtRest(spinner_id));
    EXPECT_FALSE(readers.Settle(milliseconds(50)));

    spin = false;
    spinner.join();
    // The pipe is drained so the writer's last write completes and it ends.
    stop = true;
    std::thread drain([&] {
        char buffer[1 << 16];
        while (::read(fds[0], buffer, sizeof buffer) > 0) {
        }
    });
    writer.join();
    ::close(fds[1]);
    drain.join();
    ::close(fds[0]);
    EXPECT_TRUE(ReaderThreads::AtRest(spinner_id));
    EXPECT_TRUE(readers.Settle(milliseconds(0)));
}

}  // namespace
}  // namespace kavio::acquire
