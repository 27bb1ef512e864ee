// Feeds arbitrary bytes to the instance channel server through a real socket:
// whatever arrives, the server answers or drops the connection, never crashes.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/instance_channel.h"

namespace {

// One server per process, listening on a socket under a fresh temp folder. Its handler answers 0
// for a request with no bytes and 1 otherwise.
struct Fixture {
    std::string folder;
    std::string path;
    kavio::platform::InstanceServer server;

    Fixture() {
        char pattern[] = "/tmp/kavio-fuzz-XXXXXX";
        folder = ::mkdtemp(pattern);
        path = folder + "/run/RelaygramMessage";
        server.SetHandler([](const kavio::platform::InstanceRequest& r) { return r.bytes.empty() ? 0 : 1; });
        // Without a listening socket no input could be delivered, so the run aborts.
        if (!server.Listen(path)) abort();
    }
    ~Fixture() {
        server.Close();
        ::rmdir((folder + "/run").c_str());
        ::rmdir(folder.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    // Inputs over 64 KiB are skipped to keep each run short.
    if (size > 65536) return 0;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, f.path.c_str(), sizeof addr.sun_path - 1);
    // The server is driven by hand with no event loop. The connect only queues the client, and
    // OnReadable on the listening descriptor then accepts it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) abort();
    f.server.OnReadable(f.server.ListenFd());
    if (size > 0) (void)::send(fd, data, size, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // At most 64 rounds, each giving every open client one read turn, until the server drops all
    // clients. The replies are drained without blocking so the client's receive buffer never
    // fills.
    for (int round = 0; round < 64 && !f.server.ClientFds().empty(); ++round) {
        for (int client : f.server.ClientFds()) f.server.OnReadable(client);
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    ::close(fd);
    return 0;
}
