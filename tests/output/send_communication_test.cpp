// Communication folders: list files, scripts from a template, the launch
// command line and starting the program only once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/configuration.h"
#include "core/ini_store.h"
#include "fileops/history.h"
#include "metadata/caption_file.h"
#include "metadata/fixtures.h"
#include "output/output_test_util.h"
#include "output/send_communication.h"
#include "output/send_launch.h"
#include "support/run_command.h"

namespace kavio::output {
namespace {

// Uses lstat, so a symlink counts as present even when its target is missing; the tests use it to
// check that an entry exists at all.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

using testing::ReadFile;
using testing::TempTree;
using testing::WriteFile;

// The template holds four lines around the marker line. Three paths are given, one of which holds
// a newline, so the repeated part (the marker line plus the blank line after it) is written twice
// and the third path is reported instead of written.
TEST(Communication, ScriptRepeatsTheMarkerLineOncePerPath) {
    TempTree t;
    const std::string tpl = t.Path("send.scr");
    WriteFile(tpl, "open session\r\nput \"kvsendfile\" now\r\n\r\nclose\r\n");
    const std::string out = t.Folder("out");
    std::vector<std::string> left_out;
    std::string error;
    // With flags 0 and an empty name, ScriptFileName yields the name read back below
    // (SendScript.scr), not the template's own name.
    ASSERT_TRUE(
        WriteScript(tpl, out, ScriptFileName(tpl, 0, ""), {"/a b/1.jpg", "/c/2\n.jpg", "/c/3.jpg"}, &left_out, &error))
        << error;
    // The marker is found in any case and replaced where it was found; the
    // blank line after it belongs to the repeated part.
    EXPECT_EQ(ReadFile(out + "/SendScript.scr"),
              "open session\r\nput \"/a b/1.jpg\" now\r\n\r\nput \"/c/3.jpg\" now\r\n\r\nclose\r\n");
    // A path with a newline cannot sit on one script line, so it is handed back in left_out rather
    // than split across lines.
    EXPECT_EQ(left_out, std::vector<std::string>{"/c/2\n.jpg"});

    // With kOutDontAsk the template's own file name is used and the given name "x" is ignored.
    EXPECT_EQ(ScriptFileName(tpl, core::FolderRecord::kOutDontAsk, "x"), "send.scr");
    // A template without the marker makes WriteScript fail and leaves no partly written script
    // behind; a null left_out is accepted.
    WriteFile(tpl, "no marker\n");
    EXPECT_FALSE(WriteScript(tpl, out, "other.scr", {"/a.jpg"}, nullptr, &error));
    EXPECT_FALSE(Exists(out + "/other.scr"));
}

// The list file uses bare LF line ends, unlike the script, which keeps its template's CR LF.
TEST(Communication, ListFileHoldsOneLinePerPath) {
    TempTree t;
    const std::string out = t.Folder("out");
    std::vector<std::string> left_out;
    std::string error;
    ASSERT_TRUE(WriteListFile(out, "SendMe", {"/p/1.jpg", "/p/2.jpg", "/p/3.jpg"}, &left_out, &error)) << error;
    EXPECT_EQ(ReadFile(out + "/SendMe"), "/p/1.jpg\n/p/2.jpg\n/p/3.jpg\n");
    EXPECT_TRUE(left_out.empty());
    // A list name that climbs out of the output folder is refused.
    EXPECT_FALSE(WriteListFile(out, "../escape", {"/p/1.jpg"}, nullptr, &error));
}

// Double quotes group words and, inside them, a backslash escapes a quote, a backslash or a dollar
// sign; a single quote has no meaning, runs of blanks collapse, and an empty string gives no
// arguments.
TEST(Communication, CommandLineSplitsAsDesktopEntriesQuote) {
    struct Case {
        const char* options;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"-a  -b", {"-a", "-b"}},
        {"--title \"Desk in\" x", {"--title", "Desk in", "x"}},
        {R"("say \"hi\" \\ \$HOME")", {R"(say "hi" \ $HOME)"}},
        {"it's", {"it's"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.options), c.args) << c.options;
}

// A launch program that writes its arguments, one per line, and then waits.
std::string RecordingProgram(const TempTree& t, const std::string& log) {
    // The script writes its pid to log.pid first, then each argument on its own line, then its
    // working directory, and sleeps 30 s so later checks can find it running.
    const std::string program = t.Path("bin/receiver");
    std::filesystem::create_directories(t.Path("bin"));
    WriteFile(program, "#!/bin/sh\necho $$ > '" + log + ".pid'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log +
                           "'; done\npwd >> '" + log + "'\nsleep 30\n");
    ::chmod(program.c_str(), 0755);
    return program;
}

// An empty pid file means the program never started and nothing is signalled.
void StopRecorded(const std::string& log) {
    const std::string pid = ReadFile(log + ".pid");
    // The program runs in its own session: its process group goes with it.
    if (!pid.empty()) ::kill(-std::stoi(pid), SIGTERM);
}

// Polls up to 100 times at 50 ms, about 5 s, then returns a last check so a file that appears at
// the end still counts.
bool WaitFor(const std::string& path) {
    for (int i = 0; i < 100 && !Exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Exists(path);
}

TEST(Launch, ArgumentsArriveWholeAndTheProgramStartsOnce) {
    TempTree t;
    const std::string log = t.Path("log");
    core::FolderRecord output;
    output.path = t.Folder("out");
    output.launch_program = RecordingProgram(t, log);
    // Split as in SplitCommandLine, so "two words" reaches the program as one argument ahead of
    // the file paths.
    output.command_line = "--mode \"two words\"";
    output.flags = core::FolderRecord::kOutCommFolder | core::FolderRecord::kOutNamesOnCommandLine;
    // A path with a single quote, double quotes and spaces shows that no shell splits or unquotes
    // the arguments on the way.
    const std::string odd = "/pics/it's \"quoted\" now.jpg";

    ProgramLauncher launcher;
    // Returning nullopt gives no window list, so only the check for the running program decides
    // whether to start.
    launcher.list_windows = [] { return std::nullopt; };
    const LaunchResult first = RunCommunicationLaunch(output, {odd, "/pics/b.jpg"}, launcher);
    ASSERT_TRUE(first.started) << first.error;
    ASSERT_TRUE(WaitFor(log + ".pid"));
    // The pid file is written before the arguments, so a short pause lets the loop finish before
    // the log is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The last log line is the program's working directory, which is the folder the program lives
    // in.
    EXPECT_EQ(ReadFile(log), "--mode\ntwo words\n" + odd + "\n/pics/b.jpg\n" + t.Path("bin") + "\n");

    // The same launcher, and a fresh one as another process would be, find it running.
    EXPECT_TRUE(RunCommunicationLaunch(output, {}, launcher).found);
    // A second launcher with its own state also reports found and not started, so no second copy
    // was run.
    ProgramLauncher other;
    other.list_windows = [] { return std::nullopt; };
    const LaunchResult second = RunCommunicationLaunch(output, {}, other);
    EXPECT_TRUE(second.found);
    EXPECT_FALSE(second.started);
    StopRecorded(log);
}

TEST(Launch, AWindowWithTheTitleIsRaisedInsteadOfStarting) {
    TempTree t;
    const std::string log = t.Path("log");
    core::FolderRecord output;
    output.path = t.Folder("out");
    output.launch_program = RecordingProgram(t, log);
    output.window_title = "desk receiver";
    output.flags = core::FolderRecord::kOutCommFolder;
    ProgramLauncher launcher;
    std::uint32_t raised = 0;
    // The title is matched ignoring case inside a longer title: "desk receiver" picks window 9,
    // not window 7.
    launcher.list_windows = [] { return std::vector<DesktopWindow>{{7, "Editor"}, {9, "The Desk Receiver 2"}}; };
    launcher.raise_window = [&](std::uint32_t id) { return raised = id, true; };
    const LaunchResult r = RunCommunicationLaunch(output, {}, launcher);
    EXPECT_TRUE(r.found);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(raised, 9u);
    // No pid file means raising the window replaced starting the program.
    EXPECT_FALSE(Exists(log + ".pid"));
}

TEST(ToolSend, ACommunicationFolderWritesItsListAndStartsItsProgramOnce) {
    TempTree t;
    const std::string work = t.Folder("work"), src = t.Folder("src"), out = t.Folder("out");
    const std::string log = t.Path("log");
    core::FolderRecord output;
    output.name = "Wire";
    output.path = out;
    output.launch_program = RecordingProgram(t, log);
    // kOutWriteListFile writes the sources into SendMe in the output folder, and
    // kOutNamesOnCommandLine passes them as arguments as well.
    output.flags = core::FolderRecord::kOutDontAsk | core::FolderRecord::kOutCommFolder |
                   core::FolderRecord::kOutWriteListFile | core::FolderRecord::kOutNamesOnCommandLine;
    {
        core::IniStore ini;
        core::Configuration config(ini, work);
        config.BuildDefaults();
        // The tool finds this output by its name "Wire"; Save returns 0 on success.
        config.record().output[1] = output;
        ASSERT_EQ(config.Save(config.DefaultFilePath()), 0);
    }
    WriteFile(src + "/a b.jpg", "1");
    WriteFile(src + "/c.jpg", "2");
    // Single quotes keep "a b.jpg" one shell word.
    const std::string cmd = testing::KavioToolPath() + " files send Wire '" + src + "/a b.jpg' '" + src +
                            "/c.jpg' --work '" + work + "' 2>&1";
    const auto r = testing::RunCommand(cmd);
    ASSERT_EQ(r.status, 0) << r.out;
    // The list file stands in for the copy.
    EXPECT_EQ(ReadFile(out + "/SendMe"), src + "/a b.jpg\n" + src + "/c.jpg\n");
    EXPECT_FALSE(Exists(out + "/c.jpg"));
    ASSERT_TRUE(WaitFor(log + ".pid"));
    // The second run succeeds and reports "already running" instead of starting another copy.
    const auto again = testing::RunCommand(cmd);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("already running"), std::string::npos) << again.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The log holds only the first run's arguments, so nothing was started a second time.
    EXPECT_EQ(ReadFile(log), src + "/a b.jpg\n" + src + "/c.jpg\n" + t.Path("bin") + "\n");
    StopRecorded(log);
}

// kOutDropFiles hands the sources to the image application set in the main ini, not to the
// output's launch program.
TEST(ToolSend, DropOnProgramHandsTheSourcesToTheImageApplicationEveryTime) {
    TempTree t;
    const std::string work = t.Folder("work"), src = t.Folder("src"), out = t.Folder("out");
    const std::string log = t.Path("log");
    core::FolderRecord output;
    output.name = "Editor";
    output.path = out;
    output.flags =
        core::FolderRecord::kOutDontAsk | core::FolderRecord::kOutCommFolder | core::FolderRecord::kOutDropFiles;
    {
        core::IniStore ini;
        core::Configuration config(ini, work);
        config.BuildDefaults();
        config.record().output[1] = output;
        ASSERT_EQ(config.Save(config.DefaultFilePath()), 0);
        ini.IniSetString(kImageAppSection, kImageAppPathKey, RecordingProgram(t, log), config.MainIniPath());
        // Flushes the ini to disk so that the separate tool process reads the program path.
        ini.FlushIniFile();
    }
    // The single quote in the name is why this command line uses double quotes.
    const std::string pic = src + "/it's one.jpg";
    WriteFile(pic, testing::EncodeJpeg());
    const std::string cmd = testing::KavioToolPath() + " files send Editor \"" + pic + "\" --work '" + work + "' 2>&1";
    const auto r = testing::RunCommand(cmd);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(WaitFor(log + ".pid"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ReadFile(log), pic + "\n" + t.Path("bin") + "\n");
    StopRecorded(log);
    // The drop stands in for the copy, and the picture's history says where it went.
    EXPECT_FALSE(Exists(out + "/it's one.jpg"));
    metadata::IptcRecord caption;
    ASSERT_TRUE(metadata::ReadCaption(pic, caption));
    const std::vector<std::string> lines = fileops::HistoryLines(caption);
    ASSERT_EQ(lines.size(), 1u);
    // The source gets exactly one history line, and it holds the open event.
    EXPECT_NE(lines[0].find(kOpenLogEvent), std::string::npos) << lines[0];

    // A running program is handed the files again: handing is not starting once.
    ::unlink(log.c_str());
    ::unlink((log + ".pid").c_str());
    const auto again = testing::RunCommand(cmd);
    ASSERT_EQ(again.status, 0) << again.out;
    ASSERT_TRUE(WaitFor(log + ".pid"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ReadFile(log), pic + "\n" + t.Path("bin") + "\n");
    StopRecorded(log);
}

}  // namespace
}  // namespace kavio::output
