// A SANE configuration that offers only the built-in "test" backend, so scans
// need no hardware and no root; scanimage run with the same configuration is
// the oracle for pixels and device lists.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acquire/scan_page.h"
#include "support/run_command.h"

namespace kavio::acquire::testing {

class SaneTestEnvironment {
public:
    SaneTestEnvironment() {
        char pattern[] = "/tmp/kavio_sane_XXXXXX";
        dir_ = ::mkdtemp(pattern);
        // The scanner helper inherits the environment. libsane reads
        // SANE_CONFIG_DIR once per process; one folder serves the whole test
        // program all the same.
        ::setenv("SANE_CONFIG_DIR", ConfigFolder().dir.c_str(), 1);
        ::unsetenv("SANE_DEFAULT_DEVICE");
    }
    ~SaneTestEnvironment() { std::filesystem::remove_all(dir_); }
    const std::string& dir() const { return dir_; }

private:
    struct Folder {
        std::string dir;
        Folder() {
            char pattern[] = "/tmp/kavio_sane_config_XXXXXX";
            dir = ::mkdtemp(pattern);
            std::ofstream(dir + "/dll.conf") << "test\n";
        }
        ~Folder() { std::filesystem::remove_all(dir); }
    };
    static const Folder& ConfigFolder() {
        static const Folder folder;
        return folder;
    }
    std::string dir_;
};

// A page in our layout decoded from scanimage's PNM output (P4, P5 or P6; 16-bit
// samples keep their high byte, set P4 bits are black).
inline bool ReadPnm(const std::string& bytes, ScannedPage* page) {
    std::size_t pos = 0;
    auto token = [&]() {
        std::string t;
        while (pos < bytes.size()) {
            const char c = bytes[pos];
            if (c == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
            } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
                if (!t.empty()) break;
                ++pos;
            } else {
                t += c;
                ++pos;
            }
        }
        return t;
    };
    const std::string magic = token();
    const int w = std::stoi(token()), h = std::stoi(token());
    const int maxval = magic == "P4" ? 1 : std::stoi(token());
    ++pos;  // the single blank before the samples
    const int channels = magic == "P6" ? 3 : 1;
    const int bytes_per_sample = maxval > 255 ? 2 : 1;
    page->width = w;
    page->height = h;
    page->channels = channels;
    const std::size_t stride = page->stride();
    page->rows.assign(stride * std::size_t(h), 0);
    const std::size_t in_line = magic == "P4" ? (std::size_t(w) + 7) / 8 : std::size_t(w) * channels * bytes_per_sample;
    if (bytes.size() < pos + in_line * std::size_t(h)) return false;
    for (int y = 0; y < h; ++y) {
        const auto* in = reinterpret_cast<const uint8_t*>(bytes.data()) + pos + std::size_t(y) * in_line;
        uint8_t* out = page->rows.data() + std::size_t(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            if (magic == "P4") {
                out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
            } else if (channels == 1) {
                out[x] = in[std::size_t(x) * bytes_per_sample];
            } else {
                for (int k = 0; k < 3; ++k) out[3 * x + (2 - k)] = in[(std::size_t(x) * 3 + k) * bytes_per_sample];
            }
        }
    }
    return true;
}

}  // namespace kavio::acquire::testing
