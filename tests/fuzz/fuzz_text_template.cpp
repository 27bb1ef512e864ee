// Text templates: a template and a caption stream from the input, expanded in
// storage and display form, as print codes, and applied as a caption template.
// Input: 2-byte little-endian template length, the template, the stream.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "metadata/caption_template.h"
#include "metadata/iptc_record.h"
#include "metadata/text_template.h"

namespace {

// Checks only the lead-byte ranges and that each following byte has the 10xxxxxx form, not the
// range of the second byte. For example, "\xC3\xA9" passes, while "\xC0\x80" fails because 0xC0
// has no length.
bool ValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80                   ? 1
                        : (c >= 0xC2 && c <= 0xDF) ? 2
                        : (c >= 0xE0 && c <= 0xEF) ? 3
                        : (c >= 0xF0 && c <= 0xF4) ? 4
                                                   : 0;
        // A lead byte with no length, or a sequence cut off by the end of the string, fails.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavio::metadata;
    if (size < 2 || size > 65536) return 0;
    // Little-endian: bytes 0x05 0x01 give 5 + 256 = 261.
    std::size_t length = data[0] | (std::size_t(data[1]) << 8);
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    // A length past the data takes all of rest as the template and leaves the stream empty.
    if (length > rest.size()) length = rest.size();
    std::string_view text = rest.substr(0, length);
    std::string_view stream = rest.substr(length);

    // As with captions elsewhere, the stream is used both raw and loaded, so expansion also sees
    // bytes that loading would change.
    IptcRecord raw;
    raw.stream.assign(stream);
    IptcRecord loaded;
    IptcLoadStream(loaded, stream);

    TemplateContext context;
    context.now = 1700000000;
    context.file_name = std::string(text.substr(0, 8));
    // The output limit is checked at 543 for both expansion forms.
    context.max_output = 20000;
    for (const IptcRecord* r : {&raw, &loaded}) {
        std::string stored = ExpandTextTemplate(*r, text, context);
        std::string shown = ExpandTextTemplateUtf8(*r, text, context);
        if (stored.size() > context.max_output || shown.size() > context.max_output) __builtin_trap();
        if (!ValidUtf8(shown)) __builtin_trap();
        // The storage form has to be UTF-8 only when the record says UTF-8 and both the template
        // and the stream are valid UTF-8.
        if (IptcIsUtf8(*r) && ValidUtf8(text) && ValidUtf8(r->stream) && !ValidUtf8(stored)) __builtin_trap();
        // Also expands with no template at all.
        ExpandTextTemplate(*r, std::nullopt, context);
    }

    ImageAttributes attributes;
    // A width of 1 << 20 = 1048576 pushes size codes to seven digits.
    attributes.width = 1 << 20;
    attributes.height = 3;
    attributes.channels = 3;
    attributes.colour_name = std::string(text.substr(0, 4));
    ExpandImageCodes(text, attributes);
    PageJob job;
    ExpandPageCodes(text, PageValues{2, 1, "a", "b", "c"}, job, context);

    // The stream as a caption template applied to a record whose values are the template.
    IptcRecord current;
    // The current record carries the template text as its 120 value and one 231 value. Whatever
    // the stream template holds, the result must keep exactly one 231 value.
    IptcAddValue(current, 120, text);
    IptcAddValue(current, 231, "history");
    IptcRecord out = ExpandCaptionTemplate(current, loaded, context);
    if (IptcCountValues(out, 231) != 1) __builtin_trap();
    return 0;
}
