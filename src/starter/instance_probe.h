// The watcher's own client of kavio's instance channel: it only asks whether a
// kavio of this user is running.
#pragma once

#include <string>

namespace kavio::starter {

// Where a running kavio listens: $XDG_RUNTIME_DIR/kavio/RelaygramMessage, or
// /tmp/kavio-<uid>/RelaygramMessage when XDG_RUNTIME_DIR is unset or relative.
std::string InstanceSocketPath(const char* xdg_runtime_dir, unsigned uid);
std::string InstanceSocketPathFromEnvironment();

// Connects to the socket and sends the probe frame (message 1257, wParam 123).
// True only when a process of this user answers 457 within timeout_ms for each
// step; a missing or stale socket, another answer, silence or a peer of
// another user all mean that no kavio runs.
bool InstanceAnswers(const std::string& socket_path, int timeout_ms);

}  // namespace kavio::starter
