/*
 * Reads, edits and writes an IPTC IIM stream held as bytes in an IptcRecord: record-2 datasets in
 * stream, leading record-1 datasets in envelope, and datasets of other records in trailer. Walk
 * and FindFirst parse headers through detail::IptcHeaderAt, and edits splice whole datasets built
 * by MakeDataset into the string, so any Found offset goes stale after an edit and is looked up
 * again. IptcLoadStream splits incoming bytes and hands record 2 to IptcNormalize for repair, and
 * IptcFileStream or IptcFileStreamWithFiller joins the three parts for writing. Values are
 * Windows-1252 unless the envelope's 1:90 dataset marks UTF-8, and IptcValueFromUtf8 can switch
 * the whole record to UTF-8 while it runs.
 */
#include "metadata/iptc_record.h"

#include <algorithm>
#include <array>

#include "metadata/photoshop_resources.h"
#include "platform/byte_reader.h"

namespace kavio::metadata {

namespace {

// Each dataset header is this byte, the record number, the dataset number and a big-endian length.
constexpr unsigned char kMarker = 0x1C;
// MakeDataset cuts longer values to this many bytes, so no value written here is longer.
constexpr std::size_t kMaxStoredLength = 0x7FFF;  // the 2-byte form keeps the top bit clear

// Where new datasets go relative to the ones already present; 110 stands twice
// and counts at its first place.
constexpr std::array<int, 23> kCanonicalOrder = {120, 122, 105, 40, 80, 85, 110, 115, 5,  55, 90, 95,
                                                 101, 103, 15,  20, 10, 25, 116, 110, 22, 65, 75};

// Bytes are read as unsigned so that 0x80 and above compare correctly with the constants.
unsigned char At(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// One dataset as found in a string; the offsets hold only until the next insert or erase in front
// of them.
struct Found {
    std::size_t header = 0;  // offset of the 0x1C
    // data is the offset of the first value byte, and data + length is where the next header
    // starts.
    std::size_t data = 0;
    std::size_t length = 0;
};

// Calls fn for each record-2 dataset until a malformed one.
template <typename Fn>
void Walk(std::string_view s, Fn&& fn) {
    // Under 6 bytes nothing is walked, so a lone 5-byte header with an empty value is never
    // reported.
    if (s.size() < 6) return;
    std::size_t pos = 0;
    // Fewer than 5 bytes left cannot hold a header, so they are ignored.
    while (pos + 5 <= s.size()) {
        Found f;
        f.header = pos;
        if (!detail::IptcHeaderAt(s, pos, f.data, f.length)) return;
        // Datasets of other records are stepped over without calling fn, and fn returning false
        // ends the walk.
        if (At(s, pos + 1) == 2 && !fn(At(s, pos + 2), f)) return;
        pos = f.data + f.length;
    }
}

// Gives nullopt when no dataset of that number comes before the end or the first malformed header.
std::optional<Found> FindFirst(std::string_view s, int dataset) {
    std::optional<Found> result;
    Walk(s, [&](int number, const Found& f) {
        if (number != dataset) return true;
        result = f;
        return false;
    });
    return result;
}

// Example: a 300-byte text gets the length bytes 0x01 0x2C, and a 40000-byte text is cut to 32767
// bytes, written as 0x7F 0xFF.
std::string MakeDataset(int record, int dataset, std::string_view text) {
    std::size_t n = std::min(text.size(), kMaxStoredLength);
    std::string out;
    out.reserve(5 + n);
    out.push_back(static_cast<char>(kMarker));
    out.push_back(static_cast<char>(record));
    out.push_back(static_cast<char>(dataset));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
    out.append(text.substr(0, n));
    return out;
}

std::size_t EndOf(const Found& f) { return f.data + f.length; }

// Removes datasets of a number; returns how many were removed.
int RemoveAll(std::string& s, int dataset) {
    int removed = 0;
    // Each erase makes f and every later offset stale, so the search starts again from the front.
    while (auto f = FindFirst(s, dataset)) {
        s.erase(f->header, EndOf(*f) - f->header);
        ++removed;
    }
    return removed;
}

// Only ASCII letters are folded, and bytes from 0x80 up must match exactly.
bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = At(a, i), y = At(b, i);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Lower case for Windows-1252 letters, so searches ignore case in accented words too.
unsigned char Lower1252(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    // 0xC0 to 0xDE map to 0xE0 to 0xFE, and 0xD7 stays because it is not a letter.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    // These three capitals lie 16 below their small forms.
    if (c == 0x8A || c == 0x8C || c == 0x8E) return static_cast<unsigned char>(c + 16);
    if (c == 0x9F) return 0xFF;
    return c;
}

// Plain search from every start offset. An empty pattern matches any text, even empty text.
bool ContainsNoCase(std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return true;
    if (pattern.size() > text.size()) return false;
    for (std::size_t i = 0; i + pattern.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < pattern.size() && Lower1252(At(text, i + j)) == Lower1252(At(pattern, j))) ++j;
        if (j == pattern.size()) return true;
    }
    return false;
}

// Unicode code points of Windows-1252 0x80-0x9F; undefined bytes keep their C1 value.
constexpr std::array<char16_t, 32> kCp1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Example: U+00E9 gives C3 A9 and U+20AC gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at i; returns false for malformed bytes.
bool NextUtf8(std::string_view s, std::size_t& i, char32_t& cp) {
    unsigned char c = At(s, i);
    int extra = 0;
    if (c < 0x80) {
        cp = c;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
        cp = c & 0x1F;
        extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        extra = 2;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
        cp = c & 0x07;
        extra = 3;
    } else {
        return false;
    }
    // i + extra is the index of the sequence's last byte, so it must lie inside s.
    if (extra > 0 && i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
        unsigned char d = At(s, i + k);
        if ((d & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (d & 0x3F);
    }
    // i moves only on success, so on failure the caller can still deal with the byte at i.
    i += 1 + extra;
    return true;
}

bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    char32_t cp = 0;
    while (i < s.size())
        if (!NextUtf8(s, i, cp)) return false;
    return true;
}

// Characters with no Windows-1252 byte become '?'. The exactness result is ignored.
std::string Utf8To1252Lossy(std::string_view s) {
    std::string out;
    Utf8ToCp1252(s, out);
    return out;
}

}  // namespace

namespace detail {

// Checks the header at pos and, if the value fits in s, sets data and length. Example: 1C 02 78 00
// 0A gives data = pos + 5 and length 10. With length bytes 80 02 followed by 01 00, the length is
// 256 and data = pos + 7.
bool IptcHeaderAt(std::string_view s, std::size_t pos, std::size_t& data, std::size_t& length) {
    platform::ByteReader r = platform::ByteReader(s).From(pos);
    const std::uint8_t marker = r.U8();
    r.Skip(2);  // record and dataset numbers
    std::size_t n = r.U16BE();
    if (n & 0x8000) {
        // The extended form: the low bits say how many bytes hold the length.
        const std::size_t count = n & 0x7FFF;
        // A length stored in more than four bytes is treated as malformed. A count of 0 gives
        // length 0.
        if (count > 4) return false;
        n = 0;
        for (std::size_t k = 0; k < count; ++k) n = (n << 8) | r.U8();
    }
    // The marker is tested only after the whole header has been read, and the value must fit in
    // what is left of s.
    if (marker != kMarker || !r.Has(n)) return false;
    data = pos + r.position();
    length = n;
    return true;
}

}  // namespace detail

// Only the first value is returned, cut to kIptcMaxValue bytes.
std::optional<std::string> IptcGetField(const IptcRecord& record, int dataset) {
    auto f = FindFirst(record.stream, dataset);
    if (!f) return std::nullopt;
    return record.stream.substr(f->data, std::min(f->length, kIptcMaxValue));
}

int IptcCountValues(const IptcRecord& record, int dataset) {
    int count = 0;
    Walk(record.stream, [&](int number, const Found&) {
        if (number == dataset) ++count;
        return true;
    });
    // Numbers from 200 up count at most once, in line with IptcNormalize keeping only their first
    // value.
    return dataset >= 200 ? std::min(count, 1) : count;
}

std::optional<std::string> IptcGetValue(const IptcRecord& record, int dataset, int index) {
    std::optional<std::string> result;
    int seen = 0;
    Walk(record.stream, [&](int number, const Found& f) {
        if (number != dataset) return true;
        // index starts at zero, and a negative index selects the first value.
        if (seen++ < index) return true;
        // A value of kIptcMaxValue bytes or more gives nullopt here, while IptcGetField cuts it
        // instead.
        if (f.length < kIptcMaxValue) result = record.stream.substr(f.data, f.length);
        return false;
    });
    return result;
}

std::string IptcGetJoined(const IptcRecord& record, int dataset, std::size_t capacity) {
    std::string out;
    Walk(record.stream, [&](int number, const Found& f) {
        if (number != dataset) return true;
        std::size_t add = f.length + (out.empty() ? 0 : 2);
        // A value that would reach capacity is skipped, but later shorter ones are still joined.
        // Example: with capacity 10, "abcd", "efghij" and "x" give "abcd  x".
        if (out.size() + add >= capacity) return true;
        if (!out.empty()) out += "  ";
        out.append(record.stream, f.data, f.length);
        return true;
    });
    return out;
}

// Removes every value of the number and returns whether any was removed. An empty stream gives
// false.
bool IptcDeleteField(IptcRecord& record, int dataset) {
    if (record.stream.empty()) return false;
    int removed = RemoveAll(record.stream, dataset);
    if (record.stream.empty()) record.stream.clear();
    // The caption resource is brought in line only when something was removed and resources are
    // held.
    if (removed > 0 && !record.resources.empty()) SyncCaptionResource(record);
    return removed > 0;
}

void IptcAddValue(IptcRecord& record, int dataset, std::string_view text) {
    // Empty text is never stored, so IptcSetField with "" only deletes.
    if (text.empty() || dataset < 0 || dataset > 255) return;
    std::string& s = record.stream;
    std::string block = MakeDataset(2, dataset, text);
    // An empty stream is first given the version dataset, so the record always starts with it.
    if (s.empty()) s.assign(kIptcVersionDataset);

    // A further value goes directly behind the first dataset of the same number, which keeps
    // values of one number together.
    if (auto same = FindFirst(s, dataset)) {
        s.insert(EndOf(*same), block);
        return;
    }
    if (!FindFirst(s, kIptcVersion)) s.insert(0, kIptcVersionDataset);

    // A listed number goes behind the nearest earlier listed number present, or else in front of
    // the nearest later one, or else right after the version. Example: adding 80 while 40 is
    // absent and 105 is present puts it behind 105.
    auto own = std::find(kCanonicalOrder.begin(), kCanonicalOrder.end(), dataset);
    if (own != kCanonicalOrder.end()) {
        for (auto it = own; it != kCanonicalOrder.begin();) {
            --it;
            if (auto f = FindFirst(s, *it)) {
                s.insert(EndOf(*f), block);
                return;
            }
        }
        for (auto it = own + 1; it != kCanonicalOrder.end(); ++it) {
            if (auto f = FindFirst(s, *it)) {
                s.insert(f->header, block);
                return;
            }
        }
        auto version = FindFirst(s, kIptcVersion);
        s.insert(version ? EndOf(*version) : 0, block);
        return;
    }
    // An unlisted number goes in front of the present dataset with the smallest higher number, or
    // at the end. A 255 that is not yet present is always appended.
    if (dataset <= 254) {
        for (int higher = dataset + 1; higher <= 254; ++higher) {
            if (auto f = FindFirst(s, higher)) {
                s.insert(f->header, block);
                return;
            }
        }
    }
    s += block;
}

// Replaces all values of the number with the single value text.
void IptcSetField(IptcRecord& record, int dataset, std::string_view text) {
    IptcDeleteField(record, dataset);
    IptcAddValue(record, dataset, text);
}

void IptcCopy(IptcRecord& destination, const IptcRecord& source) {
    // Copying a record onto itself is skipped.
    if (&destination == &source) return;
    destination = source;
}

// stream and resources also give back their memory, while envelope and trailer are only emptied.
void IptcClear(IptcRecord& record) {
    record.stream.clear();
    record.stream.shrink_to_fit();
    record.resources.clear();
    record.resources.shrink_to_fit();
    record.envelope.clear();
    record.trailer.clear();
}

void IptcNormalize(IptcRecord& record) {
    std::string& s = record.stream;
    // A first record-2 dataset in the extended length form is not repaired, and the whole stream
    // is dropped.
    if (s.size() >= 5 && At(s, 0) == kMarker && At(s, 1) == 2 && (At(s, 3) & 0x80)) {
        s.clear();
        return;
    }
    // Find the start of record 2, mending swapped marker pairs on the way.
    std::size_t start = std::string::npos;
    // Looks for a record-2 header whose high length byte is below 8, meaning a value under 2048
    // bytes. A 02 1C pair is swapped first unless a 1 follows it.
    for (std::size_t i = 0; i + 4 < s.size(); ++i) {
        if (At(s, i) == 0x02 && At(s, i + 1) == kMarker && At(s, i + 2) != 1) std::swap(s[i], s[i + 1]);
        if (At(s, i) == kMarker && At(s, i + 1) == 2 && At(s, i + 3) < 8) {
            start = i;
            break;
        }
    }
    // With no such header, nothing of record 2 is kept.
    if (start == std::string::npos) {
        s.clear();
        return;
    }
    // Bytes in front of the first header are dropped.
    s.erase(0, start);

    // Walk the datasets, repairing the known damage patterns.
    std::size_t pos = 0;
    while (pos + 5 <= s.size()) {
        // 1C 02 74, that is dataset 116, followed directly by 1C 02 is a cut-off header. Its three
        // bytes are erased and the same position is checked again.
        if (At(s, pos) == kMarker && At(s, pos + 1) == 2 && At(s, pos + 2) == 0x74 && pos + 5 <= s.size() &&
            At(s, pos + 3) == kMarker && At(s, pos + 4) == 2) {
            s.erase(pos, 3);
            continue;
        }
        // Swapped marker bytes are put right. If 02 1C follows at once, the three mended bytes
        // were a cut-off header and are erased. Otherwise a non-zero byte followed by one under 16
        // is read as a swapped length, so 0A 00 becomes 00 0A.
        if (At(s, pos) == 0x02 && At(s, pos + 1) == kMarker) {
            std::swap(s[pos], s[pos + 1]);
            if (At(s, pos + 3) == 0x02 && At(s, pos + 4) == kMarker) {
                s.erase(pos, 3);
                continue;
            }
            if (At(s, pos + 3) != 0 && At(s, pos + 4) < 16) std::swap(s[pos + 3], s[pos + 4]);
        }
        // The repairs stop at the first byte that is not a record-2 header.
        if (At(s, pos) != kMarker || At(s, pos + 1) != 2) break;
        std::size_t data = 0, length = 0;
        if (!detail::IptcHeaderAt(s, pos, data, length)) break;
        pos = data + length;
    }
    // Everything from the first non-record-2 or malformed header on is cut off.
    s.resize(std::min(pos, s.size()));

    // Rebuild keeping non-empty datasets, the first value of 200-255, and no
    // filler. The record version goes first, where IIM wants it; some tools
    // store it last.
    std::string version, out;
    std::array<bool, 256> seen{};
    // Rebuilding through MakeDataset turns extended length headers into the 2-byte form and cuts
    // values longer than 0x7FFF bytes.
    IptcForEach(s, [&](int rec, int number, std::string_view value) {
        if (rec != 2) return false;
        if (value.empty() || number == kIptcFiller) return true;
        if (number >= 200) {
            if (seen[number]) return true;
            seen[number] = true;
        }
        (number == kIptcVersion ? version : out) += MakeDataset(2, number, value);
        return true;
    });
    s = version + out;
}

// Scope 0 searches the raw stream, headers included. Any other scope searches each value of that
// number and stops at the first hit.
bool IptcContainsText(const IptcRecord& record, std::string_view pattern, int scope) {
    if (record.stream.empty()) return false;
    bool utf8 = IptcIsUtf8(record);
    auto test = [&](std::string_view value) {
        // The pattern is matched as Windows-1252, so the text of a UTF-8 record is converted
        // first.
        return utf8 ? ContainsNoCase(Utf8To1252Lossy(value), pattern) : ContainsNoCase(value, pattern);
    };
    if (scope == 0) return test(record.stream);
    bool hit = false;
    Walk(record.stream, [&](int number, const Found& f) {
        if (number == scope && test(std::string_view(record.stream).substr(f.data, f.length))) hit = true;
        return !hit;
    });
    return hit;
}

bool IptcContainsText(std::string_view text, std::string_view pattern) { return ContainsNoCase(text, pattern); }

bool IptcLoadStream(IptcRecord& record, std::string_view bytes) {
    record.stream.clear();
    record.envelope.clear();
    record.trailer.clear();
    // resources is left untouched, and input that does not start with a marker loads nothing.
    if (bytes.empty() || At(bytes, 0) != kMarker) return false;
    // Record-1 datasets in front of record 2 are kept as they are.
    std::size_t pos = 0;
    while (pos + 5 <= bytes.size() && At(bytes, pos) == kMarker && At(bytes, pos + 1) == 1) {
        std::size_t data = 0, length = 0;
        if (!detail::IptcHeaderAt(bytes, pos, data, length)) break;
        pos = data + length;
    }
    // Leading record-1 datasets are kept unchanged as the envelope.
    if (pos > 0) record.envelope.assign(bytes.substr(0, pos));
    std::string_view rest = bytes.substr(pos);

    // Datasets of other records are set aside in their order; the record-2
    // datasets, and whatever follows the first malformed header, go on to the
    // repairs of normalising as before.
    std::string own;
    std::size_t at = 0;
    while (at + 5 <= rest.size()) {
        std::size_t data = 0, length = 0;
        if (!detail::IptcHeaderAt(rest, at, data, length)) break;
        (At(rest, at + 1) == 2 ? own : record.trailer).append(rest, at, data + length - at);
        at = data + length;
    }
    // If no other record was seen, every dataset walked was record 2, so rest already equals own
    // followed by the bytes left unread.
    if (record.trailer.empty()) {
        own.assign(rest);
    } else {
        own.append(rest.substr(at));
    }
    // A stream equal to kIptcBlankCaption counts as having no caption.
    if (own == kIptcBlankCaption || own.empty() || At(own, 0) != kMarker) {
        record.trailer.clear();
        return false;
    }
    record.stream = std::move(own);
    IptcNormalize(record);
    // When normalising leaves nothing, the trailer is dropped as well and the load reports false.
    if (record.stream.empty()) record.trailer.clear();
    return !record.stream.empty();
}

std::string IptcFileStream(const IptcRecord& record) {
    // With no record-2 data nothing is written, even if envelope or trailer hold datasets.
    if (record.stream.empty()) return {};
    return record.envelope + record.stream + record.trailer;
}

std::string IptcFileStreamWithFiller(const IptcRecord& record, std::size_t size) {
    std::string s = record.stream;
    RemoveAll(s, kIptcFiller);
    s.insert(0, record.envelope);
    // Fill in pieces small enough for the 2-byte length form; the filler stays
    // inside record 2, in front of the datasets of later records.
    std::size_t want = size > record.trailer.size() ? size - record.trailer.size() : 0;
    // A gap of 1 to 4 bytes cannot hold a header, so it stays unfilled. If the content is already
    // larger than size, no filler is added.
    while (s.size() + 5 <= want) {
        std::size_t n = std::min(want - s.size() - 5, kMaxStoredLength);
        s += MakeDataset(2, kIptcFiller, std::string(n, '\0'));
    }
    s += record.trailer;
    return s;
}

// Replaces the first version dataset with kIptcVersionDataset, or puts that dataset in front if
// none is found.
void IptcSetVersion2(std::string& stream) {
    if (auto v = FindFirst(stream, kIptcVersion)) {
        stream.replace(v->header, EndOf(*v) - v->header, kIptcVersionDataset);
    } else {
        stream.insert(0, kIptcVersionDataset);
    }
}

// Only the first 1:90 in the envelope decides. It marks UTF-8 only when its value is exactly ESC %
// G, and an empty envelope means Windows-1252.
bool IptcIsUtf8(const IptcRecord& record) {
    bool utf8 = false;
    IptcForEach(record.envelope, [&](int rec, int number, std::string_view value) {
        if (rec == 1 && number == 90) {
            utf8 = value == "\x1B%G";
            return false;
        }
        return true;
    });
    return utf8;
}

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    // Bytes 0xA0 to 0xFF have the same code point, so 0xE9 becomes C3 A9, while 0x80 becomes E2 82
    // AC through the table.
    for (unsigned char c : text) {
        if (c < 0x80) out.push_back(static_cast<char>(c));
        else if (c < 0xA0) AppendUtf8(out, kCp1252High[c - 0x80]);
        else AppendUtf8(out, c);
    }
    return out;
}

// Returns true only if no character had to become '?'. Bytes that are not UTF-8 are copied as they
// are.
bool Utf8ToCp1252(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    bool exact = true;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        if (!NextUtf8(text, i, cp)) {
            // Not UTF-8 at all: the byte is taken as Windows-1252 already.
            out.push_back(text[i++]);
            continue;
        }
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        auto it = std::find(kCp1252High.begin(), kCp1252High.end(), static_cast<char16_t>(cp));
        // Without the cp <= 0xFFFF test, the char16_t cast could match a larger code point whose
        // low 16 bits equal a table entry.
        if (cp <= 0xFFFF && it != kCp1252High.end()) {
            out.push_back(static_cast<char>(0x80 + (it - kCp1252High.begin())));
        } else {
            out.push_back('?');
            exact = false;
        }
    }
    return exact;
}

// Stored bytes that are not valid UTF-8 are read as Windows-1252 even in a UTF-8 record, so the
// result is always UTF-8.
std::string IptcValueToUtf8(const IptcRecord& record, std::string_view stored) {
    if (IptcIsUtf8(record) && IsValidUtf8(stored)) return std::string(stored);
    return Cp1252ToUtf8(stored);
}

void IptcSwitchToUtf8(IptcRecord& record) {
    if (IptcIsUtf8(record)) return;
    std::string out;
    IptcForEach(record.stream, [&](int rec, int number, std::string_view value) {
        // Dataset 0 holds a binary version number, so it is copied without conversion.
        out += MakeDataset(rec, number, number == 0 ? std::string(value) : Cp1252ToUtf8(value));
        return true;
    });
    record.stream = std::move(out);

    // Envelope: keep every dataset, add the version (4) when absent and 1:90 in number order.
    std::string env;
    bool has_version = false, placed = false;
    IptcForEach(record.envelope, [&](int, int number, std::string_view) {
        if (number == 0) has_version = true;
        return true;
    });
    // An envelope with no dataset 0 gets version 4.
    if (!has_version) env += MakeDataset(1, 0, std::string_view("\x00\x04", 2));
    // Any old 1:90 is dropped and the new one goes in front of the first number above 90. Example:
    // 1:0, 1:20, 1:100 becomes 1:0, 1:20, 1:90, 1:100.
    IptcForEach(record.envelope, [&](int, int number, std::string_view value) {
        if (number == 90) return true;
        if (!placed && number > 90) {
            env += MakeDataset(1, 90, "\x1B%G");
            placed = true;
        }
        env += MakeDataset(1, number, value);
        return true;
    });
    if (!placed) env += MakeDataset(1, 90, "\x1B%G");
    record.envelope = std::move(env);
}

// Returns the bytes to store. If the text has no exact Windows-1252 form, the whole record is
// converted to UTF-8 first, so values read from it earlier are in the old encoding.
std::string IptcValueFromUtf8(IptcRecord& record, std::string_view utf8) {
    if (IptcIsUtf8(record)) return std::string(utf8);
    std::string out;
    if (Utf8ToCp1252(utf8, out)) return out;
    IptcSwitchToUtf8(record);
    return std::string(utf8);
}

// For UTF-8, each byte that is not a continuation byte counts as one character, so C3 A9 counts as
// 1.
std::size_t IptcTextLength(const IptcRecord& record, std::string_view stored) {
    if (!IptcIsUtf8(record)) return stored.size();
    return static_cast<std::size_t>(std::count_if(
        stored.begin(), stored.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void IptcFoldLocalCaption(IptcRecord& record) {
    auto local = FindFirst(record.stream, kIptcLocalCaption);
    if (!local || local->length == 0) return;
    // The texts are copied before the edits below move the bytes that local and c point to.
    std::string local_text = record.stream.substr(local->data, local->length);
    std::string caption;
    if (auto c = FindFirst(record.stream, kIptcCaption)) caption = record.stream.substr(c->data, c->length);
    // The whole texts are kept, also past 4000 bytes: cutting would lose caption text.
    std::string folded = caption + std::string(kLocalCaptionSeparator) + local_text;
    // Only the first value of each dataset goes into the fold, and the delete and set remove any
    // other values.
    IptcDeleteField(record, kIptcLocalCaption);
    IptcSetField(record, kIptcCaption, folded);
}

void IptcUnfoldLocalCaption(IptcRecord& record) {
    auto c = FindFirst(record.stream, kIptcCaption);
    if (!c) return;
    std::string_view value = std::string_view(record.stream).substr(c->data, c->length);
    std::size_t sep = std::string_view::npos;
    for (std::size_t i = 0; i + kLocalCaptionSeparator.size() <= value.size(); ++i) {
        // The separator is matched ignoring ASCII case, and only its first occurrence in the first
        // caption value splits it.
        if (AsciiEqualNoCase(value.substr(i, kLocalCaptionSeparator.size()), kLocalCaptionSeparator)) {
            sep = i;
            break;
        }
    }
    if (sep == std::string_view::npos) return;
    // Both parts are copied before DeleteField changes the stream that value points into.
    std::string before(value.substr(0, sep));
    std::string after(value.substr(sep + kLocalCaptionSeparator.size()));
    IptcDeleteField(record, kIptcCaption);
    // IptcAddValue skips empty text, so a fold made with no caption comes back with no caption
    // dataset and only the local caption.
    IptcAddValue(record, kIptcCaption, before);
    IptcDeleteField(record, kIptcLocalCaption);
    IptcAddValue(record, kIptcLocalCaption, after);
}

}  // namespace kavio::metadata
