#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "colour/icc_monitor.h"

namespace kavio::colour {
namespace {

// A private X server for the test, stopped at the end.
struct Xvfb {
    pid_t pid = -1;
    std::string display;
    Xvfb() {
        if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
        // The display number is taken from 70 to 269 by process id, so test runs in parallel are
        // unlikely to pick the same one.
        const int n = 70 + static_cast<int>(::getpid() % 200);
        display = ":" + std::to_string(n);
        pid = ::fork();
        // The child becomes the Xvfb server; _exit(127) runs only if execl returns, and it skips
        // the parent's destructors and buffers.
        if (pid == 0) {
            ::execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0",
                    "64x64x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        // Waits up to 100 × 50 ms, about 5 s, for the server's socket to appear, so that the later
        // connections find a running server.
        for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~Xvfb() {
        // Stops and reaps the server only when fork gave a child, so a skipped test has nothing to
        // stop.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST(ScreenProfile, ReadFromTheRootWindow) {
    Xvfb x;
    if (x.pid <= 0) GTEST_SKIP() << "needs Xvfb (scripts/setup-deps)";
    const char* old = std::getenv("DISPLAY");
    const std::string saved = old ? old : "";
    ::setenv("DISPLAY", x.display.c_str(), 1);
    EXPECT_TRUE(ScreenIccProfile().empty());  // no profile set yet

    MonitorDescription m;
    m.gamma = 2.4;
    const std::string icc = BuildMonitorIccProfile(m);
    xcb_connection_t* c = xcb_connect(x.display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // 12 is the length of the name "_ICC_PROFILE"; the trailing zero is not sent.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "_ICC_PROFILE"), nullptr);
    ASSERT_NE(atom, nullptr);
    // Format 8 means the length counts bytes, so the whole profile string is stored as it is.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom->atom, XCB_ATOM_CARDINAL, 8,
                        static_cast<uint32_t>(icc.size()), icc.data());
    std::free(atom);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the change has reached the server
    xcb_disconnect(c);

    const std::string got = ScreenIccProfile();
    EXPECT_EQ(got, icc);
    MonitorDescription back;
    ASSERT_TRUE(MonitorFromIccProfile(got, &back));
    EXPECT_NEAR(back.gamma, 2.4, 0.01);
    // DISPLAY is put back as it was, or removed if it was unset, so later tests in the same
    // process see their own setting.
    if (saved.empty()) {
        ::unsetenv("DISPLAY");
    } else {
        ::setenv("DISPLAY", saved.c_str(), 1);
    }
}

}  // namespace
}  // namespace kavio::colour
