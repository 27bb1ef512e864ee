// One error value from the engine to the user: what failed (a code), on what
// (the path) and why in the system's or library's own words (errno or a
// message). Engines return it; only the command layer turns it into the text a
// user reads (core/error_text.h), so the shell and kavio-tool say the same.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>

namespace kavio {

enum class ErrorCode : std::uint8_t {
    kNone = 0,
    kNotFound,      // the file or folder does not exist
    kAccessDenied,  // no permission to read or write it
    kTooLarge,      // above a limit we set before reading
    kRead,          // reading failed
    kWrite,         // writing failed
    kSeek,          // the file position could not be set
    kCreateFolder,  // a folder could not be created
    kNotSupported,  // not a kind of file this operation handles
    kDamaged,       // the data is malformed
    kDecode,        // a library refused the data
    kNoMemory,
    kMediaLibrary,  // the movie and import libraries are missing
    kInvalid,       // a value given by the caller is not acceptable
    kCancelled,
};

struct Error {
    ErrorCode code = ErrorCode::kNone;
    std::string path;
    int sys_errno = 0;   // errno when the system refused, else 0
    std::string detail;  // a library's message or the fact that was wrong

    Error() = default;
    Error(ErrorCode c, std::string p = {}, std::string d = {}) : code(c), path(std::move(p)), detail(std::move(d)) {}

    // An error from a failed system call. A failed read of a missing file or
    // one without permission becomes kNotFound or kAccessDenied, so callers can
    // tell "absent" from "unreadable"; ENOMEM becomes kNoMemory.
    static Error FromErrno(ErrorCode code, std::string path, int err = errno);

    explicit operator bool() const { return code != ErrorCode::kNone; }
    // The system's reason (strerror) or the detail; empty when there is none.
    std::string Reason() const;
    // A plain English line for logs and tests; users see core's ErrorText.
    std::string Describe() const;
};

// A stable English name of a code ("write", "not-found", ...).
const char* ErrorCodeName(ErrorCode code);

// Prints Describe(), so tests can stream an error into their failure messages.
std::ostream& operator<<(std::ostream& out, const Error& error);

// Where an operation reports its failure: an Error, a one-line text (for
// callers not yet moved to Error), or nowhere.
class ErrorOut {
public:
    ErrorOut(std::nullptr_t = nullptr) {}         // NOLINT: implicit by design
    ErrorOut(Error* error) : error_(error) {}     // NOLINT
    ErrorOut(std::string* text) : text_(text) {}  // NOLINT

    // Records the error; always false, so a writer can `return out.Fail(...)`.
    bool Fail(Error error) const;
    bool Fail(ErrorCode code, const std::string& path, std::string detail = {}) const {
        return Fail(Error(code, path, std::move(detail)));
    }
    bool FailErrno(ErrorCode code, const std::string& path, int err = errno) const {
        return Fail(Error::FromErrno(code, path, err));
    }

private:
    Error* error_ = nullptr;
    std::string* text_ = nullptr;
};

// A value or the error that kept it from being made.
template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit by design
    Result(Error error) : error_(std::move(error)) {}  // NOLINT
    Result(ErrorCode code, std::string path = {}, std::string detail = {})
        : error_(code, std::move(path), std::move(detail)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const Error& error() const { return error_; }

private:
    std::optional<T> value_;
    Error error_;
};

// Success or an error, for operations that make nothing.
class Status {
public:
    Status() = default;
    Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design
    Status(ErrorCode code, std::string path = {}, std::string detail = {})
        : error_(code, std::move(path), std::move(detail)) {}
    static Status Ok() { return {}; }

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

private:
    Error error_;
};

}  // namespace kavio
