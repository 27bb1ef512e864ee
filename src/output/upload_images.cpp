/*
 * Prepares pictures and sends them to an upload service, one POST per picture, and keeps the
 * service's address, user and size choice in an Upload.ini under the work folder. When a smaller
 * size is chosen, each picture is first written as a JPEG copy into a PrivateFolder. That
 * temporary folder is removed with all its contents when it goes out of scope. UploadImages reads
 * the template and address once. Then, for each file, it makes the copy, measures it, builds the
 * request and posts it, stopping at the first file that does not end in success or a redirect.
 */
#include "output/upload_images.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/file_names.h"
#include "imaging/jpeg_codec.h"
#include "imaging/open_image.h"
#include "imaging/resample.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"

namespace kavio::output {

namespace {

constexpr const char* kSection = "UPLOAD";

// The message of a request that failed before a status code was read.
const char* StageMessage(HttpStage stage) {
    switch (stage) {
        case HttpStage::kOpen: return kUploadOpenFailed;
        case HttpStage::kConnect: return kUploadHttpConnectFailed;
        case HttpStage::kRequest: return kUploadRequestFailed;
        default: return kUploadSendFailed;
    }
}

// Checks the three bytes that start a JPEG: the start-of-image marker and the first byte of the
// next marker. A file shorter than three bytes is not treated as JPEG.
bool IsJpegFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char head[3] = {};
    const bool jpeg = ::read(fd, head, 3) == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    ::close(fd);
    return jpeg;
}

// Measures the file that will actually be sent; anything but a regular file is refused.
Result<std::uint64_t> RegularFileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Error::FromErrno(ErrorCode::kRead, path);
    if (!S_ISREG(st.st_mode)) return Error(ErrorCode::kNotSupported, path, "not a regular file");
    return static_cast<std::uint64_t>(st.st_size);
}

// Called by nftw for each entry; a nonzero result stops the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

std::string UploadSettingsPath(const std::string& work_folder) {
    return core::JoinPath(core::JoinPath(work_folder, "LocalSettings"), "Upload.ini");
}

UploadSettings LoadUploadSettings(core::IniStore& ini, const std::string& work_folder) {
    const std::string file = UploadSettingsPath(work_folder);
    UploadSettings s;
    s.address = ini.IniGetString(kSection, "ADDRESS", kDefaultUploadAddress, file);
    // A stored but empty address also falls back to the default.
    if (s.address.empty()) s.address = kDefaultUploadAddress;
    s.user = ini.IniGetString(kSection, "USER", "", file);
    const std::string size = ini.IniGetString(kSection, "SIZE", "0", file);
    // SIZE must be a single digit below kUploadSizeChoices; values such as "12", "-1", a letter or
    // an empty string all give 0.
    s.size_choice = size.size() == 1 && size[0] >= '0' && size[0] < '0' + kUploadSizeChoices ? size[0] - '0' : 0;
    return s;
}

bool SaveUploadSettings(core::IniStore& ini, const std::string& work_folder, const UploadSettings& settings) {
    const std::string file = UploadSettingsPath(work_folder);
    // The folder is made first so the flush can create the file; only the flush's result is
    // returned.
    platform::MakeFolders(core::JoinPath(work_folder, "LocalSettings"));
    ini.IniSetString(kSection, "ADDRESS", settings.address, file);
    ini.IniSetString(kSection, "USER", settings.user, file);
    ini.IniSetString(kSection, "SIZE", std::to_string(settings.size_choice), file);
    return ini.FlushIniFile();
}

PrivateFolder::PrivateFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kavio-upload-XXXXXX";
    // mkdtemp replaces the six X characters and creates the folder for its owner only; on failure
    // path_ stays empty.
    if (::mkdtemp(pattern.data())) path_ = pattern;
}

PrivateFolder::~PrivateFolder() {
    // FTW_DEPTH visits a folder's contents before the folder itself, so each remove finds it
    // empty. FTW_PHYS removes symbolic links rather than following them.
    if (!path_.empty()) ::nftw(path_.c_str(), &RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
}

Status MakeUploadCopy(const std::string& path, int longest, int quality, const std::string& out_path) {
    imaging::ImagingEngine engine;
    imaging::ImageInfo info;
    // A JPEG whose header says it already fits within longest is copied byte for byte, without
    // re-encoding. One that is larger, or whose header cannot be read, falls through to decoding.
    if (IsJpegFile(path)) {
        std::string bytes;
        if (!platform::ReadWholeFile(path, bytes, 64u << 20)) return Error::FromErrno(ErrorCode::kRead, path);
        imaging::JpegHeader header;
        if (imaging::ReadJpegHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &header) &&
            header.width > 0 && std::max(header.width, header.height) <= longest)
            return platform::ReplaceFile(out_path, bytes, {.keep_xattrs = false, .sync = false});
    }
    imaging::DecodedImage image = imaging::DecodeFile(engine, path, 0, &info, nullptr);
    if (image.width <= 0 || image.height <= 0) return Error(ErrorCode::kDecode, path, "the picture could not be read");
    // Only pictures larger than longest are scaled: with longest 1600, a 4000 × 3000 picture is
    // made to fit, while a 1200 × 900 one is only re-encoded at the chosen quality.
    if (std::max(image.width, image.height) > longest && !imaging::ScaleBlockToFit(engine.memory, image, longest))
        return Error(ErrorCode::kNoMemory, path, "the picture could not be made smaller");
    std::string jpeg;
    if (!imaging::EncodeJpeg(image.rows(), image.width, image.height, image.channels, info.resolution, quality, {},
                             &jpeg))
        return Error(ErrorCode::kWrite, out_path, "the JPEG copy could not be encoded");
    return platform::ReplaceFile(out_path, jpeg, {.keep_xattrs = false, .sync = false});
}

UploadResult UploadImages(const UploadJob& job, HttpTransport& transport, UploadUi& ui) {
    UploadResult result;
    Result<std::string> text = LoadUploadTemplate(job.work_folder);
    if (!text.ok()) {
        result.error = text.error();
        return result;
    }
    Result<UploadAddress> address = SplitUploadAddress(job.address);
    if (!address.ok()) {
        result.error = address.error();
        return result;
    }
    // A longest of 0 or less means pictures are sent as they are, and then the scratch folder is
    // not needed.
    const int longest = UploadSizeLongest(job.size_choice);
    PrivateFolder scratch;
    if (longest > 0 && !scratch.ok()) {
        result.error = Error::FromErrno(ErrorCode::kCreateFolder, "kavio-upload");
        return result;
    }
    const int count = static_cast<int>(job.files.size());
    for (int i = 0; i < count; ++i) {
        const std::string& path = job.files[static_cast<std::size_t>(i)];
        const std::string name = core::FileNameOf(path);
        std::string send_path = path;
        if (longest > 0) {
            // A picture that cannot be made smaller fails instead of going out
            // at its full size, which the person chose not to send.
            send_path = core::JoinPath(scratch.path(), "upload.jpg");
            // Every picture reuses the same upload.jpg, which is overwritten each time.
            if (Status made = MakeUploadCopy(path, longest, UploadSizeQuality(job.size_choice), send_path);
                !made.ok()) {
                result.error = made.error();
                return result;
            }
        }
        // The size is taken from the file actually posted, which is the copy when one was made.
        Result<std::uint64_t> size = RegularFileSize(send_path);
        if (!size.ok()) {
            result.error = size.error();
            return result;
        }
        // The request is built per picture because it carries that picture's file name.
        Result<UploadRequest> request = BuildUploadRequest(*text, {address->host, job.user, job.password, name}, *size);
        if (!request.ok()) {
            result.error = request.error();
            return result;
        }
        ui.Status("Uploading " + name + ",  File " + std::to_string(i + 1) + " (" + std::to_string(count) + ")");
        const HttpPost post{address->Url(), &*request, send_path};
        // The UI's answer to each progress call decides whether the upload goes on.
        HttpReply reply =
            transport.Post(post, [&](std::uint64_t sent, std::uint64_t total) { return ui.Progress(sent, total); });
        if (reply.cancelled) {
            result.cancelled = true;
            result.error = Error(ErrorCode::kCancelled, path);
            return result;
        }
        // The last status read is kept, whichever way the loop ends.
        result.status = reply.status;
        bool offer_page = false;
        // A reply without a status is handled as kNoStatus instead of being classified.
        switch (reply.status > 0 ? ClassifyUploadStatus(reply.status) : UploadStatus::kNoStatus) {
            case UploadStatus::kSuccess: ++result.uploaded; continue;
            case UploadStatus::kRedirect:
                ++result.uploaded;
                // Only the last picture's redirect is opened, and only when it is a web address,
                // so a run opens at most one page this way.
                if (i + 1 == count && IsWebAddress(reply.location)) ui.OpenAddress(reply.location);
                continue;
            case UploadStatus::kUnauthorized:
                if (ui.Ask(kUploadWrongLogin)) ui.OpenAddress(kServiceRegistrationPage);
                // Returns with ok false and no error set, since the person has already been asked
                // about the login.
                return result;
            case UploadStatus::kClientError:
                ui.Tell(kUploadIncompatible);
                offer_page = true;
                break;
            case UploadStatus::kServerError:
                ui.Tell(kUploadServerError);
                offer_page = true;
                break;
            case UploadStatus::kNoStatus:
                // The library's own detail, when there is one, is appended after a blank line.
                ui.Tell(reply.detail.empty() ? StageMessage(reply.stage)
                                             : std::string(StageMessage(reply.stage)) + "\n\n" + reply.detail);
                break;
        }
        // The start of the response is offered for viewing only after client and server errors.
        if (offer_page && ui.Ask(kUploadAskErrorPage)) ui.ShowErrorPage(reply.page);
        return result;
    }
    // Reached only when every picture ended in success or a redirect.
    result.ok = true;
    // The login page is opened without the user's name and password: a query
    // string would leave them in the browser's history and the server's logs.
    if (ui.Ask(kUploadDone)) ui.OpenAddress(kServiceLoginPage);
    return result;
}

}  // namespace kavio::output
