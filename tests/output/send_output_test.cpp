// Sending to output shortcuts: naming, the move rule, caption templates that
// travel with the copy only, refusals that keep the source, and the run of
// kavio-tool files send over a real configuration.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "core/configuration.h"
#include "core/ini_store.h"
#include "metadata/fixtures.h"
#include "output/output_test_util.h"
#include "fileops/history.h"
#include "metadata/appended_blocks.h"
#include "metadata/caption_file.h"
#include "metadata/caption_template.h"
#include "output/send_output.h"
#include "support/run_command.h"

namespace kavio::output {
namespace {

// Uses lstat, so a symlink counts even when its target is missing.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

using testing::Dataset;
using testing::ReadFile;
using testing::RunCommand;
using testing::TempTree;
using testing::WriteFile;

// Wraps a path in single quotes for the shell; only paths without single quotes are passed through
// it.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The result of ReadCaption is ignored, so a file without a caption gives an empty record.
metadata::IptcRecord Caption(const std::string& path) {
    metadata::IptcRecord r;
    metadata::ReadCaption(path, r);
    return r;
}

// Collects every value of one dataset number in stream order, for example all keywords of dataset
// 25.
std::vector<std::string> Values(const metadata::IptcRecord& r, int dataset) {
    std::vector<std::string> out;
    for (int i = 0; i < metadata::IptcCountValues(r, dataset); ++i)
        out.push_back(*metadata::IptcGetValue(r, dataset, i));
    return out;
}

// Writes a plain JPEG, then saves a caption stream that starts with the version dataset followed
// by the given datasets.
std::string CaptionedJpeg(const std::string& path, const std::string& datasets) {
    WriteFile(path, testing::EncodeJpeg());
    metadata::IptcRecord record;
    record.stream = std::string(metadata::kIptcVersionDataset) + datasets;
    std::string error;
    EXPECT_TRUE(metadata::TextSave(path, record, {}, &error)) << error;
    return path;
}

// Each non-empty prefix is followed by its separator, and '\0' adds none. For example,
// {"SPO","DE","x"} gives "SPO_" + "DE-" + "x" + "goal".
TEST(SendNaming, PrefixesAndSeparatorsComposeTheName) {
    const std::array<char, 3> seps{'_', '-', '\0'};
    struct Case {
        std::array<std::string, 3> prefixes;
        const char* name;
        const char* expected;
    } cases[] = {
        {{"SPO", "", ""}, "goal", "SPO_goal"}, {{"SPO", "DE", "x"}, "goal", "SPO_DE-xgoal"},
        {{"", "DE", ""}, "goal", "DE-goal"},   {{" ", "", ""}, "goal", " goal"},  // a blank prefix gets no separator
        {{"", "", ""}, "goal", "goal"},
    };
    for (const Case& c : cases) EXPECT_EQ(ComposeSendName(c.prefixes, seps, c.name), c.expected) << c.expected;
}

TEST(SendNaming, MoveChoiceFollowsCtrlAndTheSourceFolder) {
    constexpr auto kMove = core::FolderRecord::kOutMove;
    constexpr auto kDelete = core::FolderRecord::kAllowDelete;
    constexpr auto kFolderMoves = core::FolderRecord::kMoveOnDrag;
    // checked is the move preset and changeable says whether the user may toggle it; the comments
    // on the cases give the rule.
    struct Case {
        std::uint32_t output, folder;
        bool ctrl, checked, changeable;
    } cases[] = {
        {kMove, kDelete, false, true, true},
        {kMove, kDelete, true, false, true},        // Ctrl copies
        {kMove, 0, false, false, false},            // no "Allow image delete": the output's move is ignored
        {kMove, kFolderMoves, false, true, false},  // unless the folder itself moves
        {0, kDelete | kFolderMoves, false, true, true},
    };
    for (const Case& c : cases) {
        const MoveChoice m = MoveChoiceFor(c.output, c.folder, c.ctrl);
        EXPECT_EQ(m.checked, c.checked) << c.output << " " << c.folder << " " << c.ctrl;
        EXPECT_EQ(m.changeable, c.changeable) << c.output << " " << c.folder << " " << c.ctrl;
    }
}

// Flags 0 take priority (10) and keywords (25) from the template and drop the caption (120).
// kOutKeepText puts the image's keywords ahead of the template's and keeps the caption, and
// kOutNotesAndPriority keeps the image's priority.
TEST(SendTemplate, ReplacesKeepsOrAddsAsTheFlagsSay) {
    metadata::IptcRecord image;
    image.stream = std::string(metadata::kIptcVersionDataset) + Dataset(2, 10, "1") + Dataset(2, 25, "own") +
                   Dataset(2, 120, "Own caption") + Dataset(2, 187, "ID-7");
    metadata::IptcRecord tpl;
    tpl.stream = std::string(metadata::kIptcVersionDataset) + Dataset(2, 10, "5") + Dataset(2, 25, "tpl") +
                 Dataset(2, 105, "From #120") + Dataset(2, 187, "foreign");
    struct Case {
        std::uint32_t flags;
        std::vector<std::string> priority, keywords, caption;
    } cases[] = {
        {0, {"5"}, {"tpl"}, {}},
        {core::FolderRecord::kOutKeepText, {"5"}, {"own", "tpl"}, {"Own caption"}},
        {core::FolderRecord::kOutNotesAndPriority, {"1"}, {"tpl"}, {}},
    };
    for (const Case& c : cases) {
        metadata::IptcRecord r = image;
        ApplySendTemplate(r, tpl, c.flags, "a.jpg");
        EXPECT_EQ(Values(r, 10), c.priority) << c.flags;
        EXPECT_EQ(Values(r, 25), c.keywords) << c.flags;
        EXPECT_EQ(Values(r, 120), c.caption) << c.flags;
        // In every case, #120 in the template's headline is filled from the image's caption, even
        // when that caption is dropped; dataset 187 always keeps the image's value.
        EXPECT_EQ(Values(r, 105), std::vector<std::string>{"From Own caption"}) << c.flags;
        EXPECT_EQ(Values(r, 187), std::vector<std::string>{"ID-7"}) << c.flags;
    }
}

// Four requests point at the source itself: its own folder, a name differing only in case, the
// folder reached through a symlink, and a hard link to it. Each returns kSendSameFile. An existing
// target without overwrite returns kSendFailed. None of them touches either file.
TEST(SendToOutput, NeverReplacesTheSourceAndLeavesExistingTargetsAlone) {
    TempTree t;
    const std::string src = t.Folder("src"), out = t.Folder("out");
    WriteFile(src + "/a.jpg", "picture");
    WriteFile(out + "/a.jpg", "older");
    ::symlink(src.c_str(), t.Path("link").c_str());
    ::link((src + "/a.jpg").c_str(), (out + "/hard.jpg").c_str());
    core::FolderRecord own;
    own.path = src;
    core::FolderRecord through_link;
    through_link.path = t.Path("link");
    core::FolderRecord target;
    target.path = out;

    struct Case {
        const core::FolderRecord* output;
        const char* new_name;
        bool overwrite;
        int code;
    } cases[] = {
        {&own, "", true, kSendSameFile},          {&own, "A.JPG", true, kSendSameFile},
        {&through_link, "", true, kSendSameFile}, {&target, "hard.jpg", true, kSendSameFile},
        {&target, "", false, kSendFailed},
    };
    for (const Case& c : cases) {
        SendRequest r;
        r.output = c.output;
        r.source = src + "/a.jpg";
        r.new_name = c.new_name;
        r.overwrite = c.overwrite;
        EXPECT_EQ(SendToOutput(r).code, c.code) << c.output->path << " " << c.new_name;
        EXPECT_EQ(ReadFile(src + "/a.jpg"), "picture");
        EXPECT_EQ(ReadFile(out + "/a.jpg"), "older");
    }

    // With overwrite set and a distinct target, the older copy is replaced.
    SendRequest replace;
    replace.output = &target;
    replace.source = src + "/a.jpg";
    replace.overwrite = true;
    EXPECT_EQ(SendToOutput(replace).code, kSendOk);
    EXPECT_EQ(ReadFile(out + "/a.jpg"), "picture");

    SendRequest gone = replace;
    gone.source = src + "/missing.jpg";
    EXPECT_EQ(SendToOutput(gone).code, kSendSourceMissing);
}

// new_name "b" keeps the source's extension, and the ".txt" companion rule moves a.txt along as
// b.txt; after the move, neither source file remains.
TEST(SendToOutput, AMoveTakesCompanionsAndTheFolderTimeStepsOn) {
    TempTree t;
    const std::string src = t.Folder("src"), out = t.Folder("out");
    WriteFile(src + "/a.jpg", "picture");
    WriteFile(src + "/a.txt", "notes");
    struct stat before {};
    ::stat(out.c_str(), &before);
    core::FolderRecord target;
    target.path = out;
    SendRequest r;
    r.output = &target;
    r.source = src + "/a.jpg";
    r.new_name = "b";
    r.move = true;
    r.companions = fileops::CompanionRuleOf({".txt"});
    const SendOutcome o = SendToOutput(r);
    ASSERT_EQ(o.code, kSendOk) << o.reason;
    EXPECT_EQ(o.target, out + "/b.jpg");
    EXPECT_EQ(ReadFile(out + "/b.txt"), "notes");
    EXPECT_FALSE(Exists(src + "/a.jpg"));
    EXPECT_FALSE(Exists(src + "/a.txt"));
    struct stat after {};
    ::stat(out.c_str(), &after);
    // The output folder's mtime must land at least 2 s past its earlier value.
    EXPECT_GE(after.st_mtim.tv_sec, before.st_mtim.tv_sec + 2);
}

// A work folder with a configuration whose output 1 is `output`, and a template.
struct SendSetup {
    TempTree t;
    std::string work, src, out;
    // Creates the three folders and saves a caption template named "Agency" (headline plus dataset
    // 110 "Desk") in the work folder's template folder.
    SendSetup() {
        work = t.Folder("work");
        src = t.Folder("src");
        out = t.Folder("out");
        metadata::IptcRecord tpl;
        tpl.stream =
            std::string(metadata::kIptcVersionDataset) + Dataset(2, 105, "Template headline") + Dataset(2, 110, "Desk");
        std::string error;
        EXPECT_TRUE(metadata::SaveCaptionTemplate(metadata::CaptionTemplateFolder(work), "Agency", tpl, &error))
            << error;
    }
    // Each call starts from default settings and replaces only output 1, so earlier saves leave
    // nothing behind.
    void Save(const core::FolderRecord& output) {
        core::IniStore ini;
        core::Configuration config(ini, work);
        config.BuildDefaults();
        config.record().output[1] = output;
        ASSERT_EQ(config.Save(config.DefaultFilePath()), 0);
    }
    // stderr is merged into out, so the tool's messages can be searched there.
    testing::CommandResult Send(const std::string& args) {
        return RunCommand(testing::KavioToolPath() + " files send " + args + " --work " + Quote(work) + " 2>&1");
    }
};

TEST(ToolSend, ATemplateSendChangesOnlyTheCopyAndAddsOneHistoryLine) {
    SendSetup s;
    core::FolderRecord output;
    output.name = "Agency";
    output.path = s.out;
    output.flags = core::FolderRecord::kOutDontAsk | core::FolderRecord::kOutApplyTemplate;
    output.text_template = "Agency";
    s.Save(output);
    const std::string pic = CaptionedJpeg(s.src + "/a.jpg", Dataset(2, 105, "Own headline") + Dataset(2, 120, "Text"));
    const metadata::IptcRecord before = Caption(pic);

    // Lowercase "agency" still finds the output "Agency".
    const auto r = s.Send("agency " + Quote(pic));
    ASSERT_EQ(r.status, 0) << r.out;
    const metadata::IptcRecord copy = Caption(s.out + "/a.jpg");
    EXPECT_EQ(Values(copy, 105), std::vector<std::string>{"Template headline"});
    EXPECT_EQ(Values(copy, 110), std::vector<std::string>{"Desk"});
    // Without kOutKeepText, the caption is dropped from the copy, and the copy gets no history
    // line.
    EXPECT_TRUE(Values(copy, 120).empty());
    EXPECT_TRUE(fileops::HistoryLines(copy).empty());

    metadata::IptcRecord source = Caption(pic);
    const std::vector<std::string> lines = fileops::HistoryLines(source);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Copy To :  Agency - " + s.out), std::string::npos) << lines[0];
    // With the history field removed, the source's stream equals what it was before, so the
    // history line is its only change.
    metadata::IptcDeleteField(source, metadata::kIptcHistory);
    EXPECT_EQ(source.stream, before.stream);

    // A second send finds the target there and, without --replace, keeps it.
    const auto again = s.Send("Agency " + Quote(pic));
    // Without --replace, the second send fails with status 1 and leaves the first copy as it was.
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.out.find("already exists!"), std::string::npos) << again.out;
    EXPECT_EQ(Values(Caption(s.out + "/a.jpg"), 105), std::vector<std::string>{"Template headline"});
}

TEST(ToolSend, ATaggingOutputAppendsOneColourRecordToTheCopyOnly) {
    SendSetup s;
    core::FolderRecord output;
    output.name = "Print";
    output.path = s.out;
    output.flags = core::FolderRecord::kOutDontAsk | core::FolderRecord::kOutTagProfile;
    s.Save(output);
    const std::string pic = CaptionedJpeg(s.src + "/a.jpg", Dataset(2, 120, "Text"));
    // An old colour record of the picture gives way to the current one.
    ASSERT_TRUE(TagWithColourRecord(pic, std::string(20, '\x7f'), nullptr));
    const std::string before = ReadFile(pic);

    const auto r = s.Send("Print " + Quote(pic));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string copy = ReadFile(s.out + "/a.jpg");
    // The 20-byte record that the work folder's settings supply is the one the copy must carry.
    const std::string record = SendColourRecord(s.work);
    ASSERT_EQ(record.size(), 20u);
    EXPECT_EQ(metadata::ReadAppendedBlockFile(s.out + "/a.jpg", metadata::kBlockColour), record);
    // Walks the appended block chain of the copy and counts colour blocks: one means the old
    // record was replaced rather than kept next to the new one.
    int colour_blocks = 0;
    metadata::MemorySource bytes(copy);
    for (const metadata::ChainBlock& b : metadata::WalkChain(bytes).blocks)
        colour_blocks += b.type == metadata::kBlockColour;
    EXPECT_EQ(colour_blocks, 1);
    // The caption travels untouched and the picture's bytes lead the file.
    EXPECT_EQ(Values(Caption(s.out + "/a.jpg"), 120), std::vector<std::string>{"Text"});
    // Equal first 100 bytes show the record was appended after the picture's bytes.
    EXPECT_EQ(copy.compare(0, 100, before, 0, 100), 0);
    // The source gains its history line and nothing else.
    metadata::IptcRecord source = Caption(pic);
    EXPECT_EQ(fileops::HistoryLines(source).size(), 1u);
    // The source keeps its old colour record.
    EXPECT_EQ(metadata::ReadAppendedBlockFile(pic, metadata::kBlockColour), std::string(20, '\x7f'));
}

// A plain send may link each copy until its source's line is written; every
// copy still ends as a file of its own with the bytes from before the line, and
// a second picture of the same name meets the first one's copy in place.
TEST(ToolSend, PlainCopiesAreFilesOfTheirOwnWithTheBytesFromBeforeTheLine) {
    SendSetup s;
    core::FolderRecord output;
    output.name = "Desk";
    output.path = s.out;
    output.flags = core::FolderRecord::kOutDontAsk;
    s.Save(output);
    const std::string plain = s.src + "/plain.jpg";  // no caption: the line comes in a new file
    WriteFile(plain, testing::EncodeJpeg());
    const std::string captioned = CaptionedJpeg(s.src + "/captioned.jpg", Dataset(2, 120, "Text"));
    // Has the same name as plain.jpg in another folder, so its copy meets plain.jpg's copy, and
    // the run ends with status 1.
    const std::string twin = s.t.Folder("other") + "/plain.jpg";
    WriteFile(twin, testing::EncodeJpeg(64, 48));
    const std::string plain_before = ReadFile(plain), captioned_before = ReadFile(captioned),
                      twin_before = ReadFile(twin);
    const std::time_t started = std::time(nullptr);

    const auto r = s.Send("Desk " + Quote(plain) + " " + Quote(captioned) + " " + Quote(twin));
    EXPECT_EQ(r.status, 1);
    // The output folder's time steps on past the copies' arrival, so a browser sees them.
    struct stat out_folder {};
    ASSERT_EQ(::stat(s.out.c_str(), &out_folder), 0);
    EXPECT_GE(out_folder.st_mtim.tv_sec, started + 2);
    EXPECT_NE(r.out.find("already exists!"), std::string::npos) << r.out;
    // Each copy equals its source's bytes from before the source got its history line.
    EXPECT_EQ(ReadFile(s.out + "/plain.jpg"), plain_before);
    EXPECT_EQ(ReadFile(s.out + "/captioned.jpg"), captioned_before);
    for (const char* name : {"plain.jpg", "captioned.jpg"}) {
        struct stat ss {
        }, cs{};
        ASSERT_EQ(::stat((s.src + "/" + name).c_str(), &ss), 0);
        ASSERT_EQ(::stat((s.out + "/" + name).c_str(), &cs), 0);
        // A distinct inode and a link count of 1 show that no hard link to the source is left.
        EXPECT_NE(ss.st_ino, cs.st_ino) << name;
        EXPECT_EQ(cs.st_nlink, 1u) << name;
        EXPECT_EQ(fileops::HistoryLines(Caption(s.src + "/" + name)).size(), 1u) << name;
    }
    // The refused twin is left unchanged.
    EXPECT_EQ(ReadFile(twin), twin_before);
    // No temporary entries named with ".kavio-" are left in either folder.
    for (const std::string& folder : {s.src, s.out})
        for (const auto& e : std::filesystem::directory_iterator(folder))
            EXPECT_EQ(e.path().filename().string().find(".kavio-"), std::string::npos) << e.path();
}

TEST(ToolSend, WithTextToSourceTheSourceKeepsTheTemplateText) {
    SendSetup s;
    core::FolderRecord output;
    output.name = "Agency";
    output.path = s.out;
    // kOutTextToSource also writes the template's text into the source, so the source's headline
    // becomes the template's.
    output.flags =
        core::FolderRecord::kOutDontAsk | core::FolderRecord::kOutApplyTemplate | core::FolderRecord::kOutTextToSource;
    output.text_template = "Agency";
    s.Save(output);
    const std::string pic = CaptionedJpeg(s.src + "/a.jpg", Dataset(2, 105, "Own headline"));
    const auto r = s.Send("Agency " + Quote(pic));
    ASSERT_EQ(r.status, 0) << r.out;
    const metadata::IptcRecord source = Caption(pic);
    EXPECT_EQ(Values(source, 105), std::vector<std::string>{"Template headline"});
    EXPECT_EQ(fileops::HistoryLines(source).size(), 1u);
}

TEST(ToolSend, RefusesAnUnknownOutputAndTheSourcesOwnFolder) {
    SendSetup s;
    core::FolderRecord output;
    output.name = "Self";
    output.path = s.src;
    output.flags = core::FolderRecord::kOutDontAsk;
    s.Save(output);
    const std::string pic = CaptionedJpeg(s.src + "/a.jpg", Dataset(2, 105, "Own"));
    const std::string before = ReadFile(pic);
    // An unknown output name fails with status 1.
    EXPECT_EQ(s.Send("Nowhere " + Quote(pic)).status, 1);
    // Even with --replace, an output whose folder is the source's own folder is refused, and the
    // picture stays byte for byte the same.
    const auto r = s.Send("Self " + Quote(pic) + " --replace");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Cannot copy to the original location"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(pic), before);
}

}  // namespace
}  // namespace kavio::output
