// kavio-tool charset: the caption conversion tables as a filter, for scripts
// that move text between Mac, DOS and Windows systems.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/ini_store.h"
#include "core/startup.h"
#include "metadata/charset_tables.h"
#include "tool/command.h"

namespace {

using namespace kavio::metadata;

// Reads in 64 KiB chunks and appends each one to out until read returns 0 at end of input. A
// negative return stops at once with false, and the bytes already appended stay in out.
bool ReadAll(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) return false;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Loops because write may take fewer bytes than it was offered. Each pass drops the accepted
// prefix and tries again with the rest. A return of zero or less gives false. Empty data gives
// true without any call.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Exit codes: 2 for usage, 1 when the tables can't be built or on an I/O failure, 0 on success.
// Exactly one argument is accepted, and it must parse as a direction.
int Charset(const std::vector<std::string>& args) {
    CharsetDirection direction{};
    if (args.size() != 1 || !ParseCharsetDirection(args[0], direction)) {
        std::fprintf(stderr, "usage: kavio-tool charset mac2win|win2mac|win2oem|oem2win < IN > OUT\n");
        return 2;
    }
    // The work folder comes from the current directory, or from "." when getcwd fails, together
    // with the default data folder.
    char cwd[4096];
    const std::string work =
        kavio::core::ChooseWorkFolder(::getcwd(cwd, sizeof cwd) ? cwd : ".", kavio::core::DefaultDataFolder());
    kavio::core::IniStore ini;
    std::string bad;
    // A null result means the tables can't be built; bad then holds the code page name that the
    // message reports.
    const std::unique_ptr<CharsetTables> tables = CharsetTablesForWorkFolder(ini, work, &bad);
    if (!tables) {
        std::fprintf(stderr, "kavio-tool charset: unknown DOS code page \"%s\" in KAVIO.INI\n", bad.c_str());
        return 1;
    }
    // All of standard input is read before anything is converted, so output appears only after
    // input ends.
    std::string in;
    if (!ReadAll(STDIN_FILENO, in)) {
        std::perror("kavio-tool charset: reading standard input");
        return 1;
    }
    if (!WriteAll(STDOUT_FILENO, tables->Convert(direction, in))) {
        std::perror("kavio-tool charset: writing standard output");
        return 1;
    }
    return 0;
}

}  // namespace

KAVIO_TOOL_COMMAND(charset, "charset", "charset mac2win|win2mac|win2oem|oem2win < IN > OUT", Charset);
