/*
 * Each tick does nothing while kavio answers, rearms when the viewer vanishes, else waits and
 * launches once.
 */
#include "starter/watcher.h"

namespace kavio::starter {

bool Watcher::Tick() {
    if (hooks_.kavio_running()) return true;
    if (!hooks_.viewer_running()) {
        launched_ = false;
        return true;
    }
    if (!hooks_.wait(kLaunchDelayMs)) return false;
    if (!launched_) hooks_.launch();
    launched_ = true;
    return true;
}

}  // namespace kavio::starter
