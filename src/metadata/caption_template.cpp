/*
 * Manages caption template files in one folder and turns a template into a caption for a given
 * image. Listing scans the folder with POSIX calls and keeps regular files with the extension,
 * sorted and capped. Saving and removal check the name first. Loading checks the size and the
 * leading byte before it parses. Expansion converts each template value to UTF-8 and expands it
 * against the current record. It then picks the storage character set and rebuilds the stream: the
 * template's values first, then the image's own datasets.
 */
#include "metadata/caption_template.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>

#include "metadata/photoshop_resources.h"
#include "platform/atomic_file.h"

namespace kavio::metadata {

namespace {

// The extension is compared without case, so NAME.IPT is listed too; saves always write this
// lower-case form.
constexpr std::string_view kExtension = ".ipt";

// Datasets that belong to the picture, not to its caption text.
constexpr std::array<int, 6> kOwnDatasets = {186, 187, 188, kIptcImageNotes, kIptcHistory, kIptcCameraInfo};

bool IsOwnDataset(int dataset) {
    return std::find(kOwnDatasets.begin(), kOwnDatasets.end(), dataset) != kOwnDatasets.end();
}

// Lowers ASCII only; bytes from 0x80 up are left as they are, so sorting and the extension test
// treat other names byte for byte.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (Lower(s[s.size() - suffix.size() + i]) != Lower(suffix[i])) return false;
    return true;
}

// The error text is optional: a null pointer drops it, and the caller still gets false.
void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Adds values so that they are stored in the given order: a new value lands
// right after the first one of its dataset, so the rest go in reverse.
void AddInOrder(IptcRecord& record, const std::vector<std::pair<int, std::string>>& values) {
    // order keeps each dataset's first appearance, so datasets go in by input order. grouped
    // points into values, which must outlive the call. Empty texts are dropped.
    std::vector<int> order;
    std::map<int, std::vector<const std::string*>> grouped;
    for (const auto& [dataset, text] : values) {
        if (text.empty()) continue;
        if (!grouped.count(dataset)) order.push_back(dataset);
        grouped[dataset].push_back(&text);
    }
    // For keywords a, b, c: a goes in, then c lands after a, then b after a, giving a, b, c.
    for (int dataset : order) {
        const auto& list = grouped[dataset];
        IptcAddValue(record, dataset, *list[0]);
        for (std::size_t k = list.size(); k-- > 1;) IptcAddValue(record, dataset, *list[k]);
    }
}

}  // namespace

// The reserve slack covers lone breaks that grow from one byte to two. "a\rb\n\nc\n\rd" gives a
// CRLF b CRLF CRLF c CRLF d: the two equal LFs stay two breaks, while LF CR is one.
std::string NormaliseLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\r' && c != '\n') {
            out.push_back(c);
            continue;
        }
        // A pair of different break characters is one break.
        if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != c) ++i;
        out += "\r\n";
    }
    return out;
}

std::string CaptionTemplateFolder(const std::string& work_folder) { return work_folder + "/TextTemplates"; }

std::vector<std::string> ListCaptionTemplates(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, not an error.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view file = entry->d_name;
        // A file named only ".ipt" is skipped, so every listed name has at least one character.
        if (file.size() <= kExtension.size() || !EndsWithNoCase(file, kExtension)) continue;
        std::string path = folder + "/" + std::string(file);
        struct stat st {};
        // stat follows links, so a link to a regular file is listed; folders and broken links are
        // dropped.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.emplace_back(file.substr(0, file.size() - kExtension.size()));
    }
    ::closedir(dir);
    // Sorted without ASCII case. A byte comparison breaks ties, so "A" sorts before "a" in a fixed
    // order.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string la(a), lb(b);
        std::transform(la.begin(), la.end(), la.begin(), Lower);
        std::transform(lb.begin(), lb.end(), lb.begin(), Lower);
        return la != lb ? la < lb : a < b;
    });
    // The cap is applied after sorting, so the alphabetically first kMaxCaptionTemplates names are
    // kept.
    if (names.size() > kMaxCaptionTemplates) names.resize(kMaxCaptionTemplates);
    return names;
}

bool IsValidCaptionTemplateName(std::string_view name) {
    if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

std::string CaptionTemplatePath(const std::string& folder, std::string_view name) {
    return folder + "/" + std::string(name) + std::string(kExtension);
}

bool SaveCaptionTemplate(const std::string& folder, std::string_view name, const IptcRecord& record,
                         std::string* error) {
    if (!IsValidCaptionTemplateName(name)) {
        SetError(error, "not a valid template name: '" + std::string(name) + "'");
        return false;
    }
    // The folder is created before the write, so a first save into a new work folder works.
    if (!platform::MakeFolders(folder)) {
        SetError(error, "cannot create the folder " + folder);
        return false;
    }
    return platform::ReplaceFileContents(CaptionTemplatePath(folder, name), IptcFileStream(record), {}, error);
}

bool RemoveCaptionTemplate(const std::string& folder, std::string_view name, std::string* error) {
    // With no separator and no "." or "..", the path built below stays inside folder.
    if (!IsValidCaptionTemplateName(name)) {
        SetError(error, "not a valid template name: '" + std::string(name) + "'");
        return false;
    }
    std::string path = CaptionTemplatePath(folder, name);
    // The errno text tells a missing file apart from a refused removal.
    if (::unlink(path.c_str()) != 0) {
        SetError(error, "cannot remove " + path + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

bool LoadCaptionTemplate(const std::string& path, IptcRecord& out, std::string* error) {
    struct stat st {};
    // stat rejects folders and missing paths. It also lets an oversize file be refused before any
    // byte is read.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SetError(error, "cannot read " + path);
        return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxCaptionTemplateBytes) {
        SetError(error, path + " is too large for a caption template");
        return false;
    }
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes, kMaxCaptionTemplateBytes)) {
        SetError(error, "cannot read " + path);
        return false;
    }
    IptcRecord loaded;
    loaded.source_path = path;
    // An empty file is an empty template; other bytes must be a dataset stream,
    // so a stray file in the folder cannot wipe a caption.
    if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) != 0x1C) {
        SetError(error, path + " is not a caption template (no dataset stream)");
        return false;
    }
    // Parsing fills a fresh record, which is moved into out only here, so out is untouched on
    // every failure.
    IptcLoadStream(loaded, bytes);
    out = std::move(loaded);
    return true;
}

IptcRecord ExpandCaptionTemplate(const IptcRecord& current, const IptcRecord& caption_template,
                                 const TemplateContext& context, const CaptionTemplateOptions& options) {
    // Expand for display first (UTF-8 throughout), so that no character is lost
    // before the storage character set is chosen.
    std::vector<std::pair<int, std::string>> values;
    IptcForEach(caption_template.stream, [&](int rec, int dataset, std::string_view stored) {
        // Skips other records, the version dataset and the image's own datasets. Dataset 255 is
        // kept as text, with no expansion or break normalisation.
        if (rec != 2 || dataset == kIptcVersion || IsOwnDataset(dataset)) return true;
        std::string text = IptcValueToUtf8(caption_template, stored);
        if (dataset == 255) {
            values.emplace_back(dataset, std::move(text));
            return true;
        }
        // Normalisation runs before expansion, so breaks inside values taken from the current
        // record are left as they are.
        if (options.normalise_line_breaks && (dataset == kIptcCaption || dataset == 40))
            text = NormaliseLineBreaks(text);
        values.emplace_back(dataset, ExpandTextTemplateUtf8(current, text, context));
        return true;
    });

    // Starts from a copy of current, so envelope, resources and source path come from the image;
    // only its stream is rebuilt below.
    IptcRecord result = current;
    bool utf8 = IptcIsUtf8(result);
    // One value with no Windows-1252 form switches the whole record to UTF-8.
    if (!utf8) {
        std::string unused;
        for (auto& [dataset, text] : values)
            if (!Utf8ToCp1252(text, unused)) utf8 = true;
        if (utf8) IptcSwitchToUtf8(result);
    }
    // Values go back to Windows-1252 only when the record stays in that set. Each one converts
    // here, since any failure above switched to UTF-8.
    for (auto& [dataset, text] : values) {
        if (utf8) continue;
        std::string cp1252;
        Utf8ToCp1252(text, cp1252);
        text = std::move(cp1252);
    }

    // The own datasets are collected as stored before the stream is cleared, then added after the
    // template's values.
    std::vector<std::pair<int, std::string>> own;
    IptcForEach(result.stream, [&](int rec, int dataset, std::string_view stored) {
        if (rec == 2 && IsOwnDataset(dataset)) own.emplace_back(dataset, std::string(stored));
        return true;
    });
    result.stream.clear();
    AddInOrder(result, values);
    AddInOrder(result, own);
    // Resources are synced only when the record carries any.
    if (!result.resources.empty()) SyncCaptionResource(result);
    return result;
}

bool ApplyCaptionTemplate(IptcRecord& record, const std::string& template_path, const TemplateContext& context,
                          const CaptionTemplateOptions& options, std::string* error) {
    IptcRecord caption_template;
    if (!LoadCaptionTemplate(template_path, caption_template, error)) return false;
    record = ExpandCaptionTemplate(record, caption_template, context, options);
    return true;
}

}  // namespace kavio::metadata
