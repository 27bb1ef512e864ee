// The low-memory question: OK retries, Cancel fails the allocation, and a
// worker thread never puts up a window.
#include "shell/low_memory.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell_test_util.h"

namespace kavio::shell {
namespace {

TEST(LowMemoryQuestionTest, OnlyTheGuiThreadAsksAndCancelFailsTheAllocation) {
    kavio::testing::App();
    LowMemoryQuestion question(nullptr);
    int answers = 0;
    question.ask = [&] { return ++answers == 1; };  // OK once, then Cancel
    EXPECT_TRUE(question(1000));
    EXPECT_FALSE(question(1000));
    EXPECT_EQ(question.asked(), 2);
    bool from_worker = true;
    std::thread worker([&] { from_worker = question(1000); });
    worker.join();
    EXPECT_FALSE(from_worker);
    EXPECT_EQ(question.asked(), 2) << "a worker thread never puts up the question";
}

}  // namespace
}  // namespace kavio::shell
