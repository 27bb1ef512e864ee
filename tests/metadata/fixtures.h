// Small image files built by the tests themselves: JPEGs from turbojpeg with
// chosen marker segments, minimal TIFF and Photoshop files, temporary folders.
#pragma once

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace kavio::testing {

inline std::string Be16(unsigned v) { return {char(v >> 8), char(v)}; }
inline std::string Be32(unsigned v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
inline std::string Le16(unsigned v) { return {char(v), char(v >> 8)}; }
inline std::string Le32(unsigned v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// One IPTC dataset: 1C, record, number, 2-byte big-endian length, data.
inline std::string Dataset(int record, int number, std::string_view value) {
    return std::string{char(0x1C), char(record), char(number), char(value.size() >> 8), char(value.size() & 0xFF)} +
           std::string(value);
}

// A marker segment: FF, marker, length, payload.
inline std::string Segment(unsigned char marker, std::string_view payload) {
    return std::string("\xFF") + char(marker) + Be16(unsigned(payload.size() + 2)) + std::string(payload);
}

// A w x h colour JPEG with a JFIF APP0 (turbojpeg writes one) and varied pixels.
inline std::string EncodeJpeg(int w = 48, int h = 32) {
    std::string pixels(std::size_t(w) * h * 3, '\0');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = reinterpret_cast<unsigned char*>(&pixels[(std::size_t(y) * w + x) * 3]);
            p[0] = static_cast<unsigned char>(x * 5);
            p[1] = static_cast<unsigned char>(y * 7);
            p[2] = static_cast<unsigned char>((x ^ y) * 3);
        }
    tjhandle h_ = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(h_, reinterpret_cast<unsigned char*>(pixels.data()), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
    std::string jpeg(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(h_);
    return jpeg;
}

// Decoded RGB pixels of a JPEG; empty when it does not decode.
inline std::string DecodeJpeg(const std::string& jpeg) {
    tjhandle h = tjInitDecompress();
    int w = 0, ht = 0, sub = 0, cs = 0;
    std::string out;
    if (tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &w, &ht, &sub, &cs) ==
        0) {
        out.resize(std::size_t(w) * ht * 3);
        if (tjDecompress2(h, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                          reinterpret_cast<unsigned char*>(out.data()), w, 0, ht, TJPF_RGB, 0) != 0)
            out.clear();
    }
    tjDestroy(h);
    return out;
}

// The JPEG with its APP0 replaced by the given segments (SOI, segments, rest).
inline std::string JpegWithSegments(const std::string& jpeg, const std::string& segments, bool keep_app0) {
    std::size_t after_app0 = 2;
    if (jpeg.compare(2, 2, "\xFF\xE0") == 0) after_app0 = 4 + ((unsigned char)jpeg[4] << 8 | (unsigned char)jpeg[5]);
    std::string out = jpeg.substr(0, 2);
    if (keep_app0) out += jpeg.substr(2, after_app0 - 2);
    return out + segments + jpeg.substr(after_app0);
}

// Everything from the first SOS on: the entropy-coded picture.
inline std::string ScanData(const std::string& jpeg) {
    std::size_t pos = jpeg.find("\xFF\xDA");
    return pos == std::string::npos ? std::string() : jpeg.substr(pos);
}

// An 8 x 8 grey uncompressed TIFF in either byte order, one strip.
inline std::string MakeTiff(bool big_endian) {
    auto s16 = [&](unsigned v) { return big_endian ? Be16(v) : Le16(v); };
    auto s32 = [&](unsigned v) { return big_endian ? Be32(v) : Le32(v); };
    std::string t = big_endian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    t += s32(8);
    struct E {
        unsigned tag, type, count, value;
    };
    const unsigned data_at = 8 + 2 + 8 * 12 + 4;
    E entries[] = {{256, 3, 1, 8}, {257, 3, 1, 8},       {258, 3, 1, 8}, {259, 3, 1, 1},
                   {262, 3, 1, 1}, {273, 4, 1, data_at}, {278, 3, 1, 8}, {279, 4, 1, 64}};
    t += s16(8);
    for (const E& e : entries) {
        t += s16(e.tag) + s16(e.type) + s32(e.count);
        t += e.type == 3 ? s16(e.value) + s16(0) : s32(e.value);
    }
    t += s32(0);
    for (int i = 0; i < 64; ++i) t.push_back(char(i * 4));
    return t;
}

// A 4 x 4 grey Photoshop file with the given image resources.
inline std::string MakePsd(const std::string& resources) {
    std::string p = "8BPS" + Be16(1) + std::string(6, '\0') + Be16(1) + Be32(4) + Be32(4) + Be16(8) + Be16(1);
    p += Be32(0);  // colour mode data
    p += Be32(unsigned(resources.size())) + resources;
    p += Be32(0);                            // layers
    p += Be16(0) + std::string(16, '\x80');  // raw image data
    return p;
}

class TempFolder {
public:
    TempFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = std::filesystem::temp_directory_path() / ("kavio-captions-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~TempFolder() { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::string p = Path(name);
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    std::filesystem::path dir_;
};

}  // namespace kavio::testing
