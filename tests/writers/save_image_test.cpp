/*
 * Exercises saving an edited picture, from the path and name rules to what ends up inside JPEG,
 * TIFF and EPS files. The Editor helper builds a picture inside a fresh imaging engine. Each test
 * passes that picture to SaveEditedImage with a SaveEnvironment whose work folder is a temporary
 * directory, then reads the written file back. BlockTypes and the metadata readers check the
 * blocks, caption and colour data that were appended. Checks that need Ghostscript, exiftool or a
 * system ICC file run only when those are installed.
 */
#include "writers/save_image.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "colour/icc_monitor.h"
#include "imaging/jpeg_codec.h"
#include "imaging/open_image.h"
#include "imaging/tiff_reader.h"
#include "metadata/appended_blocks.h"
#include "metadata/byte_order.h"
#include "metadata/jpeg_caption.h"
#include "metadata/photoshop_resources.h"
#include "metadata/tiff_caption.h"
#include "platform/atomic_file.h"
#include "writers_test_util.h"

namespace kavio::writers {
namespace {

using testing::TempDir;

TEST(SavePaths, ExtensionFollowsTheFormat) {
    struct Case {
        const char* path;
        SaveFormat format;
        const char* expected;
    } const cases[] = {
        {"/p/photo.tif", SaveFormat::Jpeg, "/p/photo.jpg"},
        {"/p/photo", SaveFormat::Eps, "/p/photo.eps"},
        {"/p/photo.jpg", SaveFormat::Tiff, "/p/photo.tif"},
        {"/p/photo.jpeg", SaveFormat::Jpeg, "/p/photo.jpg"},
        {"/p/photo.TIFF", SaveFormat::Eps, "/p/photo.eps"},
        {"/p/photo.Tif", SaveFormat::Tiff, "/p/photo.tif"},
        {"/p/photo.eps", SaveFormat::Jpeg, "/p/photo.jpg"},
        {"/p/photo.psd", SaveFormat::Tiff, "/p/photo.tif"},
        {"/p/photo.", SaveFormat::Jpeg, "/p/photo.jpg"},
        {"/p/v1.2/photo", SaveFormat::Tiff, "/p/v1.2/photo.tif"},  // a dot in a folder is not an extension
        // A dot that does not start a picture extension belongs to the name.
        {"/p/Mr. Smith", SaveFormat::Jpeg, "/p/Mr. Smith.jpg"},
        {"/p/v1.2", SaveFormat::Tiff, "/p/v1.2.tif"},
        {"photo.x", SaveFormat::Tiff, "photo.x.tif"},
        {"photo.jpegs", SaveFormat::Jpeg, "photo.jpegs.jpg"},
        {"photo.jp g", SaveFormat::Jpeg, "photo.jp g.jpg"},
        {"photo.tif.txt", SaveFormat::Jpeg, "photo.tif.txt.jpg"},
        {"notes.doc", SaveFormat::Jpeg, "notes.doc.jpg"},
    };
    // A known picture extension is replaced whatever its case; any other dot-suffix stays part of
    // the name and gets the format's extension added. For example, "/p/photo.TIFF" as EPS becomes
    // "/p/photo.eps", but "notes.doc" as JPEG becomes "notes.doc.jpg".
    for (const Case& c : cases) EXPECT_EQ(PathForFormat(c.path, c.format), c.expected) << c.path;
    // Empty names, the two dot entries and anything holding a slash are refused.
    for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(IsValidFileName(bad)) << bad;
    // Names are capped at 255 characters: 256 fails here and 255 passes below.
    EXPECT_FALSE(IsValidFileName(std::string(256, 'a')));
    // The length-taking constructor keeps the embedded NUL, so the name is three characters with a
    // zero byte in the middle, and that is rejected.
    EXPECT_FALSE(IsValidFileName(std::string("a\0b", 3)));
    EXPECT_TRUE(IsValidFileName(std::string(255, 'a')));
}

// An editor picture in a fresh engine: a 3-channel pattern with a caption.
struct Editor {
    // The engine is declared before picture, so the table that picture.table points into is built
    // first and destroyed last.
    imaging::ImagingEngine engine;
    EditedPicture picture;
    Editor(int32_t w, int32_t h, int channels) {
        // The pattern's memory is charged to the engine table's own account, so StoreImage can
        // take it over.
        imaging::DecodedImage img = testing::Pattern(engine.table.memory(), w, h, channels);
        picture.table = &engine.table;
        // The stored pixel mode follows the channel count: 1 is gray, 4 is CMYK, and anything else
        // is RGB. The picture's mode on the next line mirrors this choice.
        picture.handle = engine.table.StoreImage(std::move(img), channels == 1   ? imaging::PixelMode::Gray
                                                                 : channels == 4 ? imaging::PixelMode::Cmyk
                                                                                 : imaging::PixelMode::Rgb);
        picture.mode = channels == 1 ? kModeGray : channels == 4 ? kModeCmyk : kModeRgb;
        picture.info.width = w;
        picture.info.height = h;
        picture.info.channels = channels;
        picture.info.resolution = 240;
        // This caption text is what every read-back test expects to find again after a save.
        metadata::IptcAddValue(picture.caption, metadata::kIptcCaption, "Quay in the rain");
    }
    // Copies the stored pixel bytes, row stride times height, so a test can compare the editor's
    // pixels byte for byte before and after a save.
    std::string Pixels() {
        int32_t w = 0, h = 0;
        int bits = 0;
        const uint8_t* rows = engine.table.GetImageBits(picture.handle, &w, &h, &bits);
        std::string out(reinterpret_cast<const char*>(rows),
                        imaging::RowStride(w, bits / 8) * static_cast<std::size_t>(h));
        // Each GetImageBits is paired with a release before returning; the copy already holds the
        // bytes.
        engine.table.ReleaseImageBits(picture.handle);
        return out;
    }
};

// Walks the chain of blocks appended to a saved file and collects their type codes. Being a set,
// it shows which kinds are present, not how many of each.
std::set<uint16_t> BlockTypes(const std::string& path) {
    const std::string bytes = testing::ReadFile(path);
    metadata::MemorySource src(bytes);
    std::set<uint16_t> types;
    for (const metadata::ChainBlock& b : metadata::WalkChain(src).blocks) types.insert(b.type);
    return types;
}

// A JPEG and a TIFF save carry thumbnail, caption, settings and colour record,
// the caption gets the history line, and a "_CS" name marks a contact sheet.
TEST(SaveEditedImage, SavedFilesCarryTheirBlocks) {
    TempDir dir("save-blocks");
    Editor editor(120, 80, 3);
    SaveEnvironment env;
    env.work_folder = dir.path.string();
    // All three formats are saved to the same base name, and each gets its own extension, so no
    // save finds an earlier one's file.
    for (SaveFormat format : {SaveFormat::Jpeg, SaveFormat::Tiff, SaveFormat::Eps}) {
        SaveSettings settings;
        settings.format = format;
        settings.eps_preview = false;  // the chain alone makes the binary header necessary
        // "sheet_CS" has no extension; r.path is the final path with the format's extension added,
        // and every later read uses it.
        const SaveResult r = SaveEditedImage(dir.File("sheet_CS"), settings, editor.picture, env);
        ASSERT_EQ(r.status, SaveStatus::kSaved) << r.error;
        EXPECT_EQ(BlockTypes(r.path), (std::set<uint16_t>{metadata::kBlockCaption, metadata::kBlockSettings,
                                                          metadata::kBlockThumbnail, metadata::kBlockColour}));
        // The dereference assumes the thumbnail block exists; the block-type check just above has
        // already required it.
        const std::string thumb = *metadata::ReadAppendedBlockFile(r.path, metadata::kBlockThumbnail);
        imaging::MemoryAccount memory;
        imaging::ImageInfo info;
        // DecodeJpeg takes a mutable pointer, so it works on a copy instead of the stored
        // thumbnail.
        std::string copy = thumb;
        imaging::DecodedImage small =
            imaging::DecodeJpeg(memory, reinterpret_cast<uint8_t*>(copy.data()), copy.size(), 0, &info);
        // The thumbnail's longer side is 200 even though the picture is only 120×80.
        EXPECT_EQ(std::max(small.width, small.height), 200);
        metadata::IptcRecord rec;
        if (format == SaveFormat::Jpeg) {
            ASSERT_TRUE(metadata::ReadJpegCaptionFile(r.path, rec));
        } else if (format == SaveFormat::Eps) {
            const std::string bytes = testing::ReadFile(r.path);
            // With a block chain present, the EPS must open with the binary header's four-byte
            // mark instead of plain PostScript text.
            ASSERT_EQ(bytes.substr(0, 4), "\xC5\xD0\xD3\xC6");
            ASSERT_TRUE(metadata::ReadEpsResourceBlock(bytes, rec));
            // Ghostscript is optional; when present, the EPS must run to the end with status 0.
            if (testing::HaveTool("gs")) {
                std::string log;
                EXPECT_EQ(testing::RunTool(
                              "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=nullpage '" + r.path + "'", &log),
                          0);
                // An empty log means Ghostscript printed no warnings or errors for the file.
                EXPECT_EQ(log, "");
            }
        } else {
            const std::string bytes = testing::ReadFile(r.path);
            ASSERT_TRUE(metadata::ReadTiffCaption(metadata::MemorySource(bytes), rec));
        }
        EXPECT_EQ(metadata::IptcGetField(rec, metadata::kIptcCaption).value_or(""), "Quay in the rain");
        EXPECT_EQ(metadata::IptcGetField(rec, 65).value_or(""), "Contact Sheet");
        // The history line names the final path, extension included, not the path that was passed
        // in.
        EXPECT_NE(rec.stream.find("Edit Saved as : " + r.path), std::string::npos);
        const std::string colour = *metadata::ReadAppendedBlockFile(r.path, metadata::kBlockColour);
        // The colour record is a fixed 20 bytes.
        EXPECT_EQ(colour.size(), 20u);
        EXPECT_EQ(colour.substr(0, 4), std::string("\x00\x02\x00\xB4", 4));  // gamma 1.8 of the default monitor
    }
}

// RGB and gray saves carry the monitor profile the pixels were edited in, in
// each format's own place; the files still read back with their caption.
TEST(SaveEditedImage, SavedPicturesCarryTheMonitorProfile) {
    TempDir dir("save-profile");
    SaveEnvironment env;
    env.work_folder = dir.path.string();
    // The monitor description comes from the temporary work folder, so both the saver and this
    // test build the profile from the same description.
    const colour::MonitorDescription monitor = colour::LoadMonitorDescription(env.work_folder);
    for (int channels : {3, 1}) {
        Editor editor(90, 60, channels);
        // Three-channel saves carry the monitor's RGB profile; one-channel saves carry a gray
        // profile built from the same monitor.
        const std::string want =
            channels == 3 ? colour::BuildMonitorIccProfile(monitor) : colour::BuildGrayIccProfile(monitor);
        ASSERT_FALSE(want.empty());
        for (SaveFormat format : {SaveFormat::Jpeg, SaveFormat::Tiff, SaveFormat::Eps}) {
            for (bool embed : {true, false}) {
                SCOPED_TRACE(std::to_string(channels) + " channels, format " + std::to_string(int(format)) +
                             (embed ? "" : " without profile"));
                SaveSettings settings;
                settings.format = format;
                settings.embed_profile = embed;
                // Each combination of channels, format and embed setting gets its own name, so no
                // save meets an existing file and asks to replace it.
                const std::string name =
                    "p" + std::to_string(channels) + std::to_string(int(format)) + (embed ? "e" : "");
                const SaveResult r = SaveEditedImage(dir.File(name), settings, editor.picture, env);
                ASSERT_EQ(r.status, SaveStatus::kSaved) << r.error;
                const std::string bytes = testing::ReadFile(r.path);
                // The search uses 40 profile bytes starting at offset 36, past the dated header
                // bytes. The EPS writer may instead mark a %%BeginICCProfile section. Either must
                // be found exactly when embedding is on.
                EXPECT_EQ(bytes.find(want.substr(36, 40)) != std::string::npos ||
                              bytes.find("%%BeginICCProfile") != std::string::npos,
                          embed);
                if (testing::HaveTool("exiftool")) {
                    std::string out;
                    testing::RunTool("exiftool -b -ICC_Profile '" + r.path + "'", &out);
                    // Bytes 24..35 hold the moment the profile was built.
                    auto undated = [](const std::string& icc) {
                        return icc.size() < 36 ? icc : icc.substr(0, 24) + icc.substr(36);
                    };
                    // exiftool's extracted profile must equal the built one, except for the
                    // build-time bytes, only when embedding was asked for.
                    EXPECT_EQ(undated(out) == undated(want), embed) << out.size();
                }
                metadata::IptcRecord rec;
                if (format == SaveFormat::Jpeg) {
                    ASSERT_TRUE(metadata::ReadJpegCaptionFile(r.path, rec));
                    imaging::MemoryAccount memory;
                    imaging::ImageInfo info;
                    std::string copy = bytes;
                    // Adding the profile must leave the JPEG decodable with its channel count, so
                    // a gray save stays one channel.
                    EXPECT_TRUE(
                        imaging::DecodeJpeg(memory, reinterpret_cast<uint8_t*>(copy.data()), copy.size(), 0, &info)
                            .block);
                    EXPECT_EQ(info.channels, channels);
                    EXPECT_EQ(metadata::IptcGetField(rec, metadata::kIptcCaption).value_or(""), "Quay in the rain");
                }
            }
        }
    }
    // A profile beyond one segment is split in order after the JFIF header.
    std::string jpeg;
    imaging::MemoryAccount memory;
    imaging::DecodedImage img = testing::Pattern(memory, 8, 8, 3);
    // An 8×8 RGB JPEG at 72 dpi and quality 90, with no extra segments, is the base the profile is
    // inserted into.
    ASSERT_TRUE(imaging::EncodeJpeg(img.rows(), 8, 8, 3, 72, 90, {}, &jpeg));
    std::string big(70000, '\0');
    // Multiplying the index by 13 makes neighbouring bytes differ, so a reordered or shifted chunk
    // would not rejoin to the same string.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
    const std::string with = JpegWithIccProfile(jpeg, big);
    // Bytes 0–1 are the start-of-image marker, and the JFIF APP0 segment must stay right after it.
    ASSERT_EQ(with.substr(2, 2), "\xFF\xE0");
    // A segment's length counts its own two length bytes but not the marker, so 4 plus APP0's
    // length lands on the next marker.
    std::size_t at = 4 + metadata::Get16BE(with, 4);
    std::string joined;
    // 70000 bytes cannot fit in one segment, whose length field tops out at 65535, so exactly two
    // APP2 segments are expected, numbered 1 and 2 of 2.
    for (int k = 1; k <= 2; ++k) {
        ASSERT_EQ(with.substr(at, 2), "\xFF\xE2");
        const std::size_t len = metadata::Get16BE(with, at + 2);
        ASSERT_EQ(with.substr(at + 4, 12), std::string("ICC_PROFILE\0", 12));
        EXPECT_EQ(with[at + 16], k);
        EXPECT_EQ(with[at + 17], 2);
        // The payload is len minus 16: two length bytes, the 12-byte tag, and the sequence and
        // count bytes.
        joined += with.substr(at + 18, len - 16);
        // The step is 2 for the marker plus len, which already includes the length field.
        at += 2 + len;
    }
    EXPECT_EQ(joined, big);
    // After the inserted segments, the rest matches the original JPEG from its first segment after
    // APP0.
    EXPECT_EQ(with.substr(at), jpeg.substr(4 + metadata::Get16BE(jpeg, 4)));
    // Input that is not a JPEG comes back unchanged.
    EXPECT_EQ(JpegWithIccProfile("not a jpeg", big), "not a jpeg");
}

// The replace question is asked about the path that will really be written:
// "photo.tif" saved as JPEG must not silently replace an existing "photo.jpg".
TEST(SaveEditedImage, AsksAboutTheFinalPath) {
    TempDir dir("save-ask");
    Editor editor(16, 16, 3);
    testing::WriteFile(dir.File("photo.jpg"), "the older picture");
    SaveEnvironment env;
    env.work_folder = dir.path.string();
    SaveSettings settings;
    // Default settings save as JPEG, so "photo.tif" resolves to the existing photo.jpg.
    SaveResult r = SaveEditedImage(dir.File("photo.tif"), settings, editor.picture, env);
    // Without confirmation nothing is written, and r.path reports the file that would be replaced.
    EXPECT_EQ(r.status, SaveStatus::kNeedsConfirmation);
    EXPECT_EQ(r.path, dir.File("photo.jpg"));
    EXPECT_EQ(testing::ReadFile(dir.File("photo.jpg")), "the older picture");
    env.replace_confirmed = true;
    r = SaveEditedImage(dir.File("photo.tif"), settings, editor.picture, env);
    EXPECT_EQ(r.status, SaveStatus::kSaved) << r.error;
    EXPECT_NE(testing::ReadFile(dir.File("photo.jpg")), "the older picture");
    // Only the final path is written; the name as typed never appears on disk.
    EXPECT_FALSE(std::filesystem::exists(dir.File("photo.tif")));
}

// A picture from a scan job joins the job's album when it is saved, with the
// path really written, and only then: a refused save adds nothing, and an
// album that cannot take it leaves the save a success with a warning.
TEST(SaveEditedImage, SavesJoinTheScanJobsAlbum) {
    TempDir dir("save-album");
    Editor editor(16, 16, 3);
    editor.picture.album = "Harbour";
    std::vector<std::pair<std::string, std::string>> added;
    std::string answer;
    SaveEnvironment env;
    env.work_folder = dir.path.string();
    // Each call is recorded, and its return is `answer`, which the save treats as the album's
    // reply; empty means the picture was added.
    env.add_to_album = [&](const std::string& album, const std::string& path) {
        added.emplace_back(album, path);
        return answer;
    };
    SaveSettings settings;
    settings.format = SaveFormat::Tiff;
    SaveResult r = SaveEditedImage(dir.File("scan.jpg"), settings, editor.picture, env);
    ASSERT_EQ(r.status, SaveStatus::kSaved) << r.error;
    EXPECT_TRUE(r.warning.empty());
    ASSERT_EQ(added.size(), 1u);
    // The album receives the final .tif path, not the .jpg name that was typed.
    EXPECT_EQ(added[0], std::make_pair(std::string("Harbour"), dir.File("scan.tif")));

    // The file is there now: without the replace answer nothing is saved or added.
    r = SaveEditedImage(dir.File("scan.tif"), settings, editor.picture, env);
    EXPECT_EQ(r.status, SaveStatus::kNeedsConfirmation);
    EXPECT_EQ(added.size(), 1u);

    // A non-empty reply does not fail the save; the warning checked below puts the album name
    // before the reply.
    answer = "the album is full";
    env.replace_confirmed = true;
    r = SaveEditedImage(dir.File("scan.tif"), settings, editor.picture, env);
    EXPECT_EQ(r.status, SaveStatus::kSaved);
    EXPECT_NE(r.warning.find("Harbour: the album is full"), std::string::npos) << r.warning;

    // A picture that did not come from a scan job joins nothing.
    editor.picture.album.clear();
    // With no album set the callback is never called, so the count stays at the two calls made
    // above.
    r = SaveEditedImage(dir.File("other.tif"), settings, editor.picture, env);
    EXPECT_EQ(r.status, SaveStatus::kSaved);
    EXPECT_EQ(added.size(), 2u);
}

// Conversions work on a copy: the editor's picture keeps its RGB pixels after
// a Lab, CMYK or gray save, so a later edit and save start from the same state.
TEST(SaveEditedImage, ConversionsLeaveTheEditorPictureAlone) {
    TempDir dir("save-convert");
    Editor editor(40, 30, 3);
    // A curve change is part of the edit state, so the conversions below apply to edited values;
    // the stored pixels themselves remain untouched.
    editor.picture.curves.channel[1].midtones = 40;
    const std::string before = editor.Pixels();
    SaveEnvironment env;
    env.work_folder = dir.path.string();

    SaveSettings lab;
    lab.format = SaveFormat::Tiff;
    lab.colour_format = kColourLab;
    SaveResult r = SaveEditedImage(dir.File("lab"), lab, editor.picture, env);
    ASSERT_EQ(r.status, SaveStatus::kSaved) << r.error;
    EXPECT_EQ(editor.Pixels(), before);
    imaging::MemoryAccount memory;
    imaging::ImageInfo info;
    imaging::RawCaption caption;
    // The Lab TIFF is read back as RGB through the reader's conversion and compared with a direct
    // RGB save of the same picture.
    imaging::DecodedImage back = imaging::ReadTiffFile(memory, r.path, 0, &info, &caption);
    ASSERT_TRUE(back.block);
    SaveSettings rgb;
    rgb.format = SaveFormat::Tiff;
    r = SaveEditedImage(dir.File("rgb"), rgb, editor.picture, env);
    ASSERT_EQ(r.status, SaveStatus::kSaved) << r.error;
    imaging::DecodedImage direct = imaging::ReadTiffFile(memory, r.path, 0, &info, &caption);
    ASSERT_TRUE(direct.block);
    // The editor's Lab follows the monitor description and the reader's sRGB,
    // so they differ a little; a wrong sign or offset of a or b is far off.
    long total = 0;
    for (int32_t y = 0; y < back.height; ++y)
        for (int32_t x = 0; x < back.width * 3; ++x) total += std::abs(back.top_row(y)[x] - direct.top_row(y)[x]);
    // The mean absolute difference per sample must stay within 32 out of 255.
    EXPECT_LE(total / (back.height * back.width * 3), 32);

    SaveSettings gray;
    gray.format = SaveFormat::Tiff;
    gray.colour_format = kColourLab;
    // With gray curves set, a Lab save writes a single-channel file.
    editor.picture.curves.gray = true;
    r = SaveEditedImage(dir.File("gray"), gray, editor.picture, env);
    ASSERT_EQ(r.status, SaveStatus::kSaved) << r.error;
    imaging::DecodedImage one = imaging::ReadTiffFile(memory, r.path, 0, &info, &caption);
    EXPECT_EQ(one.channels, 1);
    EXPECT_EQ(editor.Pixels(), before);

    const char* icc_path = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";
    // The CMYK part needs a system ICC file to build a separation table from, and is skipped
    // without it.
    if (!std::filesystem::exists(icc_path)) GTEST_SKIP() << "needs libgs-common (scripts/setup-deps)";
    std::string icc;
    ASSERT_TRUE(platform::ReadWholeFile(icc_path, icc));
    SaveSettings cmyk;
    cmyk.format = SaveFormat::Tiff;
    cmyk.colour_format = kColourCmykFirst;
    cmyk.separation_table = dir.File("Press.sep");
    // The separation table is built from that ICC data and written where the settings point, and
    // the save then reads it from there.
    ASSERT_TRUE(platform::ReplaceFileContents(cmyk.separation_table, colour::SeparationTableFromIcc(icc)));
    // Gray curves are turned off again so the CMYK save converts colour pixels.
    editor.picture.curves.gray = false;
    r = SaveEditedImage(dir.File("cmyk"), cmyk, editor.picture, env);
    ASSERT_EQ(r.status, SaveStatus::kSaved) << r.error;
    imaging::DecodedImage four = imaging::ReadTiffFile(memory, r.path, 0, &info, &caption);
    EXPECT_EQ(four.channels, 4);
    EXPECT_EQ(editor.Pixels(), before);
}

// A disk that fills up during the save: the save fails with the system's
// words and the picture already there stays byte for byte, with no
// temporary file left beside it.
TEST(SaveEditedImage, FullDiskKeepsTheOriginal) {
    TempDir dir("save-full");
    const std::string original(300000, 'o');
    const std::string target = dir.File("big.tif");
    testing::WriteFile(target, original);
    // The pipe carries one status byte from the child, whose file-size limit must not touch the
    // parent.
    int pipe_fd[2];
    ASSERT_EQ(::pipe(pipe_fd), 0);
    // Forking confines the file-size limit to the child, so the parent can still read and check
    // files freely.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // With SIGXFSZ ignored, writing past the limit makes the write call fail instead of killing
    // the process, so the save sees an ordinary error.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 100000 bytes is well under the 360000 bytes of pixels in a 400×300 RGB picture, so the
        // TIFF cannot be written in full.
        const rlimit limit{100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Editor editor(400, 300, 3);
        SaveEnvironment env;
        env.work_folder = dir.path.string();
        env.replace_confirmed = true;
        SaveSettings settings;
        settings.format = SaveFormat::Tiff;
        const SaveResult r = SaveEditedImage(target, settings, editor.picture, env);
        // 'F' means a failure that came with the system's message. The child then leaves with
        // _exit so no test-framework teardown runs in the copy.
        const char status = r.status == SaveStatus::kFailed && !r.error.empty() ? 'F' : 'S';
        (void)!::write(pipe_fd[1], &status, 1);
        ::_exit(0);
    }
    ::close(pipe_fd[1]);
    char status = 0;
    // If the child died before writing, read returns 0 here and this check fails.
    EXPECT_EQ(::read(pipe_fd[0], &status, 1), 1);
    ::close(pipe_fd[0]);
    int wstatus = 0;
    ::waitpid(child, &wstatus, 0);
    EXPECT_EQ(status, 'F');
    // The existing 300000-byte file was never written to, so it must be unchanged.
    EXPECT_EQ(testing::ReadFile(target), original);
    // Every name in the folder is checked, so a leftover temporary file from the failed save would
    // be reported.
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        EXPECT_FALSE(platform::IsTemporaryName(e.path().filename().string())) << e.path();
}

}  // namespace
}  // namespace kavio::writers
