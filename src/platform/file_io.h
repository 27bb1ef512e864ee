// Whole reads and writes on a file descriptor: the kernel may move fewer
// bytes than asked, or be interrupted, so every caller needs the same loop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavio::platform {

// Each returns false with errno telling why, for Error::FromErrno.
// Writes all of bytes at offset (pwrite); false on any error.
bool WriteAllAt(int fd, std::string_view bytes, std::uint64_t offset);
// Writes all of bytes at the current position (write); false on any error.
bool WriteAll(int fd, std::string_view bytes);
// Reads up to n bytes at offset into out, stopping early only at the end of
// the file (out then holds what was there); false on a read error.
bool ReadAt(int fd, std::uint64_t offset, std::size_t n, std::string& out);

}  // namespace kavio::platform
