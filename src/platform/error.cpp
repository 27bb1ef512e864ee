/*
 * Builds and prints error values. FromErrno refines the caller's code from errno, Reason and
 * Describe turn the code, path and reason into one English line, and ErrorOut::Fail sends an error
 * to whichever target the caller supplied.
 */
#include "platform/error.h"

#include <cstring>
#include <ostream>

namespace kavio {

// Example: FromErrno(kRead, p, ENOENT) gives kNotFound, while FromErrno(kWrite, p, ENOENT) stays
// kWrite; ENOMEM replaces any code.
Error Error::FromErrno(ErrorCode code, std::string path, int err) {
    Error e(code, std::move(path));
    e.sys_errno = err;
    // A failed write stays a write failure (its text names writing, errno says why).
    if (err == ENOMEM) e.code = ErrorCode::kNoMemory;
    else if (code == ErrorCode::kRead && (err == ENOENT || err == ENOTDIR)) e.code = ErrorCode::kNotFound;
    else if (code == ErrorCode::kRead && (err == EACCES || err == EPERM)) e.code = ErrorCode::kAccessDenied;
    return e;
}

std::string Error::Reason() const {
    // The system's text goes after the detail: detail "bad header" with errno EIO reads "bad
    // header: Input/output error".
    std::string reason = sys_errno ? std::string(std::strerror(sys_errno)) : std::string();
    if (!detail.empty()) reason = reason.empty() ? detail : detail + ": " + reason;
    return reason;
}

const char* ErrorCodeName(ErrorCode code) {
    switch (code) {
        case ErrorCode::kNone: return "none";
        case ErrorCode::kNotFound: return "not-found";
        case ErrorCode::kAccessDenied: return "access-denied";
        case ErrorCode::kTooLarge: return "too-large";
        case ErrorCode::kRead: return "read";
        case ErrorCode::kWrite: return "write";
        case ErrorCode::kSeek: return "seek";
        case ErrorCode::kCreateFolder: return "create-folder";
        case ErrorCode::kNotSupported: return "not-supported";
        case ErrorCode::kDamaged: return "damaged";
        case ErrorCode::kDecode: return "decode";
        case ErrorCode::kNoMemory: return "no-memory";
        case ErrorCode::kMediaLibrary: return "media-library";
        case ErrorCode::kInvalid: return "invalid";
        case ErrorCode::kCancelled: return "cancelled";
    }
    // Reached only for values outside the enum, such as a byte cast to ErrorCode.
    return "unknown";
}

std::string Error::Describe() const {
    // Example: FromErrno(kRead, "/a.jpg", ENOENT) describes itself as "not-found /a.jpg: No such
    // file or directory".
    std::string out = ErrorCodeName(code);
    if (!path.empty()) out += " " + path;
    const std::string reason = Reason();
    if (!reason.empty()) out += ": " + reason;
    return out;
}

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.Describe(); }

bool ErrorOut::Fail(Error error) const {
    // The text is built before the error is moved into error_, because Describe reads the fields
    // the move takes away.
    if (text_) *text_ = error.Describe();
    if (error_) *error_ = std::move(error);
    return false;
}

}  // namespace kavio
