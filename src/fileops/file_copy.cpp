// Copying one file's bytes, user attributes, mode and times into a temporary
// file: kept apart from the other file operations so the history lines, which
// need it, do not bring the thumbnail cache into every program that writes them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/file_names.h"
#include "fileops/file_operations.h"
#include "platform/file_io.h"

namespace kavio::fileops {

// Here rather than beside the other operations: the list window's lean tool
// links the copy alone, without the image libraries the others pull in.
OpResult MakeResult(Outcome outcome, const std::string& subject, int err) {
    return {outcome, subject, err ? std::strerror(err) : ""};
}

OpResult MakeResult(Outcome outcome, const std::string& subject, std::string reason) {
    return {outcome, subject, std::move(reason)};
}

namespace {

// Errors after which copy_file_range cannot help on this pair of files, while
// read and write still can.
bool RangeUnsupported(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP || err == EBADF ||
           err == EPERM;
}

bool CopyData(int in, int out, int& err) {
    bool use_range = true;
    std::string buf;
    for (;;) {
        if (use_range) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
            if (n > 0) continue;
            if (n == 0) return true;
            if (errno == EINTR) continue;
            if (!RangeUnsupported(errno)) {
                err = errno;
                return false;
            }
            use_range = false;  // the file positions stay where the kernel left them
        }
        buf.resize(1 << 20);
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (n == 0) return true;
        if (!platform::WriteAll(out, std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
            err = errno ? errno : EIO;
            return false;
        }
    }
}

// Copies the user.* attributes. The fork and Finder info of Mac files must
// arrive, so a target that refuses them fails the copy; other attributes only
// describe the file and are left behind where the target cannot hold them.
bool CopyUserXattrs(int in, int out, std::string& reason) {
    ssize_t size = ::flistxattr(in, nullptr, 0);
    if (size <= 0) return true;
    std::string names(static_cast<std::size_t>(size) + 256, '\0');
    size = ::flistxattr(in, names.data(), names.size());
    if (size <= 0) return true;
    names.resize(static_cast<std::size_t>(size));
    std::string value;
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        if (name.rfind("user.", 0) != 0) continue;
        ssize_t vsize = ::fgetxattr(in, name.c_str(), nullptr, 0);
        if (vsize < 0) continue;
        value.assign(static_cast<std::size_t>(vsize), '\0');
        vsize = ::fgetxattr(in, name.c_str(), value.data(), value.size());
        if (vsize < 0) continue;
        if (::fsetxattr(out, name.c_str(), value.data(), static_cast<std::size_t>(vsize), 0) != 0 &&
            name.rfind("user.org.netatalk.", 0) == 0) {
            reason = std::string("the target cannot keep the Mac fork (") + std::strerror(errno) + ")";
            return false;
        }
    }
    return true;
}

}  // namespace

OpResult CopyToTemporary(const std::string& from, const std::string& target, bool sync, std::string* temp_out) {
    if (temp_out) temp_out->clear();
    std::string temp;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return MakeResult(errno == ENOENT ? Outcome::kSourceMissing : Outcome::kFailed, from, errno);
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return MakeResult(Outcome::kFailed, from, "not a regular file");
    }
    // The temporary name only needs to be unique; keep it within NAME_MAX.
    const std::string name = core::FileNameOf(target).substr(0, 200);
    std::string pattern = core::ParentOf(target) + "/." + name + ".kavio-XXXXXX";
    const int out = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return MakeResult(Outcome::kFailed, target, err);
    }
    temp = pattern;
    OpResult result;
    int err = 0;
    std::string reason;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (!CopyData(in, out, err)) {
        result = MakeResult(Outcome::kFailed, target, err);
    } else if (!CopyUserXattrs(in, out, reason)) {
        result = MakeResult(Outcome::kFailed, target, reason);
    } else if (::fchmod(out, (st.st_mode & 07777) | S_IWUSR) != 0 || ::futimens(out, times) != 0 ||
               (sync && ::fsync(out) != 0)) {
        result = MakeResult(Outcome::kFailed, target, errno);
    }
    ::close(in);
    if (::close(out) != 0 && result.ok()) result = MakeResult(Outcome::kFailed, target, errno);
    if (!result.ok()) {
        ::unlink(temp.c_str());
        temp.clear();
    }
    if (temp_out) *temp_out = temp;
    return result;
}

}  // namespace kavio::fileops
