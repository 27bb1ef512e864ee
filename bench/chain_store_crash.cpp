// kill -9 during thumbnail stores into pictures' appended chains.
//
//   kavio-bench-chain-crash DIR [STORES] [PICTURES]   (default 300 stores into 8 pictures)
//
// A child process stores thumbnails into the pictures one after another; the
// parent kills it with SIGKILL at a random moment, settles the store journal
// as the next start of the program does, and checks every picture: its JPEG
// still decodes and its caption and saved settings are the ones it had. This
// repeats until STORES stores have completed. Prints the counts; exits 1 when
// any picture was found damaged.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "imaging/image_table.h"
#include "imaging/jpeg_codec.h"
#include "metadata/appended_blocks.h"
#include "platform/atomic_file.h"
#include "thumbcache/store_in_image.h"
#include "thumbcache/store_journal.h"

namespace {

using namespace kavio;
using Clock = std::chrono::steady_clock;

std::string NoiseJpeg(int w, int h, unsigned seed, int quality) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> rows(imaging::RowStride(w, 3) * std::size_t(h));
    for (auto& b : rows) b = std::uint8_t(rng());
    std::string out;
    imaging::EncodeJpeg(rows.data(), w, h, 3, 300, quality, {}, &out);
    return out;
}

std::string CaptionOf(int i) {
    const std::string text = "Caption of picture " + std::to_string(i);
    std::string s = {'\x1C', '\x02', '\x78', '\0', char(text.size())};
    return s + text;
}

metadata::EditSettings SettingsOf(int i) {
    metadata::EditSettings s;
    s.width = 640;
    s.height = 480;
    s.channels = 3;
    s.resolution_milli = 300000;
    s.rotation_centi = 9000;
    s.crop_left = 1000 * i;
    s.crop_top = 2000;
    s.crop_right = 90000;
    s.crop_bottom = 95000;
    return s;
}

// The picture decodes, and its caption and settings are what they were.
bool Intact(const std::string& path, int i) {
    imaging::MemoryAccount mem;
    if (!imaging::LoadJpegFile(mem, path, 200, nullptr, nullptr).block) return false;
    const auto caption = metadata::ReadAppendedBlockFile(path, metadata::kBlockCaption);
    const auto settings = metadata::ReadAppendedBlockFile(path, metadata::kBlockSettings);
    metadata::EditSettings s;
    if (!caption || *caption != CaptionOf(i) || !settings || !metadata::DecodeEditSettings(*settings, s)) return false;
    const metadata::EditSettings want = SettingsOf(i);
    return s.rotation_centi == want.rotation_centi && s.crop_left == want.crop_left &&
           s.crop_bottom == want.crop_bottom && s.width == want.width;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kavio-bench-chain-crash DIR [STORES] [PICTURES]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int stores = argc > 2 ? std::atoi(argv[2]) : 300;
    const int count = argc > 3 ? std::atoi(argv[3]) : 8;
    std::filesystem::create_directories(dir + "/pictures");
    ::setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    const core::FileType jpeg_type = core::MakeFileType("JPEG");

    std::vector<std::string> pictures;
    for (int i = 0; i < count; ++i) {
        const std::string p = dir + "/pictures/p" + std::to_string(i) + ".jpg";
        const std::string bytes =
            NoiseJpeg(640, 480, unsigned(i + 1), 90) + metadata::EncodeBlock(metadata::kBlockCaption, CaptionOf(i)) +
            metadata::EncodeBlock(metadata::kBlockSettings, metadata::EncodeEditSettings(SettingsOf(i)));
        if (!platform::ReplaceFileContents(p, bytes)) return 2;
        pictures.push_back(p);
    }
    std::vector<std::string> thumbnails;
    for (int i = 0; i < 4; ++i) thumbnails.push_back(NoiseJpeg(200, 150, unsigned(100 + i), 80));
    metadata::EditSettings fresh;  // what a fresh decode knows: size, no saved view
    fresh.width = 640;
    fresh.height = 480;
    fresh.channels = 3;
    fresh.resolution_milli = 300000;

    // The time of one store, so kills land anywhere within a few of them.
    const auto t0 = Clock::now();
    for (int i = 0; i < 8; ++i)
        thumbcache::StoreThumbnailInImage(pictures[std::size_t(i) % pictures.size()], jpeg_type,
                                          thumbnails[std::size_t(i) % thumbnails.size()], fresh, "");
    const double store_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / 8;

    std::mt19937 rng(12345);
    int completed = 0, kills = 0, cut_back = 0, damaged = 0, checks = 0, next = 0;
    int found[4] = {0, 0, 0, 0};  // journal entries by StoreState
    while (completed < stores) {
        int fds[2];
        if (::pipe(fds) != 0) return 2;
        const pid_t child = ::fork();
        if (child < 0) return 2;
        if (child == 0) {
            ::close(fds[0]);
            for (int k = next;; ++k) {
                thumbcache::StoreThumbnailInImage(pictures[std::size_t(k) % pictures.size()], jpeg_type,
                                                  thumbnails[std::size_t(k) % thumbnails.size()], fresh, "");
                const char done = 1;
                if (::write(fds[1], &done, 1) != 1) ::_exit(1);
            }
        }
        ::close(fds[1]);
        const auto wait = std::chrono::microseconds(std::uniform_int_distribution<long>(0, long(store_us * 4))(rng));
        std::this_thread::sleep_for(wait);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ++kills;
        char buf[256];
        ssize_t n;
        int done_now = 0;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) done_now += int(n);
        ::close(fds[0]);
        completed += done_now;
        next += done_now + 1;

        // What the kill left, as the journal tells it, before it is settled.
        thumbcache::StoreJournal journal;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(journal.folder(), ec)) {
            std::string bytes;
            platform::ReadWholeFile(e.path().string(), bytes, 16384);
            const auto record = thumbcache::DecodeStoreRecord(bytes);
            if (!record) continue;
            const int fd = ::open(record->path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            ++found[int(thumbcache::JudgeInterruptedStore(metadata::FdSource(fd), *record))];
            ::close(fd);
        }
        cut_back += journal.RecoverAll();
        for (int i = 0; i < count; ++i) {
            ++checks;
            if (!Intact(pictures[std::size_t(i)], i)) {
                ++damaged;
                std::fprintf(stderr, "damaged after kill %d: %s\n", kills, pictures[std::size_t(i)].c_str());
            }
        }
    }
    std::uintmax_t total = 0;
    for (const std::string& p : pictures) total += std::filesystem::file_size(p);
    std::printf("stores completed: %d\nkills (SIGKILL): %d\n", completed, kills);
    std::printf(
        "kills during a store (journal entry left): %d (nothing appended yet %d, append whole %d, torn %d, "
        "changed by others %d)\ntorn stores cut back: %d\n",
        found[0] + found[1] + found[2] + found[3], found[0], found[1], found[2], found[3], cut_back);
    std::printf("picture checks: %d\ndamaged: %d\nmean store: %.2f ms\nmean picture size after: %.0f bytes\n", checks,
                damaged, store_us / 1000, double(total) / count);
    return damaged ? 1 : 0;
}
