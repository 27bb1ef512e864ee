// Fixtures of the file-operation tests: a temporary folder tree, small files,
// and pictures with a caption.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "metadata/caption_file.h"
#include "metadata/fixtures.h"
#include "platform/atomic_file.h"
#include "temp_tree.h"

namespace kavio::testing {

inline bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline std::string Xattr(const std::string& path, const char* name) {
    char buf[4096];
    const ssize_t n = ::getxattr(path.c_str(), name, buf, sizeof buf);
    return n < 0 ? std::string("<none>") : std::string(buf, static_cast<std::size_t>(n));
}

// A JPEG whose caption holds a headline, so history lines join an existing record.
inline std::string MakeCaptionedJpeg(const std::string& path) {
    WriteFile(path, EncodeJpeg());
    metadata::IptcRecord record;
    record.stream = std::string(metadata::kIptcVersionDataset) + Dataset(2, 105, "Harbour at dawn");
    std::string error;
    EXPECT_TRUE(metadata::TextSave(path, record, {}, &error)) << error;
    return path;
}

}  // namespace kavio::testing
