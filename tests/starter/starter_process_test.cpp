// The real kavio-starter against a stand-in viewer (a sleep started under the
// viewer's name) and a stand-in kavio (a script that records its launch),
// found through a desktop entry in a temporary XDG_DATA_HOME.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "fake_instance.h"

// The process environment. Spawn copies it so that each child runs with the test's own variables,
// apart from the ones it overrides.
extern char** environ;

namespace kavio::starter {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeInstance;

struct Launch {
    pid_t pid = 0;
    int argc = -1;
    std::string startup_id;
};

// Polls every 20 ms without blocking, so a hung child costs only the timeout. A death by signal is
// reported as 128 plus the signal number, as a shell does. The do-while checks once even with a
// zero timeout. A child reaped here cannot be waited for again, so callers then set watcher_ to -1
// and TearDown skips it.
std::optional<int> WaitExit(pid_t pid, Clock::duration timeout) {
    auto deadline = Clock::now() + timeout;
    do {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
}

// A file that cannot be opened gives an empty string. Callers read that as no launches yet, or as
// a /proc entry that is gone.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class StarterProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = temp_.path();
        // The space in "kavio bin" forces the Exec line to quote the path. "run" becomes
        // XDG_RUNTIME_DIR, and the socket path lies under it.
        for (const char* folder : {"data/applications", "home", "run", "kavio bin"}) {
            fs::create_directories(root_ / folder);
        }
        // Mode 0700 on the runtime folder, as the XDG base directory spec requires of
        // XDG_RUNTIME_DIR.
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        // The stand-in kavio stays alive as "sleep", so the test can look at
        // what it inherited.
        fs::path kavio = root_ / "kavio bin" / "kavio";
        // The script appends $$, $# and the startup id, then execs sleep in the same process. The
        // recorded pid is therefore the process whose /proc entries the test inspects later.
        std::ofstream(kavio) << "#!/bin/sh\n"
                             << "echo \"$$ $# ${DESKTOP_STARTUP_ID-none}\" >> '" << (root_ / "launches.txt").string()
                             << "'\nexec sleep 60\n";
        fs::permissions(kavio, fs::perms::owner_all);
    }

    void TearDown() override {
        for (pid_t pid : {watcher_, viewer_}) {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        for (const Launch& launch : Launches()) ::kill(launch.pid, SIGKILL);
    }

    void WriteEntry(const std::string& text) { std::ofstream(root_ / "data/applications/kavio.desktop") << text; }
    // Quoted because the folder name has a space; %f is dropped by the watcher.
    void WriteKavioEntry() {
        WriteEntry("[Desktop Entry]\nType=Application\nName=Kavio\nExec=\"" + (root_ / "kavio bin" / "kavio").string() +
                   "\" %f\n");
    }
    std::string SocketPath() const { return (root_ / "run" / "kavio" / "RelaygramMessage").string(); }

    // Builds the child environment by dropping each inherited variable whose NAME= part matches an
    // override, then appending the overrides, so each variable appears once. argv is copied
    // because posix_spawn takes non-const char pointers.
    pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& overrides, const char* program) {
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string text = *entry;
            bool replaced = false;
            for (const std::string& o : overrides)
                replaced |= text.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
            if (!replaced) env.push_back(text);
        }
        env.insert(env.end(), overrides.begin(), overrides.end());
        std::vector<char*> args, envp;
        std::vector<std::string> argv_copy = argv;
        for (std::string& a : argv_copy) args.push_back(a.data());
        args.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        // A descriptor without close-on-exec at 7, which kavio must not inherit.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 7, (root_ / "leak").c_str(), O_WRONLY | O_CREAT, 0600);
        pid_t pid = 0;
        int rc = ::posix_spawn(&pid, program, &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // A failed spawn returns -1, which callers catch with ASSERT_GT and TearDown skips.
        EXPECT_EQ(rc, 0) << program;
        return rc == 0 ? pid : -1;
    }

    void StartWatcher() {
        // Data, runtime and home all point into root_. XDG_DATA_DIRS names a folder that does not
        // exist, so only the test's desktop entry can be found. The startup id is set so that the
        // launch test can check it is not passed on.
        watcher_ = Spawn({KAVIO_STARTER_PATH},
                         {"XDG_DATA_HOME=" + (root_ / "data").string(), "XDG_DATA_DIRS=" + (root_ / "nowhere").string(),
                          "XDG_RUNTIME_DIR=" + (root_ / "run").string(), "HOME=" + (root_ / "home").string(),
                          "DESKTOP_STARTUP_ID=focus-token"},
                         KAVIO_STARTER_PATH);
        ASSERT_GT(watcher_, 0);
    }

    void StartViewer() {
        fs::path viewer = root_ / "NikonView.exe";
        // A symlink named like the viewer, so the child's first argument carries the viewer's name
        // while the program running is sleep.
        fs::create_symlink(fs::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep", viewer);
        viewer_ = Spawn({viewer.string(), "120"}, {}, viewer.c_str());
        ASSERT_GT(viewer_, 0);
    }

    // Reads launches.txt token by token. A missing file gives no launches, and a half-written last
    // line ends the loop without adding a launch.
    std::vector<Launch> Launches() const {
        std::vector<Launch> launches;
        std::istringstream lines(ReadFile(root_ / "launches.txt"));
        Launch launch;
        while (lines >> launch.pid >> launch.argc >> launch.startup_id) launches.push_back(launch);
        return launches;
    }

    // Time from now until the nth launch appears, or nothing within timeout.
    std::optional<Clock::duration> WaitForLaunches(std::size_t n, Clock::duration timeout) const {
        auto start = Clock::now();
        while (Clock::now() - start < timeout) {
            // Polls every 50 ms, so the returned time can be up to that much late.
            if (Launches().size() >= n) return Clock::now() - start;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    // Waits until the watcher sits in its loop with the stop signals blocked, so
    // a signal sent now goes through the loop rather than the default action.
    // While it waits, the kernel shows the mask as cleared, hence the wchan.
    void WaitUntilWatching() const {
        const std::string proc = "/proc/" + std::to_string(watcher_);
        // In /proc status, bit n-1 of the hex mask stands for signal n. All three stop signals
        // must be blocked at once.
        const unsigned long long wanted = (1ULL << (SIGTERM - 1)) | (1ULL << (SIGINT - 1)) | (1ULL << (SIGHUP - 1));
        // At most 200 rounds of 10 ms, about two seconds. After that the function returns anyway.
        for (int i = 0; i < 200; ++i) {
            if (ReadFile(proc + "/wchan").find("sigtimedwait") != std::string::npos) return;
            std::istringstream status(ReadFile(proc + "/status"));
            std::string line;
            while (std::getline(status, line)) {
                // substr(7) skips the "SigBlk:" label, and stoull skips the whitespace after it
                // and reads the mask in base 16.
                if (line.rfind("SigBlk:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & wanted) == wanted)
                    return;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    testing::TempFolder temp_;
    fs::path root_;
    pid_t watcher_ = -1;
    pid_t viewer_ = -1;
};

TEST_F(StarterProcessTest, ViewerRunningAtStartLaunchesKavioOnceDetached) {
    WriteKavioEntry();
    StartViewer();
    StartWatcher();
    std::optional<Clock::duration> first = WaitForLaunches(1, 12s);
    ASSERT_TRUE(first.has_value()) << "no launch";
    EXPECT_GE(*first, 5500ms);  // first tick after 3 s, then the 3 s wait
    EXPECT_LE(*first, 10s);

    Launch launch = Launches().at(0);
    EXPECT_EQ(launch.argc, 0) << "the %f field code must be dropped";
    EXPECT_EQ(launch.startup_id, "none") << "the focus token must not be passed on";

    // Once the stand-in has become "sleep", its descriptors and session are its own.
    const fs::path proc = "/proc/" + std::to_string(launch.pid);
    // Waits up to two seconds for the script to exec sleep. Until then the descriptors belong to
    // the shell and prove nothing.
    for (int i = 0; i < 100 && ReadFile(proc / "comm") != "sleep\n"; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(ReadFile(proc / "comm"), "sleep\n");
    // No descriptor of the launched process may point at the leak file, and descriptors 0 to 2
    // must go to /dev/null.
    for (const fs::directory_entry& fd : fs::directory_iterator(proc / "fd")) {
        std::error_code ec;
        fs::path target = fs::read_symlink(fd.path(), ec);
        // A descriptor that closes between listing and reading is skipped.
        if (ec) continue;
        EXPECT_NE(target, root_ / "leak") << "inherited descriptor " << fd.path().filename();
        if (std::stoi(fd.path().filename().string()) <= 2) {
            EXPECT_EQ(target, "/dev/null");
        }
    }
    std::string stat = ReadFile(proc / "stat");
    // The command name in stat can hold spaces or parentheses, so the fields are read after the
    // last ')': state, parent pid, process group, then session.
    std::istringstream after_name(stat.substr(stat.rfind(')') + 2));
    std::string state;
    pid_t parent = 0, group = 0, session = 0;
    after_name >> state >> parent >> group >> session;
    // A session other than the test's and a parent other than the watcher show that the launch was
    // detached from both.
    EXPECT_NE(session, ::getsid(0));
    EXPECT_NE(parent, watcher_);

    // The viewer keeps running: no second launch, and the watcher keeps watching.
    std::this_thread::sleep_for(7s);
    EXPECT_EQ(Launches().size(), 1u);
    // A zero timeout checks once. No exit status means the watcher is still running.
    EXPECT_FALSE(WaitExit(watcher_, 0s).has_value());
}

TEST_F(StarterProcessTest, AnsweringKavioPreventsLaunchUntilItStops) {
    WriteKavioEntry();
    // With this reply value the watcher sees a running kavio. The impostor test below uses 0 and
    // gets a launch.
    FakeInstance kavio(SocketPath(), FakeInstance::Reply::kAnswer, 457);
    StartWatcher();
    StartViewer();
    // 7.5 s spans two 3 s ticks, long enough for a launch had the probe not held it back.
    std::this_thread::sleep_for(7500ms);
    EXPECT_TRUE(Launches().empty());
    EXPECT_GE(kavio.probes(), 1) << "the watcher never asked the socket";

    // Once the fake instance stops, the probe gets no answer, so the next tick sees the viewer
    // with no kavio.
    kavio.Stop();
    std::optional<Clock::duration> launched = WaitForLaunches(1, 12s);
    ASSERT_TRUE(launched.has_value()) << "no launch after kavio stopped";
    EXPECT_LE(*launched, 9s);  // at most one tick (3 s) and the wait (3 s), with slack
    EXPECT_EQ(Launches().size(), 1u);
}

TEST_F(StarterProcessTest, SocketAnsweringSomethingElseDoesNotPreventLaunch) {
    WriteKavioEntry();
    // Same start order and timing bounds as the viewer-first test. The socket is still probed, but
    // a reply of 0 does not count as kavio.
    FakeInstance impostor(SocketPath(), FakeInstance::Reply::kAnswer, 0);
    StartViewer();
    StartWatcher();
    std::optional<Clock::duration> launched = WaitForLaunches(1, 12s);
    ASSERT_TRUE(launched.has_value()) << "no launch";
    EXPECT_GE(*launched, 5500ms);
    EXPECT_LE(*launched, 10s);
    EXPECT_GE(impostor.probes(), 1) << "the watcher never asked the socket";
}

TEST_F(StarterProcessTest, NoUsableDesktopEntryEndsAtOnceWithCodeZero) {
    StartViewer();
    // No entry file at all, an entry with no Exec, a hidden entry, and an Exec made only of a
    // field code. None leaves anything to run, so each watcher must exit with 0.
    for (const char* entry : {"", "[Desktop Entry]\nName=Kavio\n", "[Desktop Entry]\nExec=kavio\nHidden=true\n",
                              "[Desktop Entry]\nExec=%f\n"}) {
        SCOPED_TRACE(entry);
        fs::remove(root_ / "data/applications/kavio.desktop");
        if (*entry != '\0') WriteEntry(entry);
        StartWatcher();
        EXPECT_EQ(WaitExit(watcher_, 2500ms), std::optional<int>(0));
        // WaitExit reaped this watcher, so the pid is cleared before the next start and TearDown
        // does not kill it again.
        watcher_ = -1;
    }
    EXPECT_TRUE(Launches().empty());
}

TEST_F(StarterProcessTest, StopSignalsEndWithCodeZero) {
    WriteKavioEntry();
    // Each signal gets a fresh watcher, and the signal is sent only after WaitUntilWatching
    // returns.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(sig));
        StartWatcher();
        WaitUntilWatching();
        ::kill(watcher_, sig);
        EXPECT_EQ(WaitExit(watcher_, 2500ms), std::optional<int>(0));
        watcher_ = -1;
    }
}

}  // namespace
}  // namespace kavio::starter
