// Text exchange: a format record and data-file lines from the input. The record
// is decoded, written and decoded again (it must come back the same); every line
// is parsed with it, exported again and laid over a caption.
// Input: an 856-byte format record followed by the data file, or, when shorter,
// a layout number byte followed by the data file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "metadata/charset_tables.h"
#include "metadata/iptc_record.h"
#include "metadata/text_exchange.h"

namespace {

bool SameFormat(const kavio::metadata::TextFormat& a, const kavio::metadata::TextFormat& b) {
    return a.columns == b.columns && a.first_row == b.first_row && a.separator == b.separator &&
           a.format_index == b.format_index && a.extension == b.extension && a.create_dummies == b.create_dummies &&
           a.convert == b.convert;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavio::metadata;
    if (size < 1 || size > 1u << 20) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    TextFormat format;
    std::string_view file;
    if (size >= kFormatRecordSize) {
        std::string error;
        if (!DecodeTextFormat(input.substr(0, kFormatRecordSize), format, &error)) return 0;
        if (format.columns.size() > kMaxTextColumns) __builtin_trap();
        const std::string again = EncodeTextFormat(format);
        if (again.size() != kFormatRecordSize) __builtin_trap();
        TextFormat reread;
        if (!DecodeTextFormat(again, reread, &error) || !SameFormat(format, reread)) __builtin_trap();
        file = input.substr(kFormatRecordSize);
    } else {
        format = BuiltInTextFormat(data[0] % 4);
        file = input.substr(1);
        DetectTextFormat(file, format);
    }
    if (format.separator.empty()) return 0;

    const CharsetTables& tables = CharsetTables::Default();
    const bool utf8 = IsUtf8Text(file);
    const DataLines lines = SplitDataLines(file, 4096);
    for (std::string_view line : lines.lines) {
        if (line.size() > 4096) __builtin_trap();
        ImportedLine parsed = ParseTextLine(format, line, utf8, tables);
        // Hex previews decode to half their text at most.
        if (parsed.preview.size() > line.size() / 2) __builtin_trap();
        ExportCounts counts;
        const std::string out = ExportTextLine(format, "/pictures/a.jpg", parsed.caption, utf8, counts);
        if (out.size() < 2 || out.substr(out.size() - 2) != "\r\n") __builtin_trap();

        IptcRecord target;
        IptcSetField(target, 187, "ID");
        IptcSetField(target, 231, std::string(256, 'h'));
        ReplaceWithImported(target, parsed);
        bool supplied_187 = false, supplied_231 = false;
        for (int d : parsed.supplied) {
            supplied_187 = supplied_187 || d == 187;
            supplied_231 = supplied_231 || d == 231;
        }
        if (!supplied_187 && IptcGetField(target, 187) != std::optional<std::string>("ID")) __builtin_trap();
        if (!supplied_231 && IptcCountValues(target, 231) != 1) __builtin_trap();
    }
    return 0;
}
