// kavio-starter: a resident watcher without a window. Every three seconds it
// looks for the camera vendor's viewer and, when the viewer has appeared and no
// kavio answers, starts kavio once for that appearance.
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "starter/desktop_entry.h"
#include "starter/instance_probe.h"
#include "starter/launch.h"
#include "starter/viewer_scan.h"
#include "starter/watcher.h"

namespace {

// A hung kavio gets this long to answer before it counts as not running.
constexpr int kProbeTimeoutMs = 2000;

// The termination signals are blocked and taken synchronously, so the timer
// loop ends cleanly with exit code 0.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGHUP);
        sigprocmask(SIG_BLOCK, &set_, nullptr);
    }

    // Sleeps ms milliseconds; true when a stop signal arrived meanwhile.
    bool WaitForStop(int ms) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long deadline_ns = now.tv_sec * 1000000000LL + now.tv_nsec + ms * 1000000LL;
        while (true) {
            clock_gettime(CLOCK_MONOTONIC, &now);
            long long left_ns = deadline_ns - (now.tv_sec * 1000000000LL + now.tv_nsec);
            if (left_ns <= 0) return false;
            timespec left{static_cast<time_t>(left_ns / 1000000000LL), static_cast<long>(left_ns % 1000000000LL)};
            if (sigtimedwait(&set_, nullptr, &left) > 0) return true;
            if (errno != EAGAIN && errno != EINTR) return false;
        }
    }

private:
    sigset_t set_;
};

}  // namespace

int main() {
    using namespace kavio::starter;
    StopSignals signals;

    std::string why;
    std::optional<std::vector<std::string>> command =
        LoadCommand(ApplicationFoldersFromEnvironment(), "kavio.desktop", &why);
    if (!command) {
        std::fprintf(stderr, "kavio-starter: %s; nothing to do\n", why.c_str());
        return 0;
    }
    const std::string socket_path = InstanceSocketPathFromEnvironment();

    Watcher watcher({
        .kavio_running = [&] { return InstanceAnswers(socket_path, kProbeTimeoutMs); },
        .viewer_running = [] { return ViewerRunning(); },
        .wait = [&](int ms) { return !signals.WaitForStop(ms); },
        .launch =
            [&] {
                std::string error;
                if (!StartDetached(*command, &error)) {
                    std::fprintf(stderr, "kavio-starter: cannot start kavio: %s\n", error.c_str());
                }
            },
    });
    while (!signals.WaitForStop(kTickMs)) {
        if (!watcher.Tick()) break;
    }
    return 0;
}
