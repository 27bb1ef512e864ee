// The instance channel: a Unix-domain socket through which a second start of
// kavio (or kavio-tool, or another program) finds the running instance, probes
// it and hands it requests. The frame layout is documented in docs/platform.md.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/request_codes.h"

namespace kavio::platform {

inline constexpr std::uint32_t kMaxFrameData = 1u << 20;

struct InstanceRequest {
    std::int32_t code = 0;    // one of request::k...
    std::int32_t data = 0;    // dwData: the sub-command, else 0
    std::vector<char> bytes;  // the data block exactly as sent
};

// $XDG_RUNTIME_DIR/kavio, else /tmp/kavio-<uid>.
std::string ChannelFolder();
// ChannelFolder() + "/RelaygramMessage".
std::string ChannelPath();

// Builds the data of a request from strings: each NUL-terminated, and with
// list = true an empty string after the last.
std::vector<char> PackStrings(const std::vector<std::string>& strings, bool list);
// Splits request data into its NUL-terminated strings (stopping at the first
// empty one); a missing final NUL ends the last string at the data's end.
std::vector<std::string> UnpackStrings(const std::vector<char>& bytes);

// The server side, driven by the caller's event loop: poll ListenFd() and each
// of ClientFds() for reading and call OnReadable(fd) when one is ready. Not
// thread-safe; it belongs to the user-interface thread.
class InstanceServer {
public:
    using Handler = std::function<std::int32_t(const InstanceRequest&)>;

    InstanceServer() = default;
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;
    ~InstanceServer();

    // Binds the socket at path (default ChannelPath()), replacing a socket file
    // that no process listens on. Fails (false, reason in error) when another
    // instance answers there or the folder is not safe.
    bool Listen(const std::string& path = {}, std::string* error = nullptr);
    void Close();

    void SetHandler(Handler handler) { handler_ = std::move(handler); }

    int ListenFd() const { return listen_fd_; }
    std::vector<int> ClientFds() const;
    const std::string& Path() const { return path_; }

    // Accepts (listen fd) or reads and answers frames (client fd). Returns
    // false when fd was closed by this call, so the caller drops its notifier.
    bool OnReadable(int fd);

    // Lets tests serve other users' peers; never set in the program.
    void SetAllowedUid(uid_t uid) { allowed_uid_ = uid; }
    // Requests dispatched and frames dropped so far (for tests).
    unsigned Served() const { return served_; }
    unsigned Dropped() const { return dropped_; }

    // Called with each new client fd so an event loop can start watching it.
    std::function<void(int)> on_client_added;
    // Called when a client fd is closed by the server.
    std::function<void(int)> on_client_removed;

private:
    struct Client {
        std::vector<char> buffer;
    };
    void Accept();
    void Drop(int fd);
    void CloseClient(int fd);
    // Handles complete frames in the buffer; false when the client must be dropped.
    bool Process(int fd, Client& client);

    int listen_fd_ = -1;
    std::string path_;
    ino_t socket_ino_ = 0;
    dev_t socket_dev_ = 0;
    std::map<int, Client> clients_;
    Handler handler_;
    uid_t allowed_uid_ = 0;
    bool allowed_uid_set_ = false;
    unsigned served_ = 0;
    unsigned dropped_ = 0;
};

// The client side. Each call opens its own connection; timeout_ms bounds every
// wait so that a hung instance cannot hang the caller.
class InstanceClient {
public:
    explicit InstanceClient(std::string path = {}, int timeout_ms = 3000);

    // True when a running instance answers the probe with 457.
    bool Probe();
    // Sends one request; the answer, or nullopt when no instance answered.
    std::optional<std::int32_t> Send(const InstanceRequest& request);

private:
    int Connect();
    std::string path_;
    int timeout_ms_;
};

}  // namespace kavio::platform
