// scan: acquires pages from a scanner and saves each one as the scan actions
// say; scan --list prints the scanners.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "acquire/scan_actions.h"
#include "acquire/scan_save.h"
#include "acquire/scanner.h"
#include "core/ini_store.h"
#include "core/startup.h"
#include "platform/atomic_file.h"
#include "tool/command.h"

namespace {

using namespace kavio::acquire;

// ScanCommand reads its options into strings and then either lists the scanners or scans into
// --out. A scan creates the output folder when it is missing, reads the scan-action file (by
// default the one in the data folder), and opens the device. It then applies source, mode, depth,
// resolution and each --set pair in that order, stopping at the first setting the scanner refuses.
// Acquire calls back once per page, and each good page is saved through SaveScannedPage with a
// counter shared by all pages. A write failure stops acquiring and makes the exit status 1.
const char* const kUsage =
    "usage: kavio-tool scan --list\n"
    "       kavio-tool scan [--device NAME] [--mode Color|Gray|Lineart] [--depth N] [--resolution DPI]\n"
    "                       [--source NAME] [--set OPTION=VALUE]... --out DIR [--action FILE]\n"
    "  --action names a scan-action file (default: Edit/ScanAction in the data folder)\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Only checks that stat succeeds, so a file of that name also counts as existing.
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

int ScanCommand(const std::vector<std::string>& args) {
    bool list = false;
    std::string device, mode, depth, resolution, source, out, action_file;
    std::vector<std::pair<std::string, std::string>> extra;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--list") list = true;
        else if (a == "--device" && has_value) device = args[++i];
        else if (a == "--mode" && has_value) mode = args[++i];
        else if (a == "--depth" && has_value) depth = args[++i];
        else if (a == "--resolution" && has_value) resolution = args[++i];
        else if (a == "--source" && has_value) source = args[++i];
        else if (a == "--out" && has_value) out = args[++i];
        else if (a == "--action" && has_value) action_file = args[++i];
        else if (a == "--set" && has_value) {
            const std::string& kv = args[++i];
            const auto eq = kv.find('=');
            // The text is split at the first '=': "a=b=c" gives name "a" and value "b=c". An empty
            // name such as "=x" is refused, but an empty value such as "depth=" is kept.
            if (eq == std::string::npos || eq == 0) return Usage();
            extra.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
        } else return Usage();
    }
    // --list needs no --out; every other run must name one.
    if (!list && out.empty()) return Usage();

    Scanner scanner;
    if (list) {
        std::vector<ScanDevice> devices;
        const ScanOutcome r = scanner.ListDevices(&devices);
        if (!r.ok()) {
            std::fprintf(stderr, "scan: %s\n", r.message.c_str());
            return 1;
        }
        for (const ScanDevice& d : devices)
            std::printf("device `%s' is a %s %s %s\n", d.name.c_str(), d.vendor.c_str(), d.model.c_str(),
                        d.type.c_str());
        return 0;
    }

    if (!Exists(out) && !kavio::platform::MakeFolders(out)) {
        std::fprintf(stderr, "scan: cannot create %s\n", out.c_str());
        return 1;
    }
    kavio::core::IniStore store;
    const std::string data_folder = kavio::core::DefaultDataFolder();
    if (action_file.empty()) action_file = ScanActionsPath(data_folder);
    const ScanActions actions = ReadScanActions(store, action_file);
    // AUTOADJUST and PROJECT are read from the action file but only reported, not acted on.
    if (!actions.auto_adjust.empty())
        std::fprintf(stderr, "scan: AUTOADJUST %s is not applied yet\n", actions.auto_adjust.c_str());
    if (!actions.project.empty())
        std::fprintf(stderr, "scan: PROJECT %s is not applied yet\n", actions.project.c_str());

    // check prints the scanner's message on failure, so each step below can simply return 1.
    auto check = [](const ScanOutcome& r) {
        if (r.ok()) return true;
        std::fprintf(stderr, "scan: %s\n", r.message.c_str());
        return false;
    };
    // Without --device an empty name is passed to Open.
    if (!check(scanner.Open(device))) return 1;
    if (!source.empty() && !check(scanner.SetOption("source", source))) return 1;
    if (!mode.empty()) {
        // Devices without a line-art mode give it as 1-bit gray.
        bool lineart_as_gray = false;
        // When Lineart is asked for and the device's mode choices lack "Lineart", the mode is set
        // to Gray and, unless --depth was given, the depth to 1. For example, with the choices
        // Color and Gray, the scan runs as Gray at depth 1.
        if (mode == "Lineart" || mode == "lineart") {
            lineart_as_gray = true;
            for (const std::string& m : scanner.OptionChoices("mode"))
                if (m == "Lineart") lineart_as_gray = false;
        }
        if (!check(scanner.SetOption("mode", lineart_as_gray ? "Gray" : mode))) return 1;
        if (lineart_as_gray && depth.empty() && !check(scanner.SetOption("depth", "1"))) return 1;
    }
    // Depth is set after mode, so a given --depth replaces the 1 that line-art-as-gray would
    // otherwise use.
    if (!depth.empty() && !check(scanner.SetOption("depth", depth))) return 1;
    if (!resolution.empty() && !check(scanner.SetOption("resolution", resolution))) return 1;
    for (const auto& [name, value] : extra)
        if (!check(scanner.SetOption(name, value))) return 1;

    // The counter starts at 1 and is passed by pointer, so one counter serves every page of the
    // run.
    int counter = 1;
    bool failed = false;
    const ScanOutcome r = scanner.Acquire([&](ScannedPage& page) {
        // A page with a receipt problem is reported and skipped. Returning true keeps the scan
        // going.
        if (const char* problem = ReceiptProblem(&page)) {
            std::fprintf(stderr, "scan: %s\n", problem);
            return true;
        }
        std::string error;
        const std::string path = SaveScannedPage(page, actions, out, data_folder, &counter, &error);
        if (path.empty()) {
            std::fprintf(stderr, "scan: cannot write in %s: %s\n", out.c_str(), error.c_str());
            failed = true;
            // Returning false ends acquisition. failed records the write error so that the exit
            // status is 1 even when Acquire's own outcome is ok.
            return false;
        }
        // A page with one channel is labelled gray and any other is labelled colour. %g prints a
        // resolution of 300.0 as "300".
        std::printf("%s %dx%d %s %g dpi\n", path.c_str(), page.width, page.height,
                    page.channels == 1 ? "gray" : "colour", page.resolution);
        return true;
    });
    if (!r.ok()) {
        std::fprintf(stderr, "scan: %s\n", r.message.c_str());
        return 1;
    }
    return failed ? 1 : 0;
}

}  // namespace

KAVIO_TOOL_COMMAND(scan, "scan",
                   "scan --list | scan [--device NAME] [--mode M] [--depth N] [--resolution DPI] [--source S] "
                   "--out DIR [--action FILE]",
                   ScanCommand);
