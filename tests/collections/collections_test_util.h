// A fresh temporary folder per test and small file helpers.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kavio::testing {

// Owns a folder made by mkdtemp, which replaces XXXXXX with a unique suffix, and removes it with
// all its contents on destruction.
class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kavio-collections-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    // The error_code overload keeps a removal failure from throwing inside a destructor.
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& leaf) const { return (std::filesystem::path(path_) / leaf).string(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Creates missing parent folders first, so tests can write nested paths directly.
inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file reads back as an empty string.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kavio::testing
