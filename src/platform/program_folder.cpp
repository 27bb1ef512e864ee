/*
 * Finds the running executable's folder by reading the /proc/self/exe link and cutting it at the
 * last slash; the result is empty when the link cannot be read.
 */
#include "platform/program_folder.h"

#include <unistd.h>

#include <array>

namespace kavio::platform {

std::string ProgramFolder() {
    std::array<char, 4096> buf{};
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    const std::string path(buf.data(), static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace kavio::platform
