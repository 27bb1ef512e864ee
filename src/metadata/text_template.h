// Text templates: literal text with field codes for caption datasets, macros
// for the date, the time and the file name, and the image-attribute and page
// codes of print layouts. Thumbnail labels, text views, drop texts, print
// labels, quick lists and caption templates all expand through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavio::metadata {

struct IptcRecord;
class IptcFieldTable;

// Only the start of a template file is used.
inline constexpr std::size_t kTemplateFileLimit = 3000;
// Without a template the caption alone is shown, this long at most.
inline constexpr std::size_t kNoTemplateCaptionLimit = 2000;
// One inserted field value is cut to this many bytes.
inline constexpr std::size_t kTemplateValueLimit = 4000;
// Default bound on a whole expansion: each code of four characters may grow
// to 4000 bytes, so a long template could otherwise grow a thousandfold.
inline constexpr std::size_t kTemplateOutputLimit = std::size_t(1) << 20;
// Day offsets of the date macros are held to this many days either way.
inline constexpr long kTemplateMaxDayOffset = 999999;

// What the caller knows beyond the caption: the file name and the clock.
struct TemplateContext {
    std::string file_name;           // for %%INSFILE, as UTF-8; empty when none
    std::optional<std::time_t> now;  // the moment the macros show; none = the current time
    // The user's long date and time formats (UTF-8). Null uses the built-in
    // forms: weekday, month, day and year ("Saturday, December 12, 2026") and
    // the locale's time ("%X").
    std::function<std::string(const std::tm&)> long_date;
    std::function<std::string(const std::tm&)> time_text;
    // Bound on the whole output in bytes; the text stops at a character boundary.
    std::size_t max_output = kTemplateOutputLimit;
};

// Expands a template against a caption record. The template and the result
// are in the record's storage character set (UTF-8 when its envelope declares
// it, else Windows-1252); the file name and the date texts are converted to it
// (a character Windows-1252 lacks becomes '?': use the display form to keep it).
// No template (nullopt) gives the caption, at most 2000 bytes.
std::string ExpandTextTemplate(const IptcRecord& record, std::optional<std::string_view> template_text,
                               const TemplateContext& context = {});

// The same for display: the template is UTF-8 and so is the result, whatever
// the record stores, so no character is lost on the way.
std::string ExpandTextTemplateUtf8(const IptcRecord& record, std::optional<std::string_view> template_utf8,
                                   const TemplateContext& context = {});

// The first 3000 bytes of a template file as UTF-8 (a file that is valid UTF-8
// is taken as such, any other as Windows-1252); none when it cannot be read.
std::optional<std::string> ReadTemplateFile(const std::string& path);

// A template file expanded for display (UTF-8); a missing or unreadable file
// expands as no template.
std::string ExpandTemplateFileUtf8(const IptcRecord& record, const std::string& path,
                                   const TemplateContext& context = {});
// The same in the record's storage character set.
std::string ExpandTemplateFile(const IptcRecord& record, const std::string& path, const TemplateContext& context = {});

// A label template file for texts drawn many times (thumbnail labels): read
// once, read again only when the file's size or modification time changes.
class TemplateFile {
public:
    explicit TemplateFile(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    // The template (UTF-8); none when the file cannot be read.
    const std::optional<std::string>& Text();
    // The template expanded for display; a missing file gives the caption.
    std::string Expand(const IptcRecord& record, const TemplateContext& context = {});

private:
    std::string path_;
    bool loaded_ = false;
    std::int64_t size_ = -1;
    std::int64_t mtime_ns_ = 0;
    std::optional<std::string> text_;
};

// The entries "#%03i = %s" offered where the user composes a template: every
// field with a built-in name except Object Cycle, then Image Notes and Camera Info.
std::vector<std::string> InsertableFieldCodes(const IptcFieldTable& table, std::string_view notes_label = "Image Notes",
                                              std::string_view camera_label = "Camera Info");

// ---- print layouts ----

// Values of the image-attribute codes, computed by the print layout.
struct ImageAttributes {
    std::int64_t width = 0;  // pixels
    std::int64_t height = 0;
    double cropped_width = 0;  // pixels after the crop
    double cropped_height = 0;
    double resolution = 0;    // dots per inch
    std::string colour_name;  // "#COL"
    int channels = 0;
    std::uint64_t file_size = 0;  // bytes
    std::string file_date;        // "#FID", as the caller formats it
    int image_number = 0;         // "#NUM"
    double quality = 0;           // "#IMQ": resolution over the output resolution
};

// Expands #PPL, #NOL, #NUM, #COL, #IMQ, #RIC, #RCM, #SIC, #SCM, #ISC, #IMS,
// #FIS and #FID; the two characters "\n" become a line feed.
std::string ExpandImageCodes(std::string_view text, const ImageAttributes& values);

struct PageValues {
    int total_pages = 0;
    int current_page = 0;
    std::string file_name;
    std::string user_name;
    std::string title;
};

// The date and time of a print job: taken on its first page, reused after.
struct PageJob {
    bool taken = false;
    std::string date_text;
    std::string time_text;
};

// Expands #PTO, #PCU, #DAT, #TIM, #FNA, #TIT and #UNA; "\n" becomes a line feed.
std::string ExpandPageCodes(std::string_view text, const PageValues& values, PageJob& job,
                            const TemplateContext& context = {});

// "#%03i" or a four-letter code at the start of text: the dataset and the
// length of the code; none when text does not start with a field code.
struct FieldCodeMatch {
    int dataset = 0;
    std::size_t length = 0;
};
std::optional<FieldCodeMatch> MatchFieldCode(std::string_view text);

}  // namespace kavio::metadata
