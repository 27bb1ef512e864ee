/*
 * Lets a running instance take requests from later ones over a Unix stream socket in a private
 * per-user folder. A frame is a 16-byte header of four little-endian 32-bit words (type, code,
 * parameter, payload length) followed by the payload, and each frame gets a 4-byte little-endian
 * answer. InstanceServer owns a non-blocking listening socket and one buffer per accepted client;
 * the caller's event loop hands readable descriptors to OnReadable, which accepts or reads and
 * then parses whole frames. InstanceClient opens a new blocking connection with timeouts for each
 * Probe or Send. Both sides check the peer's user id through SO_PEERCRED.
 */
#include "platform/instance_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kavio::platform {

namespace {

// Header size: type, code, parameter and length, four bytes each.
constexpr std::size_t kHeader = 16;

// A fixed little-endian order keeps the wire format independent of host byte order: 0x01020304 is
// sent as bytes 04 03 02 01.
void PutLe32(char* p, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

std::uint32_t GetLe32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // sun_path needs room for a closing NUL, so a path exactly its size is rejected; the memset
    // supplies the NUL.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// Makes sure the folder exists, is a real folder owned by us and closed to others.
bool EnsurePrivateFolder(const std::string& folder, std::string* error) {
    // EEXIST is accepted here because the checks below decide whether the existing entry is
    // usable.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat rather than stat, so a symlink at the folder's name fails the folder test instead of
    // being followed.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        if (error) *error = folder + ": not a folder owned by this user";
        return false;
    }
    // Any group or other permission bit leads to a chmod to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        if (error) *error = folder + ": cannot make it private";
        return false;
    }
    return true;
}

std::string ParentOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    // A bare name, or one directly under /, gives "/".
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero from recv means the peer closed before the full size arrived, which counts as
        // failure here.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool PeerIsUser(int fd, uid_t uid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED reports the credentials the peer had when the connection was made.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == uid;
}

}  // namespace

std::string ChannelFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute XDG_RUNTIME_DIR is used; otherwise a per-uid folder under /tmp, whose
    // ownership EnsurePrivateFolder checks.
    if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/kavio";
    return "/tmp/kavio-" + std::to_string(::getuid());
}

std::string ChannelPath() { return ChannelFolder() + "/" + kChannelName; }

std::vector<char> PackStrings(const std::vector<std::string>& strings, bool list) {
    std::vector<char> out;
    for (const std::string& s : strings) {
        // An embedded NUL would end the string early on the other side.
        std::string_view v(s.c_str());
        out.insert(out.end(), v.begin(), v.end());
        out.push_back('\0');
    }
    // A list ends with one more NUL, an empty string: {"x","y"} packs to x\0y\0\0.
    if (list) out.push_back('\0');
    return out;
}

std::vector<std::string> UnpackStrings(const std::vector<char>& bytes) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t end = i;
        while (end < bytes.size() && bytes[end] != '\0') ++end;
        // Reading stops at the first empty string or at the end of the bytes, and anything after
        // the terminator is ignored.
        if (end == i) break;  // the empty string ends a list
        out.emplace_back(bytes.data() + i, end - i);
        i = end + 1;
    }
    return out;
}

// ---------------------------------------------------------------- server

InstanceServer::~InstanceServer() { Close(); }

bool InstanceServer::Listen(const std::string& path, std::string* error) {
    // A second Listen first tears down the previous socket and its clients.
    Close();
    std::string target = path.empty() ? ChannelPath() : path;
    if (!EnsurePrivateFolder(ParentOf(target), error)) return false;
    sockaddr_un addr{};
    if (!FillAddress(target, addr)) {
        if (error) *error = target + ": path too long for a socket";
        return false;
    }
    struct stat st {};
    // An existing entry is removed only when it is a socket that fails the probe; any other file
    // type is left in place and Listen fails.
    if (::lstat(target.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            if (error) *error = target + ": exists and is not a socket";
            return false;
        }
        // Another instance that answers the probe keeps its socket; anything
        // else there (refused, or not answering 457) is left over and replaced.
        if (InstanceClient(target, 1000).Probe()) {
            if (error) *error = target + ": another instance is running";
            return false;
        }
        ::unlink(target.c_str());
    }
    // Non-blocking, so Accept and OnReadable can drain until EAGAIN without stalling the caller's
    // loop.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        if (error) *error = target + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    listen_fd_ = fd;
    path_ = target;
    // The new socket file's inode and device are kept so Close removes only this file.
    if (::lstat(target.c_str(), &st) == 0) {
        socket_ino_ = st.st_ino;
        socket_dev_ = st.st_dev;
    }
    // The allowed uid falls back to this process's own only when allowed_uid_set_ is still false.
    if (!allowed_uid_set_) {
        allowed_uid_ = ::getuid();
        allowed_uid_set_ = true;
    }
    return true;
}

// Clients are closed through CloseClient, so on_client_removed fires for each one.
void InstanceServer::Close() {
    while (!clients_.empty()) CloseClient(clients_.begin()->first);
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        // Remove the socket file only while it is still ours: a newer
        // instance may have replaced it if we stopped answering.
        struct stat st {};
        if (!path_.empty() && ::lstat(path_.c_str(), &st) == 0 && st.st_ino == socket_ino_ && st.st_dev == socket_dev_)
            ::unlink(path_.c_str());
    }
    path_.clear();
}

// Copies the descriptors so a caller can register them with its own loop.
std::vector<int> InstanceServer::ClientFds() const {
    std::vector<int> fds;
    for (const auto& [fd, client] : clients_) fds.push_back(fd);
    return fds;
}

void InstanceServer::Accept() {
    for (;;) {
        // Loops until accept4 reports nothing pending, since one readiness can cover several
        // waiting connections.
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // EAGAIN or a transient error: try again on the next readiness
        }
        // A peer of another user is closed at once and counted in dropped_.
        if (!PeerIsUser(fd, allowed_uid_)) {
            ++dropped_;
            ::close(fd);
            continue;
        }
        clients_.emplace(fd, Client{});
        // The callback runs after the client is recorded, so ClientFds already includes it.
        if (on_client_added) on_client_added(fd);
    }
}

void InstanceServer::CloseClient(int fd) {
    // The descriptor is closed last, after the callback, so its number cannot go to a new
    // connection while the callback runs.
    clients_.erase(fd);
    if (on_client_removed) on_client_removed(fd);
    ::close(fd);
}

void InstanceServer::Drop(int fd) {
    ++dropped_;
    CloseClient(fd);
}

bool InstanceServer::OnReadable(int fd) {
    if (fd == listen_fd_) {
        Accept();
        return true;
    }
    auto it = clients_.find(fd);
    if (it == clients_.end()) return false;
    // Reads until the socket is empty; each chunk is appended and parsed at once, and a frame
    // split across chunks is completed by a later read.
    char chunk[65536];
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            it->second.buffer.insert(it->second.buffer.end(), chunk, chunk + n);
            // A malformed frame drops the whole connection, and the function returns at once
            // because the iterator no longer points to a client.
            if (!Process(fd, it->second)) {
                Drop(fd);
                return false;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // End of stream or error: a half-received frame is dropped.
        if (!it->second.buffer.empty()) ++dropped_;
        CloseClient(fd);
        return false;
    }
}

bool InstanceServer::Process(int fd, Client& client) {
    std::vector<char>& buf = client.buffer;
    std::size_t pos = 0;
    // Parses as many complete frames as the buffer holds; a partial header or payload waits for
    // the next read.
    while (buf.size() - pos >= kHeader) {
        const char* h = buf.data() + pos;
        std::uint32_t type = GetLe32(h);
        auto code = static_cast<std::int32_t>(GetLe32(h + 4));
        auto param = static_cast<std::int32_t>(GetLe32(h + 8));
        std::uint32_t length = GetLe32(h + 12);
        if (type != static_cast<std::uint32_t>(kFrameProbe) && type != static_cast<std::uint32_t>(kFrameRequest))
            return false;
        // Checked before waiting for the payload, so a huge length is refused at once instead of
        // being buffered.
        if (length > kMaxFrameData) return false;
        if (type == static_cast<std::uint32_t>(kFrameProbe) && length != 0) return false;
        // The payload is incomplete: stop and keep the bytes from pos onward.
        if (buf.size() - pos < kHeader + length) break;
        std::int32_t answer = 0;
        if (type == static_cast<std::uint32_t>(kFrameProbe)) {
            // A probe gets kProbeAnswer only when both code and parameter match; otherwise 0,
            // which the client does not take as a live instance.
            answer = (code == kProbeMessage && param == kProbeParam) ? kProbeAnswer : 0;
        } else {
            InstanceRequest request;
            request.code = code;
            request.data = param;
            request.bytes.assign(h + kHeader, h + kHeader + length);
            ++served_;
            // With no handler every request is answered 0 but still counted.
            answer = handler_ ? handler_(request) : 0;
        }
        pos += kHeader + length;
        char out[4];
        // Each frame is answered before the next is parsed, so answers come back in request order.
        PutLe32(out, answer);
        if (!WriteAll(fd, out, sizeof out)) return false;
    }
    // Consumed frames are removed in one erase after the loop rather than one by one.
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(pos));
    return true;
}

// ---------------------------------------------------------------- client

InstanceClient::InstanceClient(std::string path, int timeout_ms)
    : path_(path.empty() ? ChannelPath() : std::move(path)), timeout_ms_(timeout_ms) {}

int InstanceClient::Connect() {
    sockaddr_un addr{};
    if (!FillAddress(path_, addr)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv{};
    tv.tv_sec = timeout_ms_ / 1000;
    // Example: 1500 ms gives 1 s and 500000 µs, the bound on each blocking send and recv.
    tv.tv_usec = (timeout_ms_ % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // The server's uid is checked as well, so a socket at this path owned by another user never
    // receives a request.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !PeerIsUser(fd, ::getuid())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool InstanceClient::Probe() {
    int fd = Connect();
    if (fd < 0) return false;
    char frame[kHeader];
    PutLe32(frame, kFrameProbe);
    PutLe32(frame + 4, kProbeMessage);
    PutLe32(frame + 8, kProbeParam);
    // A probe carries no payload; the server drops a probe whose length is not 0.
    PutLe32(frame + 12, 0);
    char answer[4];
    bool ok = WriteAll(fd, frame, sizeof frame) && ReadAll(fd, answer, sizeof answer) &&
              static_cast<std::int32_t>(GetLe32(answer)) == kProbeAnswer;
    ::close(fd);
    return ok;
}

std::optional<std::int32_t> InstanceClient::Send(const InstanceRequest& request) {
    // Oversized payloads are refused before connecting; the server would drop the connection for
    // them.
    if (request.bytes.size() > kMaxFrameData) return std::nullopt;
    int fd = Connect();
    if (fd < 0) return std::nullopt;
    std::vector<char> frame(kHeader + request.bytes.size());
    PutLe32(frame.data(), kFrameRequest);
    PutLe32(frame.data() + 4, request.code);
    PutLe32(frame.data() + 8, request.data);
    PutLe32(frame.data() + 12, static_cast<std::int32_t>(request.bytes.size()));
    if (!request.bytes.empty()) std::memcpy(frame.data() + kHeader, request.bytes.data(), request.bytes.size());
    char answer[4];
    // Stays nullopt when connecting, sending or reading the answer fails, including on a timeout.
    std::optional<std::int32_t> result;
    if (WriteAll(fd, frame.data(), frame.size()) && ReadAll(fd, answer, sizeof answer))
        result = static_cast<std::int32_t>(GetLe32(answer));
    ::close(fd);
    return result;
}

}  // namespace kavio::platform
