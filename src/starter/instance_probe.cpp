/*
 * Tells whether a running kavio of this user answers on its Unix socket. The socket path comes
 * from XDG_RUNTIME_DIR, or from a per-uid /tmp folder. InstanceAnswers connects with send and
 * receive timeouts and requires the peer to run under the caller's uid. It then sends a 16-byte
 * frame of four little-endian 32-bit words and expects a 4-byte little-endian reply equal to
 * kProbeAnswer.
 */
#include "starter/instance_probe.h"

#include "platform/request_codes.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kavio::starter {

namespace {

using platform::kFrameProbe;
using platform::kProbeAnswer;
using platform::kProbeMessage;
using platform::kProbeParam;

void PutLe32(unsigned char* out, std::uint32_t value) {
    // Writes the least significant byte first, so 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

class Socket {
public:
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs this process executes.
    Socket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

bool SendAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE. Interrupted
        // calls are retried, and a timeout or zero bytes sent counts as failure.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReceiveAll(int fd, unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed before the full answer arrived, which counts as no answer.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string InstanceSocketPath(const char* xdg_runtime_dir, unsigned uid) {
    // A null or relative XDG_RUNTIME_DIR falls back to a per-uid folder under /tmp.
    if (xdg_runtime_dir != nullptr && xdg_runtime_dir[0] == '/') {
        return std::string(xdg_runtime_dir) + "/kavio/RelaygramMessage";
    }
    return "/tmp/kavio-" + std::to_string(uid) + "/RelaygramMessage";
}

std::string InstanceSocketPathFromEnvironment() {
    return InstanceSocketPath(std::getenv("XDG_RUNTIME_DIR"), ::getuid());
}

bool InstanceAnswers(const std::string& socket_path, int timeout_ms) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must fit in sun_path; a longer path is treated as no
    // instance.
    if (socket_path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);

    Socket socket;
    if (socket.fd() < 0) return false;
    // A hung kavio must not stall the watcher for good; the timeouts also
    // bound connect() on a full backlog.
    timeval timeout{};
    // For example, 1500 ms becomes 1 s plus 500000 µs.
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_usec = (timeout_ms % 1000) * 1000;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    // Only a kavio of this user counts, so a socket planted by someone else
    // cannot keep the watcher from starting it.
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer.uid != ::getuid()) {
        return false;
    }

    unsigned char frame[16];
    PutLe32(frame + 0, kFrameProbe);
    PutLe32(frame + 4, kProbeMessage);
    PutLe32(frame + 8, kProbeParam);
    PutLe32(frame + 12, 0);
    if (!SendAll(socket.fd(), frame, sizeof frame)) return false;

    unsigned char answer[4];
    if (!ReceiveAll(socket.fd(), answer, sizeof answer)) return false;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(answer[i]) << (8 * i);
    // The reply is read as little-endian and compared as a signed value.
    return static_cast<std::int32_t>(value) == kProbeAnswer;
}

}  // namespace kavio::starter
