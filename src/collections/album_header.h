// The album header file NAME.PRJ: a fixed 1880-byte header, then the album
// text as an int32 length and that many bytes of serialised caption.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace kavio::collections {

inline constexpr std::size_t kAlbumHeaderSize = 1880;
inline constexpr std::size_t kAlbumNameField = 32;
inline constexpr std::size_t kAlbumCaptionSlot = 532;
inline constexpr std::size_t kMaxAlbumNameLength = kAlbumNameField - 1;
// A caption larger than this is not an album text; the reader keeps none.
inline constexpr std::size_t kMaxAlbumCaption = 1u << 20;

// Copy-text option bits kept at offset 812.
inline constexpr std::uint32_t kAlbumReplaceContent = 1u << 30;    // else "Add to previous content"
inline constexpr std::uint32_t kAlbumClearEmptyFields = 1u << 31;  // else "Keep previous content"

// A Windows SYSTEMTIME: eight 16-bit words, local time.
struct AlbumTime {
    std::uint16_t year = 0, month = 0, day_of_week = 0, day = 0;
    std::uint16_t hour = 0, minute = 0, second = 0, milliseconds = 0;
};

AlbumTime AlbumTimeFromUnix(std::time_t t);  // in local time
AlbumTime AlbumTimeNow();

// Ordering value of an album's creation time, in 32-bit arithmetic that wraps.
std::uint32_t AlbumTimeValue(const AlbumTime& t);

struct AlbumHeader {
    std::string name;       // the .PRJ file name without extension
    std::string file_name;  // the .PRJ file's own name in the albums folder
    std::string time_list;  // NAMETIMELIST
    std::string char_list;  // NAMECHARLIST
    bool changed = false;
    std::int32_t status = 1;  // 0 inactive, 1 normal, 2 in progress, 3 ready
    std::int32_t count = 0;
    std::uint32_t copy_options = 0;
    std::string description;
    std::uint32_t time_value = 0;
    AlbumTime created;
    std::string caption_slot;  // kept as read so that a rewrite gives other clients the same bytes
    std::string caption;       // the album text, serialised caption bytes

    // Sets name, file name and list names from an album name.
    void SetName(std::string_view album_name);
};

// The file image of a header and its caption.
std::string SerialiseAlbum(const AlbumHeader& header);
// False when the bytes are shorter than a header. A caption length that is
// negative or runs past the end leaves the caption empty.
bool ParseAlbum(std::string_view bytes, AlbumHeader& header);

}  // namespace kavio::collections
