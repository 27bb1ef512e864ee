// Uploading pictures to the photo-sharing service: one request per picture,
// optionally from a smaller JPEG copy, stopping at the first failure. The run
// is plain blocking code; the shell runs it on a worker and answers its
// questions, kavio-tool answers them from the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ini_store.h"
#include "output/upload_http.h"
#include "output/upload_request.h"

namespace kavio::output {

// The texts the run shows (title "Kavio").
inline constexpr const char* kUploadConnectFailed = "Internet connection Failed\nCould not connect to Server.";
inline constexpr const char* kUploadOpenFailed = "InternetOpen Failed\nCould not connect to Server.";
inline constexpr const char* kUploadHttpConnectFailed = "Http connection Failed\nCould not connect to Server.";
inline constexpr const char* kUploadRequestFailed = "Http request Failed\nCould not connect to Server.";
inline constexpr const char* kUploadSendFailed = "Http upload Failed\nCould not connect to Server.";
inline constexpr const char* kUploadAskAbort = "Do you want abort the upload?";
inline constexpr const char* kUploadWrongLogin =
    "User name or Password was wrong.\nPlease check that user name and password is correct\nDo you want to open the "
    "Gallerion registration page in the browser?";
inline constexpr const char* kUploadIncompatible =
    "Http write upload Failed\nServer reported error.\n\nThe server is probably incompatible with Kavio upload?";
inline constexpr const char* kUploadServerError =
    "Http write upload Failed\nServer reported error.\n\nThe URL can be wrong or the server is incompatible with Kavio "
    "upload.";
inline constexpr const char* kUploadAskErrorPage =
    "Http write upload Failed\nServer reported error.\n\nDo you want to see the error page in the browser?";
inline constexpr const char* kUploadDone =
    "The file(s) where successfully uploaded!\n\nDo you want to open your Gallerion home page in the browser?";

// Address, user and size choice, kept in LocalSettings/Upload.ini. The
// password is never stored here (see upload_password.h).
struct UploadSettings {
    std::string address = kDefaultUploadAddress;
    std::string user;
    int size_choice = 0;
};
std::string UploadSettingsPath(const std::string& work_folder);
UploadSettings LoadUploadSettings(core::IniStore& ini, const std::string& work_folder);
bool SaveUploadSettings(core::IniStore& ini, const std::string& work_folder, const UploadSettings& settings);

// What the run asks of the person or the script that started it. Called on the
// run's own thread.
class UploadUi {
public:
    virtual ~UploadUi() = default;
    // "Uploading NAME,  File N (COUNT)".
    virtual void Status(const std::string& text) = 0;
    // After each piece; false stops the request (a person has answered Yes to
    // kUploadAskAbort by then).
    virtual bool Progress(std::uint64_t sent, std::uint64_t total) = 0;
    virtual bool Ask(const std::string& question) = 0;
    virtual void Tell(const std::string& message) = 0;
    // Only ever called with an http or https address.
    virtual void OpenAddress(const std::string& url) = 0;
    // The first 4096 bytes the server answered with, to show as a page.
    virtual void ShowErrorPage(const std::string& page) = 0;
};

struct UploadJob {
    std::string work_folder;
    std::vector<std::string> files;
    std::string address;
    std::string user;
    std::string password;
    int size_choice = 0;
};

struct UploadResult {
    bool ok = false;
    int uploaded = 0;        // pictures the server accepted
    bool cancelled = false;  // stopped by the person
    Error error;             // a local failure (template, picture, copy); else empty
    long status = 0;         // the last status code read
};

UploadResult UploadImages(const UploadJob& job, HttpTransport& transport, UploadUi& ui);

// A JPEG copy of the picture fitted into longest x longest, never enlarged,
// written to out_path. A JPEG that already fits is copied byte for byte.
Status MakeUploadCopy(const std::string& path, int longest, int quality, const std::string& out_path);

// A folder only this user can enter, removed with everything in it when the
// object goes; for the resized copies and the error page.
class PrivateFolder {
public:
    PrivateFolder();
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace kavio::output
