/*
 * Runs whole exports and imports of delimited data files over many pictures, built on the
 * line-level functions. Export reads each readable picture's caption and appends one
 * ExportTextLine per path. Import judges UTF-8 once and splits the data into lines. For each line
 * it parses, resolves the picture, and then merges or replaces its caption, hands it to a divert
 * callback, or writes a placeholder .FDP picture carrying the caption. In-place saves share one
 * CaptionSaveBatch, which is flushed before a file is read again and at the end, when late
 * failures are taken back out of the counts.
 */
#include "metadata/text_exchange_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "core/file_names.h"
#include "core/file_types.h"
#include "metadata/caption_batch.h"
#include "metadata/caption_file.h"
#include "metadata/charset_tables.h"
#include "platform/atomic_file.h"

namespace kavio::metadata {

namespace {

// A regular file this process may read; folders and missing files give false.
bool Readable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

bool SaveCaptionLiftingProtection(const std::string& path, const IptcRecord& record, std::string& error,
                                  CaptionSaveBatch* batch) {
    struct stat st {};
    // Protected means the owner-write bit is clear; a file that cannot be stat'ed, such as a new
    // one, is not protected.
    const bool protect = ::stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR);
    if (protect && ::chmod(path.c_str(), st.st_mode | S_IWUSR) != 0) {
        error = "write-protected and cannot be made writable";
        return false;
    }
    TextSaveOptions options;
    options.batch = batch;
    // A batched save keeps its file open for writing, so the protection can come back at once.
    const bool ok = TextSave(path, record, options, &error);
    // The old mode comes back whether or not the save worked.
    if (protect) ::chmod(path.c_str(), st.st_mode);
    // Supplies a message when TextSave failed without one.
    if (!ok && error.empty()) error = "the caption could not be saved";
    return ok;
}

namespace {

// The name a placeholder gets: the wanted name with the extension FDP.
std::string PlaceholderName(const std::string& wanted) {
    // "/a/pic.jpg" gives "/a/pic.FDP"; "/a/pic" and "/a/.x" have no extension and become
    // "/a/pic.FDP" and "/a/.x.FDP".
    const std::size_t slash = wanted.rfind('/'), dot = wanted.rfind('.');
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (has_ext ? wanted.substr(0, dot) : wanted) + ".FDP";
}

// The placeholder picture: a grey 160 x 120 frame crossed out, as a JFIF JPEG.
constexpr std::string_view kPlaceholderJpeg{
    "\xFF\xD8\xFF\xE0\x00\x10\x4A\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xDB\x00\x43\x00"
    "\x10\x0B\x0C\x0E\x0C\x0A\x10\x0E\x0D\x0E\x12\x11\x10\x13\x18\x28\x1A\x18\x16\x16\x18\x31\x23\x25\x1D"
    "\x28\x3A\x33\x3D\x3C\x39\x33\x38\x37\x40\x48\x5C\x4E\x40\x44\x57\x45\x37\x38\x50\x6D\x51\x57\x5F\x62"
    "\x67\x68\x67\x3E\x4D\x71\x79\x70\x64\x78\x5C\x65\x67\x63\xFF\xC0\x00\x0B\x08\x00\x78\x00\xA0\x01\x01"
    "\x11\x00\xFF\xC4\x00\x19\x00\x01\x01\x01\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x05"
    "\x04\x02\x03\x01\xFF\xC4\x00\x2B\x10\x00\x02\x02\x01\x01\x07\x02\x07\x01\x01\x00\x00\x00\x00\x00\x00"
    "\x00\x01\x02\x03\x04\x31\x11\x12\x13\x21\x22\x41\x51\x05\xD1\x14\x23\x52\x71\xB1\xC1\xF0\x42\x61\xFF"
    "\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\xDA\x13\x4F\x40\x00\x00\x00\x00\x00\x00\xDA\x5A\x80\x77\x3A\x2F"
    "\xC0\x9B\xB3\x1D\xB9\xD5\xDE\x2F\xF7\xEE\x6C\xC5\xCC\xAF\x26\x3D\x2F\x76\x7D\xE2\xCD\x00\x00\x00\x00"
    "\x00\x0C\xF9\x59\x95\xE3\x47\xA9\xEF\x4F\xB4\x51\x8E\x14\x5F\x9F\x35\x66\x43\x70\xAB\xB4\x57\xEB\xDC"
    "\xE0\x15\xCC\x39\x5E\x9E\xA6\xF8\x98\xEF\x87\x66\xBC\xB9\x27\xEC\x73\x8F\x9E\xE1\x3E\x0E\x5A\xDC\x9A"
    "\xE5\xBD\xB3\xF2\x50\x5C\xD6\xD4\x00\x00\x00\x00\x7C\x96\xD6\x4F\xC8\xCF\x73\x9F\x07\x11\x6F\xCD\xF2"
    "\xDE\xD9\xF8\x3A\xC5\xF4\xF5\x07\xC4\xC8\x7C\x4B\x35\xE7\xCD\x2F\x73\x71\x20\x15\xC1\xE3\x91\x8D\x5E"
    "\x4C\x36\x58\xB9\xAD\x24\xB5\x46\x05\x2C\x8F\x4D\x92\x8C\xFE\x65\x0D\xEB\xE3\xD8\xA3\x4D\xF5\xDF\x0D"
    "\xFA\xE5\xB5\x77\xF2\x8F\x40\x00\x00\x1E\x77\x5F\x5D\x10\xDF\xB2\x5B\x17\x6F\x2C\x9C\xE5\x91\xEA\x52"
    "\x71\x87\xCB\xA1\x3D\x7C\xFB\x9B\xF1\xF1\xAB\xC6\x86\xCA\xD7\x37\xAC\x9E\xAC\xF6\x04\x80\x57\x00\xF9"
    "\x28\xA9\x45\xC6\x49\x34\xF5\x4C\x9D\x76\x15\x98\xF3\xE3\x61\xB7\xCB\x58\x7F\x6A\x7B\x62\x67\xC2\xFE"
    "\x8B\x3A\x2D\xF1\xD9\xFD\x8D\x80\x00\x0C\x79\x79\xF0\xA3\xA2\xBE\xBB\x7C\x76\x5F\x73\xC6\x9C\x2B\x32"
    "\x27\xC6\xCC\x6F\x9E\x90\xFE\xD0\xA3\x18\xA8\xC5\x46\x29\x24\xB4\x48\xFA\x01\x20\x15\xC0\x00\xCB\x97"
    "\x83\x5E\x42\x72\x5D\x16\x7D\x5E\x7E\xE6\x6A\xB3\x2D\xC5\x9F\x07\x2D\x36\xBB\x4F\xFB\x52\x94\x65\x19"
    "\xC5\x4A\x2D\x34\xF4\x68\xFA\x0F\x92\x94\x61\x17\x29\x34\x92\xD5\xB2\x6D\xB9\x96\xE5\x4F\x83\x88\x9A"
    "\x5D\xE7\xFD\xA1\xA7\x13\x06\xBC\x74\xA4\xFA\xEC\xFA\xBC\x7D\x8D\x40\x00\x48\x05\x70\x00\x07\x16\xD5"
    "\x0B\xA1\xB9\x64\x54\x97\xE0\x9B\x2A\xB2\x3D\x3A\x4E\x75\x37\x65\x3A\xB4\xFF\x00\x7E\xE6\xEC\x6C\xAA"
    "\xF2\x63\xB6\x0F\x64\x96\xB1\x7A\xA1\x93\x95\x5E\x34\x76\xCD\xED\x93\xD2\x2B\x56\x61\x8D\x59\x1E\xA3"
    "\x25\x3B\x5B\xAE\x9D\x52\x5F\xAF\x72\x95\x55\x42\x98\x6E\x57\x15\x15\xF9\x3B\x00\x00\x48\x05\x70\x00"
    "\x00\x11\x72\xB8\x5F\x15\x1F\x82\xDE\xE2\x6D\xFF\x00\x1A\x6D\xFF\x00\x83\x17\x85\xF1\x52\xF8\xDD\xEE"
    "\x26\xDF\xF7\xA6\xDF\xFA\x5A\x00\x00\x01\x20\x15\xC0\x00\x1C\x5B\x6C\x29\x86\xFD\x92\x51\x5F\x92\x6C"
    "\xAD\xC8\xF5\x19\x38\x54\x9D\x74\xE8\xDB\xFD\xFB\x1B\xB1\xB1\x6B\xC6\x8E\xC8\x2D\xB2\x7A\xC9\xEA\xC6"
    "\x4E\x2D\x79\x31\xD9\x35\xB2\x4B\x49\x2D\x51\x86\x36\xE4\x7A\x74\x94\x2D\x4E\xCA\x74\x4D\x7E\xBD\x8A"
    "\x55\x5B\x0B\xA1\xBF\x5C\x94\x97\xE0\xEC\x00\x01\x20\x15\xC0\x00\xCB\x97\x9D\x5E\x3A\x71\x5D\x76\x7D"
    "\x3E\x3E\xE6\x6A\xB0\xED\xCA\x9F\x1B\x2D\xB4\xBB\x43\xFB\x42\x94\x63\x18\x45\x46\x29\x24\xB4\x48\xFA"
    "\x0F\x92\x8C\x67\x17\x19\x24\xD3\xD5\x32\x6D\xB8\x76\xE2\xCF\x8D\x88\xDB\x5D\xE1\xFD\xA9\xA7\x13\x3A"
    "\xBC\x84\xA2\xFA\x2C\xFA\x7C\xFD\x8D\x40\x00\x48\x05\x70\x0F\x92\x92\x8C\x5C\xA4\xD2\x4B\x56\xC9\xD7"
    "\x66\xD9\x91\x3E\x0E\x1A\x7C\xF5\x9F\xF6\x87\xB6\x26\x04\x28\xEB\xB3\xAE\xDF\x3D\x97\xD8\xD8\x00\x00"
    "\xC7\x97\x81\x0B\xFA\xEB\xE8\xB7\xCF\x67\xF7\x3C\x69\xCD\xB3\x1E\x7C\x1C\xC4\xF9\x69\x3F\xED\x4A\x31"
    "\x92\x94\x54\xA2\xD3\x4F\x46\x8F\xA0\x12\x01\x5C\x1E\x39\x19\x35\xE3\x43\x6D\x8F\x9B\xD2\x2B\x56\x60"
    "\x51\xC8\xF5\x29\x29\x4F\xE5\xD0\x9E\x9E\x7D\xCA\x34\xD1\x5D\x10\xDC\xAE\x3B\x17\x7F\x2C\xF4\x00\x00"
    "\x01\xE7\x75\x15\xDF\x0D\xCB\x23\xB5\x76\xF2\x89\xCE\x39\x1E\x9B\x27\x28\x7C\xCA\x1B\xD3\xC7\xB1\xBF"
    "\x1F\x26\xBC\x98\x6D\xAD\xF3\x5A\xC5\xEA\x8F\x60\x48\x05\x73\x0E\x57\xA8\x28\x3E\x1E\x3A\xE2\x59\xA7"
    "\x2E\x69\x7B\x9C\xE3\xE0\x39\xCF\x8D\x96\xF7\xE6\xF9\xEE\xED\xFC\x94\x17\x25\xB1\x00\x00\x00\x00\x1F"
    "\x35\xB1\x93\xF2\x30\x1C\x27\xC6\xC4\x7B\x93\x5C\xF7\x76\xFE\x0E\xB1\x7D\x41\x4D\xF0\xF2\x17\x0E\xCD"
    "\x39\xF2\x4F\xD8\xDC\x48\x07\x73\xBE\xFC\xF9\xBA\xF1\xD3\x85\x5D\xE4\xFF\x00\x7E\xC6\xCC\x5C\x3A\xF1"
    "\xA3\xD2\xB7\xA7\xDE\x4C\xD0\x00\x00\x00\x00\x00\xCF\x95\x87\x5E\x4C\x7A\x96\xEC\xFB\x49\x18\xE1\x7D"
    "\xF8\x13\x55\xE4\x27\x3A\xBB\x49\x7E\xBD\x8E\x00\x49\x2D\x00\x00\x00\x00\x00\x00\x03\x49\xEA\x0F\xFF"
    "\xD9",
    1101};

}  // namespace

std::string PlaceholderPicturePath(const std::string& work_folder) {
    return core::JoinPath(work_folder, "DummyPic.Dat");
}

bool EnsurePlaceholderPicture(const std::string& work_folder, std::string* error) {
    const std::string path = PlaceholderPicturePath(work_folder);
    struct stat st {};
    // Anything already at the path counts as present and is not rewritten.
    if (::stat(path.c_str(), &st) == 0) return true;
    platform::AtomicFile file;
    // The literal carries its length because it holds zero bytes, so the whole picture is written.
    if (file.Open(path) && file.Write(kPlaceholderJpeg) && file.Commit()) return true;
    if (error) *error = path + ": the placeholder picture cannot be written";
    return false;
}

bool CanCarryCaptionFile(const std::string& path) {
    // The type comes from the path; any image or movie type qualifies, as does a type with a
    // caption block or media caption.
    const core::FileType type = core::TypeFromPath(path);
    return core::IsImageType(type) || core::IsMovieType(type) || core::HasCaptionBlock(type) ||
           core::HasMediaCaption(type);
}

TextExportResult ExportTextData(const TextFormat& format, const std::vector<std::string>& paths, bool utf8) {
    TextExportResult out;
    for (const std::string& path : paths) {
        // Unreadable paths are listed and get no line, so data lines follow the readable paths in
        // their order.
        if (!Readable(path)) {
            out.unreadable.push_back(path);
            continue;
        }
        IptcRecord record;
        ReadCaption(path, record);
        // realpath with a null buffer returns malloc'ed memory, freed below; when it fails, the
        // path goes out as given.
        char* absolute = ::realpath(path.c_str(), nullptr);
        out.data += ExportTextLine(format, absolute ? absolute : path, record, utf8, out.counts);
        std::free(absolute);
    }
    return out;
}

TextImportResult ImportTextData(std::string_view data, const TextImportOptions& options) {
    TextImportResult result;
    const TextFormat& format = options.format;
    // Without tables, the default ones are used.
    const CharsetTables& charset = options.tables ? *options.tables : CharsetTables::Default();
    // The character set is judged once for the whole data, not line by line.
    const bool utf8 = IsUtf8Text(data);
    const DataLines lines = SplitDataLines(data, kMaxDataLine);
    auto skip = [&](std::size_t number, std::string why) { result.skipped.emplace_back(number, std::move(why)); };
    // In-place saves share their syncs: two sync passes per batch instead of two per file.
    CaptionSaveBatch batch;
    std::map<std::string, std::size_t> line_of;  // the data-file line that saved each file
    std::size_t next_too_long = 0;
    for (std::size_t i = 0; i < lines.lines.size(); ++i) {
        const std::size_t number = i + 1;
        // The callback gets the 1-based line number and the line count; returning false stops
        // before this line, and saves still batched are flushed after the loop.
        if (options.progress && !options.progress(number, lines.lines.size())) {
            result.cancelled = true;
            break;
        }
        // too_long_numbers rise, so one index walks them in step with the lines. Such a line
        // counts as a record only from first_row on, but is reported as skipped either way.
        if (next_too_long < lines.too_long_numbers.size() && lines.too_long_numbers[next_too_long] == number) {
            ++next_too_long;
            if (number >= static_cast<std::size_t>(format.first_row)) ++result.records;
            skip(number, "longer than 64 MiB");
            continue;
        }
        // Lines before first_row and empty lines are passed over silently and not counted.
        if (number < static_cast<std::size_t>(format.first_row) || lines.lines[i].empty()) continue;
        ++result.records;
        ImportedLine line = ParseTextLine(format, lines.lines[i], utf8, charset);
        std::string wanted;
        const std::string path = ResolveImportedImage(line, format, options.image_folder, &wanted);
        // No picture and no wanted path means the line named nothing.
        if (path.empty() && wanted.empty()) {
            skip(number, "no file name");
            continue;
        }
        std::string error;
        if (!path.empty()) {
            IptcRecord record;
            // Diverting needs merge mode and both callbacks; the merged caption goes to divert
            // instead of being saved here.
            if (options.merge && options.diverts && options.divert && options.diverts(path)) {
                ReadCaption(path, record);
                MergeCaption(record, line.caption, options.merge_options);
                if (!options.divert(path, record, error)) {
                    skip(number, path + ": " + error);
                    continue;
                }
                ++result.originals;
                result.written.push_back(path);
                continue;
            }
            if (!CanCarryCaptionFile(path)) {
                skip(number, path + ": not a picture that can carry a caption");
                continue;
            }
            // A file still waiting in the batch is flushed first, so a second line for the same
            // file reads the caption the first one saved.
            if (batch.Pending(path)) batch.Flush();
            ReadCaption(path, record);
            // Merge mode follows merge_options; otherwise the line's caption replaces the file's.
            if (options.merge) MergeCaption(record, line.caption, options.merge_options);
            else ReplaceWithImported(record, line);
            if (!SaveCaptionLiftingProtection(path, record, error, &batch)) {
                skip(number, path + ": " + error);
                continue;
            }
            // Remembers the last line that saved this file, for reporting a failure found at the
            // final flush.
            line_of[path] = number;
            ++result.originals;
            result.written.push_back(path);
            continue;
        }
        if (!format.create_dummies) {
            skip(number, wanted + ": no such image");
            continue;
        }
        // A placeholder picture stands in for the missing image, under the extension FDP.
        const std::string fdp = PlaceholderName(wanted);
        // A decoded preview is the preferred picture; otherwise the file at placeholder_path is
        // used, and a failed read leaves no picture.
        const bool from_preview = !line.preview.empty();
        std::string picture = line.preview;
        if (!from_preview &&
            (options.placeholder_path.empty() || !platform::ReadWholeFile(options.placeholder_path, picture)))
            picture.clear();
        if (picture.empty()) {
            skip(number, wanted + ": no such image, and no preview or placeholder picture to create one");
            continue;
        }
        platform::AtomicFile file;
        // The .FDP picture is written before its caption, which is saved without the batch.
        if (!file.Open(fdp) || !file.Write(picture) || !file.Commit()) {
            skip(number, fdp + ": cannot be written");
            continue;
        }
        IptcRecord record;
        ReplaceWithImported(record, line);
        if (!SaveCaptionLiftingProtection(fdp, record, error, nullptr)) {
            skip(number, fdp + ": " + error);
            continue;
        }
        // A placeholder built from a preview counts under previews, and one built from the
        // placeholder file counts under dummies.
        ++(from_preview ? result.previews : result.dummies);
        result.written.push_back(fdp);
    }
    // Saves still in the batch reach their files now; a failed one counts as skipped.
    batch.Flush();
    for (const CaptionSaveBatch::Failure& f : batch.failures()) {
        // Each late failure undoes its success: originals drops by one, the path leaves written,
        // and the skip reports the line recorded in line_of.
        --result.originals;
        std::erase(result.written, f.path);
        skip(line_of[f.path], f.path + ": " + f.error.Describe());
    }
    return result;
}

std::string ImportCountMessage(const TextImportResult& result) {
    char text[256];
    // Four lines of label, tabs and count; 12 records gives "Records Found:", three tabs, "12" and
    // a newline.
    std::snprintf(text, sizeof text, "%s\t\t\t%zu\n%s\t\t%zu\n%s\t\t\t%zu\n%s\t\t%zu\n",
                  "Records Found:", result.records, "Original Images Found:", result.originals,
                  "Preview Found:", result.previews, "Dummy Images Created:", result.dummies);
    return text;
}

std::string ColumnHeading(int code, const IptcFieldTable& table,
                          const std::function<std::string(std::string_view)>& ui) {
    // The special column codes, dataset 232 and the image-notes dataset get UI strings by key.
    switch (code) {
        case kColumnIgnore: return ui("IDS_IGNORE");
        case kColumnFileName: return ui("IDS_FILENAME2");
        case kColumnFolder: return ui("IDS_FILEPATH");
        case kColumnFullPath: return ui("IDS_FULLPATH");
        case kColumnPreview: return ui("IDS_PREVIEW");
        case kIptcImageNotes: return ui("IDS_NOTES");
        case 232: return ui("IDS_EXIFDATA");
        default: break;
    }
    // Other datasets use the table's label, or its name when the label is empty; a code outside
    // the table, such as 300, appears as its number.
    if (code >= 0 && code <= 255 && table.IsField(code)) {
        const IptcFieldRow& row = table.Row(code);
        return row.label.empty() ? row.name : row.label;
    }
    return std::to_string(code);
}

std::string DataFilePreview(std::string_view data, const TextFormat& format, const CharsetTables& tables,
                            const std::function<std::string(int code)>& heading) {
    const bool utf8 = IsUtf8Text(data);
    const DataLines lines = SplitDataLines(data, kMaxDataLine);
    // Shows the first line the import would use; a first_row past the end gives an empty preview.
    const std::size_t row = static_cast<std::size_t>(std::max(format.first_row, 1));
    if (row > lines.lines.size()) return {};
    const std::vector<std::string> fields = SplitTextFields(lines.lines[row - 1], format.separator);
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Fields beyond the layout are headed as Ignore.
        const int code = i < format.columns.size() ? format.columns[i] : kColumnIgnore;
        std::string value = fields[i];
        // Uses the same conversions as import, except that preview hex is never Mac-converted;
        // Windows-1252 text is then turned into UTF-8 for display.
        if (!utf8 && format.convert && code != kColumnPreview) value = tables.MacToWindows(value);
        if (!utf8) value = Cp1252ToUtf8(value);
        // Cut at 100 characters, not bytes, so a UTF-8 letter is never split.
        std::size_t chars = 0, at = 0;
        // Steps over a lead byte and its continuation bytes for each character; 150 two-byte
        // letters keep 100 letters, which is 200 bytes.
        while (at < value.size() && chars < 100) {
            ++at;
            while (at < value.size() && (static_cast<unsigned char>(value[at]) & 0xC0) == 0x80) ++at;
            ++chars;
        }
        value.resize(at);
        char head[64];
        std::snprintf(head, sizeof head, "Column %zu - ", i + 1);
        // Each field makes a line of "Column 3 - " and similar, the heading, a colon, a tab, the
        // value and CR LF.
        out += head + heading(code) + ":\t" + value + "\r\n";
    }
    return out;
}

}  // namespace kavio::metadata
