// The scanner library, opened at the first acquisition rather than at start-up:
// initialising SANE loads every configured backend, which can take seconds.
#pragma once

#include <string>

namespace kavio::acquire {

struct SaneCalls;  // entry points, defined in sane_library.cpp

class SaneLibrary {
public:
    // soname is the library to open; tests may point it elsewhere.
    explicit SaneLibrary(std::string soname = "libsane.so.1");
    SaneLibrary(const SaneLibrary&) = delete;
    SaneLibrary& operator=(const SaneLibrary&) = delete;
    ~SaneLibrary();

    // Opens the library and calls sane_init once; false with error() set when
    // the library or one of its entry points is missing or init fails.
    bool Load();
    bool loaded() const { return calls_ != nullptr; }
    const std::string& error() const { return error_; }
    const SaneCalls& calls() const { return *calls_; }

private:
    std::string soname_;
    std::string error_;
    void* handle_ = nullptr;
    SaneCalls* calls_ = nullptr;
};

}  // namespace kavio::acquire
