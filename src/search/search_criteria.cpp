/*
 * Converts search criteria between their fixed-size little-endian record and their fields, and
 * turns them into query text. Parse zero-pads short input and sets out-of-range values back to a
 * default, so BuildQueryString can rely on the ranges it switches on. BuildQueryString joins the
 * term chain with date, size, colour, type, orientation, storage, history and caption-status
 * pieces by AND, and refuses results longer than kMaxQueryBytes. Dialog helpers normalise dates
 * and sizes before a search is stored, and QueryRequest and QuickRequest are the fixed records of
 * the two request kinds.
 */
#include "search/search_criteria.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "metadata/iptc_record.h"
#include "metadata/text_template.h"
#include "search/le_bytes.h"

namespace kavio::search {

namespace {

// Offsets of the search record.
constexpr std::size_t kTermStride = 260;
constexpr std::size_t kOperators = 2080;
constexpr std::size_t kAttributesPresent = 2108;
constexpr std::size_t kDate = 2112;
constexpr std::size_t kDate1 = 2116;
constexpr std::size_t kDate2 = 2148;
constexpr std::size_t kSizeKind = 2180;
constexpr std::size_t kSizeText1 = 2184;
constexpr std::size_t kSizeText2 = 2216;
constexpr std::size_t kSize1 = 2248;
constexpr std::size_t kSize2 = 2252;
constexpr std::size_t kColour = 2256;
constexpr std::size_t kType = 2260;
constexpr std::size_t kOrientation = 2276;
constexpr std::size_t kStorage = 2280;
constexpr std::size_t kHistory = 2284;
constexpr std::size_t kTextStatus = 2288;
constexpr std::size_t kOptionsPresent = 2292;
constexpr std::size_t kOptionBits = 2296;
constexpr std::size_t kFuzziness = 2300;
constexpr std::size_t kNearDistance = 2304;

constexpr std::array<std::string_view, 7> kTypeWords = {"JPEG", "TIFF", "EPSF", "PDF", "TEXT", "HTML", "WDOC"};

// Values outside [lo, hi] become 0: a date kind of 11 parses as 0, no date criterion.
std::int32_t InRange(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi ? v : 0; }

// Accepts a dataset number 0-255 or one of the named field codes; anything else becomes
// kFieldAllText in Parse.
bool ValidField(std::int32_t f) { return (f >= 0 && f <= 255) || (f >= kFieldFileName && f <= kFieldAnyFolder); }

// Pieces hold at most a few texts of 255 bytes, so one fixed buffer fits any
// of them; a longer result would be cut, and is refused instead.
std::string Format(const char* fmt, auto... args) {
    // When snprintf fails or the text would not fit, the result is kMaxQueryBytes + 1 spaces;
    // wherever it is appended, it pushes the query past the limit, so BuildQueryString returns
    // nullopt.
    std::array<char, 4096> buf;
    int n = std::snprintf(buf.data(), buf.size(), fmt, args...);
    if (n < 0 || std::size_t(n) >= buf.size()) return std::string(kMaxQueryBytes + 1, ' ');
    return std::string(buf.data(), std::size_t(n));
}

std::string TermPiece(const SearchTerm& term) {
    switch (term.field) {
        // Named fields search their own field, kFieldAllText searches the bare text, and any other
        // field is an IPTC dataset written with three digits: field 5 gives " (IPTC005 contains
        // (text)) ".
        case kFieldFileName: return Format(" (%s contains (%s)) ", "FQYFN", term.text.c_str());
        case kFieldFolderName: return Format(" (%s contains (%s)) ", "FQYFLN", term.text.c_str());
        case kFieldAnyFolder: return Format(" (%s contains (%s)) ", "FQYFP", term.text.c_str());
        case kFieldAllText: return Format(" (%s) ", term.text.c_str());
        default: return Format(" (%s%03i contains (%s)) ", "IPTC", int(term.field), term.text.c_str());
    }
}

// nullptr means no operator, which ends the term chain in BuildQueryString.
const char* OperatorWord(std::int32_t op) {
    switch (op) {
        case kOpAnd: return "AND";
        case kOpOr: return "OR";
        case kOpAndNot: return "AND NOT";
        default: return nullptr;
    }
}

// Date texts may hold template codes such as "%%INSDATE-7".
std::string ExpandDate(const std::string& text, const QueryContext& context) {
    // Only texts holding '%' go through the template expander, with an empty record and the
    // context's time.
    if (text.find('%') == std::string::npos) return text;
    metadata::TemplateContext tc;
    tc.now = context.now;
    return metadata::ExpandTextTemplate(metadata::IptcRecord{}, text, tc);
}

std::string DatePiece(const SearchCriteria& c, const QueryContext& context) {
    // date 1-5 searches FQYFD and 6-10 FQYID; kind = (date - 1) % 5 picks from d1 on, up to d1,
    // exactly d1, between d1 and d2, or not between them. Date 7 gives FQYID with kind 1: " (FQYID
    // contains (0~~d1))".
    if (c.date < 1 || c.date > 10) return {};
    const char* field = c.date <= 5 ? "FQYFD" : "FQYID";
    const int kind = (c.date - 1) % 5;
    const std::string d1 = ExpandDate(c.date1, context);
    const std::string d2 = ExpandDate(c.date2, context);
    // A criterion without the dates it needs would search for "~~99999999".
    if (d1.empty() || (kind >= 3 && d2.empty())) return {};
    switch (kind) {
        case 0: return Format(" (%s contains (%s~~99999999))", field, d1.c_str());
        case 1: return Format(" (%s contains (0~~%s))", field, d1.c_str());
        case 2: return Format(" (%s contains (%s))", field, d1.c_str());
        case 3: return Format(" (%s contains (%s~~%s))", field, d1.c_str(), d2.c_str());
        default: return Format(" NOT (%s contains (%s~~%s))", field, d1.c_str(), d2.c_str());
    }
}

std::string SizePiece(const SearchCriteria& c, const QueryContext& context) {
    if (c.size < 1 || c.size > 21) return {};
    static constexpr std::array<const char*, 7> kFields = {"FQYFS", "FQYIS", "FQYIW", "FQYIH",
                                                           "FQYIR", "FQYPW", "FQYPH"};
    // size 1-21 gives group = (size - 1) / 3, an index into the seven fields, and kind = (size -
    // 1) % 3: at least, at most, or between.
    const int group = (c.size - 1) / 3;
    const int kind = (c.size - 1) % 3;
    const char* field = kFields[std::size_t(group)];
    // Groups 2-4 use the numeric size1 and size2, scaled and cut to whole numbers. Size 8 is group
    // 2, kind 1; with length_in_inches a size1 of 10 becomes 25 (10 x 2.54 = 25.4), giving "
    // (FQYIW contains (0~~25))". Group 4 divides by 2.54 when resolution_per_inch is set.
    if (group >= 2 && group <= 4) {
        double factor = 1.0;
        if (group <= 3 && context.length_in_inches) factor = 2.54;
        if (group == 4 && context.resolution_per_inch) factor = 1.0 / 2.54;
        long long v1 = (long long)(c.size1 * factor);
        long long v2 = (long long)(c.size2 * factor);
        switch (kind) {
            case 0: return Format(" (%s contains (%lld~~9999999999))", field, v1);
            case 1: return Format(" (%s contains (0~~%lld))", field, v1);
            default: return Format(" (%s contains (%lld~~%lld))", field, v1, v2);
        }
    }
    // The other groups use the texts as typed and need the second text only for a range.
    if (c.size_text1.empty() || (kind == 2 && c.size_text2.empty())) return {};
    switch (kind) {
        case 0: return Format(" (%s contains (%s~~9999999999))", field, c.size_text1.c_str());
        case 1: return Format(" (%s contains (0~~%s))", field, c.size_text1.c_str());
        default: return Format(" (%s contains (%s~~%s))", field, c.size_text1.c_str(), c.size_text2.c_str());
    }
}

}  // namespace

std::string SearchCriteria::Serialise() const {
    // Starts zero-filled, so every gap and every text field's terminating zero is in place;
    // SetText cuts each text to its field size less one.
    std::string out(kSize, '\0');
    for (std::size_t t = 0; t < terms.size(); ++t) {
        SetText(out, t * kTermStride, kTermText, terms[t].text);
        SetI32(out, t * kTermStride + kTermText, terms[t].field);
    }
    for (std::size_t k = 0; k < operators.size(); ++k) SetI32(out, kOperators + 4 * k, operators[k]);
    SetI32(out, kAttributesPresent, attributes_present);
    SetI32(out, kDate, date);
    SetText(out, kDate1, kDateText, date1);
    SetText(out, kDate2, kDateText, date2);
    SetI32(out, kSizeKind, size);
    SetText(out, kSizeText1, kSizeText, size_text1);
    SetText(out, kSizeText2, kSizeText, size_text2);
    SetI32(out, kSize1, size1);
    SetI32(out, kSize2, size2);
    SetI32(out, kColour, colour);
    SetText(out, kType, kTypeText, type);
    SetI32(out, kOrientation, orientation);
    SetI32(out, kStorage, storage);
    SetI32(out, kHistory, history);
    SetI32(out, kTextStatus, text_status);
    SetI32(out, kOptionsPresent, options_present);
    SetI32(out, kOptionBits, option_bits);
    SetI32(out, kFuzziness, fuzziness);
    SetI32(out, kNearDistance, near_distance);
    return out;
}

SearchCriteria SearchCriteria::Parse(std::string_view bytes) {
    // Short input is padded with zeros, so missing fields read as 0 or empty; longer input is cut
    // to kSize.
    std::string b(bytes.substr(0, kSize));
    b.resize(kSize, '\0');
    SearchCriteria c;
    for (std::size_t t = 0; t < c.terms.size(); ++t) {
        c.terms[t].text = GetText(b, t * kTermStride, kTermText);
        std::int32_t f = GetI32(b, t * kTermStride + kTermText);
        c.terms[t].field = ValidField(f) ? f : kFieldAllText;
    }
    // Only the first operator slot accepts values up to kOpNatural; the two others stop at
    // kOpAndNot.
    c.operators[0] = InRange(GetI32(b, kOperators), 0, kOpNatural);
    c.operators[1] = InRange(GetI32(b, kOperators + 4), 0, kOpAndNot);
    c.operators[2] = InRange(GetI32(b, kOperators + 8), 0, kOpAndNot);
    c.attributes_present = InRange(GetI32(b, kAttributesPresent), 0, 1);
    c.date = InRange(GetI32(b, kDate), 0, 10);
    c.date1 = GetText(b, kDate1, kDateText);
    c.date2 = GetText(b, kDate2, kDateText);
    c.size = InRange(GetI32(b, kSizeKind), 0, 21);
    c.size_text1 = GetText(b, kSizeText1, kSizeText);
    c.size_text2 = GetText(b, kSizeText2, kSizeText);
    // size1 and size2 are taken unchecked; ApplyDialogRules derives them from the size texts.
    c.size1 = GetI32(b, kSize1);
    c.size2 = GetI32(b, kSize2);
    c.colour = InRange(GetI32(b, kColour), 0, 4);
    c.type = GetText(b, kType, kTypeText);
    bool known_type = false;
    // A type other than the seven known words is cleared, which drops the type criterion.
    for (auto w : kTypeWords) known_type = known_type || c.type == w;
    if (!known_type) c.type.clear();
    c.orientation = InRange(GetI32(b, kOrientation), 0, 2);
    c.storage = InRange(GetI32(b, kStorage), 0, 2);
    c.history = InRange(GetI32(b, kHistory), 0, 12);
    c.text_status = InRange(GetI32(b, kTextStatus), 0, 3);
    c.options_present = InRange(GetI32(b, kOptionsPresent), 0, 1);
    // Unknown option bits are masked off.
    c.option_bits = GetI32(b, kOptionBits) & (kOptionStemming | kOptionPhonic | kOptionSynonyms | kOptionAskAutoSearch);
    c.fuzziness = InRange(GetI32(b, kFuzziness), 0, 3);
    std::int32_t near = GetI32(b, kNearDistance);
    // A distance outside 0-1000 reads as 5.
    c.near_distance = near >= 0 && near <= 1000 ? near : 5;
    return c;
}

bool SearchCriteria::Empty() const {
    // Only the first term's text counts; later terms without a first one build no term chain in
    // BuildQueryString either.
    return terms[0].text.empty() && date == 0 && size == 0 && colour == 0 && type.empty() && orientation == 0 &&
           storage == 0 && history == 0 && text_status == 0;
}

std::string SearchCriteria::Label() const {
    // Cut to 63 bytes, like the quick find text.
    if (terms[0].text.empty()) return "Attribute Search";
    return terms[0].text.substr(0, 63);
}

std::string_view HistoryPhrase(int criterion) {
    static constexpr std::array<std::string_view, 6> kPhrases = {
        "Print AND Done", "Edit AND Saved", "Text AND Saved", "Open AND Program", "Quark* AND Drop", "Copy"};
    // Criteria 1-6 and 7-12 share the six phrases through (criterion - 1) % 6, so 8 gives "Edit
    // AND Saved".
    if (criterion < 1 || criterion > 12) return {};
    return kPhrases[std::size_t((criterion - 1) % 6)];
}

std::optional<BuiltQuery> BuildQueryString(const SearchCriteria& c, const QueryContext& context) {
    BuiltQuery q;
    q.options = c.options_present ? c.option_bits : 0;
    // A natural query sends the first term's text as it stands, with order 3, without
    // kOptionGenerated and without any attribute pieces; only the append filter is still added.
    if (c.operators[0] == kOpNatural) {
        q.text = c.terms[0].text;
        q.order = 3;
        q.natural = true;
    } else {
        q.options += kOptionGenerated;
        // NEAR needs both words; with one missing the term stands alone.
        if (c.operators[0] == kOpNear && !c.terms[0].text.empty() && !c.terms[1].text.empty()) {
            // "cat", "dog" and a distance of 5 give " (cat W/5 dog) ".
            q.text = Format(" (%s W/%i %s) ", c.terms[0].text.c_str(), int(c.near_distance), c.terms[1].text.c_str());
        } else if (!c.terms[0].text.empty()) {
            q.text = TermPiece(c.terms[0]);
            // The chain stops at the first missing operator or empty term, so a term after a gap
            // is never used.
            for (std::size_t link = 0; link < 3; ++link) {
                const char* word = OperatorWord(c.operators[link]);
                if (!word || c.terms[link + 1].text.empty()) break;
                q.text += Format(" %s ", word);
                q.text += TermPiece(c.terms[link + 1]);
            }
        }
        // Joins each non-empty piece with " AND"; when there is no term text, the first piece is
        // added bare. Term "cat" over all text with colour 2 gives " (cat)  AND (FQYIC contains
        // (RGB))".
        auto append = [&q](const std::string& piece) {
            if (piece.empty()) return;
            if (!q.text.empty()) q.text += " AND";
            q.text += piece;
        };
        append(DatePiece(c, context));
        append(SizePiece(c, context));
        static constexpr std::array<const char*, 5> kColour = {nullptr, " (%s contains (BW))", " (%s contains (RGB))",
                                                               " (%s contains (CMYK))", " NOT (%s contains (BW))"};
        if (c.colour >= 1 && c.colour <= 4) append(Format(kColour[std::size_t(c.colour)], "FQYIC"));
        if (!c.type.empty()) append(Format(" (%s contains (%s))", "FQYFT", c.type.c_str()));
        if (c.orientation == 1) append(Format(" (%s contains (PORTRAIT))", "FQYFT"));
        if (c.orientation == 2) append(Format(" (%s contains (LANDSCAPE))", "FQYFT"));
        if (c.storage == 1) append(Format(" (%s contains (ONLINE))", "FQYOL"));
        if (c.storage == 2) append(Format(" (%s contains (OFFLINE))", "FQYOL"));
        // History 1-6 requires the phrase in dataset 231, while 7-12 excludes it.
        if (c.history >= 1 && c.history <= 12) {
            std::string phrase(HistoryPhrase(c.history));
            append(Format(c.history <= 6 ? " (%s231 contains (%s))" : " NOT (%s231 contains (%s))", "IPTC",
                          phrase.c_str()));
        }
        if (c.text_status == 1) append(" (xnocap) ");
        if (c.text_status == 2) append(" (xnocap OR xsmallcap) ");
        if (c.text_status == 3) append(" NOT (xnocap OR xsmallcap) ");
    }
    // The filter is added to natural and generated queries alike, before the length check.
    if (!context.append_filter.empty()) q.text += " AND (" + context.append_filter + ")";
    // An over-long query is refused rather than cut; a failed Format also ends up here.
    if (q.text.size() > kMaxQueryBytes) return std::nullopt;
    return q;
}

namespace {

// Literal dates compare as dates; field codes such as "%%INSDATE" are left in place.
bool LiteralDate(const std::string& d) {
    // Exactly eight digits; only then does string order stand for date order, since YYYYMMDD sorts
    // by date.
    if (d.size() != 8) return false;
    for (char ch : d)
        if (ch < '0' || ch > '9') return false;
    return true;
}

}  // namespace

void ApplyDialogRules(SearchCriteria& c) {
    // Swaps literal dates given in reverse order; template codes are left as typed.
    if (LiteralDate(c.date1) && LiteralDate(c.date2) && c.date1 > c.date2) std::swap(c.date1, c.date2);
    // Size texts swap only when text1 sorts after text2 and is at least as long: "20" and "10"
    // swap, but "9" and "10" do not, since the shorter "9" is the smaller number.
    if (!c.size_text1.empty() && !c.size_text2.empty() && c.size_text1 > c.size_text2 &&
        c.size_text1.size() >= c.size_text2.size())
        std::swap(c.size_text1, c.size_text2);
    // atoi gives 0 for a text that does not start with a number.
    c.size1 = std::int32_t(std::atoi(c.size_text1.c_str()));
    c.size2 = std::int32_t(std::atoi(c.size_text2.c_str()));
    // The dialog's "Don't Care" choice means no type.
    if (c.type == "Don't Care") c.type.clear();
}

std::optional<std::string> DateFromShortPattern(std::string_view text, std::string_view pattern) {
    // Template codes and eight-digit dates pass through unchanged.
    if (!text.empty() && text.front() == '%') return std::string(text);
    if (text.size() == 8 && LiteralDate(std::string(text))) return std::string(text);
    // The order of day, month and year in the pattern, and the digit groups of the text.
    std::string order;
    for (char ch : pattern) {
        // Only the first d/D, M and y/Y in the pattern count, and a lower-case m is not a month:
        // "dd.MM.yyyy" gives the order "dmy".
        char k = (ch == 'd' || ch == 'D') ? 'd' : (ch == 'M') ? 'm' : (ch == 'y' || ch == 'Y') ? 'y' : 0;
        if (k && order.find(k) == std::string::npos) order.push_back(k);
    }
    if (order.size() != 3) return std::nullopt;
    std::array<std::string, 3> groups;
    std::size_t g = 0;
    bool in_group = false;
    for (char ch : text) {
        if (ch >= '0' && ch <= '9') {
            // A fourth digit group is refused; any non-digit separates groups.
            if (!in_group && g == 3) return std::nullopt;
            if (!in_group) ++g;
            in_group = true;
            groups[g - 1].push_back(ch);
        } else {
            in_group = false;
        }
    }
    if (g != 3) return std::nullopt;
    int day = 0, month = 0, year = 0;
    std::string year_text;
    for (std::size_t i = 0; i < 3; ++i) {
        if (groups[i].size() > 4) return std::nullopt;
        int v = std::atoi(groups[i].c_str());
        if (order[i] == 'd') day = v;
        if (order[i] == 'm') month = v;
        if (order[i] == 'y') {
            year = v;
            year_text = groups[i];
        }
    }
    // Years of one or two digits get a century: a two-digit year starting with 5-9 becomes 19xx,
    // any other 20xx. With "dd.MM.yyyy", "3.7.98" gives "19980703", "3.7.24" gives "20240703", and
    // a year "5" gives 2005.
    if (year_text.size() <= 2) year += (year_text.size() == 2 && year_text[0] > '4') ? 1900 : 2000;
    // The day is checked only against 1-31, not against the length of the month.
    if (day < 1 || day > 31 || month < 1 || month > 12) return std::nullopt;
    return Format("%04d%02d%02d", year, month, day);
}

std::string RelativeDate(int entry, bool alias, std::time_t now) {
    // Days back for each list entry 0-7.
    static constexpr std::array<int, 8> kDays = {0, 1, 2, 7, 14, 30, 60, 365};
    if (entry < 0 || entry > 7) return {};
    const int days = kDays[std::size_t(entry)];
    // The alias form is a template code; "%%%%" prints "%%", so entry 3 gives "%%INSDATE-7" and
    // entry 0 gives "%%INSDATE".
    if (alias) return days == 0 ? std::string("%%INSDATE") : Format("%%%%INSDATE-%d", days);
    // A literal date is the local calendar day of now minus whole days of 86400 seconds.
    std::time_t t = now - std::time_t(days) * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    return Format("%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string QueryRequest::Serialise() const {
    // Fixed offsets, with the bytes between fields left zero; each text keeps its terminating
    // zero, so query holds at most 2047 bytes.
    std::string out(kSize, '\0');
    SetI32(out, 0, version);
    SetI32(out, 4, options);
    SetI32(out, 8, mode);
    SetI32(out, 12, fuzziness);
    SetI32(out, 16, max_hits);
    SetI32(out, 20, order);
    SetI32(out, 24, auto_search);
    SetText(out, 28, 256, within_list);
    SetText(out, 284, 256, add_list);
    SetText(out, 540, 32, client);
    SetText(out, 668, 32, computer);
    SetText(out, 1052, 2048, query);
    return out;
}

QueryRequest QueryRequest::Parse(std::string_view bytes) {
    // Same zero-padding as SearchCriteria::Parse; the values are not range-checked here.
    std::string b(bytes.substr(0, kSize));
    b.resize(kSize, '\0');
    QueryRequest r;
    r.version = GetI32(b, 0);
    r.options = GetI32(b, 4);
    r.mode = GetI32(b, 8);
    r.fuzziness = GetI32(b, 12);
    r.max_hits = GetI32(b, 16);
    r.order = GetI32(b, 20);
    r.auto_search = GetI32(b, 24);
    r.within_list = GetText(b, 28, 256);
    r.add_list = GetText(b, 284, 256);
    r.client = GetText(b, 540, 32);
    r.computer = GetText(b, 668, 32);
    r.query = GetText(b, 1052, 2048);
    return r;
}

std::string QuickRequest::Serialise() const {
    std::string out(kSize, '\0');
    SetText(out, 0, 64, text);
    SetText(out, 128, 32, client);
    SetText(out, 160, 32, computer);
    SetText(out, 256, 256, within_list);
    // Each of these fields is stored as one byte, so a value above 255 keeps only its low 8 bits.
    out[512] = char(field_bits);
    out[513] = char(age);
    out[514] = char(byte66);
    out[515] = char(byte68);
    out[516] = char(byte64);
    out[517] = char(add);
    out[518] = char(within);
    out[519] = char(sort_order);
    out[520] = char(max_hits_k);
    SetText(out, 600, 256, add_list);
    return out;
}

QuickRequest QuickRequest::Parse(std::string_view bytes) {
    std::string b(bytes.substr(0, kSize));
    b.resize(kSize, '\0');
    QuickRequest r;
    r.text = GetText(b, 0, 64);
    r.client = GetText(b, 128, 32);
    r.computer = GetText(b, 160, 32);
    r.within_list = GetText(b, 256, 256);
    // Bytes are read unsigned, as 0-255.
    auto byte = [&b](std::size_t i) { return std::uint8_t(b[i]); };
    r.field_bits = byte(512);
    r.age = byte(513);
    r.byte66 = byte(514);
    r.byte68 = byte(515);
    r.byte64 = byte(516);
    r.add = byte(517);
    r.within = byte(518);
    r.sort_order = byte(519);
    r.max_hits_k = byte(520);
    r.add_list = GetText(b, 600, 256);
    return r;
}

// Sort orders 2 and 3 become request order 2, and every other value becomes 1.
std::int32_t RequestOrderFor(int sort_order) { return (sort_order == 2 || sort_order == 3) ? 2 : 1; }

}  // namespace kavio::search
