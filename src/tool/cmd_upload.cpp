// kavio-tool upload: sends pictures to the photo-sharing service as the
// "Upload to server" dialog does, for scripts and tests. The password comes
// from KAVIO_UPLOAD_PASSWORD or the keyring, never from the command line.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error_text.h"
#include "core/startup.h"
#include "output/upload_images.h"
#include "output/upload_password.h"
#include "tool/command.h"

namespace {

using namespace kavio::output;

// Atomic because it is written inside a signal handler and read by Progress during the upload.
std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int) { g_interrupted = true; }

// Questions get "No": a script decides beforehand, and nothing opens a browser.
class ToolUploadUi final : public UploadUi {
public:
    void Status(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    // Returns false once SIGINT or SIGTERM has arrived; this answer is how an interrupt reaches
    // UploadImages.
    bool Progress(std::uint64_t, std::uint64_t) override { return !g_interrupted; }
    bool Ask(const std::string& question) override {
        std::fprintf(stderr, "%s [No]\n", question.c_str());
        return false;
    }
    void Tell(const std::string& message) override { std::fprintf(stderr, "kavio-tool upload: %s\n", message.c_str()); }
    // The address goes to standard output as a "location:" line for the script instead of opening
    // anything.
    void OpenAddress(const std::string& url) override { std::printf("location: %s\n", url.c_str()); }
    void ShowErrorPage(const std::string& page) override {
        std::fprintf(stderr, "--- the server's answer ---\n%s\n---\n", page.c_str());
    }
};

int Usage() {
    std::fprintf(stderr,
                 "usage: kavio-tool upload URL FILE... [--user NAME] [--size 0|1|2|3] [--work DIR]\n"
                 "  the password is read from KAVIO_UPLOAD_PASSWORD or from the desktop keyring\n"
                 "  --size: 0 original, 1 fitted into 1600, 2 into 1280, 3 into 640 pixels (JPEG)\n");
    return 2;
}

int RunUpload(const std::vector<std::string>& args) {
    UploadJob job;
    std::string work;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has = i + 1 < args.size();
        if (a == "--user" && has) {
            job.user = args[++i];
        } else if (a == "--size" && has) {
            const std::string& v = args[++i];
            // Exactly one digit below kUploadSizeChoices; the usage lists 0 to 3.
            if (v.size() != 1 || v[0] < '0' || v[0] >= '0' + kUploadSizeChoices) return Usage();
            job.size_choice = v[0] - '0';
        } else if (a == "--work" && has) {
            work = args[++i];
        } else if (a.size() > 1 && a[0] == '-' && a != "--") {
            return Usage();
        } else {
            rest.push_back(a);
        }
    }
    // The first plain word is the URL, and at least one file must follow it.
    if (rest.size() < 2) return Usage();
    job.address = rest[0];
    job.files.assign(rest.begin() + 1, rest.end());
    if (work.empty()) {
        // When getcwd fails, "." is handed to ChooseWorkFolder instead.
        char cwd[4096];
        work = kavio::core::ChooseWorkFolder(::getcwd(cwd, sizeof cwd) ? cwd : ".", kavio::core::DefaultDataFolder());
    }
    job.work_folder = work;

    // The address is split before the password lookup because the keyring is searched by user and
    // host.
    kavio::Result<UploadAddress> address = SplitUploadAddress(job.address);
    if (!address.ok()) {
        std::fprintf(stderr, "kavio-tool upload: %s\n", kavio::core::ErrorText(address.error()).c_str());
        return 2;
    }
    // The environment variable wins over the keyring; with neither, the tool stops with exit code
    // 1 before any transfer.
    if (const char* env = std::getenv("KAVIO_UPLOAD_PASSWORD")) {
        job.password = env;
    } else if (std::optional<std::string> kept = CreateKeyringPasswords()->Lookup(job.user, address->host)) {
        job.password = std::move(*kept);
    } else {
        std::fprintf(stderr,
                     "kavio-tool upload: no password for '%s' on %s: set KAVIO_UPLOAD_PASSWORD or keep it in the "
                     "keyring from the \"Upload to server\" dialog\n",
                     job.user.c_str(), address->host.c_str());
        return 1;
    }

    // Zero-initialised, so no flags and an empty mask; the handlers go in only now, so an
    // interrupt during the checks above still ends the process at once.
    struct sigaction sa {};
    sa.sa_handler = &OnInterrupt;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    ToolUploadUi ui;
    std::unique_ptr<HttpTransport> transport = CreateCurlTransport();
    const UploadResult result = UploadImages(job, *transport, ui);
    // The password is wiped as soon as the upload returns, whatever the outcome.
    WipePassword(job.password);
    if (result.ok) {
        std::printf("uploaded %d file(s)\n", result.uploaded);
        return 0;
    }
    // A cancelled run reports how many files went up before the stop; the HTTP status is added
    // whenever the server gave one.
    if (result.cancelled) std::fprintf(stderr, "kavio-tool upload: cancelled after %d file(s)\n", result.uploaded);
    else if (result.error)
        std::fprintf(stderr, "kavio-tool upload: %s\n", kavio::core::ErrorText(result.error).c_str());
    if (result.status > 0) std::fprintf(stderr, "kavio-tool upload: the server answered %ld\n", result.status);
    return 1;
}

}  // namespace

KAVIO_TOOL_COMMAND(upload, "upload", "upload URL FILE... [--user NAME] [--size 0|1|2|3]", RunUpload);
