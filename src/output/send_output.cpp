/*
 * Sends pictures to an output folder. SendToOutput moves or copies one picture, or takes a linked
 * copy to be placed later. It then writes a changed caption, appends a colour record and adjusts
 * file and folder times; that caption is built beforehand by ChangedCaption and ApplySendTemplate
 * from the output's flags and a template. SendWithoutDialog drives a batch: it asks about
 * replacing, stops on cancel or a missing source, and queues one history line per copied source.
 * Its settle step writes those lines together, then places the waiting linked copies and steps
 * each folder's time once.
 */
#include "output/send_output.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <utility>

#include "colour/monitor.h"
#include "core/file_names.h"
#include "fileops/file_operations.h"
#include "fileops/history.h"
#include "metadata/appended_blocks.h"
#include "metadata/caption_file.h"
#include "metadata/text_template.h"
#include "writers/save_image.h"

namespace kavio::output {

namespace {

using fileops::OpResult;
using fileops::Outcome;

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Datasets a template never brings: the picture's own identifiers, notes,
// history and camera data.
bool IsOwnDataset(int dataset) { return (dataset >= 186 && dataset <= 188) || (dataset >= 230 && dataset <= 232); }

// Only these three outcomes keep their own code; every other failure becomes kSendFailed.
int CodeOf(const OpResult& r) {
    switch (r.outcome) {
        case Outcome::kOk: return kSendOk;
        case Outcome::kSourceMissing: return kSendSourceMissing;
        case Outcome::kSameFile: return kSendSameFile;
        default: return kSendFailed;
    }
}

// Steps the folder's modification time on by 2 seconds, so that a browser
// comparing folder times sees the change even within one second.
void NudgeFolderTime(const std::string& folder) {
    // When the folder cannot be stat'ed nothing changes. The access time is left alone, and the
    // modification time moves on from its own value rather than from now: 100.5 seconds becomes
    // 102.5.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return;
    timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    times[1].tv_sec += 2;
    ::utimensat(AT_FDCWD, folder.c_str(), times, 0);
}

void TouchNow(const std::string& path) {
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace

// Moves only when Ctrl is not held and either the output moves pictures out of a source folder
// that allows deletion, or the source folder moves on drag whatever its delete permission.
// Example: kMoveOnDrag without kAllowDelete gives a move with allow_delete false.
MoveChoice MoveChoiceFor(std::uint32_t output_flags, std::uint32_t source_folder_flags, bool ctrl_held) {
    const bool allow_delete = (source_folder_flags & core::FolderRecord::kAllowDelete) != 0;
    const bool output_moves = allow_delete && (output_flags & core::FolderRecord::kOutMove) != 0;
    const bool folder_moves = (source_folder_flags & core::FolderRecord::kMoveOnDrag) != 0;
    return {!ctrl_held && (output_moves || folder_moves), allow_delete};
}

// Any value of the question bits other than the three named falls back to asking for a prefix.
std::uint32_t QuestionOf(std::uint32_t output_flags) {
    const std::uint32_t q = output_flags & core::FolderRecord::kOutQuestionMask;
    if (q == core::FolderRecord::kOutDontAsk || q == core::FolderRecord::kOutAskName ||
        q == core::FolderRecord::kOutAskNamePrefix)
        return q;
    return core::FolderRecord::kOutAskPrefix;
}

// A separator follows a prefix only when the prefix is non-empty, starts with a character above a
// blank, and the separator is not NUL. Example: prefixes job, empty and web with separators '_',
// '-', '_' and the name p.jpg give job_web_p.jpg.
std::string ComposeSendName(const std::array<std::string, 3>& prefixes, const std::array<char, 3>& separators,
                            std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < 3; ++i) {
        out += prefixes[i];
        if (!prefixes[i].empty() && static_cast<unsigned char>(prefixes[i][0]) > ' ' && separators[i] != '\0')
            out += separators[i];
    }
    out += name;
    return out;
}

// Fields come only from the template's record 2, and never from its version, the picture's own
// datasets, or dataset 10 when the user sets the priority. A field the template holds replaces the
// record's, except that with kOutKeepText the template's keyword and supplemental category values
// are added to the existing ones. A field the template lacks is dropped unless kOutKeepText is
// set. Example: keywords {a} with template keywords {b} give {a, b} with keep and {b} without.
void ApplySendTemplate(metadata::IptcRecord& record, const metadata::IptcRecord& caption_template,
                       std::uint32_t output_flags, const std::string& new_file_name, std::optional<std::time_t> now) {
    const bool keep = (output_flags & core::FolderRecord::kOutKeepText) != 0;
    const bool priority_asked = (output_flags & core::FolderRecord::kOutNotesAndPriority) != 0;
    metadata::TemplateContext context;
    context.file_name = new_file_name;
    context.now = now;

    // Expanded against the caption as it was, so field codes take the image's own values.
    const metadata::IptcRecord before = record;
    // Indexed by dataset number; several values of one dataset keep their template order.
    std::array<std::vector<std::string>, 256> values;
    std::array<bool, 256> held{};
    metadata::IptcForEach(caption_template.stream, [&](int rec, int dataset, std::string_view stored) {
        if (rec != 2 || dataset == metadata::kIptcVersion || IsOwnDataset(dataset)) return true;
        if (dataset == 10 && priority_asked) return true;
        held[static_cast<std::size_t>(dataset)] = true;
        const std::string utf8 = metadata::IptcValueToUtf8(caption_template, stored);
        values[static_cast<std::size_t>(dataset)].push_back(metadata::ExpandTextTemplateUtf8(before, utf8, context));
        return true;
    });
    for (int dataset = 1; dataset < 256; ++dataset) {
        if (IsOwnDataset(dataset)) continue;
        const auto d = static_cast<std::size_t>(dataset);
        if (!held[d]) {
            // The priority the user chose stays, whatever the template holds.
            if (!keep && !(dataset == 10 && priority_asked)) metadata::IptcDeleteField(record, dataset);
            continue;
        }
        const bool add_to = keep && (dataset == metadata::kIptcSuppCategory || dataset == metadata::kIptcKeywords);
        if (!add_to) metadata::IptcDeleteField(record, dataset);
        for (const std::string& v : values[d]) {
            // A value that expands to nothing adds no field.
            if (v.empty()) continue;
            metadata::IptcAddValue(record, dataset, metadata::IptcValueFromUtf8(record, v));
        }
    }
    // A caption that the template emptied still carries the version dataset.
    if (record.stream.empty()) record.stream = std::string(metadata::kIptcVersionDataset);
}

bool ChangesCaption(std::uint32_t output_flags) {
    return (output_flags & (core::FolderRecord::kOutNotesAndPriority | core::FolderRecord::kOutApplyTemplate)) != 0;
}

// The priority is set first, and empty priority text clears it. ApplySendTemplate then leaves
// dataset 10 alone under the same flag, so the chosen priority survives the template.
metadata::IptcRecord ChangedCaption(const metadata::IptcRecord& source, std::uint32_t output_flags,
                                    const CaptionChange& change) {
    metadata::IptcRecord record = source;
    if ((output_flags & core::FolderRecord::kOutNotesAndPriority) && change.priority) {
        metadata::IptcDeleteField(record, 10);
        if (!change.priority->empty()) metadata::IptcAddValue(record, 10, *change.priority);
    }
    if (change.template_) ApplySendTemplate(record, *change.template_, output_flags, change.new_file_name, change.now);
    return record;
}

std::string SendColourRecord(const std::string& work_folder) {
    return writers::ColourRecord(colour::LoadMonitorDescription(work_folder));
}

// Rewrites the file's appended blocks. Every block except the colour ones is read and re-encoded,
// the new colour record goes last, and the file from the chain's start is replaced by this tail. A
// block that cannot be read stops the loop and leaves the file unchanged, with error set.
bool TagWithColourRecord(const std::string& path, std::string_view record, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    const metadata::FdSource source(fd);
    const metadata::Chain chain = metadata::WalkChain(source);
    // The blocks stay in their order; an old colour record gives way to the new one.
    std::string tail;
    bool ok = true;
    for (auto it = chain.blocks.rbegin(); it != chain.blocks.rend() && ok; ++it) {
        if (it->type == metadata::kBlockColour) continue;
        std::string data;
        ok = source.Read(it->start, static_cast<std::size_t>(it->length), data);
        tail += metadata::EncodeBlock(it->type, data);
    }
    tail += metadata::EncodeBlock(metadata::kBlockColour, record);
    if (!ok && error) *error = path + ": the appended blocks cannot be read";
    if (ok) ok = metadata::ReplaceFileTail(path, source, chain.start, 0, {}, tail, error);
    ::close(fd);
    return ok;
}

// The code reflects the transfer and the caption save only. A colour record that fails just sets
// reason, and SendWithoutDialog reports an ok code with a reason as a partial success.
SendOutcome SendToOutput(const SendRequest& request) {
    SendOutcome out;
    const core::FolderRecord& output = *request.output;
    struct stat st {};
    if (::stat(request.source.c_str(), &st) != 0) {
        // A vanished file in a reachable folder is missing; an unreachable parent folder makes the
        // source unavailable, and either ends a batch.
        out.code = IsFolder(core::ParentOf(request.source)) ? kSendSourceMissing : kSendSourceUnavailable;
        out.reason = std::strerror(errno);
        return out;
    }
    const std::string folder = request.subfolder.empty() ? output.path : core::JoinPath(output.path, request.subfolder);
    const std::string name = fileops::TargetNameFor(request.source, request.new_name);
    out.target = core::JoinPath(folder, name);
    // Case is ignored as well: on a volume that ignores case the two names are one file.
    if (fileops::SameFile(request.source, out.target) ||
        ::strcasecmp(request.source.c_str(), out.target.c_str()) == 0) {
        out.code = kSendSameFile;
        return out;
    }

    fileops::TransferOptions options;
    options.companions = request.companions;
    options.replace = request.overwrite;
    struct stat existing {};
    // Whether the target existed before the transfer decides below whether a failed caption save
    // may delete it.
    const bool replacing = ::lstat(out.target.c_str(), &existing) == 0;
    // A copy that is changed after it is made must be a file of its own at once.
    const bool linkable = request.copy_before_history && !request.move && !request.caption &&
                          !((output.flags & core::FolderRecord::kOutTagProfile) && !request.colour_record.empty()) &&
                          !(output.flags & core::FolderRecord::kOutSetDate);
    // A linked copy is taken only for a plain copy whose content and times stay untouched
    // afterwards: no move, no caption, no colour tag and no date change.
    const OpResult r =
        request.move ? fileops::MoveFileTo(request.source, folder, request.new_name, options)
        : linkable   ? fileops::CopyBeforeHistory(request.source, folder, request.new_name, options, nullptr, &out.copy)
                     : fileops::CopyFileTo(request.source, folder, request.new_name, options);
    if (!r.ok()) {
        out.code = CodeOf(r);
        out.reason = r.reason.empty() ? fileops::DescribeResult(r) : r.reason;
        return out;
    }
    if (request.caption) {
        std::string error;
        if (!metadata::TextSave(out.target, *request.caption, metadata::TextSaveOptions{}, &error)) {
            // A copy without the text the user chose is not what was asked for.
            // A new copy goes again; a moved picture or a replaced target stays.
            if (!request.move && !replacing) fileops::DeleteFilePermanently(out.target, {});
            out.code = kSendFailed;
            out.reason = error;
            return out;
        }
    }
    if ((output.flags & core::FolderRecord::kOutTagProfile) && !request.colour_record.empty()) {
        std::string error;
        if (!TagWithColourRecord(out.target, request.colour_record, &error)) {
            // The copy is whole without the tag; the user still hears why it lacks one.
            out.reason = "the colour record was not appended: " + error;
        }
    }
    if (output.flags & core::FolderRecord::kOutSetDate) TouchNow(out.target);
    // A linked copy arrives when it is placed; the folder time follows then.
    if (out.copy.empty()) NudgeFolderTime(folder);
    return out;
}

// Example: the event "Copied to", output name Web and path /srv/web give "Copied to Web -
// /srv/web".
std::string SendHistoryEvent(std::string_view event, const core::FolderRecord& output) {
    std::string text(event);
    text.append(" ").append(output.name).append(" - ").append(output.path);
    return text;
}

// Equal length plus strncasecmp compares the whole name without case; free slots are skipped and
// the first match wins.
const core::FolderRecord* FindOutput(const std::array<core::FolderRecord, 100>& outputs, std::string_view name) {
    for (const core::FolderRecord& r : outputs)
        if (!r.IsFree() && r.name.size() == name.size() &&
            ::strncasecmp(r.name.c_str(), std::string(name).c_str(), name.size()) == 0)
            return &r;
    return nullptr;
}

// Each source goes through SendToOutput in order. A copied source queues its history line, a
// linked copy also waits in waiting until settle places it, and a move queues nothing. A cancel, a
// Cancel answer to the replace question, or a missing or unavailable source ends the run, and
// every source not sent lands in skipped. settle runs once more at the end, so lines gathered
// before a stop are still written.
SendRunResult SendWithoutDialog(const core::FolderRecord& output, const std::vector<std::string>& sources,
                                const SendRunOptions& options, const SendCallbacks& callbacks) {
    SendRunResult result;
    std::vector<fileops::HistoryJob> history;
    // Linked copies waiting for their source's line: the job's index, target and overwrite.
    struct Waiting {
        std::size_t job;
        std::string target;
        bool overwrite;
    };
    std::vector<Waiting> waiting;
    // Writes the lines gathered so far, then gives the linked copies their names.
    auto settle = [&] {
        // The lines are written together, so their syncs group.
        if (!history.empty() &&
            fileops::AppendHistoryAll(history, options.owner, options.now.value_or(std::time(nullptr))) > 0 &&
            callbacks.failed)
            for (const fileops::HistoryJob& job : history)
                if (!job.ok) callbacks.failed(job.path, {kSendFailed, job.path, "history line: " + job.error});
        // Each folder's time is stepped on once, after its last copy arrived.
        std::vector<std::string> arrived_in;
        // Placement follows the history write, so a linked copy appears only after its source's
        // line exists; each folder is recorded once however many copies arrive in it.
        for (const Waiting& w : waiting) {
            fileops::HistoryJob& job = history[w.job];
            fileops::OpResult placed;
            // A copy that could not be made leaves job.copy empty, and its copy_error becomes the
            // failure reported.
            if (job.copy.empty()) {
                placed = {fileops::Outcome::kFailed, w.target, job.copy_error};
            } else {
                fileops::TransferOptions place;
                place.replace = w.overwrite;
                placed = fileops::PlaceCopy(job.copy, w.target, place);
            }
            if (placed.ok()) {
                const std::string folder = core::ParentOf(w.target);
                if (std::find(arrived_in.begin(), arrived_in.end(), folder) == arrived_in.end())
                    arrived_in.push_back(folder);
                continue;
            }
            // A copy that cannot be placed was already counted as sent, so it moves from sent to
            // skipped, keeping sent and sent_from aligned by index.
            const auto sent = std::find(result.sent.begin(), result.sent.end(), w.target);
            if (sent != result.sent.end()) {
                const auto at = sent - result.sent.begin();
                result.skipped.push_back(result.sent_from[static_cast<std::size_t>(at)]);
                result.sent.erase(sent);
                result.sent_from.erase(result.sent_from.begin() + at);
            }
            if (callbacks.failed) callbacks.failed(job.path, {kSendFailed, w.target, fileops::DescribeResult(placed)});
        }
        for (const std::string& folder : arrived_in) NudgeFolderTime(folder);
        history.clear();
        waiting.clear();
    };
    // The template applies only when the output asks for it and one is given; otherwise the
    // caption is not touched.
    const bool change = (output.flags & core::FolderRecord::kOutApplyTemplate) && options.caption_template;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string& source = sources[i];
        if (callbacks.cancelled && callbacks.cancelled()) {
            result.stopped = true;
            result.skipped.insert(result.skipped.end(), sources.begin() + static_cast<std::ptrdiff_t>(i),
                                  sources.end());
            break;
        }
        if (callbacks.progress) callbacks.progress(source, options.move);
        // A second picture of the same name must find the first one's copy in place.
        const std::string target = core::JoinPath(output.path, core::FileNameOf(source));
        // settle writes every line gathered so far and places every waiting copy, not only the one
        // with this name.
        if (std::any_of(waiting.begin(), waiting.end(), [&](const Waiting& w) { return w.target == target; })) settle();

        metadata::IptcRecord original;
        std::optional<metadata::IptcRecord> changed;
        if (change) {
            // A picture without a readable caption starts from an empty record.
            if (!metadata::ReadCaption(source, original)) original = metadata::IptcRecord{};
            original.source_path = source;
            CaptionChange c;
            c.template_ = options.caption_template;
            c.new_file_name = core::FileNameOf(source);
            c.now = options.now;
            changed = ChangedCaption(original, output.flags, c);
        }
        SendRequest request;
        request.output = &output;
        request.source = source;
        request.move = options.move;
        request.companions = options.companions;
        request.caption = changed ? &*changed : nullptr;
        request.colour_record = options.colour_record;
        // When the changed text goes to the source, the source is rewritten directly below rather
        // than through a queued job, so no linked copy is taken.
        request.copy_before_history =
            !options.move && !(changed && (output.flags & core::FolderRecord::kOutTextToSource));
        SendOutcome outcome = SendToOutput(request);
        // Only a failed send onto an existing target asks. Without an ask_replace callback the
        // answer is No, and the picture is then skipped as failed.
        if (outcome.code == kSendFailed && ::access(outcome.target.c_str(), F_OK) == 0) {
            const ReplaceAnswer answer =
                callbacks.ask_replace ? callbacks.ask_replace(outcome.target) : ReplaceAnswer::kNo;
            if (answer == ReplaceAnswer::kCancel) {
                result.stopped = true;
                result.skipped.insert(result.skipped.end(), sources.begin() + static_cast<std::ptrdiff_t>(i),
                                      sources.end());
                break;
            }
            if (answer == ReplaceAnswer::kYes) {
                request.overwrite = true;
                outcome = SendToOutput(request);
            }
        }
        if (!outcome.ok()) {
            if (callbacks.failed) callbacks.failed(source, outcome);
            result.skipped.push_back(source);
            if (outcome.code == kSendSourceMissing || outcome.code == kSendSourceUnavailable) {
                result.stopped = true;
                // The rest is skipped from the next source on, since the current one was already
                // added above.
                result.skipped.insert(result.skipped.end(), sources.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                      sources.end());
                break;
            }
            continue;
        }
        result.sent.push_back(outcome.target);
        result.sent_from.push_back(source);
        // Sent, yet short of what the output asks for (its colour record).
        if (!outcome.reason.empty() && callbacks.failed) callbacks.failed(source, outcome);
        if (options.move) continue;
        // The source keeps its own caption plus one line for this copy; with
        // kOutTextToSource the changed text stays in it too.
        const std::string line_event = SendHistoryEvent(options.copy_event, output);
        if (changed && (output.flags & core::FolderRecord::kOutTextToSource)) {
            metadata::IptcRecord record = *changed;
            fileops::AddHistoryLine(
                record,
                fileops::EncodeHistoryLine(
                    record, fileops::HistoryText(options.owner, line_event, options.now.value_or(std::time(nullptr)))));
            std::string error;
            if (!metadata::TextSave(source, record, metadata::TextSaveOptions{}, &error) && callbacks.failed)
                callbacks.failed(source, {kSendFailed, source, "history line: " + error});
        } else {
            history.push_back({source, line_event, {}, false});
            if (!outcome.copy.empty()) {
                history.back().copy = outcome.copy;
                // The waiting entry keeps the job's index and the overwrite answer, which settle
                // passes to PlaceCopy as its replace option.
                waiting.push_back({history.size() - 1, outcome.target, request.overwrite});
            }
        }
    }
    settle();
    return result;
}

}  // namespace kavio::output
