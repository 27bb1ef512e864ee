// Fixtures of the output tests: a temporary folder and small files; the
// solid-colour JPEGs and the stand-in upload server come from upload_receiver.h.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "output/upload_receiver.h"
#include "platform/atomic_file.h"

namespace kavio::testing {

struct TempTree {
    std::string root;
    TempTree() {
        std::string pattern = "/tmp/kavio-output-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root = pattern;
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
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
