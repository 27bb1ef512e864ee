/*
 * Turns the editable request template into header lines and a body split around the picture,
 * checks the upload address, and maps the size choice and the server's status code to what the run
 * needs. BuildUploadRequest finds the header block and the NVX_CONTENT mark. It uses Fill to fill
 * the text before and after the mark, and only then fills the head, because NVX_SIZE depends on
 * the body's final length. LoadUploadTemplate supplies the template text and writes the built-in
 * one to the work folder the first time.
 */
#include "output/upload_request.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/file_names.h"
#include "platform/atomic_file.h"

namespace kavio::output {

namespace {

constexpr std::string_view kTemplate =
    "Host: NVX_HOST\r\n"
    "Content-length: NVX_SIZE\r\n"
    "Content-type: multipart/form-data; boundary=AbCdEfXX1000KKKK\r\n"
    "\r\n"
    "--AbCdEfXX1000KKKK\r\n"
    "content-disposition: form-data; name=\"username\" \r\n"
    "\r\n"
    "NVX_USER\r\n"
    "--AbCdEfXX1000KKKK\r\n"
    "content-disposition: form-data; name=\"password\" \r\n"
    "\r\n"
    "NVX_PWD\r\n"
    "--AbCdEfXX1000KKKK\r\n"
    "Content-disposition: attachment; name=\"file1\"; filename=\"NVX_FILENAME\" \r\n"
    "Content-type: NVX_FILETYPE \r\n"
    "Content-Transfer-Encoding: binary \r\n"
    "\r\n"
    "NVX_CONTENT\r\n"
    "--AbCdEfXX1000KKKK--\r\n";

constexpr std::string_view kContent = "NVX_CONTENT";

// Every placeholder is replaced in one left-to-right pass, so a value that
// itself contains a placeholder name stays as typed.
std::string Fill(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        // Every placeholder passed in here starts with N, so other characters are copied without
        // trying the list. Example: filling "NVX_USER\r\n" with user bob gives "bob\r\n".
        if (text[i] == 'N') {
            for (const auto& [name, value] : values) {
                if (text.substr(i, name.size()) == name) {
                    out += value;
                    i += name.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string_view BuiltInUploadTemplate() { return kTemplate; }

Result<std::string> LoadUploadTemplate(const std::string& work_folder) {
    const std::string path = core::JoinPath(work_folder, kUploadTemplateName);
    Result<std::string> text = platform::ReadFile(path, 1 << 20);
    // Any read error other than a missing file is returned as it is; only a missing template is
    // recreated from the built-in text, along with its folders.
    if (text.ok() || text.error().code != ErrorCode::kNotFound) return text;
    if (Status written = platform::ReplaceFile(path, kTemplate, {.create_folders = true}); !written.ok())
        return written.error();
    return std::string(kTemplate);
}

Result<UploadAddress> SplitUploadAddress(std::string_view address) {
    address = Trim(address);
    UploadAddress out;
    out.scheme = "https";
    if (const std::size_t sep = address.find("://"); sep != std::string_view::npos) {
        const std::string_view scheme = address.substr(0, sep);
        if (EqualNoCase(scheme, "http")) out.scheme = "http";
        else if (!EqualNoCase(scheme, "https"))
            return Error(ErrorCode::kInvalid, std::string(address), "only http and https addresses can be used");
        address.remove_prefix(sep + 3);
    }
    // The cast lets bytes from 0x80 up pass, so only space, control characters and DEL are
    // refused.
    for (char c : address)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
            return Error(ErrorCode::kInvalid, std::string(address),
                         "the address contains blanks or control characters");
    const std::size_t slash = address.find('/');
    out.host = std::string(address.substr(0, slash));
    out.path = slash == std::string_view::npos ? kDefaultUploadPath : std::string(address.substr(slash + 1));
    if (out.host.empty() || out.host.find('@') != std::string::npos)
        return Error(ErrorCode::kInvalid, std::string(address), "the address has no host name");
    return out;
}

int UploadSizeLongest(int choice) {
    static constexpr std::array<int, kUploadSizeChoices> kLongest = {0, 1600, 1280, 640};
    // Any choice outside 0-3 falls back to 0, which means the original is sent.
    return choice >= 0 && choice < kUploadSizeChoices ? kLongest[static_cast<std::size_t>(choice)] : 0;
}

// Choice 1 gets 88; every other value, including 0 and out-of-range ones, gets 65.
int UploadSizeQuality(int choice) { return choice == 1 ? 88 : 65; }

const char* UploadSizeLabel(int choice) {
    static constexpr std::array<const char*, kUploadSizeChoices> kLabels = {
        "Don't Resize. Use original size.", "Framed Print Size {1600 x 1200 - FINE 1.0M 10 x 8 inches}",
        "Album Print Size  {1280 x 960 - NORMAL 300k 7 x 5 inches}", "Computer Screen {640 x 480 - NORMAL 76k}"};
    return choice >= 0 && choice < kUploadSizeChoices ? kLabels[static_cast<std::size_t>(choice)] : kLabels[0];
}

std::string QuotedHeaderValue(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        // Example: the name a"b.jpg becomes a\"b.jpg, and a line break becomes a blank, so the
        // name cannot end the header line.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\r' || c == '\n') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

Result<UploadRequest> BuildUploadRequest(std::string_view template_text, const UploadFields& fields,
                                         std::uint64_t file_size) {
    // The body starts at the first line that begins with "--", not at the first
    // "--" anywhere, which a host such as "xn--..." would contain.
    std::size_t body_at = std::string_view::npos;
    for (std::size_t line = 0; line < template_text.size();) {
        if (template_text.substr(line, 2) == "--") {
            body_at = line;
            break;
        }
        const std::size_t end = template_text.find('\n', line);
        if (end == std::string_view::npos) break;
        line = end + 1;
    }
    if (body_at == std::string_view::npos)
        return Error(ErrorCode::kInvalid, kUploadTemplateName, "no line starts with \"--\"");
    const std::string_view head = template_text.substr(0, body_at);
    const std::string_view body = template_text.substr(body_at);
    // find takes the first NVX_CONTENT; the picture's bytes go there, and the text after it
    // becomes the suffix.
    const std::size_t content = body.find(kContent);
    if (content == std::string_view::npos)
        return Error(ErrorCode::kInvalid, kUploadTemplateName, "the body has no NVX_CONTENT");

    const std::vector<std::pair<std::string_view, std::string>> values = {
        {"NVX_HOST", fields.host},
        {"NVX_USER", fields.user},
        {"NVX_PWD", fields.password},
        {"NVX_FILENAME", QuotedHeaderValue(fields.file_name)},
        {"NVX_FILETYPE", "application/octet-stream"},
    };
    UploadRequest request;
    request.prefix = Fill(body.substr(0, content), values);
    request.suffix = Fill(body.substr(content + kContent.size()), values);
    request.file_size = file_size;

    std::vector<std::pair<std::string_view, std::string>> head_values = values;
    // The size is known only now: with a 300-byte prefix, a 1000-byte file and a 24-byte suffix,
    // NVX_SIZE becomes 1324.
    head_values.emplace_back("NVX_SIZE", std::to_string(request.BodySize()));
    const std::string filled = Fill(head, head_values);
    for (std::size_t at = 0; at < filled.size();) {
        std::size_t end = filled.find('\n', at);
        if (end == std::string::npos) end = filled.size();
        const std::string_view line = Trim(std::string_view(filled).substr(at, end - at));
        at = end + 1;
        const std::size_t colon = line.find(':');
        // Blank lines and lines with no name before a colon are dropped; Trim has already removed
        // the CR of each CR LF line.
        if (line.empty() || colon == std::string_view::npos || colon == 0) continue;
        // The transport sets these itself from the real connection and body.
        const std::string_view name = Trim(line.substr(0, colon));
        if (EqualNoCase(name, "Host") || EqualNoCase(name, "Content-Length")) continue;
        request.headers.emplace_back(line);
    }
    return request;
}

UploadStatus ClassifyUploadStatus(long code) {
    // The order matters: 401 is tested before the 400-499 range, and codes such as 100, 301, 304
    // or 500 fall through to kServerError.
    if (code >= 200 && code <= 299) return UploadStatus::kSuccess;
    if (code == 302 || code == 303) return UploadStatus::kRedirect;
    if (code == 401) return UploadStatus::kUnauthorized;
    if (code >= 400 && code <= 499) return UploadStatus::kClientError;
    if (code <= 0) return UploadStatus::kNoStatus;
    return UploadStatus::kServerError;
}

bool IsWebAddress(std::string_view url) {
    const auto starts = [&](std::string_view p) {
        return url.size() > p.size() && EqualNoCase(url.substr(0, p.size()), p);
    };
    return starts("http://") || starts("https://");
}

}  // namespace kavio::output
