/*
 * Hands a caption to an indexed archive's index server as two files in the archive's search
 * folder: the dataset stream as NAME.ipt and a [PRF] request that names it as NAME.PRF.
 * SaveTextRequests::Write claims a free name, writes and syncs the stream, then writes the
 * request, and removes the stream again if either step fails. RequestArchive and EnclosingArchive
 * choose the archive root a request goes to, and IsPdfDocument tells which files take this route.
 */
#include "search/save_text_request.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/file_types.h"
#include "platform/atomic_file.h"
#include "search/indexed_archive.h"

namespace kavio::search {

namespace {

constexpr int kMaxTries = 100;

// Loops until every byte is written, resuming after partial writes and retrying calls a signal
// interrupted; a zero-byte write counts as failure, so the loop cannot spin.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string SaveTextBaseName(int random, int counter) {
    char buf[64];
    // %6d pads the random number to six characters with leading spaces, so 42 with counter 3 gives
    // "KV    423".
    std::snprintf(buf, sizeof buf, "KV%6d%i", random, counter);
    std::string name = buf;
    for (char& c : name)
        if (c == '*' || c == '/' || c == ':' || c == '?' || c == '\\') c = '-';
    return name;
}

bool IsPdfDocument(const std::string& path) { return core::TypeFromPath(path) == core::MakeFileType("PDF"); }

std::string RequestArchive(const std::vector<core::FolderRecord>& records, int current) {
    if (current >= 0 && static_cast<std::size_t>(current) < records.size() &&
        IsIndexedArchive(records[std::size_t(current)].path))
        return records[std::size_t(current)].path;
    // Starts at index 1, so record 0 is used only when it is the current record.
    for (std::size_t i = 1; i < records.size(); ++i)
        if (IsIndexedArchive(records[i].path)) return records[i].path;
    return {};
}

std::string EnclosingArchive(const std::string& path) {
    std::string folder = path;
    while (true) {
        // Drops the last path component on each round and tests what is left, so the path itself
        // is never tested. "/a/b/c.pdf" tries "/a/b", then "/a", then "/"; a path without '/'
        // gives empty.
        const std::size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos) return {};
        folder.resize(slash);
        if (folder.empty()) return IsIndexedArchive("/") ? "/" : std::string();
        if (IsIndexedArchive(folder)) return folder;
    }
}

Result<std::string> SaveTextRequests::Write(const std::string& archive_root, const std::string& pdf_path,
                                            std::string_view stream) {
    const std::string folder = JoinPath(archive_root, kSearchFolder);
    std::uniform_int_distribution<int> pick(0, 32767);
    // The counter rises once per call; the tries within one call differ only in their random part.
    ++counter_;
    std::string base, ipt;
    int fd = -1;
    // Up to 100 names are tried: an existing .ipt (EEXIST) means another name is tried, while any
    // other open error ends the call at once.
    for (int tries = 0; tries < kMaxTries && fd < 0; ++tries) {
        base = SaveTextBaseName(pick(rng_), counter_);
        ipt = JoinPath(folder, base + ".ipt");
        // A request file of that name without its text belongs to someone else.
        if (::access(JoinPath(folder, base + ".PRF").c_str(), F_OK) == 0) continue;
        // With O_EXCL, creating the file is the claim: two clients cannot both open the same name.
        fd = ::open(ipt.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return Error::FromErrno(ErrorCode::kWrite, ipt);
    }
    if (fd < 0) return Error(ErrorCode::kWrite, folder, "no free request name");
    // fdatasync puts the stream on disk before the request that names it is written.
    const bool written = WriteAll(fd, stream) && ::fdatasync(fd) == 0;
    // errno is kept before close, which may overwrite it.
    const int saved_errno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(ipt.c_str());
        return Error::FromErrno(ErrorCode::kWrite, ipt, saved_errno);
    }
    // Request lines end in CRLF; the text file is named relative to the search folder, the PDF by
    // the path as given.
    std::string request = "[PRF]\r\n";
    request += "PROCESSTYPE=" + std::string(kSaveTextProcess) + "\r\n";
    request += "SAVEFILENAME=" + pdf_path + "\r\n";
    request += "TEXTFILENAME=" + base + ".ipt\r\n";
    std::string error;
    // If the request cannot be written, the claimed stream file is removed, so no stream is left
    // without its request.
    if (!platform::ReplaceFileContents(JoinPath(folder, base + ".PRF"), request, {}, &error)) {
        ::unlink(ipt.c_str());
        return Error(ErrorCode::kWrite, JoinPath(folder, base + ".PRF"), error);
    }
    // The base name without extension, shared by both files.
    return base;
}

}  // namespace kavio::search
