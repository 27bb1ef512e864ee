// kavio-indexd: the index server of one archive root.
//   kavio-indexd --root DIR --once   index, answer pending requests, exit
//   kavio-indexd --root DIR [--foreground]   keep the index current and answer requests
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "indexd/index_server.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage() {
    std::fprintf(stderr, "usage: kavio-indexd --root DIR [--once | --foreground]\n");
    return 2;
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
    std::string root;
    bool once = false, verbose = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) root = argv[++i];
        else if (a == "--once") once = true;
        else if (a == "--foreground") verbose = true;
        else if (a == "--verbose") verbose = true;
        else return Usage();
    }
    if (root.empty()) return Usage();
    kavio::indexd::IndexServer server(root);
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
    // Requests are polled every 100 ms, the way clients poll for answers;
    // the archive is walked again every 10 s until the watcher takes over.
    auto last_scan = std::chrono::steady_clock::now();
    while (!g_stop) {
        server.AnswerPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (std::chrono::steady_clock::now() - last_scan > std::chrono::seconds(10)) {
            Refresh(server, verbose);
            last_scan = std::chrono::steady_clock::now();
        }
    }
    return 0;
}
