// The HTTP side of an upload: one POST whose body is streamed from the filled
// template and the picture file. libcurl is loaded on the first upload, so
// programs that never upload never load it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output/upload_request.h"

namespace kavio::output {

struct HttpPost {
    std::string url;
    const UploadRequest* request = nullptr;
    std::string file_path;  // the bytes between request->prefix and request->suffix
};

// Where a request that got no status stopped.
enum class HttpStage {
    kDone,     // a status code was read (or the request was cancelled)
    kOpen,     // the HTTP library could not be loaded or set up
    kConnect,  // no connection (name, refusal, TLS)
    kRequest,  // the request could not be formed
    kSend,     // the connection broke while sending or before the reply
};

struct HttpReply {
    long status = 0;  // 0 when no status line was read
    HttpStage stage = HttpStage::kDone;
    bool cancelled = false;
    std::string location;      // the Location of a redirect, made absolute
    std::string page;          // the first 4096 bytes of the response body
    std::string detail;        // the library's own words when it failed
    std::uint64_t pieces = 0;  // how many pieces of the body were handed over
};

// Told after each piece of at most kUploadPiece bytes, and while waiting for
// the reply; returning false cancels the request.
using UploadProgress = std::function<bool(std::uint64_t sent, std::uint64_t total)>;

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual HttpReply Post(const HttpPost& post, const UploadProgress& progress) = 0;
};

// libcurl with the agent "Kavio/4.5", the environment's proxy, TLS verified
// and redirects not followed. Never null; a missing library fails each Post
// at HttpStage::kOpen.
std::unique_ptr<HttpTransport> CreateCurlTransport();

}  // namespace kavio::output
