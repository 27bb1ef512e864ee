/*
 * Pulls caption bytes out of the forms files store them in. DatasetCount walks the IPTC stream for
 * as long as it stays well formed. SetFromResources keeps the whole Photoshop resource block and
 * copies out the first IPTC resource. SetFromApp13 checks the signature and then hands the rest to
 * SetFromResources.
 */
#include "imaging/caption_blocks.h"

#include <cstring>

namespace kavio::imaging {

int RawCaption::DatasetCount() const {
    const auto* p = reinterpret_cast<const uint8_t*>(iptc.data());
    const std::size_t n = iptc.size();
    int count = 0;
    std::size_t i = 0;
    // A dataset is a 0x1C marker, record and dataset bytes, and a big-endian length, so 1C 02 78
    // 00 05 and five bytes count once and move i by 10.
    while (i + 5 <= n && p[i] == 0x1C) {
        const std::size_t len = Be16(p + i + 3);
        if (len & 0x8000) break;  // extended lengths are not used in captions
        if (i + 5 + len > n) break;
        ++count;
        i += 5 + len;
    }
    return count;
}

void SetFromResources(RawCaption& caption, std::string_view res) {
    caption.resources.assign(res);
    const auto* p = reinterpret_cast<const uint8_t*>(res.data());
    const std::size_t n = res.size();
    std::size_t i = 0;
    while (i + 12 <= n && std::memcmp(p + i, "8BIM", 4) == 0) {
        const uint16_t id = Be16(p + i + 4);
        // An empty name still takes 2 bytes, so the size follows at i + 8, and 12 bytes is the
        // smallest entry; data is also padded to even.
        std::size_t name = 1 + p[i + 6];  // Pascal name padded to even length
        if (name & 1) ++name;
        std::size_t at = i + 6 + name;
        if (at + 4 > n) break;
        const std::size_t size = Be32(p + at);
        at += 4;
        if (size > n - at) break;
        if (id == 0x0404) {
            caption.iptc.assign(res.substr(at, size));
            return;
        }
        i = at + size + (size & 1);
    }
}

bool SetFromApp13(RawCaption& caption, std::string_view payload) {
    static constexpr char kSig[] = "Photoshop 3.0";
    if (payload.size() < sizeof kSig || payload.substr(0, sizeof kSig) != std::string_view(kSig, sizeof kSig))
        return false;
    SetFromResources(caption, payload.substr(sizeof kSig));
    return true;
}

}  // namespace kavio::imaging
