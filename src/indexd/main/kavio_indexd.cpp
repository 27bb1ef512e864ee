// kavio-indexd: the index server of one archive root.
//   kavio-indexd --root DIR --once   index, answer pending requests, exit
//   kavio-indexd --root DIR [--foreground]   keep the index current (inotify) and answer requests
#include <signal.h>
#include <sys/vfs.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "indexd/archive_watcher.h"
#include "indexd/index_server.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage() {
    std::fprintf(stderr,
                 "usage: kavio-indexd --root DIR [--once | --foreground] [--language NAME] [--postgres CONNINFO]\n"
                 "  --language: the Snowball stemmer of the captions (english, german, french, ...)\n"
                 "  --postgres: keep the index in this PostgreSQL database (a libpq connection string)\n"
                 "              instead of the embedded database under IM_DATA\n");
    return 2;
}

bool OnNetworkFileSystem(const std::string& path) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969:      // NFS
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x517B:      // SMB
        case 0x65735546:  // FUSE (sshfs and friends)
            return true;
        default: return false;
    }
}

bool Refresh(kavio::indexd::IndexServer& server, bool verbose) {
    kavio::indexd::ScanReport report;
    std::string error;
    if (!server.Scan(report, &error) || !server.WriteLists(&error)) {
        std::fprintf(stderr, "kavio-indexd: %s\n", error.c_str());
        return false;
    }
    if (verbose)
        std::fprintf(stderr, "kavio-indexd: %d files, %d indexed, %d removed\n", report.files, report.indexed,
                     report.removed);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root, language = "english", postgres;
    bool once = false, verbose = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) root = argv[++i];
        else if (a == "--once") once = true;
        else if (a == "--language" && i + 1 < argc) language = argv[++i];
        else if (a == "--postgres" && i + 1 < argc) postgres = argv[++i];
        else if (a == "--foreground") verbose = true;
        else if (a == "--verbose") verbose = true;
        else return Usage();
    }
    if (root.empty()) return Usage();
    kavio::indexd::IndexServer server(root, language);
    if (!postgres.empty()) server.UsePostgres(postgres);
    std::string error;
    if (!server.Open(&error)) {
        std::fprintf(stderr, "kavio-indexd: %s: %s\n", root.c_str(), error.c_str());
        return 1;
    }
    if (!Refresh(server, verbose)) return 1;
    if (once) {
        server.AnswerPending();
        return 0;
    }
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    kavio::indexd::ArchiveWatcher watcher;
    auto watch_all = [&] {
        for (const std::string& v : server.VolumeFolders()) watcher.AddTree(v);
    };
    watch_all();
    watcher.WatchRequests(server.SearchFolder());
    if (!watcher.ok()) std::fprintf(stderr, "kavio-indexd: no inotify; changes are found by the periodic walks\n");
    // inotify does not see other machines' writes on network file systems.
    const auto full_walk_every = OnNetworkFileSystem(root) ? std::chrono::duration_cast<Clock::duration>(10min)
                                                           : std::chrono::duration_cast<Clock::duration>(6h);
    auto last_walk = Clock::now();
    auto last_lists = Clock::now();
    bool lists_due = false;
    while (!g_stop) {
        // A request wakes the watcher at once; without inotify they are polled
        // every 100 ms, the way clients poll for answers.
        server.AnswerPending();
        watcher.Poll(100ms);
        if (watcher.TakeOverflow() || Clock::now() - last_walk > full_walk_every) {
            kavio::indexd::ScanReport report;
            if (!server.Scan(report, &error)) std::fprintf(stderr, "kavio-indexd: %s\n", error.c_str());
            watch_all();
            last_walk = Clock::now();
            lists_due = true;
        }
        // Changed folders are walked once they have been quiet for 300 ms.
        if (auto folders = watcher.TakeSettled(300ms); !folders.empty()) {
            kavio::indexd::ScanReport report;
            if (!server.ScanFolders(folders, report, &error)) std::fprintf(stderr, "kavio-indexd: %s\n", error.c_str());
            else if (verbose)
                std::fprintf(stderr, "kavio-indexd: %zu folders, %d indexed, %d removed\n", folders.size(),
                             report.indexed, report.removed);
            lists_due = lists_due || report.indexed > 0 || report.removed > 0 || report.files > 0;
        }
        // Clients reload a list whenever it changes; rewriting it at most every
        // 2 s keeps a bulk copy from rewriting it for every file.
        if (lists_due && Clock::now() - last_lists >= 2s) {
            if (!server.WriteLists(&error)) std::fprintf(stderr, "kavio-indexd: %s\n", error.c_str());
            last_lists = Clock::now();
            lists_due = false;
        }
    }
    return 0;
}
