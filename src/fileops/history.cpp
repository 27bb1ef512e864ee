#include "fileops/history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <set>
#include <thread>

#include "fileops/file_operations.h"
#include "metadata/caption_batch.h"
#include "metadata/caption_file.h"
#include "metadata/charset_tables.h"
#include "platform/atomic_file.h"

namespace kavio::fileops {

namespace {

// Longest prefix of at most max bytes that does not split a UTF-8 sequence.
std::size_t Utf8Cut(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s.size();
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace

unsigned char MacToWindowsByte(unsigned char c) { return metadata::CharsetTables::Default().mac_to_win()[c]; }

unsigned char WindowsToMacByte(unsigned char c) { return metadata::CharsetTables::Default().win_to_mac()[c]; }

std::string HistoryText(std::string_view owner, std::string_view event, std::time_t now) {
    std::tm tm{};
    char date[64] = "", time[64] = "";
    if (localtime_r(&now, &tm)) {
        std::strftime(date, sizeof date, "%x", &tm);
        std::strftime(time, sizeof time, "%X", &tm);
    }
    std::string line(owner);
    line.append(" ").append(date).append(" ").append(time).append("  ").append(event);
    return line;
}

std::string EncodeHistoryLine(const metadata::IptcRecord& record, std::string_view utf8) {
    std::string text;
    if (metadata::IptcIsUtf8(record)) {
        text.assign(utf8.substr(0, Utf8Cut(utf8, kHistoryLineSize - 1)));
    } else {
        metadata::Utf8ToCp1252(utf8, text);
        if (text.size() > kHistoryLineSize - 1) text.resize(kHistoryLineSize - 1);
        for (char& c : text) c = static_cast<char>(WindowsToMacByte(static_cast<unsigned char>(c)));
    }
    text.resize(kHistoryLineSize, '\0');
    return text;
}

std::vector<std::string> HistoryLines(const metadata::IptcRecord& record) {
    std::vector<std::string> lines;
    const std::optional<std::string> field = metadata::IptcGetField(record, metadata::kIptcHistory);
    if (!field) return lines;
    for (std::size_t at = 0; at < field->size(); at += kHistoryLineSize) {
        std::string line = field->substr(at, kHistoryLineSize);
        line.resize(kHistoryLineSize, '\0');
        lines.push_back(std::move(line));
    }
    return lines;
}

void AddHistoryLine(metadata::IptcRecord& record, std::string_view line) {
    std::vector<std::string> lines = HistoryLines(record);
    std::string added(line.substr(0, kHistoryLineSize));
    added.resize(kHistoryLineSize, '\0');
    lines.push_back(std::move(added));
    const std::size_t drop = lines.size() > kHistoryMaxLines ? lines.size() - kHistoryMaxLines : 0;
    std::string field;
    for (std::size_t i = drop; i < lines.size(); ++i) field += lines[i];
    if (record.stream.empty()) record.stream = std::string(metadata::kIptcVersionDataset);
    metadata::IptcSetField(record, metadata::kIptcHistory, field);
}

namespace {

bool AppendHistoryIn(const std::string& path, std::string_view owner, std::string_view event, std::time_t now,
                     metadata::CaptionSaveBatch* batch, std::string* error) {
    metadata::IptcRecord record;
    // A file without a caption gets one that holds only the history.
    if (!metadata::ReadCaption(path, record)) record = metadata::IptcRecord{};
    record.source_path = path;
    AddHistoryLine(record, EncodeHistoryLine(record, HistoryText(owner, event, now)));
    metadata::TextSaveOptions options;
    options.batch = batch;
    return metadata::TextSave(path, record, options, error);
}

// Replaces the hard link job.copy by a real copy of the file, which still
// holds its bytes from before the line.
void CopyInsteadOfLink(HistoryJob& job) {
    ::unlink(job.copy.c_str());
    std::string temp;
    const OpResult r = CopyToTemporary(job.path, job.copy, false, &temp);
    job.copy = temp;
    if (!r.ok()) job.copy_error = r.subject + ": " + (r.reason.empty() ? "the copy failed" : r.reason);
}

bool SharesFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

bool AppendHistory(const std::string& path, std::string_view owner, std::string_view event, std::time_t now,
                   std::string* error) {
    return AppendHistoryIn(path, owner, event, now, nullptr, error);
}

int AppendHistoryAll(std::vector<HistoryJob>& jobs, std::string_view owner, std::time_t now, int threads) {
    // Files rewritten whole join one batch that syncs and renames them all at
    // the end, from several threads, instead of each waiting for its own sync
    // in turn (which dominated copies with history lines). A file named twice
    // is written directly: its second line must read the first.
    std::set<std::string> seen;
    bool distinct = true;
    for (const HistoryJob& job : jobs) distinct = seen.insert(job.path).second && distinct;
    // Direct writes could change a linked copy along with its file.
    if (!distinct)
        for (HistoryJob& job : jobs)
            if (!job.copy.empty()) CopyInsteadOfLink(job);
    platform::DeferredCommits batch;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        std::optional<platform::DeferredCommits::Scope> scope;
        if (distinct) scope.emplace(batch);
        // Captions saved in place are staged and committed together as well.
        metadata::CaptionSaveBatch in_place;
        std::vector<HistoryJob*> mine;
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            HistoryJob& job = jobs[i];
            job.ok = AppendHistoryIn(job.path, owner, job.event, now, distinct ? &in_place : nullptr, &job.error);
            // A line written in place would reach the linked copy too; the
            // file is untouched until the batch is flushed, so copy it now.
            if (!job.copy.empty() && (!job.ok || in_place.Pending(job.path))) CopyInsteadOfLink(job);
            mine.push_back(&job);
        }
        in_place.Flush();
        for (const metadata::CaptionSaveBatch::Failure& f : in_place.failures())
            for (HistoryJob* job : mine)
                if (job->path == f.path && job->ok) {
                    job->ok = false;
                    job->error = f.error.Describe();
                }
    };
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), jobs.size());
    std::vector<std::thread> pool;
    for (std::size_t i = 1; i < count; ++i) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    for (const std::string& target : batch.Finish())
        for (HistoryJob& job : jobs)
            if (job.path == target && job.ok) {
                job.ok = false;
                job.error = "cannot replace " + target;
            }
    // A copy never stays one file with its source: a later edit in place of
    // one would change both.
    for (HistoryJob& job : jobs)
        if (!job.copy.empty() && SharesFile(job.path, job.copy)) CopyInsteadOfLink(job);
    return static_cast<int>(std::count_if(jobs.begin(), jobs.end(), [](const HistoryJob& j) { return !j.ok; }));
}

}  // namespace kavio::fileops
