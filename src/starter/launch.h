// Starting kavio detached from the watcher.
#pragma once

#include <string>
#include <vector>

namespace kavio::starter {

// Starts argv (argv[0] looked up in PATH when it has no slash) in a session of
// its own, with standard input and output on /dev/null, no other inherited
// descriptor, default signal handling, and without the startup-notification
// and activation tokens in its environment, so it cannot take the keyboard
// focus from the window the user works in. The watcher does not wait for it.
// False, with the reason in *error, when the program cannot be started.
bool StartDetached(const std::vector<std::string>& argv, std::string* error);

}  // namespace kavio::starter
