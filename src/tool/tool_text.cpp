/*
 * Helpers shared by kavio-tool commands: converting command-line text, checking that a file opens
 * for reading, printing errors and ending the process.
 */
#include "tool/tool_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/error_text.h"

namespace kavio::tool {

std::string FromCommandLine(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "a\\nb" (a backslash, then n) becomes "a\r\nb"; any other backslash, including a
        // trailing one, is copied as is.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += "\r\n";
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool FileReadable(const std::string& path) { return Readable(path).ok(); }

Status Readable(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::FromErrno(ErrorCode::kRead, path);
    char b;
    // A zero-byte read checks that the descriptor accepts reads without consuming data; errno is
    // saved before close can change it.
    const bool ok = ::read(fd, &b, 0) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok) return Error::FromErrno(ErrorCode::kRead, path, err);
    return {};
}

void PrintError(const Error& error) { std::fprintf(stderr, "kavio-tool: %s\n", core::ErrorText(error).c_str()); }

void ExitKeepingMemory(int code) {
    // A failed flush turns only a successful exit into 1; std::_Exit then ends at once without
    // running destructors or atexit handlers.
    if (std::fflush(stdout) != 0 && code == 0) {
        std::fprintf(stderr, "kavio-tool: cannot write standard output\n");
        code = 1;
    }
    std::_Exit(code);
}

}  // namespace kavio::tool
