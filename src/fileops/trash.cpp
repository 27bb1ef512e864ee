#include "fileops/trash.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kavio::fileops {

OpResult TrashFiles(const std::vector<std::string>& paths, std::vector<std::string>* trashed) {
    for (const std::string& p : paths) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return {Outcome::kSourceMissing, p, std::strerror(errno)};
    }
    for (const std::string& p : paths) {
        GFile* file = g_file_new_for_path(p.c_str());
        GError* error = nullptr;
        const gboolean ok = g_file_trash(file, nullptr, &error);
        g_object_unref(file);
        if (!ok) {
            OpResult r{g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ? Outcome::kTrashNotSupported
                                                                                  : Outcome::kFailed,
                       p, error ? error->message : ""};
            if (error) g_error_free(error);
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
