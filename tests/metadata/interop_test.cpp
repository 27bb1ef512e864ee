// Captions against the two common command-line tools: what we write they read
// back exactly (and exiftool finds no new fault), what they write we read.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "fixtures.h"
#include "metadata/appended_blocks.h"
#include "metadata/caption_file.h"
#include "metadata/iptc_record.h"

namespace {

using namespace kavio::metadata;
using namespace kavio::testing;

// Runs a program without a shell; returns its standard output.
std::string RunProgram(const std::vector<std::string>& args, int* status = nullptr) {
    // The child's standard output goes into a pipe the parent drains, while standard error is
    // inherited; status gets the exit code, or -1 when the child ended by a signal.
    int pipe_fd[2];
    if (::pipe(pipe_fd) != 0) return {};
    pid_t pid = ::fork();
    // In the child, stdout becomes the pipe's write end and both original descriptors are closed.
    if (pid == 0) {
        ::dup2(pipe_fd[1], 1);
        ::close(pipe_fd[0]);
        ::close(pipe_fd[1]);
        std::vector<char*> argv;
        // The pointers point into args, which outlives the exec; execvp does not modify the
        // strings, so the const_cast only meets its char* signature.
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // argv must end with a null pointer. If execvp returns, the program could not run, and
        // _exit(127) ends the child without running atexit handlers or flushing stdio buffers
        // inherited from the test.
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fd[1]);
    // The parent's copy of the write end must be closed first, or read would never see end of
    // file.
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipe_fd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fd[0]);
    // Reading stops at end of file or an error; waitpid then reaps the child and gets its status.
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

bool Have(const char* program) {
    int status = 0;
    // sh runs command -v, which exits 0 only when the program is found on PATH.
    RunProgram({"sh", "-c", std::string("command -v ") + program + " >/dev/null"}, &status);
    return status == 0;
}

std::set<std::string> ValidateWarnings(const std::string& path) {
    // exiftool reports one warning per line; a set ignores their order and repeats.
    std::string out = RunProgram({"exiftool", "-validate", "-warning", "-a", "-s", path});
    std::set<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

std::string Chomp(std::string s) {
    // Only one trailing newline, the one ending the tool's output, is removed.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

class Interop : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test here needs both tools, so missing either skips instead of failing.
        if (!Have("exiftool") || !Have("exiv2")) GTEST_SKIP() << "exiftool and exiv2 are needed";
    }
    TempFolder dir_;
};

// A caption with what picture desks use: accented Windows text, line breaks,
// repeated keywords and a 2000-character caption.
IptcRecord DeskCaption() {
    IptcRecord r;
    std::string caption =
        "Sturm \xFC"
        "ber dem Hafen\r\nZweite Zeile ";
    // The text before the padding is 6 + 1 + 13 + 2 + 13 = 35 bytes, so 1965 'x' bring it to
    // exactly 2000.
    caption += std::string(2000 - caption.size(), 'x');
    // These are IIM dataset numbers: 120 caption, 80 by-line, 105 headline, 25 keywords; 0x80 in
    // the headline is the Windows-1252 euro sign.
    IptcAddValue(r, 120, caption);
    IptcAddValue(r, 80, "J\xF6rg M\xFCller");
    IptcAddValue(r, 105, "Headline \x80 100");
    IptcAddValue(r, 25, "harbour");
    IptcAddValue(r, 25, "storm");
    IptcAddValue(r, 25, "K\xF6ln");
    return r;
}

TEST_F(Interop, ToolsReadWhatWeWrite) {
    std::string jpeg = EncodeJpeg(64, 48);
    // One file for each container: JPEG, TIFF and PSD.
    std::string files[] = {dir_.Write("w.jpg", jpeg), dir_.Write("w.tif", MakeTiff(false)),
                           dir_.Write("w.psd", MakePsd(""))};
    // A camera-like JPEG: Exif written by exiftool first.
    std::string exif_jpeg = dir_.Write("e.jpg", jpeg);
    RunProgram({"exiftool", "-q", "-overwrite_original", "-Make=Maker", "-Model=Camera 1",
                "-DateTimeOriginal=2024:05:01 10:00:00", exif_jpeg});
    // A caption with the digest resource other tools check against XMP.
    std::string digest_jpeg = dir_.Write("d.jpg", jpeg);
    RunProgram({"exiftool", "-q", "-overwrite_original", "-Caption-Abstract=Old", "-IPTCDigest=new",
                "-XMP:Description=x", digest_jpeg});
    IptcRecord r = DeskCaption();
    for (const std::string& path : {files[0], files[1], files[2], exif_jpeg, digest_jpeg}) {
        SCOPED_TRACE(path);
        // Our saves may neither add nor remove an exiftool warning, so this set is the yardstick
        // for both rounds.
        std::set<std::string> before = ValidateWarnings(path);
        // Kept to compare the image data after the saves.
        std::string original = TempFolder::Read(path);
        std::string error;
        // The first save rewrites a JPEG, the second goes in place.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(TextSave(path, r, {}, &error)) << error;
            EXPECT_EQ(ValidateWarnings(path), before);
        }

        // exiftool converts from Windows-1252, as it assumes for files without 1:90.
        EXPECT_EQ(RunProgram({"exiftool", "-q", "-m", "-b", "-IPTC:Caption-Abstract", path}),
                  IptcValueToUtf8(r, *IptcGetField(r, 120)));
        // -sep "|" joins the repeated keywords on one line; exiftool gives them in UTF-8.
        EXPECT_EQ(Chomp(RunProgram({"exiftool", "-q", "-m", "-s3", "-sep", "|", "-IPTC:Keywords", path})),
                  "harbour|K\xC3\xB6ln|storm");  // stored order: each new value lands after the first
        // 0x80 comes back as the UTF-8 euro sign, so exiftool read the stored text as
        // Windows-1252.
        EXPECT_EQ(Chomp(RunProgram({"exiftool", "-q", "-m", "-s3", "-IPTC:Headline", path})),
                  "Headline \xE2\x82\xAC 100");
        // exiv2 prints the stored bytes.
        EXPECT_EQ(RunProgram({"exiv2", "-q", "-Pv", "-g", "Iptc.Application2.Caption", path}),
                  *IptcGetField(r, 120) + "\n");
        // exiv2 prints each keyword on its own line, in the stored Windows-1252 bytes.
        EXPECT_EQ(RunProgram({"exiv2", "-q", "-Pv", "-g", "Iptc.Application2.Keywords", path}),
                  "harbour\nK\xF6ln\nstorm\n");
        EXPECT_EQ(RunProgram({"exiv2", "-q", "-Pv", "-g", "Iptc.Application2.Byline", path}), "J\xF6rg M\xFCller\n");

        // For JPEGs the caption save must leave ScanData's result and the decoded pixels as in the
        // original.
        if (path.ends_with(".jpg")) {
            std::string saved = TempFolder::Read(path);
            EXPECT_EQ(ScanData(saved), ScanData(original));
            EXPECT_EQ(DecodeJpeg(saved), DecodeJpeg(original));
        }
    }
}

TEST_F(Interop, WeReadWhatToolsWrite) {
    std::string jpeg = EncodeJpeg();
    // "Caf\xC3\xA9 " is 6 bytes, so the caption is 1996 bytes of UTF-8.
    std::string long_caption(1990, 'c');
    long_caption = "Caf\xC3\xA9 " + long_caption;  // UTF-8 on the command line
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // utf8 is whether the file should declare UTF-8 with 1:90: ExiftoolWindowsText writes no
        // character set, ExiftoolUtf8 asks exiftool for one, and exiv2 sets 1:90 to ESC % G
        // itself.
        bool utf8;
    } cases[] = {
        {"ExiftoolWindowsText",
         {"exiftool", "-q", "-overwrite_original", "-Caption-Abstract=" + long_caption, "-Keywords=eins",
          "-Keywords=zw\xC3\xB6lf", "-By-line=Zo\xC3\xAB"},
         false},
        {"ExiftoolUtf8",
         {"exiftool", "-q", "-overwrite_original", "-CodedCharacterSet=UTF8", "-Caption-Abstract=" + long_caption,
          "-Keywords=eins", "-Keywords=zw\xC3\xB6lf", "-By-line=Zo\xC3\xAB"},
         true},
        {"Exiv2Utf8",
         {"exiv2", "-q", "-M", "set Iptc.Envelope.CharacterSet String \x1B%G", "-M",
          "set Iptc.Application2.Caption String " + long_caption, "-M", "add Iptc.Application2.Keywords String eins",
          "-M", "add Iptc.Application2.Keywords String zw\xC3\xB6lf", "-M",
          "set Iptc.Application2.Byline String Zo\xC3\xAB"},
         true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.Write(std::string(c.name) + ".jpg", jpeg);
        // Both tools take the file as their last argument.
        c.args.push_back(path);
        int status = 0;
        RunProgram(c.args, &status);
        // Without a successful tool run there is nothing to read, so the case stops here.
        ASSERT_EQ(status, 0);
        IptcRecord r;
        ASSERT_TRUE(ReadCaption(path, r));
        EXPECT_EQ(IptcIsUtf8(r), c.utf8);
        // Whichever encoding the tool chose, the value converts back to the same UTF-8 caption.
        EXPECT_EQ(IptcValueToUtf8(r, *IptcGetValue(r, 120, 0)), long_caption);
        EXPECT_EQ(IptcValueToUtf8(r, *IptcGetValue(r, 25, 0)), "eins");
        EXPECT_EQ(IptcValueToUtf8(r, *IptcGetValue(r, 25, 1)), "zw\xC3\xB6lf");
        EXPECT_EQ(IptcValueToUtf8(r, *IptcGetField(r, 80)), "Zo\xC3\xAB");

        // Saved back by us, the other tool still reads the same, 1:90 included.
        IptcAddValue(r, 105,
                     IptcValueFromUtf8(r,
                                       "Gr\xC3\xBC\xC3\x9F"
                                       "e"));
        // IptcValueFromUtf8 put the new headline into the record's own encoding: Windows-1252
        // bytes in the first case, UTF-8 in the others.
        ASSERT_TRUE(TextSave(path, r, {}, nullptr));
        EXPECT_EQ(Chomp(RunProgram({"exiftool", "-q", "-m", "-s3", "-IPTC:Headline", path})),
                  "Gr\xC3\xBC\xC3\x9F"
                  "e");
        EXPECT_EQ(RunProgram({"exiftool", "-q", "-m", "-b", "-IPTC:Caption-Abstract", path}), long_caption);
        // An empty CodedCharacterSet in the Windows case shows our save adds no 1:90 where the
        // file had none.
        EXPECT_EQ(Chomp(RunProgram({"exiftool", "-q", "-m", "-s3", "-IPTC:CodedCharacterSet", path})),
                  c.utf8 ? "UTF8" : "");
    }
}

// An "AXS!" trailer as other programs append it: header, directory of
// (tag, size, absolute offset), data, end record.
std::string WithAxsTrailer(const std::string& file, const std::string& iptc) {
    const std::string text = "desk notes";
    unsigned start = unsigned(file.size());
    // The 12-byte header ("AXS!", two 16-bit words, a zero word) and two 12-byte directory entries
    // put the data at start + 36.
    unsigned data = start + 12 + 2 * 12;
    std::string t = "AXS!" + Be16(1) + Be16(2) + Be32(0);
    // Offsets are absolute: after a 1000-byte file the IPTC data sits at 1036 and the text right
    // after it, at 1036 + iptc.size().
    t += "IPTC" + Be32(unsigned(iptc.size())) + Be32(data);
    t += "TEXT" + Be32(unsigned(text.size())) + Be32(data + unsigned(iptc.size()));
    // The end record repeats "AXS!" and gives the trailer's start.
    return file + t + iptc + text + "AXS!" + Be32(start) + Be32(0);
}

// The trailer gets the new caption, and its offsets follow the content when
// a save changes the content's length.
TEST_F(Interop, AxsTrailerFollowsTheCaption) {
    // 2:0 holds version 2; the keyword must survive the saves and the old caption must not.
    std::string iptc =
        Dataset(2, 0, std::string("\x00\x02", 2)) + Dataset(2, 25, "harbour") + Dataset(2, 120, "old caption");
    for (const char* name : {"t.jpg", "t.tif"}) {
        SCOPED_TRACE(name);
        // The same trailer is tried after a JPEG and after a TIFF.
        std::string content = std::string(name).ends_with(".jpg") ? EncodeJpeg() : MakeTiff(true);
        std::string path = dir_.Write(name, WithAxsTrailer(content, iptc));
        std::set<std::string> before = ValidateWarnings(path);
        IptcRecord r;
        ASSERT_TRUE(ReadCaption(path, r));
        // The first save inserts the JPEG's caption segment, the second goes in place.
        for (const char* caption : {"new caption", "newer"}) {
            SCOPED_TRACE(caption);
            IptcSetField(r, 120, caption);
            std::string error;
            ASSERT_TRUE(TextSave(path, r, {}, &error)) << error;
            EXPECT_EQ(ValidateWarnings(path), before);
            // -a keeps repeated tags, so any old caption left beside the new one would show;
            // -AFCP:Text reads the trailer's TEXT entry.
            std::string all = RunProgram(
                {"exiftool", "-q", "-m", "-a", "-s3", "-IPTC:Caption-Abstract", "-IPTC:Keywords", "-AFCP:Text", path});
            // The old caption must be gone both from the file's own IPTC and from the trailer.
            EXPECT_EQ(all.find("old caption"), std::string::npos) << all;
            EXPECT_NE(all.find("harbour"), std::string::npos) << all;
            EXPECT_NE(all.find("desk notes"), std::string::npos) << all;
            // The caption the appended-block reader finds in the saved file is exactly
            // IptcFileStream(r), envelope and trailer included.
            EXPECT_EQ(ReadAppendedBlock(MemorySource(TempFolder::Read(path)), kBlockCaption), IptcFileStream(r));
        }
    }
}

TEST_F(Interop, OtherRecordsWrittenByExiftoolSurviveOurSaves) {
    // exiftool writes the envelope (record 1) and a news-photo dataset (record 3) around the caption.
    std::string path = dir_.Write("r3.jpg", EncodeJpeg());
    int status = 0;
    RunProgram({"exiftool", "-q", "-overwrite_original", "-Destination=Desk A", "-EnvelopeNumber=42",
                "-Caption-Abstract=Old", "-NewsPhotoVersion=2", path},
               &status);
    ASSERT_EQ(status, 0);
    std::set<std::string> before = ValidateWarnings(path);
    IptcRecord r;
    ASSERT_TRUE(ReadCaption(path, r));
    // Record 3 follows record 2, so NewsPhotoVersion lands in r.trailer; its copy is compared
    // after each save.
    ASSERT_FALSE(r.trailer.empty());
    std::string trailer = r.trailer;
    // The first save rewrites the file, the second goes in place.
    for (const char* caption : {"New caption", "Newer"}) {
        SCOPED_TRACE(caption);
        IptcSetField(r, 120, caption);
        std::string error;
        ASSERT_TRUE(TextSave(path, r, {}, &error)) << error;
        EXPECT_EQ(ValidateWarnings(path), before);
        EXPECT_EQ(Chomp(RunProgram({"exiftool", "-q", "-m", "-s3", "-IPTC:Caption-Abstract", path})), caption);
        EXPECT_EQ(Chomp(RunProgram({"exiftool", "-q", "-m", "-s3", "-IPTC:Destination", path})), "Desk A");
        // exiftool reports the envelope number as eight zero-padded digits.
        EXPECT_EQ(Chomp(RunProgram({"exiftool", "-q", "-m", "-s3", "-IPTC:EnvelopeNumber", path})), "00000042");
        EXPECT_EQ(Chomp(RunProgram({"exiftool", "-q", "-m", "-s3", "-IPTC:NewsPhotoVersion", path})), "2");
        IptcRecord back;
        ASSERT_TRUE(ReadCaption(path, back));
        // Each save writes the trailer datasets back byte for byte.
        EXPECT_EQ(back.trailer, trailer);
    }
}

}  // namespace
