// Pictures, folders and tool runs the writer tests build for themselves.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image_table.h"
#include "metadata/byte_order.h"

namespace kavio::writers::testing {

struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& tag) {
        path = std::filesystem::temp_directory_path() / ("kavio-wr-" + tag + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string File(const std::string& name) const { return (path / name).string(); }
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a shell command; its standard output and error, and the exit status.
inline int RunTool(const std::string& command, std::string* output = nullptr) {
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int status = ::pclose(p);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HaveTool(const std::string& name) { return RunTool("command -v " + name + " >/dev/null") == 0; }

// A stored picture (bottom-up, padded rows) whose every byte differs from its
// neighbours, so swapped channels, flipped rows and inverted inks all show.
inline imaging::DecodedImage Pattern(imaging::MemoryAccount& m, int32_t w, int32_t h, int channels) {
    imaging::DecodedImage d;
    d.block = imaging::AllocPixelBlock(m, w, h, channels);
    d.width = w;
    d.height = h;
    d.channels = channels;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = d.top_row(y);
        for (int32_t x = 0; x < w * channels; ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 13 + (x % channels) * 50);
    }
    return d;
}

// A Photoshop path resource: the fill-rule record, then one closed subpath
// with a knot per corner (vertical, horizontal as 8.24 fractions).
inline std::string PathData(const std::vector<std::pair<double, double>>& knots) {
    std::string r;
    auto record = [&](uint16_t selector, const std::vector<double>& coords) {
        std::string rec;
        metadata::Put16BE(rec, selector);
        for (double v : coords) metadata::Put32BE(rec, static_cast<uint32_t>(static_cast<int32_t>(v * 16777216.0)));
        rec.resize(26, '\0');
        r += rec;
    };
    record(6, {});
    std::string count;
    metadata::Put16BE(count, 0);
    metadata::Put16BE(count, static_cast<uint16_t>(knots.size()));
    count.resize(26, '\0');
    r += count;
    for (const auto& [v, h] : knots) record(2, {v, h, v, h, v, h});
    return r;
}

}  // namespace kavio::writers::testing
