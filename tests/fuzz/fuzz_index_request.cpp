// Requests in IM_SEARCH come from other users' machines. Whatever a request
// holds, the server answers it with a whole hit file (at least a 408-byte
// header), removes the request and writes nothing else. The first byte picks
// the form: raw request bytes, or a well-formed query or quick request around
// the rest, so the query parser and compiler see arbitrary query strings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "indexd/index_server.h"
#include "search/index_list.h"
#include "search/search_criteria.h"

namespace {

namespace fs = std::filesystem;

// Built once per process as a function-local static. It gives every input the same setup: a fresh
// root under /tmp with a photos folder, an opened IndexServer, one committed picture document with
// a caption, and a serialised default PathList saved as KVlist.HIT in IM_SEARCH.
struct Fixture {
    std::string root;
    kavio::indexd::IndexServer* server = nullptr;
    Fixture() {
        char tmpl[] = "/tmp/fuzz-indexd-XXXXXX";
        // mkdtemp replaces the XXXXXX in place and returns null on failure. Every later path hangs
        // off root, so the run aborts rather than go on without it.
        if (!::mkdtemp(tmpl)) std::abort();
        root = tmpl;
        fs::create_directories(root + "/photos");
        server = new kavio::indexd::IndexServer(root);
        std::string error;
        if (!server->Open(&error)) std::abort();
        kavio::indexd::PictureDocument doc;
        doc.list_path = "00harbour/red_car.jpg";
        // The explicit lengths 25 and 8 keep the embedded zero bytes. The const char* constructor
        // would stop at the first of them.
        doc.caption.stream = std::string(
                                 "\x1C\x02\x78\x00\x14"
                                 "a red car in harbour",
                                 25) +
                             std::string(
                                 "\x1C\x02\x19\x00\x03"
                                 "car",
                                 8);
        doc.has_caption = true;
        doc.pixel_width = 40;
        doc.pixel_height = 30;
        doc.components = 3;
        server->index().Put(doc);
        // A failed commit aborts the run, so no request is ever answered against an index that
        // could not be committed.
        if (!server->index().Commit(&error)) std::abort();
        std::ofstream(root + "/IM_SEARCH/KVlist.HIT") << kavio::search::PathList().Serialise();
    }
    ~Fixture() {
        delete server;
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Counts every entry at the top of root except IM_SEARCH, plus every entry in IM_DATA/IM_LISTS. A
// request that makes the server create or delete anything there changes the count.
std::size_t EntriesOutsideSearch(const std::string& root) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(root)) n += e.path().filename() != "IM_SEARCH";
    for (const auto& e : fs::directory_iterator(root + "/IM_DATA/IM_LISTS")) n += !e.path().empty();
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    // Computed once, right after the fixture, so each input is compared with the state from before
    // any request was answered.
    static const std::size_t outside = EntriesOutsideSearch(fixture.root);
    // An empty input has no selector byte; the 8192-byte cap keeps each run short.
    if (size < 1 || size > 8192) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string name = "KVfuzz 1.QRY", bytes;
    // The low two bits pick the form, and the higher bits of the same byte feed the other
    // settings. For example, 13 gives form 1 with order 1 + (3 % 3) = 1, and 7 gives a quick
    // request with field_bits 1 and age 0.
    switch (data[0] % 4) {
        case 0: bytes = std::string(rest); break;
        case 1: {
            kavio::search::QueryRequest q;
            // Cut to kMaxQueryBytes so the serialised request stays within the query length the
            // format allows.
            q.query = std::string(rest.substr(0, kavio::search::kMaxQueryBytes));
            q.order = 1 + data[0] / 4 % 3;
            bytes = q.Serialise();
            break;
        }
        case 2: {
            kavio::search::QueryRequest q;
            // The text before the first newline (at most 200 bytes) names the list, and up to 2000
            // bytes after it form the query. Without a newline, cut is npos, the name takes up to
            // 200 bytes and the query falls back to "(car)".
            std::size_t cut = rest.find('\n');
            q.within_list = std::string(rest.substr(0, std::min<std::size_t>(cut, 200)));
            q.mode = kavio::search::QueryRequest::kModeWithin;
            q.query = cut == std::string_view::npos ? "(car)" : std::string(rest.substr(cut + 1, 2000));
            bytes = q.Serialise();
            break;
        }
        default: {
            // Quick requests are written with the .REQ ending instead of .QRY.
            name = "KVfuzz 1.REQ";
            kavio::search::QuickRequest q;
            // Quick request text is limited to its first 63 bytes.
            q.text = std::string(rest.substr(0, 63));
            q.field_bits = data[0] >> 2;
            q.age = data[0] >> 5;
            bytes = q.Serialise();
            break;
        }
    }
    const std::string folder = fixture.root + "/IM_SEARCH/";
    {
        // The inner scope closes the stream, so every byte is on disk before the timestamps are
        // changed and Answer reads the file.
        std::ofstream out(folder + name, std::ios::binary);
        out << bytes;
    }
    // Short raw requests count as broken only once they are old.
    struct timespec old[2] = {{1, 0}, {1, 0}};
    ::utimensat(AT_FDCWD, (folder + name).c_str(), old, 0);
    // Answer must report success for any content, malformed or not.
    if (!fixture.server->Answer(name)) __builtin_trap();
    struct stat st {};
    // The hit file must exist and hold at least a full list header.
    if (::stat((folder + "KVfuzz 1.HIT").c_str(), &st) != 0 || std::size_t(st.st_size) < kavio::search::kListHeaderSize)
        __builtin_trap();
    // The request itself must be gone after it is answered.
    if (fs::exists(folder + name)) __builtin_trap();
    // Nothing outside IM_SEARCH may appear or vanish. Afterwards the hit file and any PRG file are
    // unlinked so the next input meets the same folder contents.
    if (EntriesOutsideSearch(fixture.root) != outside) __builtin_trap();
    ::unlink((folder + "KVfuzz 1.HIT").c_str());
    ::unlink((folder + "KVfuzz 1.PRG").c_str());
    return 0;
}
