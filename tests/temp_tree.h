// A private temporary folder removed with everything in it when the test ends,
// and whole-file reads and writes for the fixtures placed in it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/atomic_file.h"

namespace kavio::testing {

struct TempTree {
    std::string root;
    TempTree() {
        std::string pattern = "/tmp/kavio-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root = pattern;
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    std::string Path(const std::string& rel) const { return root + "/" + rel; }
    std::string Folder(const std::string& rel) const {
        std::filesystem::create_directories(Path(rel));
        return Path(rel);
    }
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(platform::ReplaceFileContents(path, bytes, {.keep_xattrs = false, .sync = false})) << path;
}

inline std::string ReadFile(const std::string& path) {
    std::string out;
    platform::ReadWholeFile(path, out);
    return out;
}

}  // namespace kavio::testing
