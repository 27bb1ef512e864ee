// Solid-colour JPEGs and the stand-in upload server of the upload tests
// (tests/output/upload_receiver.py on an ephemeral port of 127.0.0.1), with
// the requests it stored; shared by the engine and the shell tests.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/jpeg_codec.h"
#include "platform/atomic_file.h"

namespace kavio::testing {

// A JPEG of one colour (r, g, b), w x h pixels.
inline std::string SolidJpeg(int w, int h, int r, int g, int b) {
    const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = rows.data() + stride * static_cast<std::size_t>(y) + 3 * static_cast<std::size_t>(x);
            p[0] = static_cast<std::uint8_t>(b), p[1] = static_cast<std::uint8_t>(g),
            p[2] = static_cast<std::uint8_t>(r);
        }
    std::string out;
    EXPECT_TRUE(imaging::EncodeJpeg(rows.data(), w, h, 3, 72, 90, {}, &out));
    return out;
}

// One request as the stand-in server stored it.
struct StoredRequest {
    std::string head;  // request line and headers, one per line
    std::string body;
    std::string Header(const std::string& name) const {
        std::size_t at = 0;
        while (at < head.size()) {
            std::size_t end = head.find('\n', at);
            if (end == std::string::npos) end = head.size();
            const std::string line = head.substr(at, end - at);
            at = end + 1;
            if (line.size() > name.size() + 1 && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
                line[name.size()] == ':')
                return line.substr(name.size() + 2);
        }
        return "<none>";
    }
};

// One part of a multipart body: its header lines and its bytes.
struct FormPart {
    std::string headers;
    std::string data;
};

// Splits a body at "--BOUNDARY" lines, as a form parser does.
inline std::vector<FormPart> SplitForm(const std::string& body, const std::string& boundary) {
    std::vector<FormPart> parts;
    const std::string mark = "--" + boundary;
    std::size_t at = body.find(mark);
    while (at != std::string::npos) {
        std::size_t start = at + mark.size();
        if (body.compare(start, 2, "--") == 0) break;
        start += 2;  // CR LF after the boundary
        const std::size_t next = body.find("\r\n" + mark, start);
        if (next == std::string::npos) break;
        const std::string part = body.substr(start, next - start);
        const std::size_t split = part.find("\r\n\r\n");
        if (split == std::string::npos) break;
        parts.push_back({part.substr(0, split), part.substr(split + 4)});
        at = next + 2;
    }
    return parts;
}

// The stand-in upload server (tests/output/upload_receiver.py) on an
// ephemeral port of 127.0.0.1; stopped with the object.
class Receiver {
public:
    explicit Receiver(const std::string& folder) : folder_(folder) {
        std::filesystem::create_directories(folder);
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            const std::string script = std::string(KAVIO_SOURCE_DIR) + "/tests/output/upload_receiver.py";
            ::execlp("python3", "python3", script.c_str(), folder.c_str(), "120", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char line[32] = {};
        std::size_t n = 0;
        while (n + 1 < sizeof line && ::read(fds[0], line + n, 1) == 1 && line[n] != '\n') ++n;
        ::close(fds[0]);
        port_ = std::atoi(line);
    }
    ~Receiver() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    std::string Address(const std::string& path = "upload") const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }
    std::vector<StoredRequest> Requests() const {
        std::vector<StoredRequest> out;
        for (int n = 1; std::filesystem::exists(folder_ + "/" + std::to_string(n) + ".head"); ++n)
            out.push_back({Slurp(folder_ + "/" + std::to_string(n) + ".head"),
                           Slurp(folder_ + "/" + std::to_string(n) + ".body")});
        return out;
    }

private:
    static std::string Slurp(const std::string& path) {
        std::string out;
        platform::ReadWholeFile(path, out);
        return out;
    }

    std::string folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace kavio::testing
