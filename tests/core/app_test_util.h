// Temporary folders and small file helpers for the start-up and UI text tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kavio::testing {

// Owns one uniquely named folder under the system temp directory for the object's lifetime.
// Copying is deleted so that only one object removes the folder.
class ScratchFolder {
public:
    ScratchFolder() {
        // mkdtemp rewrites the trailing XXXXXX of this buffer in place, so the writable
        // pattern.data() is passed and afterwards holds the real folder name.
        std::string pattern = (std::filesystem::temp_directory_path() / "kavio-app-XXXXXX").string();
        // Throwing here stops a test from ever running without its folder.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string str() const { return path_.string(); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Binary mode keeps \r\n bytes exactly. A file that cannot be opened gives an empty string.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    // Truncation makes the file hold exactly these bytes, even when it already existed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace kavio::testing
