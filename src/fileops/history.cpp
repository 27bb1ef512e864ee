#include "fileops/history.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

#include "metadata/caption_file.h"

namespace kavio::fileops {

namespace {

// Mac bytes 0x80-0xFF to Windows-1252; an entry below 0x60 means the byte stays.
constexpr std::uint8_t kMacToWindows[128] = {
    0xC4, 0xC5, 0xC7, 0xC9, 0xD1, 0xD6, 0xDC, 0xE1, 0xE0, 0xE2, 0xE4, 0xE3, 0xE5, 0xE7, 0xE9, 0xE8,  // 8x
    0xEA, 0xEB, 0xED, 0xEC, 0xEE, 0xEF, 0xF1, 0xF3, 0xF2, 0xF4, 0xF6, 0xF5, 0xFA, 0xF9, 0xFB, 0xFC,  // 9x
    0x86, 0xB0, 0xA2, 0xA3, 0xA7, 0x95, 0xB6, 0xDF, 0xA8, 0xA9, 0x99, 0xB4, 0xA8, 0x5F, 0xC6, 0xD8,  // Ax
    0x38, 0xB1, 0x2F, 0x2F, 0xA5, 0xB5, 0xF0, 0x5F, 0x5F, 0x5F, 0x5F, 0xAA, 0xBA, 0x5F, 0xE6, 0xF8,  // Bx
    0xBF, 0xA1, 0xAC, 0x5F, 0x83, 0x98, 0xAE, 0xAB, 0xBB, 0x85, 0xA0, 0xC0, 0xC3, 0xD5, 0x8C, 0x9C,  // Cx
    0x96, 0x97, 0x93, 0x94, 0x91, 0x92, 0xF7, 0x3F, 0xFF, 0x9F, 0x2F, 0xA4, 0x8B, 0x9B, 0x3F, 0x3F,  // Dx
    0x87, 0xB7, 0x82, 0x84, 0x89, 0xC2, 0xCA, 0xC1, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0xD3, 0xD4,  // Ex
    0x3F, 0xD2, 0xDA, 0xDB, 0xD9, 0x69, 0x88, 0x98, 0xAF, 0x3F, 0x3F, 0xB0, 0xB8, 0x94, 0xBF, 0x2F,  // Fx
};

// Windows to Mac: the first Mac byte (from 0x80 up) that maps to the Windows
// byte; a byte no Mac byte maps to stays as it is.
const std::array<std::uint8_t, 256>& WindowsToMacTable() {
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
        for (int w = 0x80; w < 0x100; ++w) {
            for (int m = 0x80; m < 0x100; ++m) {
                if (MacToWindowsByte(static_cast<unsigned char>(m)) == w) {
                    t[w] = static_cast<std::uint8_t>(m);
                    break;
                }
            }
        }
        return t;
    }();
    return table;
}

// Longest prefix of at most max bytes that does not split a UTF-8 sequence.
std::size_t Utf8Cut(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s.size();
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace

unsigned char MacToWindowsByte(unsigned char c) {
    if (c < 0x80) return c;
    const std::uint8_t w = kMacToWindows[c - 0x80];
    return w < 0x60 ? c : w;
}

unsigned char WindowsToMacByte(unsigned char c) { return WindowsToMacTable()[c]; }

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

bool AppendHistory(const std::string& path, std::string_view owner, std::string_view event, std::time_t now,
                   std::string* error) {
    metadata::IptcRecord record;
    // A file without a caption gets one that holds only the history.
    if (!metadata::ReadCaption(path, record)) record = metadata::IptcRecord{};
    record.source_path = path;
    AddHistoryLine(record, EncodeHistoryLine(record, HistoryText(owner, event, now)));
    return metadata::TextSave(path, record, metadata::TextSaveOptions{}, error);
}

int AppendHistoryAll(std::vector<HistoryJob>& jobs, std::string_view owner, std::time_t now, int threads) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            HistoryJob& job = jobs[i];
            job.ok = AppendHistory(job.path, owner, job.event, now, &job.error);
        }
    };
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), jobs.size());
    std::vector<std::thread> pool;
    for (std::size_t i = 1; i < count; ++i) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    return static_cast<int>(std::count_if(jobs.begin(), jobs.end(), [](const HistoryJob& j) { return !j.ok; }));
}

}  // namespace kavio::fileops
