// A stand-in for a running kavio on the instance socket, and a temporary
// folder, shared by the starter tests.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace kavio::starter::testing {

// Creates a unique folder under the system temp folder and removes it with all its contents on
// destruction. Copying is deleted, so only one object removes the folder.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavio-starter-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in pattern's own buffer, so pattern then holds the created
        // path.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Listens on a Unix socket and treats every connection as one probe.
class FakeInstance {
public:
    // kAnswer sends a 4-byte answer, kHangUp closes right after reading the frame, and kSilent
    // holds the connection until the client closes or the fake stops.
    enum class Reply { kAnswer, kHangUp, kSilent };

    FakeInstance(const std::string& socket_path, Reply reply, std::int32_t answer = 457)
        : path_(socket_path), reply_(reply), answer_(answer) {
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
        ::chmod(std::filesystem::path(path_).parent_path().c_str(), 0700);
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most sun_path size minus 1 bytes are copied, and address{} already zeroed the rest,
        // so the path stays terminated.
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_fd_, 8) != 0) {
            throw std::runtime_error("cannot listen on " + path_);
        }
        // Serve keeps accepting on its own thread until Stop sets stop_.
        thread_ = std::thread([this] { Serve(); });
    }
    FakeInstance(const FakeInstance&) = delete;
    FakeInstance& operator=(const FakeInstance&) = delete;
    ~FakeInstance() { Stop(); }

    // A clean stop removes the socket file; a crash leaves it behind.
    void Stop(bool remove_socket_file = true) {
        // After the first call listen_fd_ is -1, so the destructor's Stop does nothing once Stop
        // has run.
        if (listen_fd_ < 0) return;
        stop_ = true;
        // Serve and WaitReadable poll in 50 ms slices and check stop_, so the join waits at most
        // about one slice.
        thread_.join();
        ::close(listen_fd_);
        listen_fd_ = -1;
        // Keeping the file models a crashed instance: the path exists but nothing accepts on it.
        if (remove_socket_file) ::unlink(path_.c_str());
    }

    // Only connections that delivered a full 16-byte frame are counted.
    int probes() const { return probes_; }
    std::array<unsigned char, 16> last_frame() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_frame_;
    }

private:
    // Waits until fd is readable; false on stop or after about two seconds.
    bool WaitReadable(int fd) {
        // 40 polls of 50 ms give the two seconds.
        for (int i = 0; i < 40 && !stop_; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }

    void Serve() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::array<unsigned char, 16> frame{};
            std::size_t got = 0;
            // Reading stops at 16 bytes, on close or error (n <= 0), or when WaitReadable gives
            // up.
            while (got < frame.size() && WaitReadable(fd)) {
                ssize_t n = ::recv(fd, frame.data() + got, frame.size() - got, 0);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            // A short frame is neither counted nor answered.
            if (got == frame.size()) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    last_frame_ = frame;
                }
                ++probes_;
                if (reply_ == Reply::kAnswer) {
                    unsigned char out[4];
                    // The answer is sent low byte first. For example, 457 = 0x1C9 goes out as C9
                    // 01 00 00.
                    for (int i = 0; i < 4; ++i)
                        out[i] = static_cast<unsigned char>(static_cast<std::uint32_t>(answer_) >> (8 * i));
                    ::send(fd, out, sizeof out, MSG_NOSIGNAL);
                } else if (reply_ == Reply::kSilent) {
                    WaitReadable(fd);  // until the client gives up and closes
                }
            }
            ::close(fd);
        }
    }

    std::string path_;
    Reply reply_;
    std::int32_t answer_;
    int listen_fd_ = -1;
    // stop_ and probes_ are read and written from both threads, so they are atomic. The 16-byte
    // last_frame_ is copied under mutex_ instead.
    std::atomic<bool> stop_{false};
    std::atomic<int> probes_{0};
    mutable std::mutex mutex_;
    std::array<unsigned char, 16> last_frame_{};
    std::thread thread_;
};

}  // namespace kavio::starter::testing
