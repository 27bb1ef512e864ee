// The caption data a reader finds in a file, kept as the bytes it was stored
// as, until the caption record of the metadata layer takes it over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavio::imaging {

struct RawCaption {
    std::string iptc;       // IPTC dataset stream (0x1C records)
    std::string resources;  // Photoshop image resource block ("8BIM" entries)

    // Number of well-formed datasets in iptc; candidates are ranked by it.
    int DatasetCount() const;
    bool empty() const { return iptc.empty() && resources.empty(); }
};

// Takes a Photoshop resource block apart far enough to find the IPTC resource
// (ID 0x0404); keeps the whole block in resources.
void SetFromResources(RawCaption& caption, std::string_view resources);

// The same for an APP13 payload ("Photoshop 3.0\0" and resources).
bool SetFromApp13(RawCaption& caption, std::string_view payload);

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

}  // namespace kavio::imaging
