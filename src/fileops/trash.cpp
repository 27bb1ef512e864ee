#include "fileops/trash.h"

#include <dlfcn.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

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
    // Each trashing waits on the disk for its info file and rename; a few
    // threads overlap those waits. The first file goes alone, so the Trash
    // folders exist before the others race for them.
    std::vector<char> done(paths.size(), 0);
    std::mutex mutex;
    std::optional<std::pair<std::size_t, OpResult>> failure;  // the earliest failure seen
    // False once a failure is seen: the files not yet taken stay where they are.
    auto trash_one = [&](std::size_t i) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (failure) return false;
        }
        GFile* file = gio.g_file_new_for_path(paths[i].c_str());
        GError* error = nullptr;
        const gboolean ok = gio.g_file_trash(file, nullptr, &error);
        gio.g_object_unref(file);
        if (ok) {
            done[i] = 1;
            return true;
        }
        const bool unsupported =
            error && error->domain == gio.g_io_error_quark() && error->code == G_IO_ERROR_NOT_SUPPORTED;
        OpResult r{unsupported ? Outcome::kTrashNotSupported : Outcome::kFailed, paths[i], error ? error->message : ""};
        if (error) gio.g_error_free(error);
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure || failure->first > i) failure.emplace(i, std::move(r));
        return false;
    };
    std::atomic<std::size_t> next{1};
    auto trash_rest = [&] {
        for (std::size_t i = next++; i < paths.size() && trash_one(i); i = next++) {
        }
    };
    if (!paths.empty() && trash_one(0)) {
        constexpr std::size_t kTrashThreads = 8;
        std::vector<std::thread> pool;
        for (std::size_t i = 1; i < std::min(kTrashThreads, paths.size()); ++i) pool.emplace_back(trash_rest);
        trash_rest();
        for (std::thread& t : pool) t.join();
    }
    if (trashed)
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (done[i]) trashed->push_back(paths[i]);
    if (failure) return failure->second;
    return {};
}

std::vector<std::string> CollectForDelete(const std::vector<std::string>& pictures, const CompanionRule& companions) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    auto add = [&](const std::string& p) {
        if (seen.insert(p).second) out.push_back(p);
    };
    for (const std::string& picture : pictures) {
        add(picture);
        for (const Companion& c : CompanionsOf(picture, companions)) add(c.path);
    }
    return out;
}

}  // namespace kavio::fileops
