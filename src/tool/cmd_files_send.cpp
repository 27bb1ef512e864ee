// kavio-tool files send: sending pictures through an output shortcut of the
// configuration, as a drop on the shortcut does, answering every question as
// "OK All" would.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/file_names.h"
#include "core/ini_store.h"
#include "core/startup.h"
#include "fileops/history.h"
#include "metadata/caption_template.h"
#include "output/send_communication.h"
#include "output/send_output.h"

namespace kavio::tool {

namespace {

constexpr const char* kSendUsage =
    "usage: kavio-tool files send OUTPUT_NAME FILE... [--work FOLDER] [--config FILE] [--replace]\n"
    "                   [--companions EXT,...]\n";

// If getcwd fails, "." is returned and relative paths stay relative.
std::string Here() {
    char cwd[4096];
    return ::getcwd(cwd, sizeof cwd) ? cwd : ".";
}

std::string WholePath(const std::string& path) {
    return !path.empty() && path[0] == '/' ? path : core::JoinPath(Here(), path);
}

}  // namespace

// Loads the configuration, finds the output shortcut by name, and sends the files through
// SendWithoutDialog unless the shortcut's communication replaces the copy. Then the list or script
// file, the drop on the image program and the program launch each run on the files handed on. Any
// failure sets status 1, but later steps still run.
int RunFilesSend(const std::vector<std::string>& args, const fileops::CompanionRule& companions) {
    std::vector<std::string> words;
    std::string work, config_path;
    bool replace = false;
    // args[0] is "send".
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--work" && i + 1 < args.size()) {
            work = args[++i];
        } else if (a == "--config" && i + 1 < args.size()) {
            config_path = args[++i];
        } else if (a == "--replace") {
            replace = true;
        } else if (a == "--companions" && i + 1 < args.size()) {
            // Skips the value too; RunFiles has already read it.
            ++i;  // taken by the caller
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "kavio-tool files send: unknown option '%s'\n%s", a.c_str(), kSendUsage);
            return 2;
        } else {
            words.push_back(a);
        }
    }
    // The output name and at least one file.
    if (words.size() < 2) {
        std::fputs(kSendUsage, stderr);
        return 2;
    }
    if (work.empty()) work = core::ChooseWorkFolder(Here(), core::DefaultDataFolder());
    core::IniStore ini;
    core::Configuration configuration(ini, work);
    // Without --config, the configuration's default file is used. It must pass IsConfigurationFile
    // and load with a zero result.
    if (config_path.empty()) config_path = configuration.DefaultFilePath();
    if (!core::IsConfigurationFile(config_path)) {
        std::fprintf(stderr, "kavio-tool files send: %s is not a configuration file\n", config_path.c_str());
        return 1;
    }
    if (configuration.Load(config_path, false) != 0) {
        std::fprintf(stderr, "kavio-tool files send: cannot load %s\n", config_path.c_str());
        return 1;
    }
    const core::FolderRecord* output = output::FindOutput(configuration.record().output, words[0]);
    if (!output) {
        std::fprintf(stderr, "kavio-tool files send: no output shortcut is named '%s'\n", words[0].c_str());
        return 1;
    }
    std::vector<std::string> sources;
    for (std::size_t i = 1; i < words.size(); ++i) sources.push_back(WholePath(words[i]));
    // A single missing file stops the command before anything is sent.
    for (const std::string& s : sources)
        if (::access(s.c_str(), F_OK) != 0) {
            std::fprintf(stderr, "kavio-tool files send: %s: the file is not available\n", s.c_str());
            return 1;
        }

    metadata::IptcRecord caption_template;
    // The template is used only when the shortcut's flag is set and a template name is given.
    const bool use_template = (output->flags & core::FolderRecord::kOutApplyTemplate) && !output->text_template.empty();
    if (use_template) {
        const std::string path =
            metadata::CaptionTemplatePath(metadata::CaptionTemplateFolder(work), output->text_template);
        std::string error;
        if (!metadata::LoadCaptionTemplate(path, caption_template, &error)) {
            std::fprintf(stderr, "kavio-tool files send: %s\n", error.c_str());
            return 1;
        }
    }

    int status = 0;
    std::vector<std::string> handed = sources;
    // When communication replaces the copy, nothing is copied and the original paths are handed
    // on.
    if (!output::CommunicationReplacesCopy(output->flags)) {
        output::SendRunOptions options;
        options.move = (output->flags & core::FolderRecord::kOutMove) != 0;
        options.companions = companions;
        options.owner = ini.IniGetString(fileops::kOwnerSection, fileops::kOwnerKey, "", configuration.MainIniPath());
        options.caption_template = use_template ? &caption_template : nullptr;
        if (output->flags & core::FolderRecord::kOutTagProfile) options.colour_record = output::SendColourRecord(work);
        output::SendCallbacks callbacks;
        // With --replace, every existing target is replaced silently. Without it, the clash is
        // printed and the file is kept.
        callbacks.ask_replace = [&](const std::string& target) {
            if (!replace) std::fprintf(stderr, "kavio-tool files send: %s already exists!\n", target.c_str());
            return replace ? output::ReplaceAnswer::kYes : output::ReplaceAnswer::kNo;
        };
        callbacks.failed = [&](const std::string& source, const output::SendOutcome& o) {
            status = 1;
            if (o.code == output::kSendSameFile)
                std::fprintf(stderr,
                             "kavio-tool files send: %s: Cannot copy to the original location with same file name.\n",
                             source.c_str());
            else if (!(o.code == output::kSendFailed && !replace && ::access(o.target.c_str(), F_OK) == 0))
                std::fprintf(stderr, "kavio-tool files send: %s: %s\n", source.c_str(),
                             o.reason.empty() ? "the send failed" : o.reason.c_str());
        };
        const output::SendRunResult run = output::SendWithoutDialog(*output, sources, options, callbacks);
        for (const std::string& t : run.sent) std::printf("sent %s\n", t.c_str());
        // Skipped files fail the run.
        if (!run.skipped.empty()) status = 1;
        // Only the files actually sent go on to the communication steps.
        handed = run.sent;
    }

    output::CommunicationResult comm = output::RunCommunicationFiles(*output, handed, "", "");
    for (const std::string& p : comm.left_out)
        std::fprintf(stderr, "kavio-tool files send: left out of %s (control characters in the name): %s\n",
                     comm.written_file.c_str(), p.c_str());
    for (const std::string& e : comm.errors) std::fprintf(stderr, "kavio-tool files send: %s\n", e.c_str());
    if (comm.list_written || comm.script_written) std::printf("wrote %s\n", comm.written_file.c_str());
    if (!comm.errors.empty() || !comm.left_out.empty()) status = 1;
    output::ProgramLauncher launcher;
    // The drop goes to the image program whose path is set in the main INI file.
    const output::LaunchResult drop = output::RunCommunicationDrop(
        *output, handed,
        ini.IniGetString(output::kImageAppSection, output::kImageAppPathKey, "", configuration.MainIniPath()),
        launcher);
    if (drop.started) {
        std::printf("handed %zu file(s) to pid %d\n", handed.size(), static_cast<int>(drop.pid));
        // Each picture's history tells it went to another program.
        std::vector<fileops::HistoryJob> opened;
        // Each handed file gets an open-log line, with no copy and not yet marked ok.
        for (const std::string& p : handed) opened.push_back({p, std::string(output::kOpenLogEvent), {}, false});
        const std::string owner =
            ini.IniGetString(fileops::kOwnerSection, fileops::kOwnerKey, "", configuration.MainIniPath());
        if (fileops::AppendHistoryAll(opened, owner, std::time(nullptr)) > 0) {
            for (const fileops::HistoryJob& job : opened)
                if (!job.ok)
                    std::fprintf(stderr, "kavio-tool files send: the history line of %s was not written: %s\n",
                                 job.path.c_str(), job.error.c_str());
            status = 1;
        }
    } else if (!drop.error.empty()) {
        std::fprintf(stderr, "kavio-tool files send: %s\n", drop.error.c_str());
        status = 1;
    }
    const output::LaunchResult launch = output::RunCommunicationLaunch(*output, handed, launcher);
    if (launch.started)
        std::printf("started %s (pid %d)\n", output->launch_program.c_str(), static_cast<int>(launch.pid));
    // found means the program was already running. It is printed, and only an error text fails the
    // run.
    if (launch.found) std::printf("already running: %s\n", output->launch_program.c_str());
    if (!launch.error.empty()) {
        std::fprintf(stderr, "kavio-tool files send: %s\n", launch.error.c_str());
        status = 1;
    }
    return status;
}

}  // namespace kavio::tool
