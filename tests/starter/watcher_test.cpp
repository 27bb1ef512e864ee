#include "starter/watcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavio::starter {
namespace {

// Each tick is written as two letters: K/k kavio answers or not, V/v viewer
// seen or not. The result lists per tick "W" for the wait before a launch and
// "L" for the launch itself.
struct Script {
    std::vector<std::string> ticks;
    std::vector<std::string> expected;
};

std::vector<std::string> RunScript(const std::vector<std::string>& ticks) {
    std::string state;
    std::string actions;
    Watcher watcher({
        .kavio_running = [&] { return state[0] == 'K'; },
        .viewer_running = [&] { return state[1] == 'V'; },
        .wait =
            [&](int ms) {
                EXPECT_EQ(ms, 3000);
                actions += 'W';
                return true;
            },
        .launch = [&] { actions += 'L'; },
    });
    std::vector<std::string> result;
    for (const std::string& tick : ticks) {
        state = tick;
        actions.clear();
        EXPECT_TRUE(watcher.Tick());
        result.push_back(actions);
    }
    return result;
}

TEST(WatcherTest, StartsKavioOncePerAppearanceOfTheViewer) {
    const Script scripts[] = {
        // viewer at start: wait, launch; later ticks only wait (a failed start is not retried)
        {{"kV", "kV", "kV"}, {"WL", "W", "W"}},
        // viewer gone clears the flag, so its next appearance starts kavio again
        {{"kV", "kv", "kV"}, {"WL", "", "WL"}},
        // kavio running: nothing, and the flag stays clear, so closing kavio starts it again
        {{"KV", "KV", "kV"}, {"", "", "WL"}},
        // kavio running does not clear the flag either
        {{"kV", "KV", "kV", "Kv", "kV"}, {"WL", "", "W", "", "W"}},
        {{"kv", "Kv", "kv"}, {"", "", ""}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(::testing::PrintToString(script.ticks));
        EXPECT_EQ(RunScript(script.ticks), script.expected);
    }
}

TEST(WatcherTest, StopDuringTheWaitSkipsTheLaunch) {
    int launches = 0;
    Watcher watcher({
        .kavio_running = [] { return false; },
        .viewer_running = [] { return true; },
        .wait = [](int) { return false; },
        .launch = [&] { ++launches; },
    });
    EXPECT_FALSE(watcher.Tick());
    EXPECT_EQ(launches, 0);
}

}  // namespace
}  // namespace kavio::starter
