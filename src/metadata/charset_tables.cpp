/*
 * Builds four 256-entry byte tables and applies them, to convert caption text between Mac,
 * Windows-1252 and a DOS code page. The Mac-to-Windows table is a fixed base plus optional
 * regional patches, chosen by marker files in the work folder. Windows-to-Mac is derived from it
 * by reverse lookup, and iconv fills the DOS tables byte by byte. Build returns null when iconv
 * lacks the code page, and Default keeps one set built on first use. ConvertCaptionStream re-adds
 * only record-2 datasets through these tables and leaves history bytes as stored.
 */
#include "metadata/charset_tables.h"

#include <iconv.h>

#include <sys/stat.h>

#include "core/file_names.h"
#include "core/ini_store.h"
#include "metadata/iptc_record.h"

namespace kavio::metadata {

namespace {

// Mac bytes 0x80-0xFF to Windows-1252; an entry below 0x60 means the byte
// stays. A8 (registered sign) maps to AE like C6 used to, so a Windows
// registered sign no longer comes back as the Mac increment sign.
constexpr std::uint8_t kMacToWindows[128] = {
    0xC4, 0xC5, 0xC7, 0xC9, 0xD1, 0xD6, 0xDC, 0xE1, 0xE0, 0xE2, 0xE4, 0xE3, 0xE5, 0xE7, 0xE9, 0xE8,  // 8x
    0xEA, 0xEB, 0xED, 0xEC, 0xEE, 0xEF, 0xF1, 0xF3, 0xF2, 0xF4, 0xF6, 0xF5, 0xFA, 0xF9, 0xFB, 0xFC,  // 9x
    0x86, 0xB0, 0xA2, 0xA3, 0xA7, 0x95, 0xB6, 0xDF, 0xAE, 0xA9, 0x99, 0xB4, 0xA8, 0x5F, 0xC6, 0xD8,  // Ax
    0x38, 0xB1, 0x2F, 0x2F, 0xA5, 0xB5, 0xF0, 0x5F, 0x5F, 0x5F, 0x5F, 0xAA, 0xBA, 0x5F, 0xE6, 0xF8,  // Bx
    0xBF, 0xA1, 0xAC, 0x5F, 0x83, 0x98, 0xAE, 0xAB, 0xBB, 0x85, 0xA0, 0xC0, 0xC3, 0xD5, 0x8C, 0x9C,  // Cx
    0x96, 0x97, 0x93, 0x94, 0x91, 0x92, 0xF7, 0x3F, 0xFF, 0x9F, 0x2F, 0xA4, 0x8B, 0x9B, 0x3F, 0x3F,  // Dx
    0x87, 0xB7, 0x82, 0x84, 0x89, 0xC2, 0xCA, 0xC1, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0xD3, 0xD4,  // Ex
    0x3F, 0xD2, 0xDA, 0xDB, 0xD9, 0x69, 0x88, 0x98, 0xAF, 0x3F, 0x3F, 0xB0, 0xB8, 0x94, 0xBF, 0x2F,  // Fx
};

// One override: the Windows byte that a Mac byte maps to under a regional variant.
struct Patch {
    std::uint8_t mac, win;
};

// Applied without the exclusive pass, so another Mac byte that already reached one of these
// Windows bytes keeps it.
constexpr Patch kTurkish[] = {{0x82, 0xC7}, {0x85, 0xD6}, {0x86, 0xDC}, {0x8D, 0xE7}, {0x9A, 0xF6}, {0x9F, 0xFC},
                              {0xDA, 0xD0}, {0xDB, 0xF0}, {0xDC, 0xDD}, {0xDD, 0xFD}, {0xDF, 0xFE}};
constexpr Patch kLatvian[] = {{0x81, 0xC2}, {0x82, 0xE2}, {0x89, 0xC8}, {0x8B, 0xE8}, {0x94, 0xC7}, {0x95, 0xE7},
                              {0xAE, 0xEC}, {0xB1, 0xCE}, {0xB4, 0xEE}, {0xB5, 0xCD}, {0xB9, 0xCF}, {0xBA, 0xEF},
                              {0xBF, 0xD2}, {0xC0, 0xF2}, {0xE1, 0xD0}, {0xE4, 0xF0}, {0xEB, 0xDE}, {0xEC, 0xFE},
                              {0xED, 0xDB}, {0xF0, 0xFB}, {0xFA, 0xED}, {0xFE, 0xCC}};
constexpr Patch kIcelandic[] = {{0x83, 0xC9}, {0x85, 0xD6}, {0x87, 0xE1}, {0x8E, 0xE9}, {0x92, 0xED}, {0x97, 0xF3},
                                {0x9A, 0xF6}, {0xAE, 0xC6}, {0xBE, 0xE6}, {0xDC, 0xD0}, {0xDD, 0xF0}, {0xDE, 0xDE},
                                {0xDF, 0xFE}, {0xE7, 0xC1}, {0xEA, 0xCD}, {0xEE, 0xD3}};

template <std::size_t N>
void ApplyPatch(CharsetTables::Table& t, const Patch (&patch)[N], bool exclusive) {
    // The overrides go in first. The exclusive pass then checks each high Mac byte against the
    // patched table: a byte goes back to itself only if its value is a patched target and the byte
    // was not patched itself.
    for (const Patch& p : patch) t[p.mac] = p.win;
    if (!exclusive) return;
    // A patched target belongs to its patched Mac byte alone; any other Mac
    // byte that reached it keeps its own value instead.
    for (int m = 0x80; m < 0x100; ++m) {
        bool patched_source = false, patched_target = false;
        for (const Patch& p : patch) {
            patched_source |= p.mac == m;
            patched_target |= p.win == t[m];
        }
        if (!patched_source && patched_target) t[m] = static_cast<std::uint8_t>(m);
    }
}

// Starts from identity, so bytes below 0x80 pass unchanged. The variants apply in a fixed order,
// Turkish, Latvian, Icelandic, and a later patch overrides an earlier one.
CharsetTables::Table MacTable(const MacVariants& v) {
    CharsetTables::Table t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
    for (int m = 0x80; m < 0x100; ++m) {
        const std::uint8_t w = kMacToWindows[m - 0x80];
        if (w >= 0x60) t[m] = w;
    }
    if (v.turkish) ApplyPatch(t, kTurkish, false);
    if (v.latvian) ApplyPatch(t, kLatvian, true);
    if (v.icelandic) ApplyPatch(t, kIcelandic, true);
    // Hebrew discards the base table and the other variants for 0x80-0xFF. Those bytes map to
    // themselves, 0xA0-0xAA drop by 0x80 (0xA5 becomes 0x25), and the listed bytes get ASCII
    // punctuation.
    if (v.hebrew) {
        for (int m = 0x80; m < 0x100; ++m) t[m] = static_cast<std::uint8_t>(m);
        for (int m = 0xA0; m <= 0xAA; ++m) t[m] = static_cast<std::uint8_t>(m - 0x80);
        t[0xAD] = '-';
        t[0xAF] = '/';
        t[0xBA] = ':';
        t[0xBB] = ';';
        t[0xBC] = '<';
        t[0xBE] = '>';
        t[0xBF] = '?';
        t[0xD8] = '\\';
        t[0xFC] = ']';
        t[0xFE] = '[';
    }
    return t;
}

// The reverse: the first Mac byte (from 0x80 up) that gives the Windows byte.
// A Windows byte no Mac byte gives becomes '?', since keeping it would store
// a different Mac character (the euro sign would come back as A-umlaut).
CharsetTables::Table Reverse(const CharsetTables::Table& forward) {
    // When several Mac bytes reach one Windows byte, the lowest wins, so a text read through a
    // patch can come back as a different Mac byte. Only 0x80-0xFF is searched.
    CharsetTables::Table t{};
    for (int i = 0; i < 0x80; ++i) t[i] = static_cast<std::uint8_t>(i);
    for (int w = 0x80; w < 0x100; ++w) {
        t[w] = '?';
        for (int m = 0x80; m < 0x100; ++m) {
            if (forward[m] == w) {
                t[w] = static_cast<std::uint8_t>(m);
                break;
            }
        }
    }
    return t;
}

// One iconv call per byte value; a byte the target lacks becomes '?'.
bool IconvTable(const char* from, const char* to, CharsetTables::Table& t) {
    // iconv_open takes the target first; on failure t is left as it was and false is returned.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    for (int i = 0; i < 256; ++i) {
        if (i < 0x80) {
            t[i] = static_cast<std::uint8_t>(i);
            continue;
        }
        char in = static_cast<char>(i), out[8] = {};
        char* inp = &in;
        char* outp = out;
        std::size_t inleft = 1, outleft = sizeof out;
        // The shift state is reset before each byte, so one byte's conversion cannot change the
        // next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const std::size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
        // Kept only when the byte was consumed and exactly one output byte came out. An error or a
        // multi-byte result becomes '?'.
        t[i] = (r == static_cast<std::size_t>(-1) || inleft != 0 || outleft != sizeof out - 1)
                   ? static_cast<std::uint8_t>('?')
                   : static_cast<std::uint8_t>(out[0]);
    }
    iconv_close(cd);
    return true;
}

// Maps byte for byte, so the output has the input's length and bytes below 0x80, line breaks
// included, pass unchanged.
std::string MapBytes(const CharsetTables::Table& t, std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(t[static_cast<unsigned char>(c)]);
    return out;
}

}  // namespace

bool ParseCharsetDirection(std::string_view name, CharsetDirection& direction) {
    // Accepts only these four exact lower-case names; on false, direction keeps its old value.
    if (name == "mac2win") direction = CharsetDirection::MacToWin;
    else if (name == "win2mac") direction = CharsetDirection::WinToMac;
    else if (name == "win2oem") direction = CharsetDirection::WinToOem;
    else if (name == "oem2win") direction = CharsetDirection::OemToWin;
    else return false;
    return true;
}

// win_to_mac_ is derived after every patch, so the variants shape both Mac directions. An empty
// code page means the default. If either iconv direction fails, the whole set is dropped and
// oem_code_page_ is never set.
std::unique_ptr<CharsetTables> CharsetTables::Build(const MacVariants& variants, const std::string& oem_code_page) {
    std::unique_ptr<CharsetTables> tables(new CharsetTables);
    tables->mac_to_win_ = MacTable(variants);
    tables->win_to_mac_ = Reverse(tables->mac_to_win_);
    const std::string oem = oem_code_page.empty() ? std::string(kDefaultOemCodePage) : oem_code_page;
    if (!IconvTable("CP1252", oem.c_str(), tables->win_to_oem_) ||
        !IconvTable(oem.c_str(), "CP1252", tables->oem_to_win_))
        return nullptr;
    tables->oem_code_page_ = oem;
    return tables;
}

const CharsetTables& CharsetTables::Default() {
    // C++ static initialisation runs this lambda once, even with concurrent first calls, and the
    // set lives until exit.
    static const std::unique_ptr<CharsetTables> tables = [] {
        std::unique_ptr<CharsetTables> t = Build(MacVariants{}, std::string(kDefaultOemCodePage));
        // glibc always carries CP850; without it the DOS directions copy bytes.
        if (!t) {
            t.reset(new CharsetTables);
            t->mac_to_win_ = MacTable(MacVariants{});
            t->win_to_mac_ = Reverse(t->mac_to_win_);
            // The fallback keeps the full Mac tables but leaves oem_code_page_ unset and makes
            // both DOS tables identity maps.
            for (int i = 0; i < 256; ++i) t->win_to_oem_[i] = t->oem_to_win_[i] = static_cast<std::uint8_t>(i);
        }
        return t;
    }();
    return *tables;
}

// The reserve adds a sixteenth for breaks that grow. CR CR LF gives CRLF CRLF: the first CR's
// neighbour is an equal CR, so it stands alone, then CR LF counts as one break.
std::string CharsetTables::MacToWindows(std::string_view text) const {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // A pair of different break characters is one break; two equal ones are two.
            if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != c) ++i;
            out += "\r\n";
        } else {
            out.push_back(static_cast<char>(mac_to_win_[static_cast<unsigned char>(c)]));
        }
    }
    return out;
}

// Each break becomes one CR, so the output is never longer than the input. LF CR gives CR CR,
// unlike MacToWindows, because an LF is never joined to the next byte.
std::string CharsetTables::WindowsToMac(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out.push_back('\r');
            // Only CR LF is one break; LF LF stays two paragraphs.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(static_cast<char>(win_to_mac_[static_cast<unsigned char>(c)]));
        }
    }
    return out;
}

std::string CharsetTables::WindowsToOem(std::string_view text) const { return MapBytes(win_to_oem_, text); }
std::string CharsetTables::OemToWindows(std::string_view text) const { return MapBytes(oem_to_win_, text); }

std::string CharsetTables::Convert(CharsetDirection direction, std::string_view text) const {
    switch (direction) {
        case CharsetDirection::MacToWin: return MacToWindows(text);
        case CharsetDirection::WinToMac: return WindowsToMac(text);
        case CharsetDirection::WinToOem: return WindowsToOem(text);
        case CharsetDirection::OemToWin: return OemToWindows(text);
    }
    // Reached only for a value outside the four enumerators; the text is then copied unchanged.
    return std::string(text);
}

std::unique_ptr<CharsetTables> CharsetTablesForWorkFolder(core::IniStore& ini, const std::string& work_folder,
                                                          std::string* bad_code_page) {
    // Markers are tested only for existence in the work folder; their contents are never read.
    const std::string ini_path = core::JoinPath(work_folder, "KAVIO.INI");
    auto marker = [&](const char* name) {
        struct stat st {};
        return ::stat(core::JoinPath(work_folder, name).c_str(), &st) == 0;
    };
    // Seeding writes the default into an existing settings file only, so a
    // script run in a bare folder leaves nothing behind.
    std::string code_page;
    if (marker("KAVIO.INI")) {
        code_page = ini.IniGetOrSeed(kCharsetSection, kOemCodePageKey, kDefaultOemCodePage, ini_path);
        ini.FlushIniFile();
    } else {
        code_page = std::string(kDefaultOemCodePage);
    }
    MacVariants variants;
    // A variant is on when a file of that name exists. Several may be on together, and Build
    // applies them in its fixed order.
    variants.turkish = marker(".Turkish");
    variants.latvian = marker(".Latvian");
    variants.icelandic = marker(".Icelandic");
    variants.hebrew = marker(".Hebrew");
    std::unique_ptr<CharsetTables> tables = CharsetTables::Build(variants, code_page);
    // Only the code page that failed is reported, and only when bad_code_page is given; the caller
    // gets null either way.
    if (!tables && bad_code_page) *bad_code_page = code_page;
    return tables;
}

std::string ConvertCaptionStream(const CharsetTables& tables, CharsetDirection direction, std::string_view stream) {
    IptcRecord out;
    // Values outside record 2 are dropped, so the result is a fresh stream holding only record 2.
    // History values are copied as stored, and every other value goes through the chosen
    // direction.
    IptcForEach(stream, [&](int record, int dataset, std::string_view value) {
        if (record != 2) return true;
        if (dataset == kIptcHistory) IptcAddValue(out, dataset, value);
        else IptcAddValue(out, dataset, tables.Convert(direction, value));
        return true;
    });
    return out.stream;
}

}  // namespace kavio::metadata
