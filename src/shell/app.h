// The whole run of the kavio program: single-instance hand-over, start-up with
// the splash, the event loop and the shutdown saves.
#pragma once

namespace kavio::shell {

// Returns the process exit code. Environment for benchmarks and tests:
// KAVIO_SPLASH_MS overrides the splash's 3000 ms; KAVIO_REPORT_SHOWN=1 prints
// "kavio: main window shown after N ms (at T ms since the epoch)" on
// standard error; KAVIO_EXIT_WHEN_SHOWN=1
// closes the program (with every shutdown save) once the window is shown.
int RunKavio(int argc, char** argv);

}  // namespace kavio::shell
