/*
 * Stateless string helpers on "/"-separated byte paths: they split, join, clean and cut names,
 * escape them for display, hash them and compare them.
 */
#include "core/file_names.h"

namespace kavio::core {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

// The scan runs backwards over at most the last window bytes and stops at a "/": "/a/photo.jpeg"
// gives "jpeg" with window 6 but "" with window 4, and a dot at the very end also gives "".
std::string ExtensionOf(std::string_view path, std::size_t window) {
    std::size_t start = path.size() > window ? path.size() - window : 0;
    for (std::size_t i = path.size(); i > start; --i) {
        char c = path[i - 1];
        // A dot in a folder name is no extension of the file.
        if (c == '/') return {};
        if (c == '.') return std::string(path.substr(i));
    }
    return {};
}

std::string FileNameOf(std::string_view path) {
    // Only one trailing "/" is dropped, so "/a/b/" gives "b" and "/" gives "".
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string BaseNameOf(std::string_view path) {
    std::string name = FileNameOf(path);
    std::size_t dot = name.rfind('.');
    // Only extensions of zero to three characters are removed: "x.jpg" gives "x", while "x.jpeg"
    // stays whole.
    if (dot != std::string::npos && name.size() - dot - 1 <= 3) name.resize(dot);
    return name;
}

std::string ParentOf(std::string_view path) {
    // The size check keeps "/" as it is, so ParentOf("/") is "/"; "/a" also gives "/", and a name
    // without any "/" gives "".
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::string SanitizeFileName(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned char c = std::uint8_t(out[i]);
        bool bad = c < 0x20 || c == 0x7F || c == '"' || c == '*' || c == '/' || c == '<' || c == '>' || c == '?' ||
                   c == '|' || (c == ':' && i != 1);
        if (bad) out[i] = '_';
    }
    return out;
}

std::string SanitizeNamePart(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '*' || c == '/' || c == ':' || c == '?' || c == '\\') c = '-';
    return out;
}

// Example: "aé" is the bytes 61 C3 A9; with max_bytes 2 the byte at index 2 is a continuation
// byte, so cut falls to 1 and the result is "a".
std::string CutName(std::string_view name, std::size_t max_bytes) {
    if (name.size() <= max_bytes) return std::string(name);
    std::size_t cut = max_bytes;
    // Step back over continuation bytes so a multi-byte character is not split.
    while (cut > 0 && (std::uint8_t(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

std::string DisplayEscape(std::string_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    bool plain = true;
    for (char ch : name) plain = plain && std::uint8_t(ch) >= 0x20 && std::uint8_t(ch) < 0x7F;
    if (plain) return std::string(name);
    std::string out;
    out.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        unsigned char c = std::uint8_t(name[i]);
        // The lead byte gives the length: 0xxxxxxx one, 110xxxxx two, 1110xxxx three, 11110xxx
        // four; any other lead byte, including a stray continuation byte, gives 0 and is escaped.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= name.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (std::uint8_t(name[i + k]) & 0xC0) == 0x80;
        if (ok && len == 2) ok = c >= 0xC2;  // overlong
        if (ok && len == 3) {
            unsigned char c1 = std::uint8_t(name[i + 1]);
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogates
        }
        if (ok && len == 4) {
            unsigned char c1 = std::uint8_t(name[i + 1]);
            ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (ok && c >= 0x20 && c != 0x7F) {
            out.append(name.substr(i, len));
            i += len;
        } else {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
            i += 1;
        }
    }
    return out;
}

// Example "ab": h = 97, then 97*255+98 = 24833, and the result is 2 + 24833*256 = 6357250.
std::uint32_t PathHash(std::string_view path) {
    std::uint32_t h = 0;
    for (char c : path) h = h * 255u + std::uint8_t(c);
    return std::uint32_t(path.size()) + h * 256u;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

}  // namespace kavio::core
