/*
 * Walks the numeric entries of a proc-style folder and reports whether any process's exe link
 * target or first command-line argument contains one of the viewer's program names, compared after
 * upper-casing ASCII letters. ViewerRunning stops at the first match. ExeTarget and FirstArgument
 * return empty strings for processes they cannot read, and NamesViewer never matches an empty
 * string, so such processes are passed over.
 */
#include "starter/viewer_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <memory>

namespace kavio::starter {

namespace {

// Enough for any program path; longer first arguments are cut here, which
// still keeps every name that fits in a path.
constexpr std::size_t kMaxFirstArgument = PATH_MAX;

bool AllDigits(const char* name) {
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') return false;
    }
    return true;
}

std::string ExeTarget(const std::string& process_dir) {
    char target[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length n. A target
    // that fills the whole buffer comes back cut to PATH_MAX bytes.
    ssize_t n = ::readlink((process_dir + "/exe").c_str(), target, sizeof target);
    if (n <= 0) return {};
    return std::string(target, static_cast<std::size_t>(n));
}

std::string FirstArgument(const std::string& process_dir) {
    int fd = ::open((process_dir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text(kMaxFirstArgument, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(filled);
    // cmdline separates arguments with NUL bytes, so the text before the first NUL is the first
    // argument; the bytes "a\0b\0" give "a".
    std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

}  // namespace

bool NamesViewer(std::string_view path_or_name) {
    std::string upper(path_or_name);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper.find("NIKONVIEW.EXE") != std::string::npos || upper.find("NKVBROWS.EXE") != std::string::npos;
}

bool ViewerRunning(const std::string& proc_root) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(proc_root.c_str()), ::closedir);
    if (!dir) return false;
    while (dirent* entry = ::readdir(dir.get())) {
        if (!AllDigits(entry->d_name)) continue;
        std::string process_dir = proc_root + "/" + entry->d_name;
        if (NamesViewer(ExeTarget(process_dir)) || NamesViewer(FirstArgument(process_dir))) {
            return true;
        }
    }
    return false;
}

}  // namespace kavio::starter
