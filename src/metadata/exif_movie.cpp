#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "metadata/exif.h"
#include "platform/byte_reader.h"
#include "platform/file_io.h"

namespace kavio::metadata {

namespace {

// Longest text taken from one item; user data is titles and notes, not bulk data.
constexpr std::size_t kItemTextLimit = 4000;
// Atoms nested deeper than this are not looked into (moov/udta is two levels).
constexpr std::size_t kMaxAtoms = 100000;

// Reads up to n bytes at offset; returns false on a read error.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t n, std::string& out)>;

struct Atom {
    std::uint64_t start = 0, body = 0, end = 0;
    std::string type;
};

// The atom header at pos inside [pos, limit), its end cut to the limit; false
// when there is none or its size is smaller than its header.
bool AtomAt(const ReadAt& read, std::uint64_t pos, std::uint64_t limit, Atom& atom, bool& io_error) {
    std::string h;
    if (limit < pos || limit - pos < 8) return false;
    if (!read(pos, 16, h)) {
        io_error = true;
        return false;
    }
    platform::ByteReader r(h);
    std::uint64_t size = r.U32BE();
    const std::string_view type = r.Text(4);
    std::uint64_t header = 8;
    if (!r) return false;
    if (size == 1) {  // 64-bit size follows the type
        size = std::uint64_t(r.U32BE()) << 32;
        size |= r.U32BE();
        if (!r) return false;
        header = 16;
    } else if (size == 0) {  // runs to the end of the parent
        size = limit - pos;
    }
    if (size < header) return false;
    // A cut-off file keeps the atoms and text that are there.
    size = std::min(size, limit - pos);
    atom.start = pos;
    atom.body = pos + header;
    atom.end = pos + size;
    atom.type.assign(type);
    return true;
}

// Finds the first child atom of that type inside [from, to).
bool FindChild(const ReadAt& read, std::uint64_t from, std::uint64_t to, std::string_view type, Atom& found,
               bool& io_error) {
    Atom a;
    for (std::size_t n = 0; n < kMaxAtoms && AtomAt(read, from, to, a, io_error); ++n) {
        if (a.type == type) {
            found = a;
            return true;
        }
        from = a.end;
    }
    return false;
}

// The text of one user-data item: the first text record of a "©xxx" item
// (16-bit length, 16-bit language, text), or the plain bytes of a "name" item.
std::string ItemText(std::string_view type, std::string_view body) {
    std::string text;
    if (static_cast<unsigned char>(type[0]) == 0xA9) {
        platform::ByteReader r(body);
        const std::size_t length = r.U16BE();
        r.Skip(2);  // language
        if (!r) return {};
        text.assign(r.Rest().substr(0, length));
    } else if (type == "name") {
        text.assign(body);
    }
    text = text.substr(0, text.find('\0'));
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';  // one item, one line
    return text;
}

bool UserData(const ReadAt& read, std::uint64_t size, std::string& out) {
    out.clear();
    bool io_error = false;
    Atom moov, udta;
    if (!FindChild(read, 0, size, "moov", moov, io_error) ||
        !FindChild(read, moov.body, moov.end, "udta", udta, io_error))
        return !io_error;
    std::uint64_t pos = udta.body;
    Atom item;
    for (std::size_t n = 0; n < kMaxAtoms && AtomAt(read, pos, udta.end, item, io_error); ++n) {
        pos = item.end;
        const bool text_item = static_cast<unsigned char>(item.type[0]) == 0xA9 || item.type == "name";
        if (!text_item) continue;
        std::string body;
        if (!read(item.body, std::size_t(std::min<std::uint64_t>(item.end - item.body, kItemTextLimit + 4)), body)) {
            io_error = true;
            break;
        }
        const std::string text = ItemText(item.type, body);
        if (text.empty()) continue;
        std::string line = item.type + " " + text + "\r\n";
        if (out.size() + line.size() <= kExifSummaryLimit) out += line;
    }
    return !io_error;
}

}  // namespace

std::string MovieUserDataFromBytes(std::string_view movie) {
    const ReadAt read = [movie](std::uint64_t offset, std::size_t n, std::string& out) {
        out.assign(offset < movie.size() ? movie.substr(std::size_t(offset), n) : std::string_view());
        return true;
    };
    std::string text;
    UserData(read, movie.size(), text);
    return text;
}

bool ReadMovieUserData(const std::string& path, std::string& text, std::string* error) {
    text.clear();
    auto fail = [&](const char* what) {
        if (error) *error = path + ": " + what + ": " + std::strerror(errno);
        return false;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open");
    struct stat st {};
    const int stat_error = ::fstat(fd, &st) != 0 ? errno
                           : S_ISREG(st.st_mode) ? 0
                           : S_ISDIR(st.st_mode) ? EISDIR
                                                 : EINVAL;
    if (stat_error != 0) {
        const int saved = stat_error;
        ::close(fd);
        errno = saved;
        return fail("cannot read");
    }
    const ReadAt read = [fd](std::uint64_t offset, std::size_t n, std::string& out) {
        return platform::ReadAt(fd, offset, n, out);
    };
    const bool ok = UserData(read, std::uint64_t(st.st_size), text);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok ? true : fail("cannot read");
}

}  // namespace kavio::metadata
