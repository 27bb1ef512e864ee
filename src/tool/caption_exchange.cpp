/*
 * Implements the caption export, import and merge subcommands, which move captions between image
 * files and delimited text or apply one template caption to many files. Each entry point parses
 * its own argument list. Bad usage prints a usage line and returns 2, a failure to read, choose a
 * format or write returns 1, and anything else returns 0. Export and import choose a text layout
 * through ChooseFormat, start from the built-in kLayoutNorvane layout, and both refuse a layout
 * without a name column. Import also settles the image folder, the charset tables and the
 * placeholder picture before calling ImportTextData, while merge unfolds, merges, stamps history,
 * folds and saves each file in turn.
 */
#include "tool/caption_exchange.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "core/file_names.h"
#include "core/file_types.h"
#include "core/ini_store.h"
#include "core/startup.h"
#include "fileops/history.h"
#include "metadata/caption_batch.h"
#include "metadata/caption_file.h"
#include "metadata/caption_merge.h"
#include "metadata/caption_template.h"
#include "metadata/charset_tables.h"
#include "metadata/text_exchange.h"
#include "metadata/text_exchange_files.h"
#include "platform/atomic_file.h"
#include "search/save_text_request.h"
#include "tool/tool_text.h"

namespace kavio::tool {

namespace {

using namespace kavio::metadata;

// Printed by both export and import when the chosen format has no column that names the file.
constexpr const char* kNoNameColumn = "One of the columns must be set to Filename of Full path!";
// Shown when statvfs reports the image folder as read-only, whatever kind of medium holds it.
constexpr const char* kCdFolder =
    "Image Directory can not be on a CD-ROM.\nCopy the images to a folder on a harddisk\nand select this folder as "
    "Image Folder.";

// Falls back to "." when getcwd fails, for example on a path longer than the 4096-byte buffer.
std::string WorkFolder() {
    char cwd[4096];
    return core::ChooseWorkFolder(::getcwd(cwd, sizeof cwd) ? cwd : ".", core::DefaultDataFolder());
}

// --layout NAME (built-in or custom) or --format FILE.FIM.
bool ChooseFormat(const std::string& layout, const std::string& fim, TextFormat& format) {
    std::string error;
    // An explicit .FIM file is used alone and is never combined with a layout name; callers
    // already reject the two given together.
    if (!fim.empty()) {
        if (LoadTextFormatFile(fim, format, &error)) return true;
        std::fprintf(stderr, "kavio-tool: %s\n", error.c_str());
        return false;
    }
    // Built-in names are tried first, so a custom NAME.FIM in the work folder with the same name
    // as a built-in layout is never loaded.
    const int index = BuiltInLayoutIndex(layout);
    if (index >= 0) {
        format = BuiltInTextFormat(index);
        return true;
    }
    const std::string path = core::JoinPath(TextFormatFolder(WorkFolder()), layout + ".FIM");
    if (LoadTextFormatFile(path, format, &error)) return true;
    // The loader's own error text is appended so the user sees why the custom file failed.
    std::fprintf(stderr, "kavio-tool: no layout \"%s\" (%s)\n", layout.c_str(), error.c_str());
    return false;
}

// Each switch sets one of two flags, and a later switch overrides an earlier one, so "--add
// --replace" leaves add false. It returns false for anything else so callers can go on to test
// other options.
bool ParseMergeChoice(const std::string& a, MergeOptions& options) {
    if (a == "--add") options.add = true;
    else if (a == "--replace") options.add = false;
    else if (a == "--clear") options.clear = true;
    else if (a == "--keep") options.clear = false;
    else return false;
    return true;
}

}  // namespace

int CaptionExport(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string layout, fim, out_path;
    bool utf8 = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A value option given last, with nothing after it, fails this test and falls into the
        // "--" branch below, which aborts parsing.
        if ((a == "--layout" || a == "--format" || a == "--out") && i + 1 < args.size()) {
            (a == "--layout" ? layout : a == "--format" ? fim : out_path) = args[++i];
        } else if (a == "--utf8") {
            utf8 = true;
        } else if (a.rfind("--", 0) == 0) {
            // Clearing the files makes the usage check below fire for any unknown option.
            files.clear();
            break;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty() || (!layout.empty() && !fim.empty())) {
        std::fprintf(stderr,
                     "usage: kavio-tool caption export FILE... [--layout NAME | --format FILE.FIM] [--out DATAFILE] "
                     "[--utf8]\n");
        return 2;
    }
    TextFormat format = BuiltInTextFormat(kLayoutNorvane);
    if ((!layout.empty() || !fim.empty()) && !ChooseFormat(layout, fim, format)) return 1;
    if (!HasNameColumn(format)) {
        std::fprintf(stderr, "kavio-tool: %s\n", kNoNameColumn);
        return 1;
    }
    TextExportResult exported = ExportTextData(format, files, utf8);
    // Unreadable files do not stop the export: the text is still written, but the exit status
    // becomes 1.
    const int status = exported.unreadable.empty() ? 0 : 1;
    for (const std::string& path : exported.unreadable)
        std::fprintf(stderr, "kavio-tool: cannot read %s\n", path.c_str());
    const std::string& text = exported.data;
    const ExportCounts& counts = exported.counts;
    if (out_path.empty()) {
        // A short write or a failing flush, such as on a closed pipe, counts as an error and
        // returns 1.
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
            std::perror("kavio-tool: writing standard output");
            return 1;
        }
    } else {
        platform::AtomicFile file;
        // The three steps short-circuit, so the first failing one ends the export with status 1.
        if (!file.Open(out_path) || !file.Write(text) || !file.Commit()) {
            std::fprintf(stderr, "kavio-tool: cannot write %s\n", out_path.c_str());
            return 1;
        }
    }
    // The summary goes to standard error, so standard output carries only the exported data.
    std::fprintf(stderr, "%zu lines written", counts.lines);
    if (counts.separators_replaced)
        std::fprintf(stderr, ", %zu separators inside values written as blanks", counts.separators_replaced);
    if (counts.lossy_values) std::fprintf(stderr, ", %zu values lost characters", counts.lossy_values);
    std::fprintf(stderr, "\n");
    return status;
}

// Writes the captions from a delimited text file into image files. It reports each skipped line
// with its number and returns 1 if any line was skipped.
int CaptionImport(const std::vector<std::string>& args) {
    std::string data_path, folder, layout, fim;
    bool merge = false, dummies = true;
    MergeOptions merge_options;
    // Merging adds by default; only --replace turns this off.
    merge_options.add = true;
    bool bad = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "--folder" || a == "--layout" || a == "--format") && i + 1 < args.size()) {
            (a == "--folder" ? folder : a == "--layout" ? layout : fim) = args[++i];
        } else if (a == "--merge") {
            merge = true;
        } else if (a == "--no-dummies") {
            dummies = false;
        } else if (ParseMergeChoice(a, merge_options)) {
        } else if (a.rfind("--", 0) != 0 && data_path.empty()) {
            data_path = a;
        } else {
            bad = true;
        }
    }
    if (bad || data_path.empty() || (!layout.empty() && !fim.empty())) {
        std::fprintf(stderr,
                     "usage: kavio-tool caption import DATAFILE [--merge [--add|--replace] [--clear|--keep]] "
                     "[--folder DIR] [--layout NAME | --format FILE.FIM] [--no-dummies]\n");
        return 2;
    }
    std::string data;
    if (!platform::ReadWholeFile(data_path, data)) {
        std::fprintf(stderr, "kavio-tool: cannot read %s\n", data_path.c_str());
        return 1;
    }
    TextFormat format = BuiltInTextFormat(kLayoutNorvane);
    if (!layout.empty() || !fim.empty()) {
        if (!ChooseFormat(layout, fim, format)) return 1;
    } else {
        // Without --layout or --format, DetectTextFormat works on the data itself, starting from
        // the kLayoutNorvane default.
        DetectTextFormat(data, format);
    }
    // --no-dummies overrides whatever the chosen or detected format says about creating dummies.
    if (!dummies) format.create_dummies = false;
    if (!HasNameColumn(format)) {
        std::fprintf(stderr, "kavio-tool: %s\n", kNoNameColumn);
        return 1;
    }
    // Without --folder, images are looked for beside the data file: "/data/list.txt" gives
    // "/data/", and a bare "list.txt" gives ".".
    if (folder.empty()) {
        const std::size_t slash = data_path.rfind('/');
        folder = slash == std::string::npos ? "." : data_path.substr(0, slash + 1);
    }
    struct statvfs vfs {};
    // A failing statvfs does not stop the import; only a folder known to be on a read-only file
    // system is refused.
    if (::statvfs(folder.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) {
        std::fprintf(stderr, "kavio-tool: %s\n", kCdFolder);
        return 1;
    }
    const std::string work = WorkFolder();
    core::IniStore ini;
    std::string bad_code_page;
    std::unique_ptr<CharsetTables> tables = CharsetTablesForWorkFolder(ini, work, &bad_code_page);
    // When no tables come back for the work folder, the default tables are used.
    const CharsetTables& charset = tables ? *tables : CharsetTables::Default();

    TextImportOptions options;
    options.format = format;
    options.image_folder = folder;
    options.merge = merge;
    options.merge_options = merge_options;
    options.placeholder_path = PlaceholderPicturePath(work);
    std::string placeholder_error;
    // A missing placeholder picture is only a warning, and the import still runs.
    if (format.create_dummies && !EnsurePlaceholderPicture(work, &placeholder_error))
        std::fprintf(stderr, "kavio-tool: %s\n", placeholder_error.c_str());
    // charset stays alive until this function returns, which is after ImportTextData has used the
    // pointer.
    options.tables = &charset;
    // Request names come from a generator seeded once per run with the clock's low bits.
    search::SaveTextRequests requests(static_cast<std::uint32_t>(std::time(nullptr)) & 0xFFFFu);
    // The index server stores a PDF document's caption; the document stays untouched.
    options.diverts = [](const std::string& path) { return search::IsPdfDocument(path); };
    // For diverted paths, the merged caption is written as a save request addressed to the
    // enclosing archive instead of being written into the document. A document outside any archive
    // fails with a reason.
    options.divert = [&requests](const std::string& path, const IptcRecord& merged, std::string& error) {
        const std::string archive = search::EnclosingArchive(path);
        if (archive.empty()) {
            error = "a PDF document outside an indexed archive";
            return false;
        }
        Result<std::string> request = requests.Write(archive, path, IptcFileStream(merged));
        // A failed Result converts to false, and its description becomes the reason for the
        // failure.
        if (!request) error = request.error().Describe();
        return static_cast<bool>(request);
    };
    const TextImportResult result = ImportTextData(data, options);
    // Skipped lines go to standard error, while the one-line summary goes to standard output.
    for (const auto& [number, why] : result.skipped) std::fprintf(stderr, "line %zu: %s\n", number, why.c_str());
    const std::size_t written = result.written_count(), skipped = result.skipped.size();
    std::printf("%zu captions written, %zu skipped\n", written, skipped);
    return skipped ? 1 : 0;
}

// Applies the caption loaded from the template file to every file that follows it and saves each
// file in place, using the merge switches given.
int CaptionMerge(const std::vector<std::string>& args) {
    MergeOptions options;
    std::vector<std::string> files;
    bool bad = false;
    for (const std::string& a : args) {
        // Merge switches may appear anywhere, and any other option makes the call bad. A template
        // and at least one file are required.
        if (ParseMergeChoice(a, options)) continue;
        if (a.rfind("--", 0) == 0) bad = true;
        else files.push_back(a);
    }
    if (bad || files.size() < 2) {
        std::fprintf(stderr,
                     "usage: kavio-tool caption merge TEMPLATE.ipt FILE... [--add | --replace] [--clear | --keep]\n");
        return 2;
    }
    IptcRecord incoming;
    std::string error;
    if (!LoadCaptionTemplate(files[0], incoming, &error)) {
        // When the loader gives no reason, a plain cannot-read message is built. That temporary
        // string lives to the end of the full expression, so its c_str stays valid during fprintf.
        std::fprintf(stderr, "kavio-tool: %s\n", error.empty() ? ("cannot read " + files[0]).c_str() : error.c_str());
        return 1;
    }
    // The template and each file are unfolded before merging, and each file is folded again before
    // saving, so the merge works on the same form on both sides.
    IptcUnfoldLocalCaption(incoming);
    core::IniStore ini;
    // The owner name for history lines is read from KAVIO.INI in the work folder and is empty when
    // unset.
    const std::string owner =
        ini.IniGetString(fileops::kOwnerSection, fileops::kOwnerKey, "", core::JoinPath(WorkFolder(), "KAVIO.INI"));
    int status = 0;
    for (std::size_t i = 1; i < files.size(); ++i) {
        const std::string& path = files[i];
        // An unreadable file is reported and skipped; the other files are still merged, and the
        // status becomes 1.
        if (!FileReadable(path)) {
            std::fprintf(stderr, "kavio-tool: cannot read %s\n", path.c_str());
            status = 1;
            continue;
        }
        IptcRecord record;
        ReadCaption(path, record);
        IptcUnfoldLocalCaption(record);
        MergeCaption(record, incoming, options);
        // Each file gets a "Text Saved" history line with the owner and the current time, added
        // before folding and saving.
        fileops::AddHistoryLine(
            record, fileops::EncodeHistoryLine(record, fileops::HistoryText(owner, "Text Saved", std::time(nullptr))));
        IptcFoldLocalCaption(record);
        if (!metadata::SaveCaptionLiftingProtection(path, record, error)) {
            std::fprintf(stderr, "kavio-tool: %s: %s\n", path.c_str(), error.c_str());
            status = 1;
        }
    }
    return status;
}

}  // namespace kavio::tool
