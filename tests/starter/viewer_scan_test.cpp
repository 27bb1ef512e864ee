/*
 * Builds a fake /proc tree for each row and checks that ViewerRunning finds a viewer named by the
 * exe link target or by the first command-line argument, in any letter case and also under a
 * Windows-style path. It must not find one when the name is only in a later argument, under a
 * folder that is not a number, or in an empty kernel-thread entry. A folder 1 holding an init
 * process is always there, so each row has a neighbour that must be passed over.
 */
#include "starter/viewer_scan.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_instance.h"

namespace kavio::starter {
namespace {

// A process folder as /proc shows it: an exe link (empty: unreadable) and a
// command line of NUL-separated arguments.
struct FakeProcess {
    const char* pid;
    const char* exe;
    std::string cmdline;
};

// An empty exe leaves the link out, as for a process whose exe cannot be read. cmdline is written
// in binary so the embedded NULs survive.
void WriteProc(const std::filesystem::path& root, const FakeProcess& p) {
    std::filesystem::create_directories(root / p.pid);
    if (*p.exe != '\0') std::filesystem::create_symlink(p.exe, root / p.pid / "exe");
    std::ofstream(root / p.pid / "cmdline", std::ios::binary) << p.cmdline;
}

TEST(ViewerScanTest, FindsTheViewerByExecutableOrFirstArgument) {
    using namespace std::string_literals;
    struct Row {
        const char* name;
        FakeProcess process;
        bool viewer;
    };
    const Row rows[] = {
        {"native executable", {"10", "/opt/vavir/NikonView.exe", "x\0"s}, true},
        {"compatibility layer",
         {"11", "/usr/bin/wine-preloader", "C:\\Program Files\\Vavir\\nkvbrows.exe\0-x\0"s},
         true},
        {"unreadable exe", {"12", "", "/home/u/NIKONVIEW.EXE\0"s}, true},
        {"name only in a later argument", {"13", "/usr/bin/grep", "grep\0NikonView.exe\0"s}, false},
        {"other program",
         {"14", "/usr/bin/sleep",
          "sleep\0"
          "60\0"s},
         false},
        {"not a process folder", {"self", "/opt/NikonView.exe", "NikonView.exe\0"s}, false},
        {"kernel thread", {"15", "", ""}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempFolder proc;
        WriteProc(proc.path(), {"1", "/usr/lib/systemd/systemd", "/sbin/init\0"s});
        WriteProc(proc.path(), row.process);
        EXPECT_EQ(ViewerRunning(proc.path().string()), row.viewer);
    }
}

TEST(ViewerScanTest, UnreadableProcMeansNoViewer) { EXPECT_FALSE(ViewerRunning("/nonexistent-proc-root")); }

}  // namespace
}  // namespace kavio::starter
