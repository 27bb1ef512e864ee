// kavio-tool drop-record: the 6252-byte record a drop of the picture hands to
// the page-layout program, on standard output, built with the settings of the
// configuration in the working folder.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/file_names.h"
#include "core/ini_store.h"
#include "core/startup.h"
#include "fileops/history.h"
#include "output/drop_build.h"
#include "tool/command.h"

namespace kavio::tool {
namespace {

constexpr const char* kUsage =
    "usage: kavio-tool drop-record FILE [--direct] [--quickdrop] [--convert] [--work FOLDER] > RECORD\n";

// Options may come before or after FILE. A lone "-" is taken as the file name, because only
// arguments longer than one character are treated as options. A second file name gives the usage.
int RunDropRecord(const std::vector<std::string>& args) {
    std::string file, work;
    bool direct = false, quick = false, convert = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--direct") {
            direct = true;
        } else if (a == "--quickdrop") {
            quick = true;
        } else if (a == "--convert") {
            convert = true;
        } else if (a == "--work" && i + 1 < args.size()) {
            work = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "kavio-tool drop-record: unknown option '%s'\n%s", a.c_str(), kUsage);
            return 2;
        } else if (file.empty()) {
            file = a;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // The record is binary, so standard output must be redirected. On a terminal the usage is
    // shown and the exit is 2.
    if (file.empty() || ::isatty(STDOUT_FILENO)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    char cwd[4096];
    const std::string here = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
    // A relative FILE is made absolute against the current directory, so the record holds the full
    // path.
    if (file[0] != '/') file = core::JoinPath(here, file);
    if (work.empty()) work = core::ChooseWorkFolder(here, core::DefaultDataFolder());

    // The configuration gives the template, the options and the thumbnail
    // folder; a working folder without one builds with the defaults.
    core::IniStore ini;
    core::Configuration configuration(ini, work);
    const std::string config_path = configuration.DefaultFilePath();
    output::DropSettings settings;
    std::string thumbnails = configuration.DefaultThumbnailFolder();
    // Settings come from the configuration only when the file passes the check and loads with
    // result 0. Otherwise the defaults stay and only the template path is set below.
    if (core::IsConfigurationFile(config_path) && configuration.Load(config_path, false) == 0) {
        const core::ConfigurationRecord& r = configuration.record();
        settings.drop_template_path = r.drop_template;
        settings.quick_drop = (r.options2 & core::ConfigurationRecord::kQuickDrop) != 0;
        settings.convert_text = (r.options & output::kDropConvertTextOption) != 0;
        if (!r.thumbnail_folder.empty()) thumbnails = r.thumbnail_folder;
    } else {
        // Without a configuration, the template is looked for in Edit/DropTemplate.txt under the
        // work folder.
        settings.drop_template_path = core::JoinPath(work, "Edit/DropTemplate.txt");
    }
    // The command-line flags can only switch these settings on, never off against the
    // configuration.
    settings.quick_drop = settings.quick_drop || quick;
    settings.convert_text = settings.convert_text || convert;
    // The owner comes from the main ini file, and is empty when the key is absent.
    settings.owner = ini.IniGetString(fileops::kOwnerSection, fileops::kOwnerKey, "", configuration.MainIniPath());

    std::string error;
    const std::optional<output::DropPicture> picture = output::ReadDropPicture(file, &error);
    if (!picture) {
        std::fprintf(stderr, "kavio-tool drop-record: %s\n", error.c_str());
        return 1;
    }
    // The quick-drop folder is derived from the thumbnail folder, which is the configuration's
    // when it names one.
    output::QuickDropRing ring(output::QuickDropFolder(thumbnails));
    const output::BuiltDrop built = output::BuildDropFor(*picture, direct, settings, &ring);
    // The quick-drop path goes to standard error, so standard output holds only the record bytes.
    if (!built.quick_drop_path.empty()) std::fprintf(stderr, "quickdrop %s\n", built.quick_drop_path.c_str());
    // The flush result is checked too, so data still sitting in the buffer that fails to write is
    // reported with exit 1.
    if (std::fwrite(built.record.data(), 1, built.record.size(), stdout) != built.record.size() ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "kavio-tool drop-record: cannot write the record\n");
        return 1;
    }
    return 0;
}

}  // namespace

KAVIO_TOOL_COMMAND(drop_record, "drop-record", "drop-record FILE [--direct]   the 6252-byte drop record on stdout",
                   RunDropRecord);

}  // namespace kavio::tool
