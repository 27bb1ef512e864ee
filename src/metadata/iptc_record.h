// The caption of one image: the IPTC record-2 dataset stream exactly as files
// store it, the other Photoshop image resources kept from the file, the
// record-1 (envelope) datasets that other tools put in front of record 2, and
// the datasets of other records that follow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavio::metadata {

// Dataset numbers with a meaning of our own beyond the standard's.
enum IptcDataset : int {
    kIptcVersion = 0,
    kIptcObjectName = 5,
    kIptcCategory = 15,
    kIptcSuppCategory = 20,
    kIptcKeywords = 25,
    kIptcCaption = 120,
    kIptcLocalCaption = 121,
    kIptcMovieUserData = 150,
    kIptcUniqueId = 186,
    kIptcImageNotes = 230,
    kIptcHistory = 231,
    kIptcCameraInfo = 232,
    kIptcFiller = 240,
};

// Values longer than this are not returned by IptcGetValue; IptcGetField cuts to it.
inline constexpr std::size_t kIptcMaxValue = 4000;

struct IptcRecord {
    std::string stream;     // record-2 datasets (1C 02 nn LL LL data...); empty = no caption
    std::string resources;  // kept Photoshop resources ("8BIM" blocks), empty = none
    std::string envelope;   // record-1 datasets kept verbatim, written back in front of stream
    // Datasets of records other than 2 met among or after the record-2 ones
    // (record 1 placed late, records 3 and above), kept verbatim in their order
    // and written back after stream, so a caption save loses none of them.
    std::string trailer;
    std::string source_path;  // the file the record belongs to

    bool HasCaption() const { return !stream.empty(); }
};

// The 7-byte version dataset every new stream starts with.
inline constexpr std::string_view kIptcVersionDataset{"\x1C\x02\x00\x00\x02\x00\x02", 7};
// The 14-byte blank caption (version dataset and a two-space 2:120); counts as no caption.
inline constexpr std::string_view kIptcBlankCaption{"\x1C\x02\x00\x00\x02\x00\x02\x1C\x02\x78\x00\x02\x20\x20", 14};

// First value of a dataset, cut to 4000 bytes; none when absent.
std::optional<std::string> IptcGetField(const IptcRecord& record, int dataset);
// Number of datasets with that number (0 or 1 for datasets 200 and above).
int IptcCountValues(const IptcRecord& record, int dataset);
// The index-th value (from 0) in stream order; none when absent or 4000 bytes or longer.
std::optional<std::string> IptcGetValue(const IptcRecord& record, int dataset, int index);
// All values separated by two spaces; a value is appended only while the result
// stays shorter than capacity.
std::string IptcGetJoined(const IptcRecord& record, int dataset, std::size_t capacity);
// Removes every dataset with that number and keeps the caption resource of the
// kept resources in step. Returns true when something was removed.
bool IptcDeleteField(IptcRecord& record, int dataset);
// Inserts one dataset at its canonical place; an empty text does nothing.
// Values longer than 32767 bytes are cut, since the stored length has 15 bits.
void IptcAddValue(IptcRecord& record, int dataset, std::string_view text);
void IptcSetField(IptcRecord& record, int dataset, std::string_view text);
void IptcCopy(IptcRecord& destination, const IptcRecord& source);
void IptcClear(IptcRecord& record);
// Repairs a stream just loaded from a file, drops empty and filler datasets and
// keeps the first value of datasets 200-255.
void IptcNormalize(IptcRecord& record);

// Case-insensitive substring tests. scope > 0: any value of that dataset;
// scope 0: the whole stream bytes.
bool IptcContainsText(const IptcRecord& record, std::string_view pattern, int scope);
// The plain-string form (scope < 0 in the editor's terms).
bool IptcContainsText(std::string_view text, std::string_view pattern);

// Loads a dataset stream as read from a container: record-1 datasets at its
// front go to envelope, datasets of other records after that go to trailer,
// the record-2 datasets are normalised into stream. The blank caption or bytes
// not starting with 0x1C load nothing. Returns true when a caption was loaded.
bool IptcLoadStream(IptcRecord& record, std::string_view bytes);
// The bytes a container stores: the kept envelope, the stream, the kept trailer.
std::string IptcFileStream(const IptcRecord& record);
// The stream as it is written into a JPEG: brought to exactly `size` bytes
// (envelope and trailer included) with a 2:240 filler at the end of record 2
// when shorter.
std::string IptcFileStreamWithFiller(const IptcRecord& record, std::size_t size);
// Sets the record version (2:00) of a stream to 2, adding the dataset at the
// front when the stream has none.
void IptcSetVersion2(std::string& stream);

// Dataset walk over any stream, for readers and printers. Calls fn(record,
// dataset, value) for each dataset until a malformed one; stops when fn returns false.
template <typename Fn>
void IptcForEach(std::string_view stream, Fn&& fn);

// Character sets: a file whose envelope declares UTF-8 (1:90 = ESC % G) keeps
// its record-2 text in UTF-8; every other file holds Windows-1252.
bool IptcIsUtf8(const IptcRecord& record);
std::string IptcValueToUtf8(const IptcRecord& record, std::string_view stored);
// Converts UTF-8 input for storing. A record in Windows-1252 that cannot hold
// the text is switched to UTF-8 first (values re-encoded, 1:90 declared).
std::string IptcValueFromUtf8(IptcRecord& record, std::string_view utf8);
// Re-encodes every record-2 value to UTF-8 and declares it in the envelope.
void IptcSwitchToUtf8(IptcRecord& record);
// Number of characters of a stored value (bytes, or code points for UTF-8).
std::size_t IptcTextLength(const IptcRecord& record, std::string_view stored);

std::string Cp1252ToUtf8(std::string_view text);
// false when a character has no Windows-1252 form (it then becomes '?').
bool Utf8ToCp1252(std::string_view text, std::string& out);

// Local caption folding: in stored files 2:121 travels inside 2:120.
inline constexpr std::string_view kLocalCaptionSeparator = " *** Local Caption *** ";
void IptcFoldLocalCaption(IptcRecord& record);
void IptcUnfoldLocalCaption(IptcRecord& record);

// ---- implementation of the template ----

namespace detail {
// Decodes the dataset header at pos: sets data offset and length; false when
// malformed (not 0x1C, extended length over 4 bytes, or running past the end).
bool IptcHeaderAt(std::string_view s, std::size_t pos, std::size_t& data, std::size_t& length);
}  // namespace detail

template <typename Fn>
void IptcForEach(std::string_view stream, Fn&& fn) {
    std::size_t pos = 0;
    while (pos + 5 <= stream.size()) {
        std::size_t data = 0, length = 0;
        if (!detail::IptcHeaderAt(stream, pos, data, length)) return;
        if (!fn(static_cast<unsigned char>(stream[pos + 1]), static_cast<unsigned char>(stream[pos + 2]),
                stream.substr(data, length)))
            return;
        pos = data + length;
    }
}

}  // namespace kavio::metadata
