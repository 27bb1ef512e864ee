// kavio-tool template: a text template expanded for each file's caption, as
// the thumbnail labels and text views show it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "metadata/caption_file.h"
#include "metadata/iptc_record.h"
#include "metadata/text_template.h"
#include "tool/command.h"
#include "tool/tool_text.h"

namespace {

using namespace kavio::metadata;
using kavio::tool::FileReadable;
using kavio::tool::FromCommandLine;

constexpr const char* kUsage =
    "usage: kavio-tool template FILE... [--template TEMPLATE_FILE | --text TEXT] [--now UNIX_SECONDS]\n";

// Line breaks of any kind become a line feed for the terminal.
std::string ForTerminal(std::string_view text) {
    // "a\r\nb\rc\n" becomes "a\nb\nc\n": a CR LF pair and a lone CR each give one line feed, and a
    // lone line feed passes unchanged.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Text after the last '/', or the whole path when it has none; a path ending in '/' gives an empty
// name.
std::string BaseName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int TemplateCommand(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::optional<std::string> template_text;
    // One context serves every file and only file_name changes per file, so --now applies to all
    // of them.
    TemplateContext context;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--template" || a == "--text" || a == "--now") {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "kavio-tool: %s needs a value\n%s", a.c_str(), kUsage);
                return 2;
            }
            const std::string& value = args[++i];
            if (a == "--now") {
                char* end = nullptr;
                // errno is cleared first so an out-of-range value, which strtoll reports only
                // through ERANGE, is caught along with empty text and trailing characters.
                errno = 0;
                long long t = std::strtoll(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || errno != 0) {
                    std::fprintf(stderr, "kavio-tool: --now needs a number of seconds\n");
                    return 2;
                }
                context.now = static_cast<std::time_t>(t);
                continue;
            }
            // A second --template or --text, even a repeat of the same option, is refused.
            if (template_text) {
                std::fprintf(stderr, "kavio-tool: give one of --template and --text\n");
                return 2;
            }
            if (a == "--text") {
                // FromCommandLine turns each literal \n into a CR LF pair, the line break the
                // expansion receives.
                template_text = FromCommandLine(value);
            } else {
                template_text = ReadTemplateFile(value);
                if (!template_text) {
                    std::fprintf(stderr, "kavio-tool: cannot read the template %s\n", value.c_str());
                    return 1;
                }
            }
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            std::fprintf(stderr, "kavio-tool: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    // Becomes 1 when any file cannot be read; the remaining files are still expanded.
    int status = 0;
    for (const std::string& path : files) {
        if (!FileReadable(path)) {
            std::fprintf(stderr, "kavio-tool: cannot read %s\n", path.c_str());
            status = 1;
            continue;
        }
        IptcRecord record;
        // ReadCaption's result is not checked, so a file whose caption cannot be read is still
        // expanded from whatever the record holds.
        ReadCaption(path, record);
        IptcUnfoldLocalCaption(record);
        context.file_name = BaseName(path);
        // template_text stays empty when neither --template nor --text was given, and is passed on
        // as such.
        std::string text = ExpandTextTemplateUtf8(record, template_text, context);
        // The "# path" header appears only when several files are given, so a single file's output
        // is the bare text.
        if (files.size() > 1) std::printf("# %s\n", path.c_str());
        // Written whole: a caption value may hold a NUL byte.
        text = ForTerminal(text) + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    return status;
}

}  // namespace

KAVIO_TOOL_COMMAND(text_template, "template",
                   "template FILE... [--template TEMPLATE_FILE | --text TEXT] [--now UNIX_SECONDS]   "
                   "(a label template expanded per file)",
                   TemplateCommand);
