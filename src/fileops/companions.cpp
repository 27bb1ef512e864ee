/*
 * Finds the files that travel with a picture and names where they go. CompanionsOf tries the
 * picture's stem with each rule extension in up to three spellings, then adds AppleDouble
 * sidecars, checking existence through FolderNames when given one, else with lstat;
 * CompanionTarget rebuilds each name from prefix, new stem or whole new name, and suffix.
 */
#include "fileops/companions.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "core/file_names.h"
#include "core/folder_record.h"
#include "platform/mac_fork.h"

namespace kavio::fileops {

namespace {

// lstat, so a symbolic link is never taken as a regular file.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Cased(std::string s, int (*fn)(int)) {
    // The unsigned char cast keeps bytes above 127 valid for tolower and toupper.
    for (char& c : s) c = static_cast<char>(fn(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool FolderNames::IsRegular(const std::string& path) {
    const std::string folder = core::ParentOf(path);
    unsigned char type = DT_UNKNOWN;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The lock covers the map and the one reading of a new folder; a folder that cannot be
        // opened keeps read false and is not tried again, so its names fall back to lstat.
        const auto [at, added] = folders_.try_emplace(folder);
        Listing& listing = at->second;
        if (added) {
            if (DIR* dir = ::opendir(folder.c_str())) {
                // readdir returns null both at the end and on error, so errno is cleared first to
                // tell them apart.
                errno = 0;
                while (const dirent* e = ::readdir(dir)) listing.types.emplace(e->d_name, e->d_type);
                // A listing cut short by an error is not trusted with "absent".
                listing.read = errno == 0;
                ::closedir(dir);
            }
        }
        if (listing.read) {
            const auto found = listing.types.find(core::FileNameOf(path));
            if (found == listing.types.end()) return false;
            type = found->second;
        }
    }
    // Some file systems leave the types out of their listings.
    return type == DT_UNKNOWN ? IsRegularFile(path) : type == DT_REG;
}

CompanionRule CompanionRuleOf(const std::vector<std::string>& extensions) {
    CompanionRule rule;
    rule.enabled = true;
    for (const std::string& e : extensions) {
        // Example: "xmp" becomes ".xmp", ".XMP" stays as it is, and empty items or a lone dot are
        // dropped.
        if (e.empty() || e == ".") continue;
        rule.extensions.push_back(e[0] == '.' ? e : "." + e);
    }
    return rule;
}

CompanionRule CompanionRuleFor(std::uint32_t folder_flags, const std::vector<std::string>& hide_extensions) {
    constexpr std::uint32_t kBoth = core::FolderRecord::kHideExtensions | core::FolderRecord::kIncludeCompanions;
    if ((folder_flags & kBoth) != kBoth) return {};
    return CompanionRuleOf(hide_extensions);
}

std::string StemOf(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    // A dot at position 0 is not an extension: ".profile" stays whole.
    return std::string(dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot));
}

std::vector<Companion> CompanionsOf(const std::string& picture, const CompanionRule& rule, FolderNames* names) {
    std::vector<Companion> out;
    auto regular = [&](const std::string& path) { return names ? names->IsRegular(path) : IsRegularFile(path); };
    const std::string folder = core::ParentOf(picture);
    const std::string name = core::FileNameOf(picture);
    const std::string stem = StemOf(name);
    auto seen = [&](const std::string& path) {
        return path == picture ||
               std::any_of(out.begin(), out.end(), [&](const Companion& c) { return c.path == path; });
    };
    if (rule.enabled) {
        for (const std::string& ext : rule.extensions) {
            const std::string lower = Cased(ext, ::tolower), upper = Cased(ext, ::toupper);
            for (const std::string* e : {&ext, &lower, &upper}) {
                // Example: for ".Xmp" all three spellings are tried; for ".xmp" the lower-cased
                // copy repeats it and is skipped, leaving ".xmp" and ".XMP".
                if ((e == &lower && lower == ext) || (e == &upper && (upper == ext || upper == lower))) continue;
                const std::string path = core::JoinPath(folder, stem + *e);
                if (!seen(path) && regular(path)) out.push_back({path, "", *e, false});
            }
        }
    }
    // Sidecars last, so they are renamed after the files they describe.
    const std::size_t files = out.size();
    auto add_sidecar = [&](const std::string& of, const Companion& base) {
        const std::string sidecar = platform::AppleDoubleSidecarOf(of);
        if (!seen(sidecar) && regular(sidecar) && platform::IsAppleDoubleSidecar(core::FileNameOf(sidecar), sidecar))
            out.push_back({sidecar, "._" + base.prefix, base.suffix, base.whole});
    };
    add_sidecar(picture, Companion{picture, "", "", true});
    // Only the first files entries are walked, so sidecars added here get no sidecars of their
    // own.
    for (std::size_t i = 0; i < files; ++i) add_sidecar(out[i].path, out[i]);
    return out;
}

std::string CompanionTarget(const Companion& companion, const std::string& new_picture) {
    const std::string name = core::FileNameOf(new_picture);
    return core::JoinPath(core::ParentOf(new_picture),
                          companion.prefix + (companion.whole ? name : StemOf(name)) + companion.suffix);
}

}  // namespace kavio::fileops
