// kavio-tool caption show|set and blocks: the caption code paths of the editor
// on the command line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "metadata/appended_blocks.h"
#include "metadata/caption_batch.h"
#include "metadata/caption_file.h"
#include "metadata/iptc_record.h"
#include "tool/caption_exchange.h"
#include "tool/command.h"
#include "tool/tool_text.h"

namespace {

using namespace kavio::metadata;
using kavio::tool::FileReadable;
using kavio::tool::FromCommandLine;

// Sets an upper limit of 32767 bytes for one value given to set. A longer value stops the whole
// command before any file is read.
constexpr std::size_t kMaxValueBytes = 0x7FFF;

// Line breaks become "\n"; other control bytes "\xNN", so every dataset stays on one line.
std::string Printable(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // A CR LF pair becomes a single "\n", as does a lone CR or LF, so "a\r\nb" prints as a\nb.
        if (c == '\r') {
            out += "\\n";
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Accepts only record 2, followed by one to three digits with a value up to 255. "2:025" gives 25,
// while "2:256", "2:0250", "1:025" and "2:" all fail.
bool ParseDataset(std::string_view text, int& dataset) {
    if (text.size() < 3 || text.substr(0, 2) != "2:" || text.size() > 5) return false;
    int n = 0;
    for (char c : text.substr(2)) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n > 255) return false;
    dataset = n;
    return true;
}

// Envelope and trailer values are printed raw, while stream values are first converted to UTF-8
// through the record. A "# path" line names each file when more than one is given.
int Show(const std::vector<std::string>& files) {
    if (files.empty()) {
        std::fprintf(stderr, "usage: kavio-tool caption show FILE...\n");
        return 2;
    }
    int status = 0;
    for (const std::string& path : files) {
        // An unreadable file is reported and the remaining files are still shown; the status
        // becomes 1.
        if (const kavio::Status readable = kavio::tool::Readable(path); !readable) {
            kavio::tool::PrintError(readable.error());
            status = 1;
            continue;
        }
        IptcRecord record;
        ReadCaption(path, record);
        if (files.size() > 1) std::printf("# %s\n", path.c_str());
        // A file without a caption prints nothing, or only its name line when several files are
        // given.
        if (!record.HasCaption()) continue;
        IptcForEach(record.envelope, [&](int rec, int number, std::string_view value) {
            // %03d pads the dataset number, so dataset 5 of record 2 prints as 2:005.
            std::printf("%d:%03d\t%s\n", rec, number, Printable(value).c_str());
            return true;
        });
        IptcForEach(record.stream, [&](int rec, int number, std::string_view value) {
            std::printf("%d:%03d\t%s\n", rec, number, Printable(IptcValueToUtf8(record, value)).c_str());
            return true;
        });
        // Late record-1 datasets and records 3 and above, kept as they were read.
        IptcForEach(record.trailer, [&](int rec, int number, std::string_view value) {
            std::printf("%d:%03d\t%s\n", rec, number, Printable(value).c_str());
            return true;
        });
    }
    return status;
}

// "N:..." before an '=': meant as a dataset, even when it is not a valid one.
bool LooksLikeDataset(std::string_view text) {
    // Only digits may come before the first colon, as in "2:x" or "9:025". This makes Set reject
    // "9:025=v" as a bad dataset instead of taking it as a file name.
    std::size_t colon = text.find(':');
    return colon != std::string_view::npos && colon > 0 &&
           text.substr(0, colon).find_first_not_of("0123456789") == std::string_view::npos;
}

// The same text is used in the usage messages of both set and caption.
constexpr const char* kSetUsage =
    "caption set FILE... [--mark-changed] [--delete 2:NNN]... [2:NNN=VALUE]... [-- FILE...]";

// The same datasets set in every file named; a file that fails is reported
// and the others are still written.
int Set(const std::vector<std::string>& args) {
    TextSaveOptions options;
    std::vector<std::string> files;
    std::vector<int> deletes;
    std::vector<std::pair<int, std::string>> values;
    bool only_files = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        int dataset = 0;
        std::size_t eq = a.find('=');
        // After "--", every argument is a file, even one that looks like an option or a dataset.
        if (only_files) {
            files.push_back(a);
        } else if (a == "--") {
            only_files = true;
        } else if (a == "--mark-changed") {
            options.mark_changed = true;
        } else if (a == "--delete") {
            // --delete consumes the next argument, which must parse as a record-2 dataset.
            if (i + 1 >= args.size() || !ParseDataset(args[i + 1], dataset)) {
                std::fprintf(stderr, "kavio-tool: --delete needs a dataset such as 2:025\n");
                return 2;
            }
            deletes.push_back(dataset);
            ++i;
        } else if (eq != std::string::npos && LooksLikeDataset(std::string_view(a).substr(0, eq))) {
            if (!ParseDataset(a.substr(0, eq), dataset)) {
                std::fprintf(stderr, "kavio-tool: unexpected argument '%s' (expected 2:NNN=VALUE)\n", a.c_str());
                return 2;
            }
            values.emplace_back(dataset, FromCommandLine(a.substr(eq + 1)));
        } else if (eq == std::string::npos && LooksLikeDataset(a)) {
            std::fprintf(stderr, "kavio-tool: unexpected argument '%s' (expected 2:NNN=VALUE)\n", a.c_str());
            return 2;
        } else if (a.starts_with("--")) {
            std::fprintf(stderr, "kavio-tool: unknown option '%s'\n", a.c_str());
            return 2;
        } else {
            // Anything else is a file name, including names with '=' after a prefix that does not
            // look like a dataset.
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: kavio-tool %s\n", kSetUsage);
        return 2;
    }

    // Values per dataset in command-line order; the first replaces what the file had.
    std::map<int, std::vector<std::string>> grouped;
    std::vector<int> order;
    for (auto& [dataset, value] : values) {
        if (value.size() > kMaxValueBytes) {
            std::fprintf(stderr, "kavio-tool: the value of 2:%03d is longer than %zu bytes\n", dataset, kMaxValueBytes);
            return 1;
        }
        // The datasets are applied in the order they first appear. For example, 2:025=a 2:105=b
        // 2:025=c gives the order 25, 105, with 25 holding a and c.
        if (!grouped.count(dataset)) order.push_back(dataset);
        grouped[dataset].push_back(value);
    }

    // The files' in-place saves share two sync passes instead of two each.
    CaptionSaveBatch batch;
    options.batch = &batch;
    int status = 0;
    for (const std::string& path : files) {
        if (const kavio::Status readable = kavio::tool::Readable(path); !readable) {
            kavio::tool::PrintError(readable.error());
            status = 1;
            continue;
        }
        IptcRecord record;
        // A file named twice is read after its first save reached it.
        if (batch.Pending(path)) batch.Flush();
        ReadCaption(path, record);
        // Deletions run before assignments, so "--delete 2:025 2:025=x" leaves only x.
        for (int d : deletes) IptcDeleteField(record, d);
        for (int dataset : order) {
            std::vector<std::string> list = grouped[dataset];
            // Only keywords and supplemental categories keep every value. For any other dataset,
            // 2:105=a 2:105=b stores only b.
            bool is_list = dataset == kIptcKeywords || dataset == kIptcSuppCategory;
            if (!is_list) list.erase(list.begin(), list.end() - 1);  // the last assignment wins
            std::vector<std::string> stored;
            for (const std::string& v : list) stored.push_back(IptcValueFromUtf8(record, v));
            // A record switched to UTF-8 by a later value needs the earlier ones in UTF-8 as well.
            if (IptcIsUtf8(record)) stored = list;
            IptcDeleteField(record, dataset);
            // A new value lands after the first one of its dataset, so adding the
            // rest in reverse keeps them in command-line order.
            if (!stored.empty()) IptcAddValue(record, dataset, stored[0]);
            // For stored values a, b, c: a is added first, then c lands after a, then b lands
            // after a, giving a, b, c.
            for (std::size_t k = stored.size(); k-- > 1;) IptcAddValue(record, dataset, stored[k]);
        }
        kavio::Error error;
        if (!TextSave(path, record, options, &error)) {
            // Every failure names its file, also in a batch.
            if (error.path.empty()) error.path = path;
            kavio::tool::PrintError(error);
            status = 1;
        }
    }
    // Saves still waiting in the batch are completed here. Their failures are printed afterwards,
    // and each one sets status 1.
    batch.Flush();
    for (const CaptionSaveBatch::Failure& f : batch.failures()) {
        kavio::tool::PrintError(f.error);
        status = 1;
    }
    return status;
}

// Dispatches on the first argument and passes the rest along. A missing or unknown subcommand
// prints the combined usage and returns 2.
int CaptionCommand(const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "show") return Show({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "set") return Set({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "export") return kavio::tool::CaptionExport({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "import") return kavio::tool::CaptionImport({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "merge") return kavio::tool::CaptionMerge({args.begin() + 1, args.end()});
    std::fprintf(stderr, "usage: kavio-tool caption show FILE... | %s | export | import | merge\n", kSetUsage);
    return 2;
}

// Lists the blocks appended at a file's end as type and length. Only when no block is found is a
// foreign trailer looked for; if present, it is printed as AXS! with its size.
int BlocksCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: kavio-tool blocks FILE\n");
        return 2;
    }
    int fd = ::open(args[0].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "kavio-tool: cannot read %s\n", args[0].c_str());
        return 1;
    }
    FdSource src(fd);
    Chain chain = WalkChain(src);
    for (const ChainBlock& b : chain.blocks)
        std::printf("%u\t%llu\n", b.type, static_cast<unsigned long long>(b.length));
    if (chain.blocks.empty())
        if (auto foreign = ReadForeignTrailer(src)) std::printf("AXS!\t%zu\n", foreign->size());
    ::close(fd);
    return 0;
}

}  // namespace

KAVIO_TOOL_COMMAND(caption, "caption",
                   "caption show FILE... | caption set FILE... [--mark-changed] [--delete 2:NNN]... [2:NNN=VALUE]... | "
                   "caption export|import|merge ...",
                   CaptionCommand);
KAVIO_TOOL_COMMAND(blocks, "blocks", "blocks FILE   (appended blocks from the end: type, length)", BlocksCommand);
