/*
 * Loops pread, pwrite and write until the whole request has moved, retrying on EINTR and leaving
 * errno set on failure so the caller can build an Error from it.
 */
#include "platform/file_io.h"

#include <unistd.h>

#include <cerrno>

namespace kavio::platform {

bool WriteAllAt(int fd, std::string_view bytes, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The offset moves forward with done, so a short write resumes exactly where it stopped.
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;  // a write that moves nothing must still say why it failed
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;  // a write that moves nothing must still say why it failed
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

bool ReadAt(int fd, std::uint64_t offset, std::size_t n, std::string& out) {
    // out is sized first so pread can write into it, then cut down to what arrived; when the
    // result is false its contents should not be used.
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out.data() + got, n - got, off_t(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        // Zero means end of file: asking for 100 bytes at offset 950 of a 1000-byte file returns
        // true with 50 bytes.
        if (r == 0) break;
        got += std::size_t(r);
    }
    out.resize(got);
    return true;
}

}  // namespace kavio::platform
