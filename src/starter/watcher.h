// The watcher's decision at each timer tick: start kavio once per appearance
// of the viewer, and never while a kavio answers.
#pragma once

#include <functional>
#include <utility>

namespace kavio::starter {

// How long the watcher sleeps between ticks, and how long it waits after
// seeing the viewer before it starts kavio (the viewer is still coming up).
constexpr int kTickMs = 3000;
constexpr int kLaunchDelayMs = 3000;

struct WatcherHooks {
    std::function<bool()> kavio_running;
    std::function<bool()> viewer_running;
    // Blocks for ms milliseconds; false when the watcher was told to stop meanwhile.
    std::function<bool(int ms)> wait;
    // Failures are not reported back: the attempt counts as the launch.
    std::function<void()> launch;
};

class Watcher {
public:
    explicit Watcher(WatcherHooks hooks) : hooks_(std::move(hooks)) {}

    // One tick. False when a stop request came during the wait before a launch.
    bool Tick();
    bool launched() const { return launched_; }

private:
    WatcherHooks hooks_;
    bool launched_ = false;  // kavio was started for the current appearance of the viewer
};

}  // namespace kavio::starter
