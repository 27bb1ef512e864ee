#include "fileops/trash.h"

#include <dlfcn.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kavio::fileops {

namespace {

// GIO is opened on first use, so kavio-tool and the engine load GLib only
// for a deletion and not at every start.
struct GioApi {
    decltype(&::g_file_new_for_path) g_file_new_for_path = nullptr;
    decltype(&::g_file_trash) g_file_trash = nullptr;
    decltype(&::g_object_unref) g_object_unref = nullptr;
    decltype(&::g_error_free) g_error_free = nullptr;
    decltype(&::g_io_error_quark) g_io_error_quark = nullptr;
    bool ok = false;

    GioApi() {
        void* gio = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!gio) return;
#define KAVIO_GIO_RESOLVE(name)                                      \
    name = reinterpret_cast<decltype(&::name)>(::dlsym(gio, #name)); \
    if (!name) return;
        KAVIO_GIO_RESOLVE(g_file_new_for_path)
        KAVIO_GIO_RESOLVE(g_file_trash)
        KAVIO_GIO_RESOLVE(g_object_unref)
        KAVIO_GIO_RESOLVE(g_error_free)
        KAVIO_GIO_RESOLVE(g_io_error_quark)
#undef KAVIO_GIO_RESOLVE
        ok = true;
    }
};

const GioApi& Gio() {
    static const GioApi api;
    return api;
}

}  // namespace

OpResult TrashFiles(const std::vector<std::string>& paths, std::vector<std::string>* trashed) {
    for (const std::string& p : paths) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return {Outcome::kSourceMissing, p, std::strerror(errno)};
    }
    const GioApi& gio = Gio();
    if (!gio.ok && !paths.empty()) return {Outcome::kTrashNotSupported, paths.front(), "GIO (libgio-2.0) is missing"};
    for (const std::string& p : paths) {
        GFile* file = gio.g_file_new_for_path(p.c_str());
        GError* error = nullptr;
        const gboolean ok = gio.g_file_trash(file, nullptr, &error);
        gio.g_object_unref(file);
        if (!ok) {
            const bool unsupported =
                error && error->domain == gio.g_io_error_quark() && error->code == G_IO_ERROR_NOT_SUPPORTED;
            OpResult r{unsupported ? Outcome::kTrashNotSupported : Outcome::kFailed, p, error ? error->message : ""};
            if (error) gio.g_error_free(error);
            return r;
        }
        if (trashed) trashed->push_back(p);
    }
    return {};
}

std::vector<std::string> CollectForDelete(const std::vector<std::string>& pictures, const CompanionRule& companions) {
    std::vector<std::string> out;
    auto add = [&](const std::string& p) {
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    };
    for (const std::string& picture : pictures) {
        add(picture);
        for (const Companion& c : CompanionsOf(picture, companions)) add(c.path);
    }
    return out;
}

}  // namespace kavio::fileops
