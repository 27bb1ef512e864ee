/*
 * Keeps upload passwords in the desktop keyring through libsecret, whose functions are looked up
 * at run time with dlopen and dlsym, so the program runs without that library installed. Secret()
 * loads the five function pointers once per process into a shared table. Every KeyringPasswords
 * call first checks Available, which needs both a session bus and a complete table. It then
 * addresses the keyring item through the schema below, with the user and the server as attributes.
 * WipePassword lets callers overwrite a password they hold once it is no longer needed.
 */
#include "output/upload_password.h"

#include <dlfcn.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

namespace kavio::output {

namespace {

// Items are found by these two string attributes, user and server, so a password is looked up,
// replaced or cleared for one user on one host; the null-named entry ends the attribute list.
const SecretSchema kSchema = {"org.kavio.Upload",
                              SECRET_SCHEMA_NONE,
                              {{"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// Only the prototypes come from the headers; the code is found with dlsym.
struct SecretApi {
    decltype(&::secret_password_lookup_sync) lookup = nullptr;
    decltype(&::secret_password_store_sync) store = nullptr;
    decltype(&::secret_password_clear_sync) clear = nullptr;
    decltype(&::secret_password_free) free_password = nullptr;
    decltype(&::g_error_free) error_free = nullptr;
    bool loaded = false;

    // Both libraries must open and all five symbols must resolve, otherwise the table counts as
    // not loaded and the keeper reports no keyring. The handles are never closed, so the pointers
    // stay valid for the life of the process.
    bool Load() {
        void* secret = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        void* glib = ::dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!secret || !glib) return false;
        lookup = reinterpret_cast<decltype(lookup)>(::dlsym(secret, "secret_password_lookup_sync"));
        store = reinterpret_cast<decltype(store)>(::dlsym(secret, "secret_password_store_sync"));
        clear = reinterpret_cast<decltype(clear)>(::dlsym(secret, "secret_password_clear_sync"));
        free_password = reinterpret_cast<decltype(free_password)>(::dlsym(secret, "secret_password_free"));
        error_free = reinterpret_cast<decltype(error_free)>(::dlsym(glib, "g_error_free"));
        return lookup && store && clear && free_password && error_free;
    }
};

const SecretApi& Secret() {
    static SecretApi api;
    static std::once_flag once;
    // call_once runs Load a single time even when several threads ask at once; a failed load is
    // not tried again.
    std::call_once(once, [] { api.loaded = api.Load(); });
    return api;
}

// Without a session bus there is no keyring, and asking for one would only
// stall on a bus that never answers.
bool HasSessionBus() {
    // Example: with DBUS_SESSION_BUS_ADDRESS unset and XDG_RUNTIME_DIR set to /run/user/1000, the
    // bus counts as present only if /run/user/1000/bus exists and is a socket.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class KeyringPasswords final : public PasswordKeeper {
public:
    bool Available() override { return HasSessionBus() && Secret().loaded; }

    std::optional<std::string> Lookup(const std::string& user, const std::string& host) override {
        if (!Available()) return std::nullopt;
        GError* error = nullptr;
        // The trailing nullptr ends the attribute pairs of the variadic call. No keyring, no
        // matching item and an error all yield nullopt, and the error is freed either way.
        gchar* found =
            Secret().lookup(&kSchema, nullptr, &error, "user", user.c_str(), "server", host.c_str(), nullptr);
        if (error) Secret().error_free(error);
        if (!found) return std::nullopt;
        std::string out(found);
        Secret().free_password(found);  // clears the bytes as it frees them
        return out;
    }

    bool Store(const std::string& user, const std::string& host, const std::string& password) override {
        if (!Available()) return false;
        GError* error = nullptr;
        const std::string label = "Kavio upload password for " + user + " on " + host;
        const gboolean ok = Secret().store(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                                           nullptr, &error, "user", user.c_str(), "server", host.c_str(), nullptr);
        if (error) Secret().error_free(error);
        return ok;
    }

    bool Forget(const std::string& user, const std::string& host) override {
        if (!Available()) return false;
        GError* error = nullptr;
        const gboolean ok =
            Secret().clear(&kSchema, nullptr, &error, "user", user.c_str(), "server", host.c_str(), nullptr);
        if (error) Secret().error_free(error);
        return ok;
    }
};

}  // namespace

std::unique_ptr<PasswordKeeper> CreateKeyringPasswords() { return std::make_unique<KeyringPasswords>(); }

// Writing through a volatile pointer keeps the zeroing from being dropped as a dead store; clear
// then leaves the string empty.
void WipePassword(std::string& password) {
    volatile char* p = password.data();
    for (std::size_t i = 0; i < password.size(); ++i) p[i] = 0;
    password.clear();
}

}  // namespace kavio::output
