// kavio-tool print: pictures through a print layout template into a PDF, as
// the print dialog composes them for a printer; also lists the templates and
// starts a new one from the sample.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <string>
#include <vector>

#include "core/file_names.h"
#include "core/ini_store.h"
#include "core/startup.h"
#include "fileops/history.h"
#include "imaging/open_image.h"
#include "output/print_layout.h"
#include "output/print_pages.h"
#include "output/print_template.h"
#include "tool/command.h"
#include "tool/print_module.h"
#include "tool/tool_text.h"

namespace {

using namespace kavio::output;

// RunPrint parses the options, picks a working folder and then takes one of three paths. --list
// writes the built-in templates and prints the template names, --new writes a sample template
// under a new name, and otherwise Print runs a job. Print resolves the template argument to a
// file, reads and checks it, and opens a PDF sink whose device fixes resolution, orientation and
// gray. It then loads the template against that device and composes the files through
// PrintTemplatePages. The sink is released and printing is closed before the report is judged, and
// with --history each printed picture gets a history line carrying the owner name from KAVIO.INI.
constexpr const char* kUsage =
    "usage: kavio-tool print TEMPLATE FILE... --pdf OUT.pdf [--dpi N] [--gray] [--quality TEXT]\n"
    "                        [--orientation auto|portrait|landscape] [--title TEXT] [--history] [--work DIR]\n"
    "       kavio-tool print --list [--work DIR]\n"
    "       kavio-tool print --new NAME [--work DIR]\n"
    "  TEMPLATE is a template name in WORK/Print (the built-ins are written when missing) or a .plt file\n"
    "  --dpi: resolution of the PDF device (default 300); --quality: the print quality text\n"
    "  (\"High Quality\", \"200 dpi\", ...; default automatic); --history adds \"Print Done\" to each picture\n";

int Usage() {
    std::fputs(kUsage, stderr);
    // Returns 2 for a command-line mistake, apart from the 1 used for runtime failures.
    return 2;
}

// Prefers the password-database name of the real user id, then $USER, and gives an empty string
// when neither is there. The result becomes run.user_name.
std::string UserName() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

// Reads the owner key from KAVIO.INI in the working folder, with an empty default when it is
// absent. The result is the name written into history lines.
std::string OwnerName(const std::string& work) {
    kavio::core::IniStore ini;
    return ini.IniGetString(kavio::fileops::kOwnerSection, kavio::fileops::kOwnerKey, "",
                            kavio::core::JoinPath(work, "KAVIO.INI"));
}

bool ParseDpi(const std::string& text, int* dpi) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Rejects empty text, trailing characters and values outside 10..4800. For example "300"
    // passes, "300dpi" stops at 'd' and fails, and "5" is below the range. *dpi is left untouched
    // on failure.
    if (end == text.c_str() || *end != '\0' || v < 10 || v > 4800) return false;
    *dpi = static_cast<int>(v);
    return true;
}

int Print(const std::string& work, const std::string& template_arg, const std::vector<std::string>& files,
          const std::string& pdf, int dpi, bool gray, const std::string& quality, const std::string& orientation,
          const std::string& title, bool history) {
    std::string path = template_arg;
    // A bare name that is not a readable file is taken as a template in the working folder, and
    // the built-ins are written first so that a built-in name can resolve. An argument with a
    // slash, or one naming a readable file, is used as given.
    if (template_arg.find('/') == std::string::npos && !kavio::tool::FileReadable(template_arg)) {
        if (kavio::Status s = WriteBuiltInTemplates(work); !s) {
            kavio::tool::PrintError(s.error());
            return 1;
        }
        path = TemplatePath(work, template_arg);
    }
    kavio::core::IniStore store;
    kavio::Result<PrintTemplate> tpl = ReadPrintTemplate(store, path);
    if (!tpl) {
        std::fprintf(stderr, "kavio-tool print: %s (%s)\n", std::string(kNoTemplateText).c_str(), path.c_str());
        return 1;
    }
    // A template with no cells per page can place no picture, so it is refused before any PDF is
    // opened.
    if (tpl->CellsPerPage() <= 0) {
        std::fprintf(stderr, "kavio-tool print: %s (%s)\n", std::string(kBadTemplateText).c_str(), path.c_str());
        return 1;
    }
    // An orientation value of 2 means landscape. --orientation overrides this only when it is
    // portrait or landscape, so auto keeps the template's choice.
    bool landscape = TemplateOrientation(*tpl) == 2;
    if (orientation == "portrait") landscape = false;
    if (orientation == "landscape") landscape = true;

    std::string error;
    // The sink is opened before the template is loaded, because LoadPrintTemplate sizes the
    // template against the sink's device.
    auto sink = kavio::tool::OpenPdfSink({pdf, dpi, landscape, gray}, &error);
    if (!sink) {
        std::fprintf(stderr, "kavio-tool print: %s\n", error.c_str());
        return 1;
    }
    const PrintDevice device = sink->Device();
    LoadOptions options;
    // The quality text is turned into a resolution here. By the usage text, an empty string means
    // automatic.
    options.quality_dpi = QualityResolution(quality);
    kavio::Result<LoadedTemplate> loaded = LoadPrintTemplate(*tpl, &device, options);
    if (!loaded) {
        std::fprintf(stderr, "kavio-tool print: %s (%s)\n", loaded.error().detail.c_str(), path.c_str());
        return 1;
    }

    // Unreadable files are reported and counted but still passed to PrintTemplatePages, which the
    // closing message calls left empty. Any such file makes the exit status 1 even when pages were
    // printed.
    int unreadable = 0;
    for (const std::string& f : files) {
        if (kavio::Status s = kavio::tool::Readable(f); !s) {
            kavio::tool::PrintError(s.error());
            ++unreadable;
        }
    }
    PrintRun run;
    run.gray = gray;
    run.user_name = UserName();
    // RunPrint demands at least one file, so front() exists. The job's folder name is the last
    // component of that file's parent folder.
    run.folder_name = kavio::core::FileNameOf(kavio::core::ParentOf(files.front()));
    // The title question is answered with --title every time, even when it is empty, so the run
    // never waits for input.
    run.ask_title = [&title]() -> std::optional<std::string> { return title; };
    kavio::imaging::ImagingEngine engine;
    const PrintReport report = PrintTemplatePages(engine, *loaded, files, run, *sink);
    // The sink is destroyed and ClosePrinting called in this order before the report is checked,
    // so both happen on success and on failure alike.
    sink.reset();
    kavio::tool::ClosePrinting();
    if (!report.ok) {
        std::fprintf(stderr, "kavio-tool print: %s\n", report.message.c_str());
        return 1;
    }
    // Prints "1 page" for one page and, for example, "3 pages" for three.
    std::printf("%d %s\n", report.pages_printed, report.pages_printed == 1 ? "page" : "pages");
    int status = unreadable > 0 ? 1 : 0;
    if (history) {
        // Each returned string describes one picture without a history line. All of them are
        // printed, and any of them sets the status to 1. Every line is stamped with the current
        // time.
        for (const std::string& failure : AppendPrintHistory(report.printed, OwnerName(work), std::time(nullptr))) {
            std::fprintf(stderr, "kavio-tool print: no history line: %s\n", failure.c_str());
            status = 1;
        }
    }
    if (unreadable > 0) std::fprintf(stderr, "kavio-tool print: %d picture(s) left empty\n", unreadable);
    return status;
}

// Options may come in any order. Words that do not start with a dash collect in rest: the first is
// the template and the others are the files.
int RunPrint(const std::vector<std::string>& args) {
    std::string work, pdf, quality, orientation = "auto", title, new_name;
    int dpi = 300;
    bool gray = false, history = false, list = false;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has = i + 1 < args.size();
        if (a == "--pdf" && has) {
            pdf = args[++i];
        } else if (a == "--dpi" && has) {
            if (!ParseDpi(args[++i], &dpi)) {
                std::fprintf(stderr, "kavio-tool print: --dpi takes 10 to 4800\n");
                return 2;
            }
        } else if (a == "--gray" || a == "--grey") {
            gray = true;
        } else if (a == "--quality" && has) {
            quality = args[++i];
        } else if (a == "--orientation" && has) {
            orientation = args[++i];
            if (orientation != "auto" && orientation != "portrait" && orientation != "landscape") return Usage();
        } else if (a == "--title" && has) {
            title = args[++i];
        } else if (a == "--history") {
            history = true;
        } else if (a == "--work" && has) {
            work = args[++i];
        } else if (a == "--list") {
            list = true;
        } else if (a == "--new" && has) {
            new_name = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage();
        } else {
            rest.push_back(a);
        }
    }
    if (work.empty()) {
        char cwd[4096];
        work = kavio::core::ChooseWorkFolder(::getcwd(cwd, sizeof cwd) ? cwd : ".", kavio::core::DefaultDataFolder());
    }
    // --list and --new come before printing and ignore rest and --pdf. When both are given, --list
    // wins.
    if (list) {
        if (kavio::Status s = WriteBuiltInTemplates(work); !s) {
            kavio::tool::PrintError(s.error());
            return 1;
        }
        for (const std::string& name : ListTemplates(work)) std::printf("%s\n", name.c_str());
        return 0;
    }
    if (!new_name.empty()) {
        kavio::Result<std::string> made = WriteSampleTemplate(work, new_name);
        if (!made) {
            kavio::tool::PrintError(made.error());
            return 1;
        }
        std::printf("%s\n", made->c_str());
        return 0;
    }
    // Printing needs a template, at least one file and --pdf.
    if (rest.size() < 2 || pdf.empty()) return Usage();
    // Absolute paths name the folder in the job name and the pictures in their history.
    std::vector<std::string> files;
    for (auto it = rest.begin() + 1; it != rest.end(); ++it) {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(*it, ec);
        // If making the path absolute fails, the argument is kept as it was typed.
        files.push_back(ec ? *it : absolute.lexically_normal().string());
    }
    return Print(work, rest[0], files, pdf, dpi, gray, quality, orientation, title, history);
}

}  // namespace

KAVIO_TOOL_COMMAND(print, "print", "print TEMPLATE FILE... --pdf OUT.pdf [--dpi N] [--gray]  (also --list, --new NAME)",
                   RunPrint);
