/*
 * Expands caption templates against an IPTC record: four-character field codes such as #CAP or
 * #120, "/t" tabs, and %%INS date, time and file-name macros, with all other text copied as it
 * stands. Expander walks a template once, appending to a buffer capped at context.max_output, and
 * strips leading bytes up to 32 from the result. Output is either in the record's stored character
 * set or in UTF-8 for display, chosen by Mode. Template files are read up to a byte limit, and
 * TemplateFile rereads its file only when the size or modification time changes. Print layouts use
 * a simpler three-letter-code expander for image attributes and page values.
 */
#include "metadata/text_template.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "metadata/exif.h"
#include "metadata/iptc_fields.h"
#include "metadata/iptc_record.h"

namespace kavio::metadata {

namespace {

// Pairs a four-character code, '#' included, with the dataset number that Values looks up in
// record 2.
struct NamedCode {
    std::string_view code;
    int dataset;
};

// Tried in this order before the numeric form.
constexpr std::array<NamedCode, 16> kFieldCodes = {{
    {"#CAP", 120},
    {"#BYL", 80},
    {"#SPE", 40},
    {"#CRE", 110},
    {"#CAT", 15},
    {"#DAT", 55},
    {"#SOU", 115},
    {"#CIT", 90},
    {"#HED", 105},
    {"#OBJ", 5},
    {"#TRA", 103},
    {"#CON", 101},
    {"#SCA", 20},
    {"#KEY", 25},
    {"#STA", 95},
    {"#CWR", 122},
}};

// Bytes are compared as unsigned so tests like <= 32 or >= 0x80 hold where char is signed.
unsigned char U(char c) { return static_cast<unsigned char>(c); }

// ASCII only; bytes above 0x7F are unchanged, so codes and macros match without regard to case
// only in plain letters.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (AsciiUpper(text[i]) != AsciiUpper(prefix[i])) return false;
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Tries a 128-byte stack buffer first; when vsnprintf reports a longer length n, a second pass
// writes into a string of n + 1 bytes and the terminator is trimmed. An encoding error (n < 0)
// gives an empty string.
std::string Format(const char* format, ...) {
    char small[128];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    // The first vsnprintf used up args, so the list must be started again before the second pass.
    va_start(args, format);
    std::vsnprintf(out.data(), out.size(), format, args);
    va_end(args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// ---- characters: single bytes in Windows-1252, code points in UTF-8 ----

// Bytes of the UTF-8 sequence a lead byte starts; 0 when it starts none.
std::size_t Utf8LeadLength(unsigned char c) {
    // 0xC0 and 0xC1 are left out because they could only begin overlong two-byte forms, 0xF5 and
    // up because they lie past U+10FFFF; continuation bytes 0x80-0xBF give 0.
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

// Length of the UTF-8 sequence starting at i, or 0 when it is not a complete,
// well-formed sequence.
std::size_t Utf8SequenceAt(std::string_view s, std::size_t i, char32_t* cp = nullptr) {
    unsigned char c = U(s[i]);
    std::size_t n;
    char32_t v;
    if (c < 0x80) {
        if (cp) *cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        v = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        v = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string counts as malformed.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        unsigned char d = U(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        v = (v << 6) | (d & 0x3F);
    }
    // Rejects overlong three- and four-byte forms, surrogates and values above 0x10FFFF; for
    // example E0 80 80 decodes to 0, below 0x800, and gives 0. Overlong two-byte forms were
    // already excluded by the lead-byte range.
    if ((n == 3 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) || (n == 4 && (v < 0x10000 || v > 0x10FFFF))) return 0;
    if (cp) *cp = v;
    return n;
}

bool ValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = Utf8SequenceAt(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// End of the character that starts at i; a stray byte counts as one character.
std::size_t NextChar(std::string_view s, std::size_t i, bool utf8) {
    // In Windows-1252 each byte is one character.
    if (!utf8) return i + 1;
    std::size_t n = Utf8SequenceAt(s, i);
    return i + (n == 0 ? 1 : n);
}

// The first `count` characters.
std::string_view CutChars(std::string_view s, std::size_t count, bool utf8) {
    std::size_t i = 0;
    // For "héllo" in UTF-8 and count 2, i moves 0, 1, 3, so the result is "hé", three bytes.
    for (std::size_t k = 0; k < count && i < s.size(); ++k) i = NextChar(s, i, utf8);
    return s.substr(0, i);
}

// At most `limit` bytes, never ending inside a character.
std::string_view CutBytes(std::string_view s, std::size_t limit, bool utf8) {
    if (s.size() <= limit) return s;
    if (!utf8) return s.substr(0, limit);
    std::size_t i = 0;
    // For "aé" (three bytes) and limit 2, the é would end at byte 3, so only "a" is kept.
    while (i < s.size()) {
        std::size_t next = NextChar(s, i, true);
        if (next > limit) break;
        i = next;
    }
    return s.substr(0, i);
}

// Lower case of the letters that have one in Windows-1252, by code point.
char32_t FoldCase(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c == 0x160 || c == 0x152 || c == 0x17D) return c + 1;
    if (c == 0x178) return 0xFF;
    return c;
}

// These four Windows-1252 bytes hold capitals whose lower-case forms sit at other bytes, so they
// are mapped here before the code-point folding.
char32_t Fold1252(unsigned char c) {
    switch (c) {
        case 0x8A: return 0x9A;  // S caron
        case 0x8C: return 0x9C;  // OE
        case 0x8E: return 0x9E;  // Z caron
        case 0x9F: return 0xFF;  // Y diaeresis
        default: return FoldCase(c);
    }
}

std::u32string Folded(std::string_view s, bool utf8) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (!utf8) {
            out.push_back(Fold1252(U(s[i++])));
            continue;
        }
        char32_t cp = 0;
        std::size_t n = Utf8SequenceAt(s, i, &cp);
        if (n == 0) {
            // Offsetting by 0xDC00 lands in the surrogate range, which Utf8SequenceAt never
            // returns, so a stray byte cannot equal any real character.
            out.push_back(0xDC00 + U(s[i]));  // a stray byte matches only itself
            ++i;
        } else {
            out.push_back(FoldCase(cp));
            i += n;
        }
    }
    return out;
}

// Both sides are folded in the same mode and compared as code points; an empty suffix always
// matches.
bool EndsWithNoCase(std::string_view text, std::string_view suffix, bool utf8) {
    std::u32string t = Folded(text, utf8), s = Folded(suffix, utf8);
    return t.size() >= s.size() && t.compare(t.size() - s.size(), s.size(), s) == 0;
}

std::string_view TrimTrailingControls(std::string_view s) {
    while (!s.empty() && U(s.back()) <= 32) s.remove_suffix(1);
    return s;
}

// ---- the clock ----

std::string DefaultLongDate(const std::tm& tm) {
    // Weekday and month names come from strftime in the current locale; the day is written without
    // a leading zero.
    char buf[256];
    std::size_t n = std::strftime(buf, sizeof buf, "%A, %B ", &tm);
    return std::string(buf, n) + Format("%d, %d", tm.tm_mday, tm.tm_year + 1900);
}

std::string DefaultTime(const std::tm& tm) {
    char buf[128];
    std::size_t n = std::strftime(buf, sizeof buf, "%X", &tm);
    return std::string(buf, n);
}

// context.now pins the clock to a given instant; without it the current time is used.
std::time_t Now(const TemplateContext& context) { return context.now ? *context.now : std::time(nullptr); }

// A failed conversion makes the calling macro emit nothing while still being consumed.
bool LocalTime(std::time_t t, std::tm& tm) { return localtime_r(&t, &tm) != nullptr; }

// ---- expansion ----

// How values and inserted texts are written: as stored in the record, or
// converted to UTF-8 for display.
struct Mode {
    // When set, field values go through IptcValueToUtf8 instead of being copied as stored bytes.
    bool display = false;
    bool utf8 = false;  // character semantics of the template and the output
};

// Single-use: Run moves out_ away, so one Expander serves one expansion.
class Expander {
public:
    Expander(const IptcRecord& record, const TemplateContext& context, Mode mode)
        : record_(record), context_(context), mode_(mode), now_(Now(context)) {}

    std::string Run(std::string_view t) {
        std::size_t i = 0;
        // Once Emit has set full_, the rest of the template is ignored.
        while (i < t.size() && !full_) {
            char c = t[i];
            if (c == '/' && i + 1 < t.size() && (t[i + 1] == 't' || t[i + 1] == 'T')) {
                Emit("\t");
                i += 2;
                continue;
            }
            if (c == '#') {
                // A '#' not followed by a known code falls through and is copied as an ordinary
                // character.
                if (auto code = MatchFieldCode(t.substr(i))) {
                    i += code->length;
                    FieldCode(code->dataset, t, i);
                    continue;
                }
            }
            // Macro returns false for a '%' that starts no known macro, which is then copied as
            // text.
            if (c == '%' && Macro(t, i)) continue;
            std::size_t next = NextChar(t, i, mode_.utf8);
            Emit(t.substr(i, next - i));
            i = next;
        }
        // Leading bytes up to 32 are removed from the whole output, e.g. the space left when a
        // template begins with an empty field and then a space.
        std::size_t lead = 0;
        while (lead < out_.size() && U(out_[lead]) <= 32) ++lead;
        out_.erase(0, lead);
        return std::move(out_);
    }

private:
    // All values of the dataset joined by single spaces; none when it has none.
    std::optional<std::string> Values(int dataset) const {
        std::optional<std::string> joined;
        // Returning true continues the walk and false stops it, so datasets from 200 on yield only
        // their first value.
        IptcForEach(record_.stream, [&](int rec, int number, std::string_view value) {
            if (rec != 2 || number != dataset) return true;
            std::string text = mode_.display ? IptcValueToUtf8(record_, value) : std::string(value);
            if (joined) {
                joined->push_back(' ');
                joined->append(text);
            } else {
                joined = std::move(text);
            }
            // Datasets from 200 on hold one value only.
            return dataset < 200;
        });
        return joined;
    }

    void FieldCode(int dataset, std::string_view t, std::size_t& i) {
        std::optional<std::string> value = Values(dataset);
        if (!value) return;  // an empty field vanishes; a modifier after it stays as text
        std::string_view v = *value;
        // The "?\"text\"" modifier emits 1 or 0 for whether the value ends with the text, ignoring
        // case; without a closing quote the value is emitted in full and the modifier stays as
        // text.
        if (i + 1 < t.size() && t[i] == '?' && t[i + 1] == '"') {
            std::size_t close = t.find('"', i + 2);
            if (close != std::string_view::npos) {
                bool hit = EndsWithNoCase(v, t.substr(i + 2, close - i - 2), mode_.utf8);
                i = close + 1;
                Emit(hit ? "1" : "0");
                return;
            }
        } else if (i + 1 < t.size() && t[i] == '!' && IsDigit(t[i + 1])) {
            // "!n" keeps the first n characters and reads at most five digits: "#CAP!1234567"
            // keeps 12345 characters and leaves "67" as text.
            std::size_t count = 0, k = i + 1;
            for (; k < t.size() && k < i + 6 && IsDigit(t[k]); ++k)
                count = count * 10 + static_cast<std::size_t>(t[k] - '0');
            i = k;
            v = CutChars(v, count, mode_.utf8);
        }
        // Trailing controls go before the byte limit is applied, and the cut never splits a UTF-8
        // character.
        Emit(CutBytes(TrimTrailingControls(v), kTemplateValueLimit, mode_.utf8));
    }

    // An optional "+n" or "-n" after a date macro, in days.
    long DayOffset(std::string_view t, std::size_t& i) const {
        // A sign without a digit after it is not an offset and stays in the output as text.
        if (i + 1 >= t.size() || (t[i] != '+' && t[i] != '-') || !IsDigit(t[i + 1])) return 0;
        bool minus = t[i] == '-';
        long days = 0;
        std::size_t k = i + 1;
        for (; k < t.size() && IsDigit(t[k]); ++k) {
            days = days * 10 + (t[k] - '0');
            // Clamping on every digit keeps days * 10 from overflowing; further digits are still
            // consumed.
            if (days > kTemplateMaxDayOffset) days = kTemplateMaxDayOffset;
        }
        i = k;
        return minus ? -days : days;
    }

    bool Macro(std::string_view t, std::size_t& i) {
        std::string_view rest = t.substr(i);
        std::tm tm{};
        // Macros need the doubled percent sign; the two names differ at their fifth character, so
        // neither is a prefix of the other.
        if (StartsWithNoCase(rest, "%%INSDATE") || StartsWithNoCase(rest, "%%INSLDATE")) {
            bool long_form = StartsWithNoCase(rest, "%%INSLDATE");
            i += long_form ? 10 : 9;
            long days = DayOffset(t, i);
            if (!LocalTime(now_ + static_cast<std::time_t>(days) * 86400, tm)) return true;
            if (long_form) EmitOutside(context_.long_date ? context_.long_date(tm) : DefaultLongDate(tm));
            else Emit(Format("%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
            return true;
        }
        if (StartsWithNoCase(rest, "%%INSTIME")) {
            i += 9;
            if (!LocalTime(now_, tm)) return true;
            // The offset is written in whole hours with the minutes dropped: 19800 seconds gives
            // "+0500" and -12600 gives "-0300".
            long hours = tm.tm_gmtoff / 3600;
            Emit(Format("%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec));
            Emit(hours < 0 ? Format("-%02ld00", -hours) : Format("+%02ld00", hours));
            return true;
        }
        if (StartsWithNoCase(rest, "%%INSLTIME")) {
            i += 10;
            if (LocalTime(now_, tm)) EmitOutside(context_.time_text ? context_.time_text(tm) : DefaultTime(tm));
            return true;
        }
        if (StartsWithNoCase(rest, "%%INSFILE")) {
            i += 9;
            EmitOutside(context_.file_name);
            return true;
        }
        return false;
    }

    // Text from outside the record (file name, locale texts) in the output's
    // character set: UTF-8 as given, or Windows-1252 for a record that stores it.
    void EmitOutside(std::string_view text) {
        // The text is always taken through ExifTextToUtf8 first; a record that does not store
        // UTF-8 then gets it converted with Utf8ToCp1252.
        std::string utf8 = ExifTextToUtf8(text);
        if (mode_.utf8) {
            Emit(utf8);
            return;
        }
        std::string cp1252;
        Utf8ToCp1252(utf8, cp1252);
        Emit(cp1252);
    }

    void Emit(std::string_view text) {
        if (full_) return;
        // With max_output 10 and 8 bytes already written, "abc" is cut to "ab" and full_ stops all
        // further output.
        std::size_t room = context_.max_output > out_.size() ? context_.max_output - out_.size() : 0;
        if (text.size() > room) {
            text = CutBytes(text, room, mode_.utf8);
            full_ = true;
        }
        out_.append(text);
    }

    // Held by reference, so the record and context must outlive the Expander; the public functions
    // keep it only for one call.
    const IptcRecord& record_;
    const TemplateContext& context_;
    Mode mode_;
    // Taken once, so every date and time macro in one expansion shows the same instant.
    std::time_t now_;
    std::string out_;
    bool full_ = false;
};

// Used when there is no template: the caption is cut to kNoTemplateCaptionLimit bytes in its
// stored form before any display conversion, so the cut follows the stored character boundaries;
// max_output does not apply here.
std::string CaptionOnly(const IptcRecord& record, Mode mode) {
    std::optional<std::string> caption = IptcGetField(record, kIptcCaption);
    if (!caption) return {};
    bool utf8 = IptcIsUtf8(record);
    std::string stored(CutBytes(*caption, kNoTemplateCaptionLimit, utf8));
    return mode.display ? IptcValueToUtf8(record, stored) : stored;
}

}  // namespace

// Named codes are tried first, ignoring case; the numeric form needs three digits and at most 255,
// so "#120" gives 120 while "#300" and "#12" give nothing. Every match is four bytes long.
std::optional<FieldCodeMatch> MatchFieldCode(std::string_view text) {
    if (text.size() < 4 || text[0] != '#') return std::nullopt;
    for (const NamedCode& code : kFieldCodes)
        if (StartsWithNoCase(text, code.code)) return FieldCodeMatch{code.dataset, 4};
    if (IsDigit(text[1]) && IsDigit(text[2]) && IsDigit(text[3])) {
        int n = (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
        if (n <= 255) return FieldCodeMatch{n, 4};
    }
    return std::nullopt;
}

std::string ExpandTextTemplate(const IptcRecord& record, std::optional<std::string_view> template_text,
                               const TemplateContext& context) {
    // The output stays in the record's own encoding, and character handling follows IptcIsUtf8.
    Mode mode{false, IptcIsUtf8(record)};
    if (!template_text) return CaptionOnly(record, mode);
    return Expander(record, context, mode).Run(*template_text);
}

std::string ExpandTextTemplateUtf8(const IptcRecord& record, std::optional<std::string_view> template_utf8,
                                   const TemplateContext& context) {
    // Display mode always yields UTF-8, whatever the record stores.
    Mode mode{true, true};
    if (!template_utf8) return CaptionOnly(record, mode);
    // A stray byte in the template would make the label invalid UTF-8.
    if (ValidUtf8(*template_utf8)) return Expander(record, context, mode).Run(*template_utf8);
    return Expander(record, context, mode).Run(ExifTextToUtf8(*template_utf8));
}

// Reads at most kTemplateFileLimit + 1 bytes; the extra byte shows whether the file was longer.
// EINTR is retried, and any other read error or a failed open gives nullopt.
std::optional<std::string> ReadTemplateFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes(kTemplateFileLimit + 1, '\0');
    std::size_t got = 0;
    bool ok = true;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    bool cut = got > kTemplateFileLimit;
    bytes.resize(cut ? kTemplateFileLimit : got);
    if (cut) {
        // The limit may fall inside a UTF-8 character; without its broken tail
        // the file still reads as UTF-8 and not as Windows-1252.
        std::size_t start = bytes.size();
        while (start > 0 && bytes.size() - start < 3 && (U(bytes[start - 1]) & 0xC0) == 0x80) --start;
        if (start > 0) {
            unsigned char lead = U(bytes[start - 1]);
            std::size_t needed = Utf8LeadLength(lead);
            std::size_t have = bytes.size() - (start - 1);
            // If the limit ends after E2 82 of a three-byte character, the lead E2 needs 3 bytes
            // but has 2, so both are dropped; when the part before it is not valid UTF-8 the bytes
            // are kept.
            if (needed > have && ValidUtf8(std::string_view(bytes.data(), start - 1))) bytes.resize(start - 1);
        }
    }
    return ExifTextToUtf8(bytes);
}

std::string ExpandTemplateFileUtf8(const IptcRecord& record, const std::string& path, const TemplateContext& context) {
    std::optional<std::string> text = ReadTemplateFile(path);
    // A missing or unreadable file falls back to the caption alone.
    if (!text) return ExpandTextTemplateUtf8(record, std::nullopt, context);
    return ExpandTextTemplateUtf8(record, *text, context);
}

std::string ExpandTemplateFile(const IptcRecord& record, const std::string& path, const TemplateContext& context) {
    std::optional<std::string> text = ReadTemplateFile(path);
    if (!text) return ExpandTextTemplate(record, std::nullopt, context);
    // For a record that does not store UTF-8 the text is converted with Utf8ToCp1252 so template
    // and values share one encoding.
    if (IptcIsUtf8(record)) return ExpandTextTemplate(record, *text, context);
    std::string cp1252;
    Utf8ToCp1252(*text, cp1252);
    return ExpandTextTemplate(record, cp1252, context);
}

// Stats the file on every call and rereads it on the first call or when size or nanosecond
// modification time changed; a file that cannot be stated gives nullopt without a read.
const std::optional<std::string>& TemplateFile::Text() {
    struct stat st {};
    std::int64_t size = -1, mtime = 0;
    if (::stat(path_.c_str(), &st) == 0) {
        size = static_cast<std::int64_t>(st.st_size);
        mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    if (!loaded_ || size != size_ || mtime != mtime_ns_) {
        text_ = size < 0 ? std::nullopt : ReadTemplateFile(path_);
        size_ = size;
        mtime_ns_ = mtime;
        loaded_ = true;
    }
    return text_;
}

// Always expands in UTF-8 display mode, whatever the record stores.
std::string TemplateFile::Expand(const IptcRecord& record, const TemplateContext& context) {
    const std::optional<std::string>& text = Text();
    if (!text) return ExpandTextTemplateUtf8(record, std::nullopt, context);
    return ExpandTextTemplateUtf8(record, *text, context);
}

// One "#NNN = label" line per dataset the table marks as a field, except 75, in ascending order,
// followed by fixed entries for 230 and 232 with the labels given; dataset 5 gives "#005 = " and
// its label.
std::vector<std::string> InsertableFieldCodes(const IptcFieldTable& table, std::string_view notes_label,
                                              std::string_view camera_label) {
    std::vector<std::string> out;
    for (int d = 0; d < 256; ++d) {
        if (!table.IsField(d) || d == 75) continue;
        out.push_back(Format("#%03i = %s", d, table.Row(d).label.c_str()));
    }
    out.push_back(Format("#%03i = %.*s", 230, static_cast<int>(notes_label.size()), notes_label.data()));
    out.push_back(Format("#%03i = %.*s", 232, static_cast<int>(camera_label.size()), camera_label.data()));
    return out;
}

// ---- print layouts ----

namespace {

// Up to 1048576 bytes the size is shown in KByte with one decimal, above in MByte with two: 2048
// gives "2.0 KByte", 1572864 gives "1.50 MByte".
std::string SizeText(double bytes) {
    if (bytes <= 1048576.0) return Format("%.1f KByte", bytes / 1024.0);
    return Format("%.2f MByte", bytes / 1048576.0);
}

// Replaces the three-letter codes that `value` knows and turns "\n" into a line
// feed; every inserted value loses its trailing white space.
template <typename ValueFn>
std::string ExpandCodes(std::string_view text, ValueFn&& value) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // Matches the two characters backslash and n, not a real line feed.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out.push_back('\n');
            i += 2;
            continue;
        }
        // Needs three characters after the '#'; they are upper-cased, so "#ppl" matches, and an
        // unknown code leaves the '#' as text.
        if (text[i] == '#' && i + 4 <= text.size()) {
            std::string code;
            for (std::size_t k = 1; k < 4; ++k) code.push_back(AsciiUpper(text[i + k]));
            if (std::optional<std::string> v = value(code)) {
                out.append(TrimTrailingControls(*v));
                i += 4;
                continue;
            }
        }
        out.push_back(text[i++]);
    }
    return out;
}

}  // namespace

std::string ExpandImageCodes(std::string_view text, const ImageAttributes& a) {
    return ExpandCodes(text, [&](const std::string& code) -> std::optional<std::string> {
        // Inches and centimetres need a resolution; without one they read 0.
        double inch_w = a.resolution > 0 ? a.cropped_width / a.resolution : 0;
        double inch_h = a.resolution > 0 ? a.cropped_height / a.resolution : 0;
        if (code == "PPL") return Format("%lld", static_cast<long long>(a.width));
        if (code == "NOL") return Format("%lld", static_cast<long long>(a.height));
        if (code == "NUM") return Format("%i", a.image_number);
        if (code == "COL") return a.colour_name;
        if (code == "IMQ") return Format("%.1f", a.quality);
        if (code == "RIC") return Format("%.2f", a.resolution);
        if (code == "RCM") return Format("%.2f", a.resolution / 2.54);
        if (code == "SIC") return Format("%.2f * %.2f", inch_w, inch_h);
        if (code == "SCM") return Format("%.2f * %.2f", inch_w * 2.54, inch_h * 2.54);
        if (code == "ISC") return std::string(a.channels > 1 ? "1" : "0");
        // Uncompressed size from width, height and channels: 1000 by 1000 with 3 channels gives
        // 3000000 bytes, shown as "2.86 MByte".
        if (code == "IMS") return SizeText(static_cast<double>(a.width) * static_cast<double>(a.height) * a.channels);
        if (code == "FIS") return SizeText(static_cast<double>(a.file_size));
        if (code == "FID") return a.file_date;
        return std::nullopt;
    });
}

std::string ExpandPageCodes(std::string_view text, const PageValues& values, PageJob& job,
                            const TemplateContext& context) {
    // Date and time are taken on page 1 or on the first call for a job, then reused, so every page
    // of one job shows the same time; taken is set even when the local time cannot be read,
    // leaving both texts empty.
    if (values.current_page <= 1 || !job.taken) {
        std::tm tm{};
        job.date_text.clear();
        job.time_text.clear();
        if (LocalTime(Now(context), tm)) {
            job.date_text = context.long_date ? context.long_date(tm) : DefaultLongDate(tm);
            job.time_text = context.time_text ? context.time_text(tm) : DefaultTime(tm);
        }
        job.taken = true;
    }
    return ExpandCodes(text, [&](const std::string& code) -> std::optional<std::string> {
        if (code == "PTO") return Format("%i", values.total_pages);
        if (code == "PCU") return Format("%i", values.current_page);
        if (code == "DAT") return job.date_text;
        if (code == "TIM") return job.time_text;
        if (code == "FNA") return values.file_name;
        if (code == "TIT") return values.title;
        if (code == "UNA") return values.user_name;
        return std::nullopt;
    });
}

}  // namespace kavio::metadata
