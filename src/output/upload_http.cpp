/*
 * Sends one HTTP POST through libcurl, which is opened with dlopen on first use and initialised
 * once per process. CurlTransport::Post opens the picture file and sets up a BodyStream. curl
 * pulls the body through ReadBody, keeps the start of the response through KeepPage, and polls the
 * caller's progress through WatchTransfer; all three callbacks share that BodyStream. After
 * curl_easy_perform returns, the reply is chosen in a fixed order: cancellation, then any status
 * code, then a file that shrank, then a stage mapped from the libcurl error.
 */
#include "output/upload_http.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace kavio::output {

namespace {

// Only the prototypes come from the headers; the code is found with dlsym.
struct CurlApi {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) setopt = nullptr;
    decltype(&::curl_easy_getinfo) getinfo = nullptr;
    decltype(&::curl_easy_perform) perform = nullptr;
    decltype(&::curl_easy_strerror) strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    bool loaded = false;

    bool Load() {
        // RTLD_LOCAL keeps libcurl's symbols out of the global namespace, and the handle is never
        // closed, so the resolved pointers stay valid.
        void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
#define KAVIO_CURL(member, name) member = reinterpret_cast<decltype(member)>(::dlsym(lib, #name))
        KAVIO_CURL(global_init, curl_global_init);
        KAVIO_CURL(easy_init, curl_easy_init);
        KAVIO_CURL(easy_cleanup, curl_easy_cleanup);
        KAVIO_CURL(setopt, curl_easy_setopt);
        KAVIO_CURL(getinfo, curl_easy_getinfo);
        KAVIO_CURL(perform, curl_easy_perform);
        KAVIO_CURL(strerror, curl_easy_strerror);
        KAVIO_CURL(slist_append, curl_slist_append);
        KAVIO_CURL(slist_free_all, curl_slist_free_all);
#undef KAVIO_CURL
        // Any missing symbol marks the whole table unusable.
        if (!global_init || !easy_init || !easy_cleanup || !setopt || !getinfo || !perform || !strerror ||
            !slist_append || !slist_free_all)
            return false;
        // Loading counts as successful only when global initialisation also succeeded.
        return global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }
};

// Loaded once per process; curl_global_init is not safe to race.
const CurlApi& Curl() {
    static CurlApi api;
    static std::once_flag once;
    std::call_once(once, [] { api.loaded = api.Load(); });
    return api;
}

// Upper bound on how many response bytes are kept for showing an error page.
constexpr std::size_t kPageLimit = 4096;

// The body as the library pulls it: prefix, then the file, then the suffix.
struct BodyStream {
    const UploadRequest* request = nullptr;
    int fd = -1;
    // Byte offset into the whole body; which part is read next follows from this offset alone.
    std::uint64_t sent = 0;
    std::uint64_t file_sent = 0;
    std::uint64_t total = 0;
    std::uint64_t pieces = 0;
    const UploadProgress* progress = nullptr;
    bool cancelled = false;
    bool file_short = false;
    std::string page;

    // Fills at most min(room, kUploadPiece) bytes, crossing from prefix to file to suffix within
    // one call when there is room. Example with a 100-byte prefix, 1000-byte file, 50-byte suffix,
    // total 1150 and 512 bytes of room: the first call gives 100 + 412 bytes, the second 512 from
    // the file, and the third the last 76 file bytes plus the 50 suffix bytes. The fourth returns
    // 0, which tells curl the body is done.
    std::size_t Read(char* out, std::size_t room) {
        room = std::min(room, kUploadPiece);
        std::size_t n = 0;
        const std::uint64_t prefix = request->prefix.size();
        const std::uint64_t file_end = prefix + request->file_size;
        while (n < room && sent < total) {
            if (sent < prefix) {
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room - n, prefix - sent));
                std::copy_n(request->prefix.data() + sent, take, out + n);
                n += take;
                sent += take;
            } else if (sent < file_end) {
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room - n, file_end - sent));
                // A short read is fine, because the loop asks again for the rest.
                const ssize_t got = ::read(fd, out + n, take);
                if (got <= 0) {
                    // The file shrank since its size was announced: sending less
                    // than Content-Length promised would hang the server.
                    file_short = true;
                    return CURL_READFUNC_ABORT;
                }
                n += static_cast<std::size_t>(got);
                sent += static_cast<std::uint64_t>(got);
            } else {
                const std::uint64_t at = sent - file_end;
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(room - n, request->suffix.size() - at));
                std::copy_n(request->suffix.data() + at, take, out + n);
                n += take;
                sent += take;
            }
        }
        // Only calls that handed over bytes count as pieces.
        if (n > 0) ++pieces;
        // Progress is asked after every call, including the final empty one; a false answer aborts
        // the transfer and marks it cancelled.
        if (progress && *progress && !(*progress)(sent, total)) {
            cancelled = true;
            return CURL_READFUNC_ABORT;
        }
        return n;
    }
};

extern "C" std::size_t ReadBody(char* out, std::size_t size, std::size_t count, void* user) {
    // curl passes the room as size × count; the result is the byte count or CURL_READFUNC_ABORT.
    return static_cast<BodyStream*>(user)->Read(out, size * count);
}

extern "C" std::size_t KeepPage(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<BodyStream*>(user);
    const std::size_t n = size * count;
    // Keeps only the first kPageLimit bytes but reports all n as taken, because returning less
    // would make curl abort the transfer.
    if (body->page.size() < kPageLimit) body->page.append(data, std::min(n, kPageLimit - body->page.size()));
    return n;
}

// Called by curl repeatedly during the transfer, including while waiting for the reply. It reports
// the body's own counters rather than curl's, and a nonzero return aborts the request.
extern "C" int WatchTransfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* body = static_cast<BodyStream*>(user);
    if (body->progress && *body->progress && !(*body->progress)(body->sent, body->total)) {
        body->cancelled = true;
        return 1;
    }
    return 0;
}

// Setup failures map to kOpen, a malformed URL to kRequest, name, connection and TLS failures and
// timeouts to kConnect, and everything else to kSend.
HttpStage StageOf(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_FAILED_INIT:
        case CURLE_OUT_OF_MEMORY: return HttpStage::kOpen;
        case CURLE_URL_MALFORMAT: return HttpStage::kRequest;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_OPERATION_TIMEDOUT: return HttpStage::kConnect;
        default: return HttpStage::kSend;
    }
}

class CurlTransport final : public HttpTransport {
public:
    HttpReply Post(const HttpPost& post, const UploadProgress& progress) override {
        HttpReply reply;
        const CurlApi& curl = Curl();
        if (!curl.loaded) {
            reply.stage = HttpStage::kOpen;
            reply.detail = "libcurl.so.4 could not be loaded";
            return reply;
        }
        BodyStream body;
        body.request = post.request;
        body.total = post.request->BodySize();
        body.progress = &progress;
        // An unopenable file fails before curl is touched; O_CLOEXEC keeps the descriptor out of
        // spawned processes.
        body.fd = ::open(post.file_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (body.fd < 0) {
            reply.stage = HttpStage::kRequest;
            reply.detail = "cannot open " + post.file_path;
            return reply;
        }
        CURL* h = curl.easy_init();
        if (!h) {
            ::close(body.fd);
            reply.stage = HttpStage::kOpen;
            reply.detail = "the HTTP library could not start a request";
            return reply;
        }
        curl_slist* headers = nullptr;
        for (const std::string& line : post.request->headers) headers = curl.slist_append(headers, line.c_str());
        // An empty Expect keeps the library from waiting for "100 Continue".
        headers = curl.slist_append(headers, "Expect:");

        // curl writes its message here on failure; as a local it outlives perform.
        char error_text[CURL_ERROR_SIZE] = {};
        curl.setopt(h, CURLOPT_ERRORBUFFER, error_text);
        // Without signals, timeouts also work when Post runs off the main thread.
        curl.setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl.setopt(h, CURLOPT_URL, post.url.c_str());
        // Only http and https URLs are accepted.
        curl.setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl.setopt(h, CURLOPT_USERAGENT, kUploadAgent);
        // A redirect is not followed; its target is read back below through CURLINFO_REDIRECT_URL.
        curl.setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl.setopt(h, CURLOPT_POST, 1L);
        // A known size makes curl send Content-Length and pull exactly that many bytes through
        // ReadBody.
        curl.setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.total));
        curl.setopt(h, CURLOPT_READFUNCTION, &ReadBody);
        curl.setopt(h, CURLOPT_READDATA, &body);
        curl.setopt(h, CURLOPT_WRITEFUNCTION, &KeepPage);
        curl.setopt(h, CURLOPT_WRITEDATA, &body);
        // Progress calls are off by default; clearing NOPROGRESS lets WatchTransfer run.
        curl.setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl.setopt(h, CURLOPT_XFERINFOFUNCTION, &WatchTransfer);
        curl.setopt(h, CURLOPT_XFERINFODATA, &body);
        curl.setopt(h, CURLOPT_HTTPHEADER, headers);
        curl.setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
        // A server that stops reading for a minute is given up on.
        curl.setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl.setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);

        const CURLcode done = curl.perform(h);
        long status = 0;
        // Left at 0 when no status line was received.
        curl.getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        // The location string belongs to the handle, so it is copied into the reply before
        // easy_cleanup.
        if (curl.getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) reply.location = location;
        curl.easy_cleanup(h);
        // The header list is freed only after the handle that used it.
        curl.slist_free_all(headers);
        ::close(body.fd);

        reply.pieces = body.pieces;
        reply.page = std::move(body.page);
        // Cancellation takes precedence over any status or error, because the abort itself made
        // perform fail.
        if (body.cancelled) {
            reply.cancelled = true;
            return reply;
        }
        // A status code counts even when perform failed afterwards, so the server's answer is
        // reported instead of the transport error.
        if (status > 0) {
            reply.status = status;
            return reply;
        }
        if (body.file_short) {
            reply.stage = HttpStage::kSend;
            reply.detail = post.file_path + " became shorter while it was sent";
            return reply;
        }
        // A perform that succeeded without any status is reported as kSend.
        reply.stage = done == CURLE_OK ? HttpStage::kSend : StageOf(done);
        // curl's detailed buffer is preferred, with the generic text for the code as the fallback.
        reply.detail = error_text[0] ? error_text : curl.strerror(done);
        return reply;
    }
};

}  // namespace

std::unique_ptr<HttpTransport> CreateCurlTransport() { return std::make_unique<CurlTransport>(); }

}  // namespace kavio::output
