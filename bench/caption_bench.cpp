// Caption reading and in-place saving over COUNT JPEGs with Exif and IPTC,
// against exiftool and exiv2 on the same files in the same run.
//   kavio-bench-captions KAVIO_TOOL FOLDER [COUNT]
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "metadata/caption_file.h"
#include "metadata/iptc_record.h"

extern char** environ;

namespace {

using namespace kavio::metadata;
using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

std::string MakeJpeg(int w, int h) {
    std::vector<unsigned char> px(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Pixels are three bytes each with no row padding, so pixel (x, y) starts at (y * w +
            // x) * 3.
            unsigned char* p = &px[(std::size_t(y) * w + x) * 3];
            // Each channel is an integer pattern cast to unsigned char, so it wraps modulo 256;
            // for example x = 1400, y = 0 gives 200 in the first channel.
            p[0] = static_cast<unsigned char>(x / 7 + y / 3);
            p[1] = static_cast<unsigned char>((x * y) >> 6);
            p[2] = static_cast<unsigned char>(y / 5);
        }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 lets turbojpeg take the row length as w * 3. The picture is compressed at
    // quality 85 with 4:2:0 chroma subsampling into a buffer that turbojpeg allocates; that buffer
    // is released with tjFree below.
    tjCompress2(tj, px.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0);
    std::string jpeg(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

// Runs a program with stdout and stderr to /dev/null; seconds taken, or -1 when it failed.
double Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptors 1 and 2 of the child are opened on /dev/null, so the tools' output does not mix
    // with the benchmark's report.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The clock starts before the spawn, so process start-up counts in the time, as it does for a
    // user running the tool.
    auto t0 = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    posix_spawn_file_actions_destroy(&fa);
    // A child that exits non-zero or is killed by a signal counts as a failure, and its time is
    // not reported.
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

template <typename Fn>
double Best(Fn&& fn) {
    // The best time starts high, so the first successful round always replaces it.
    double best = 1e9;
    for (int i = 0; i < kRounds; ++i) {
        auto t0 = Clock::now();
        double reported = fn();
        // The round is timed here around fn, not by the value fn returns; that value only signals
        // failure. A single failed round makes the whole measurement -1.
        double took = reported >= 0 ? std::chrono::duration<double>(Clock::now() - t0).count() : -1;
        if (took < 0) return -1;
        best = std::min(best, took);
    }
    return best;
}

// Seconds are printed as milliseconds in a fixed-width column, so the rows of each table line up.
void Line(const char* what, double seconds) { std::printf("  %-58s %9.1f ms\n", what, seconds * 1000); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kavio-bench-captions KAVIO_TOOL FOLDER [COUNT]\n");
        return 2;
    }
    std::string tool = argv[1];
    std::string folder = argv[2];
    // COUNT defaults to 200 files.
    int count = argc > 3 ? std::atoi(argv[3]) : 200;
    std::filesystem::create_directories(folder);

    // One JPEG is encoded once and written to every file, so all files start byte-identical.
    std::string jpeg = MakeJpeg(1600, 1200);
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/pic%03d.jpg", i);
        files.push_back(folder + name);
        std::ofstream(files.back(), std::ios::binary) << jpeg;
    }
    // Exif and a caption as a camera and a desk tool leave them.
    std::vector<std::string> tag = {"exiftool",
                                    "-q",
                                    "-overwrite_original",
                                    "-Make=Maker",
                                    "-Model=Camera 1",
                                    "-DateTimeOriginal=2024:05:01 10:00:00",
                                    "-ExposureTime=1/250",
                                    "-FNumber=5.6",
                                    "-ISO=200",
                                    "-Caption-Abstract=Storm over the harbour, ships waiting outside",
                                    "-Keywords=harbour",
                                    "-Keywords=storm",
                                    "-Keywords=ships",
                                    "-By-line=Ann Example",
                                    "-City=Hamburg",
                                    folder};
    // A single exiftool run tags the whole folder. Without it, the keyword check and the in-place
    // saves have nothing to work on.
    if (Spawn(tag) < 0) {
        std::fprintf(stderr, "exiftool failed\n");
        return 1;
    }
    std::printf("%d JPEGs of 1600 x 1200 with Exif and IPTC in %s, best of %d runs\n", count, folder.c_str(), kRounds);

    // Reading.
    std::vector<std::string> show = {tool, "caption", "show"};
    show.insert(show.end(), files.begin(), files.end());
    std::vector<std::string> exiv2 = {"exiv2", "-q", "-pi"};
    exiv2.insert(exiv2.end(), files.begin(), files.end());
    Spawn(show);  // warm the page cache
    int datasets = 0;
    double in_process = Best([&] {
        datasets = 0;
        for (const std::string& f : files) {
            IptcRecord r;
            ReadCaption(f, r);
            // Dataset 25 is counted per file. The tag command gives each file three keywords,
            // hence the 3 * count check below.
            datasets += IptcCountValues(r, 25);
        }
        return 0.0;
    });
    if (datasets != 3 * count) std::fprintf(stderr, "warning: read %d keywords, expected %d\n", datasets, 3 * count);
    double kavio_show = Best([&] { return Spawn(show); });
    double exiftool_read = Best([&] { return Spawn({"exiftool", "-fast", "-IPTC:all", folder}); });
    double exiv2_read = Best([&] { return Spawn(exiv2); });
    std::printf("\nreading all captions\n");
    Line("kavio, in process (ReadCaption)", in_process);
    Line("kavio-tool caption show FILE... (one process)", kavio_show);
    Line("exiftool -fast -IPTC:all FOLDER", exiftool_read);
    Line("exiv2 -pi FILE...", exiv2_read);
    // Each ratio divides the peer's time by kavio's, so a value above 1 means kavio was faster.
    std::printf("  ratio exiftool / kavio-tool: %.1fx   (in process: %.1fx)   target >= 20x\n",
                exiftool_read / kavio_show, exiftool_read / in_process);
    std::printf("  ratio exiv2 / kavio-tool:    %.1fx   (in process: %.1fx)   target > 1x\n", exiv2_read / kavio_show,
                exiv2_read / in_process);

    // In-place saving: a first save gives every file its 4000-byte caption room.
    for (const std::string& f : files) {
        IptcRecord r;
        ReadCaption(f, r);
        TextSave(f, r, {}, nullptr);
    }
    struct stat st {};
    ::stat(files[0].c_str(), &st);
    // The size of the first file after the room-making save is kept. The saves below must not
    // change it when they fit into the existing room.
    off_t size_before = st.st_size;
    int round = 0;
    double save_in_process = Best([&] {
        ++round;
        for (const std::string& f : files) {
            IptcRecord r;
            ReadCaption(f, r);
            // The round number goes into the caption text, so every round writes bytes that differ
            // from what the file already holds.
            IptcSetField(r, 120, "Calm after the storm, round " + std::to_string(round));
            if (!TextSave(f, r, {}, nullptr)) return -1.0;
        }
        return 0.0;
    });
    double save_tool = Best([&] {
        for (const std::string& f : files)
            if (Spawn({tool, "caption", "set", f, "2:120=Calm after the storm"}) < 0) return -1.0;
        return 0.0;
    });
    std::vector<std::string> batch = {tool, "caption", "set", "2:120=Calm after the storm, batch"};
    batch.insert(batch.end(), files.begin(), files.end());
    double save_batch = Best([&] { return Spawn(batch); });
    ::stat(files[0].c_str(), &st);
    // A changed size means some save rewrote the file instead of filling the reserved room.
    if (st.st_size != size_before) std::fprintf(stderr, "warning: the saves were not in place\n");
    double exiftool_write = Best([&] {
        // exiftool writes the same caption field with the same text, so both tools do comparable
        // work.
        return Spawn({"exiftool", "-q", "-overwrite_original", "-Caption-Abstract=Calm after the storm", folder});
    });
    std::printf("\nsaving the same caption into all files (in place)\n");
    Line("kavio, in process (read + TextSave)", save_in_process);
    Line("kavio-tool caption set FILE 2:120=... (one process per file)", save_tool);
    Line("kavio-tool caption set 2:120=... FILE... (one process)", save_batch);
    Line("exiftool -overwrite_original -Caption-Abstract=... FOLDER", exiftool_write);
    std::printf(
        "  ratio exiftool / kavio in process: %.1fx   (kavio-tool per file: %.1fx, one process: %.1fx)   target >= "
        "10x\n",
        exiftool_write / save_in_process, exiftool_write / save_tool, exiftool_write / save_batch);
    return 0;
}
