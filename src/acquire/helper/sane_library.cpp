/*
 * Loads libsane lazily with dlopen, binds its entry points into a SaneCalls table and runs
 * sane_init. calls_ is set only when all of that succeeds. Load returns true at once after a
 * success. A dlopen handle from an earlier attempt is reused after a failed bind or init. The
 * destructor calls sane_exit only when init had succeeded.
 */
#include "acquire/helper/sane_library.h"

#include <dlfcn.h>

#include "acquire/helper/sane_calls.h"

namespace kavio::acquire {

SaneLibrary::SaneLibrary(std::string soname) : soname_(std::move(soname)) {}

SaneLibrary::~SaneLibrary() {
    if (calls_) calls_->exit();
    delete calls_;
    // The handle stays open: backends that sane_exit unloaded may have left
    // atexit handlers or thread-local destructors pointing into it.
}

namespace {
// Converts dlsym's void pointer to the member's function type; false when the symbol is absent.
template <typename Fn>
bool Bind(void* handle, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(dlsym(handle, name));
    return out != nullptr;
}
}  // namespace

bool SaneLibrary::Load() {
    if (calls_) return true;
    // RTLD_NOW resolves all of the library's symbols here, so missing dependencies fail at load.
    // RTLD_LOCAL keeps them out of the global namespace.
    if (!handle_) handle_ = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error_ = "Cannot load the scanner library " + soname_ + (why ? std::string(": ") + why : std::string());
        return false;
    }
    auto calls = new SaneCalls;
    const bool ok = Bind(handle_, "sane_init", calls->init) && Bind(handle_, "sane_exit", calls->exit) &&
                    Bind(handle_, "sane_get_devices", calls->get_devices) && Bind(handle_, "sane_open", calls->open) &&
                    Bind(handle_, "sane_close", calls->close) &&
                    Bind(handle_, "sane_get_option_descriptor", calls->get_option_descriptor) &&
                    Bind(handle_, "sane_control_option", calls->control_option) &&
                    Bind(handle_, "sane_get_parameters", calls->get_parameters) &&
                    Bind(handle_, "sane_start", calls->start) && Bind(handle_, "sane_read", calls->read) &&
                    Bind(handle_, "sane_cancel", calls->cancel) && Bind(handle_, "sane_strstatus", calls->strstatus);
    if (!ok) {
        delete calls;
        error_ = "The scanner library " + soname_ + " lacks an entry point";
        return false;
    }
    SANE_Int version = 0;
    // The reported version is not used, and no authorisation callback is given.
    const SANE_Status st = calls->init(&version, nullptr);
    if (st != SANE_STATUS_GOOD) {
        error_ = std::string("Cannot start the scanner library: ") + calls->strstatus(st);
        delete calls;
        return false;
    }
    calls_ = calls;
    return true;
}

}  // namespace kavio::acquire
