/*
 * Converts an album header to and from its fixed-size file image, with the album caption appended
 * as a length word and bytes. SerialiseAlbum and ParseAlbum share the offsets below and
 * little-endian words. AlbumTimeValue gives the ordering value that ParseAlbum recomputes from the
 * stored time.
 */
#include "collections/album_header.h"

#include "search/le_bytes.h"

namespace kavio::collections {
namespace {

using search::GetText;
using search::GetU32;
using search::SetText;
using search::SetU32;

// The fields follow each other without gaps: three 256-byte names after the 32-byte name end at
// 800, then four 4-byte words, the 512-byte description ending at 1328, the time value, the
// 16-byte time at 1332, and the 532-byte caption slot at 1348, which ends exactly at the 1880
// header size.
constexpr std::size_t kOffPrjName = 32, kOffTimeList = 288, kOffCharList = 544, kOffChanged = 800, kOffStatus = 804,
                      kOffCount = 808, kOffCopy = 812, kOffDescription = 816, kOffTimeValue = 1328, kOffCreated = 1332,
                      kOffCaptionSlot = 1348;

// Each byte is cast to unsigned before shifting, so a char above 0x7F does not sign-extend; the
// low byte comes first.
std::uint16_t GetU16(std::string_view s, std::size_t i) {
    return std::uint16_t(std::uint8_t(s[i]) | (std::uint8_t(s[i + 1]) << 8));
}
void SetU16(std::string& s, std::size_t i, std::uint16_t v) {
    s[i] = char(v & 0xFF);
    s[i + 1] = char(v >> 8);
}

}  // namespace

// localtime_r counts years from 1900 and months from 0, hence the two adjustments; milliseconds
// stay 0.
AlbumTime AlbumTimeFromUnix(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    AlbumTime a;
    a.year = std::uint16_t(tm.tm_year + 1900);
    a.month = std::uint16_t(tm.tm_mon + 1);
    a.day_of_week = std::uint16_t(tm.tm_wday);
    a.day = std::uint16_t(tm.tm_mday);
    a.hour = std::uint16_t(tm.tm_hour);
    a.minute = std::uint16_t(tm.tm_min);
    a.second = std::uint16_t(tm.tm_sec);
    return a;
}

AlbumTime AlbumTimeNow() { return AlbumTimeFromUnix(std::time(nullptr)); }

std::uint32_t AlbumTimeValue(const AlbumTime& t) {
    return std::uint32_t(t.second) + 60u * t.minute + 3600u * t.hour + 86400u * t.day + 2678400u * t.month +
           32140800u * t.year + 464317440u;
}

// Example: "Trip" gives Trip.PRJ, TripTIMELIST and TripCHARLIST.
void AlbumHeader::SetName(std::string_view album_name) {
    name = std::string(album_name);
    file_name = name + ".PRJ";
    time_list = name + "TIMELIST";
    char_list = name + "CHARLIST";
}

std::string SerialiseAlbum(const AlbumHeader& h) {
    std::string out(kAlbumHeaderSize, '\0');
    SetText(out, 0, kAlbumNameField, h.name);
    // The file name is stored only when it differs from the one SetName would derive; ParseAlbum
    // restores that default from an empty field.
    if (h.file_name != h.name + ".PRJ") SetText(out, kOffPrjName, 256, h.file_name);
    SetText(out, kOffTimeList, 256, h.time_list);
    SetText(out, kOffCharList, 256, h.char_list);
    SetU32(out, kOffChanged, 0);  // the flag only has a meaning in memory
    SetU32(out, kOffStatus, std::uint32_t(h.status));
    SetU32(out, kOffCount, std::uint32_t(h.count));
    SetU32(out, kOffCopy, h.copy_options);
    SetText(out, kOffDescription, 512, h.description);
    // Recomputed from created; h.time_value itself is never written.
    SetU32(out, kOffTimeValue, AlbumTimeValue(h.created));
    const std::uint16_t words[8] = {h.created.year, h.created.month,  h.created.day_of_week, h.created.day,
                                    h.created.hour, h.created.minute, h.created.second,      h.created.milliseconds};
    for (std::size_t k = 0; k < 8; ++k) SetU16(out, kOffCreated + 2 * k, words[k]);
    for (std::size_t k = 0; k < kAlbumCaptionSlot && k < h.caption_slot.size(); ++k)
        out[kOffCaptionSlot + k] = h.caption_slot[k];
    search::PutU32(out, std::uint32_t(h.caption.size()));
    out += h.caption;
    return out;
}

bool ParseAlbum(std::string_view b, AlbumHeader& h) {
    if (b.size() < kAlbumHeaderSize) return false;
    // The reset leaves fields the file does not hold, such as changed, at their defaults.
    h = AlbumHeader{};
    h.name = GetText(b, 0, kAlbumNameField);
    h.file_name = GetText(b, kOffPrjName, 256);
    if (h.file_name.empty()) h.file_name = h.name + ".PRJ";
    h.time_list = GetText(b, kOffTimeList, 256);
    h.char_list = GetText(b, kOffCharList, 256);
    h.status = std::int32_t(GetU32(b, kOffStatus));
    h.count = std::int32_t(GetU32(b, kOffCount));
    h.copy_options = GetU32(b, kOffCopy);
    h.description = GetText(b, kOffDescription, 512);
    std::uint16_t w[8];
    for (std::size_t k = 0; k < 8; ++k) w[k] = GetU16(b, kOffCreated + 2 * k);
    h.created = AlbumTime{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
    // The stored value is not trusted: it is always made again from the time.
    h.time_value = AlbumTimeValue(h.created);
    h.caption_slot = std::string(b.substr(kOffCaptionSlot, kAlbumCaptionSlot));
    if (b.size() >= kAlbumHeaderSize + 4) {
        std::uint32_t n = GetU32(b, kAlbumHeaderSize);
        // n is unsigned, so a negative stored length reads as at least 2^31 and fails the cap, and
        // the second test keeps the caption inside the bytes; without a valid length the header
        // still parses with an empty caption.
        if (n <= kMaxAlbumCaption && n <= b.size() - kAlbumHeaderSize - 4)
            h.caption = std::string(b.substr(kAlbumHeaderSize + 4, n));
    }
    return true;
}

}  // namespace kavio::collections
