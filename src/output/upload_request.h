// Building one upload request from the editable request template: the
// placeholders are filled in the template's text only and the picture's bytes
// are streamed last, so nothing inside a picture is ever rewritten.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace kavio::output {

inline constexpr const char* kUploadTemplateName = "UploadTemplate.txt";
inline constexpr const char* kDefaultUploadPath = "quarnel/bin/upload.dll";
// The service's pages; the address of the upload page is the dialog's default.
inline constexpr const char* kDefaultUploadAddress = "www.gallerion.example/quarnel/bin/upload.dll";
inline constexpr const char* kServiceLoginPage = "https://www.gallerion.example/login";
inline constexpr const char* kServiceRegistrationPage = "https://www.gallerion.example/register";
inline constexpr const char* kUploadAgent = "Kavio/4.5";
inline constexpr std::size_t kUploadPiece = 16384;

// The built-in template (19 lines, each ending in CR LF).
std::string_view BuiltInUploadTemplate();

// Writes WorkFolder/UploadTemplate.txt from the built-in text when it is
// missing; an existing file is never touched. Returns the template's text.
Result<std::string> LoadUploadTemplate(const std::string& work_folder);

// Where a request goes. A plain "host/path" means https, because the form
// carries the password; an explicit http:// is kept.
struct UploadAddress {
    std::string scheme;  // "https" or "http"
    std::string host;    // may carry ":port"
    std::string path;    // without the leading "/"
    std::string Url() const { return scheme + "://" + host + "/" + path; }
};
// Fails for an empty host, another scheme, or blanks and control characters.
Result<UploadAddress> SplitUploadAddress(std::string_view address);

// The size choices of the dialog: 0 keeps the original, 1-3 send a JPEG copy
// fitted into this many pixels (longest side) at this quality.
inline constexpr int kUploadSizeChoices = 4;
int UploadSizeLongest(int choice);  // 0 for choice 0
int UploadSizeQuality(int choice);
const char* UploadSizeLabel(int choice);

// A file name made safe for a quoted header parameter: backslash and quote
// are escaped, line ends become blanks.
std::string QuotedHeaderValue(std::string_view name);

struct UploadFields {
    std::string host;
    std::string user;
    std::string password;
    std::string file_name;  // last path component of the picture
};

// A filled template: the header lines to send (Host and Content-Length are
// left to the transport), and the body as text before and after the file.
struct UploadRequest {
    std::vector<std::string> headers;
    std::string prefix;
    std::string suffix;
    std::uint64_t file_size = 0;
    std::uint64_t BodySize() const { return prefix.size() + file_size + suffix.size(); }
};

// The header block ends at the first line that starts with "--"; the body
// holds NVX_CONTENT once. A template without either fails with kInvalid.
Result<UploadRequest> BuildUploadRequest(std::string_view template_text, const UploadFields& fields,
                                         std::uint64_t file_size);

// What a status code means for the run.
enum class UploadStatus {
    kSuccess,       // 200-299
    kRedirect,      // 302, 303: success, the Location is shown for the last picture
    kUnauthorized,  // 401
    kClientError,   // 400, 402-499: error page offered
    kServerError,   // any other code: error page offered
    kNoStatus,      // no code was read
};
UploadStatus ClassifyUploadStatus(long code);

// True for an address the browser may be asked to open (http and https only).
bool IsWebAddress(std::string_view url);

}  // namespace kavio::output
