/*
 * Tests the local-socket channel between instances. An InstanceServer listens on a Unix socket
 * below a temporary root, and InstanceClient objects or raw sockets connect to it. The server is
 * driven from one thread. Serve therefore runs each client on a second thread while the test
 * thread polls the listen and client descriptors and passes readable ones to OnReadable, as an
 * event loop would. Any step that needs the server to answer must run inside Serve. Raw and Frame
 * build 16-byte headers by hand to reach framing cases the client never sends. Later tests cover
 * stale and foreign sockets, peer uid checks, string packing and the channel folder.
 */
#include "platform/instance_channel.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace kavio::platform {
namespace {

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so it must be given the string's own
        // writable buffer. The socket goes in a run subfolder that does not exist yet; the first
        // test expects Listen to create it.
        std::string pattern = (std::filesystem::temp_directory_path() / "kavio-chan-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        path_ = root_ + "/run/RelaygramMessage";
    }
    void TearDown() override {
        // The server is closed before the temporary root, and its socket file with it, is removed.
        server_.Close();
        std::filesystem::remove_all(root_);
    }

    // Runs client on a thread while this thread serves, as the event loop would.
    void Serve(const std::function<void()>& client) {
        // done is atomic because the client thread writes it while this thread reads it in the
        // loop condition.
        std::atomic<bool> done{false};
        std::thread t([&] {
            client();
            done = true;
        });
        while (!done) {
            // The descriptor list is rebuilt on each pass because OnReadable may accept new
            // clients or drop finished ones, which changes ClientFds.
            std::vector<pollfd> fds{{server_.ListenFd(), POLLIN, 0}};
            for (int fd : server_.ClientFds()) fds.push_back({fd, POLLIN, 0});
            // The 10 ms timeout lets the loop see done even when nothing becomes readable; a
            // timeout or a poll error just loops again.
            if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
            // Any nonzero revents, including hang-up or error, goes to OnReadable, so the server
            // also sees connections that have ended.
            for (const pollfd& p : fds)
                if (p.revents != 0) server_.OnReadable(p.fd);
        }
        t.join();
    }

    // Sends raw bytes on a new connection; returns the answers read until the server closes it.
    std::vector<std::int32_t> Raw(const std::string& bytes, bool half_close = true) {
        std::vector<std::int32_t> answers;
        Serve([&] {
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // addr is zero-initialised and strncpy copies at most one byte less than sun_path, so
            // the path always ends with a zero.
            std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
            // If connect fails, the client returns no answers, and the test's expected list
            // decides whether that counts as a failure.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(fd);
                return;
            }
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            // Shutting the write side hands the server end of stream right after the bytes. This
            // is how a frame cut short reaches it as closed rather than as still arriving.
            if (half_close) ::shutdown(fd, SHUT_WR);
            // The 2 s receive timeout stops an unresponsive server from holding the client thread,
            // and with it the Serve loop, for ever.
            timeval tv{2, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char a[4];
            // Each answer is a 4-byte int32 in host order. MSG_WAITALL collects it whole, and the
            // loop ends on close, a short read or the timeout.
            while (::recv(fd, a, 4, MSG_WAITALL) == 4) {
                std::int32_t v;
                std::memcpy(&v, a, 4);
                answers.push_back(v);
            }
            ::close(fd);
        });
        return answers;
    }

    // Builds a frame: four 32-bit words (type, code, param, data length) written low byte first,
    // then the data. The all-ones default of length_override means the length is data.size(). Any
    // other value declares a length the data lacks; for example, Frame(2, 1000, 0, "abc", 10)
    // claims 10 bytes but carries 3.
    static std::string Frame(std::uint32_t type, std::int32_t code, std::int32_t param, const std::string& data,
                             std::uint32_t length_override = 0xFFFFFFFF) {
        std::string f(16, '\0');
        const std::uint32_t len =
            length_override == 0xFFFFFFFF ? static_cast<std::uint32_t>(data.size()) : length_override;
        const std::uint32_t words[] = {type, static_cast<std::uint32_t>(code), static_cast<std::uint32_t>(param), len};
        for (int w = 0; w < 4; ++w)
            for (int b = 0; b < 4; ++b) f[static_cast<std::size_t>(4 * w + b)] = static_cast<char>(words[w] >> (8 * b));
        return f + data;
    }

    std::string root_;
    std::string path_;
    InstanceServer server_;
};

TEST_F(ChannelTest, ProbeAndRequestsReachTheHandler) {
    ASSERT_TRUE(server_.Listen(path_));
    struct stat st {};
    ASSERT_EQ(::stat((root_ + "/run").c_str(), &st), 0);
    // Only the permission bits are compared: Listen must leave the run folder accessible to its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::vector<InstanceRequest> seen;
    server_.SetHandler([&](const InstanceRequest& r) {
        seen.push_back(r);
        // The handler's return value is the answer the client receives. Here code 2000 gets 0 and
        // every other code gets 1.
        return r.code == 2000 ? 0 : 1;
    });
    bool probed = false;
    std::optional<std::int32_t> a1, a2;
    Serve([&] {
        InstanceClient client(path_);
        probed = client.Probe();
        a1 = client.Send({1000, 0, PackStrings({"/pictures/a b.jpg"}, false)});
        // The second Send carries 314 as its data field and packs two strings with the extra
        // trailing NUL that the true flag adds.
        a2 = client.Send({4321, 314, PackStrings({"/x/1.jpg", "/x/2.jpg"}, true)});
    });
    EXPECT_TRUE(probed);
    EXPECT_EQ(a1, 1);
    EXPECT_EQ(a2, 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].code, 1000);
    EXPECT_EQ(UnpackStrings(seen[0].bytes), std::vector<std::string>{"/pictures/a b.jpg"});
    EXPECT_EQ(seen[1].data, 314);
    EXPECT_EQ(UnpackStrings(seen[1].bytes), (std::vector<std::string>{"/x/1.jpg", "/x/2.jpg"}));

    // Several frames on one connection are answered in order; a wrong probe gets 0.
    std::vector<std::int32_t> answers =
        Raw(Frame(1, 1257, 123, "") + Frame(1, 1257, 124, "") + Frame(1, 1256, 123, "") + Frame(2, 2000, 0, "job"));
    // The four frames arrive in one write and are answered in order. Type 1 with code 1257 and
    // param 123 gets 457. Changing either the param or the code gets 0. The type-2 frame with code
    // 2000 goes to the handler, which returns 0.
    EXPECT_EQ(answers, (std::vector<std::int32_t>{457, 0, 0, 0}));
}

TEST_F(ChannelTest, MalformedFramesAreDroppedAndTheServerGoesOn) {
    ASSERT_TRUE(server_.Listen(path_));
    int handled = 0;
    server_.SetHandler([&](const InstanceRequest&) { return ++handled, 1; });
    struct Row {
        const char* what;
        std::string bytes;
        std::vector<std::int32_t> answers;
    };
    const Row rows[] = {
        {"unknown frame type", Frame(3, 1000, 0, ""), {}},
        {"length above the limit", Frame(2, 1000, 0, "", kMaxFrameData + 1), {}},
        {"probe carrying data", Frame(1, 1257, 123, "x"), {}},
        {"closed inside a frame", Frame(2, 1000, 0, "abc", 10), {}},
        {"closed inside a header", std::string("\x02\x00\x00", 3), {}},
        {"good frame, then garbage", Frame(2, 1000, 0, std::string("/a\0", 3)) + Frame(9, 0, 0, ""), {1}},
    };
    // Each row uses a fresh connection. An empty expected list means the server closed the
    // connection without answering.
    for (const Row& r : rows) EXPECT_EQ(Raw(r.bytes), r.answers) << r.what;
    EXPECT_EQ(handled, 1);
    // Six drops in all: five rows are wholly bad, and the last row drops its type-9 frame after
    // answering the good one.
    EXPECT_EQ(server_.Dropped(), 6u);  // every row but its good frame
    // No client descriptors remain, so each dropped frame also closed its connection.
    EXPECT_TRUE(server_.ClientFds().empty());
    bool probed = false;
    Serve([&] { probed = InstanceClient(path_).Probe(); });
    EXPECT_TRUE(probed);
}

TEST_F(ChannelTest, StaleSocketIsReplacedButALiveInstanceIsNot) {
    std::filesystem::create_directories(root_ + "/run");
    // A socket file nobody listens on, as a crashed instance leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    // bind creates the socket file. Closing without listen leaves a path that refuses connections,
    // as a dead instance would.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    // The probe fails on the dead socket, yet the Listen that follows succeeds, so Listen replaces
    // the stale file.
    EXPECT_FALSE(InstanceClient(path_, 200).Probe());
    std::string error;
    ASSERT_TRUE(server_.Listen(path_, &error)) << error;

    // While this server answers, a second one must not take its place. The
    // second Listen probes us, so serve from a thread meanwhile.
    InstanceServer second;
    bool listened = true;
    // second.Listen probes the path before taking it. Running it inside Serve lets this thread
    // answer that probe; outside Serve it would get no reply.
    Serve([&] { listened = second.Listen(path_, &error); });
    EXPECT_FALSE(listened);
    EXPECT_NE(error.find("another instance"), std::string::npos);

    // A regular file at the socket path is not ours to delete.
    server_.Close();
    EXPECT_FALSE(std::filesystem::exists(path_));
    { std::ofstream(path_) << "keep"; }
    // Listen fails when the path holds a regular file, and the file survives.
    EXPECT_FALSE(second.Listen(path_));
    EXPECT_TRUE(std::filesystem::is_regular_file(path_));
}

TEST_F(ChannelTest, AListenerThatDoesNotAnswer457IsNotTheRunningInstance) {
    std::filesystem::create_directories(root_ + "/run");
    int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(other, 4), 0);
    // Some other program on the path: it reads the probe and answers 0.
    std::thread foreign([other] {
        int c = ::accept(other, nullptr, nullptr);
        char frame[16];
        ::recv(c, frame, sizeof frame, MSG_WAITALL);
        const std::int32_t zero = 0;
        ::send(c, &zero, sizeof zero, MSG_NOSIGNAL);
        ::close(c);
    });
    std::string error;
    // No Serve loop is needed: the foreign thread answers the probe. Because the answer is wrong,
    // Listen takes over the path.
    EXPECT_TRUE(server_.Listen(path_, &error)) << error;
    foreign.join();
    ::close(other);
    bool probed = false;
    Serve([&] { probed = InstanceClient(path_).Probe(); });
    EXPECT_TRUE(probed);
}

TEST_F(ChannelTest, PeersOfOtherUsersAreNotServed) {
    ASSERT_TRUE(server_.Listen(path_));
    // Allowing only a uid other than ours makes this test's own client a stranger. Its request is
    // dropped unanswered, the handler never runs, and Dropped counts one.
    server_.SetAllowedUid(::getuid() + 1);
    int handled = 0;
    server_.SetHandler([&](const InstanceRequest&) { return ++handled, 1; });
    std::optional<std::int32_t> answer;
    Serve([&] { answer = InstanceClient(path_, 500).Send({1000, 0, PackStrings({"/etc"}, false)}); });
    EXPECT_FALSE(answer);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(server_.Dropped(), 1u);
}

TEST(ChannelStrings, PackAndUnpack) {
    // true appends one more NUL after the last string, giving 'c', NUL, NUL at the end.
    EXPECT_EQ(PackStrings({"ab", "c"}, true), (std::vector<char>{'a', 'b', '\0', 'c', '\0', '\0'}));
    EXPECT_EQ(PackStrings({""}, false), std::vector<char>{'\0'});
    EXPECT_EQ(UnpackStrings({'a', '\0', 'b'}), (std::vector<std::string>{"a", "b"}));       // no final NUL
    // Two NULs in a row are an empty string, which ends the list, so 'b' is never read.
    EXPECT_EQ(UnpackStrings({'a', '\0', '\0', 'b', '\0'}), std::vector<std::string>{"a"});  // list ends early
    EXPECT_TRUE(UnpackStrings({}).empty());
}

TEST(ChannelFolderTest, FollowsTheRuntimeFolder) {
    // The current value is saved and restored at the end so that the change does not carry over
    // into other tests.
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(ChannelPath(), "/run/user/4242/kavio/RelaygramMessage");
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);
    // A relative XDG_RUNTIME_DIR is not used: the folder falls back to /tmp/kavio- followed by the
    // user's uid.
    EXPECT_EQ(ChannelFolder(), "/tmp/kavio-" + std::to_string(::getuid()));
    if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace kavio::platform
