// Building a drop for a picture file: its file information, its caption laid
// out by the drop template, and for a direct drop the QuickDrop substitute.
#pragma once

#include <optional>
#include <string>

#include "output/drop_quick.h"
#include "output/drop_record.h"

namespace kavio::output {

// The settings of a drop, from the configuration and KAVIO.INI.
struct DropSettings {
    std::string drop_template_path;  // WorkFolder/Edit/DropTemplate.txt; missing = the caption alone
    bool quick_drop = false;         // second options word kQuickDrop
    bool convert_text = false;       // options word bit 0x400
    std::string owner;
};

// Options word bit that turns the drop text conversion on.
inline constexpr std::uint32_t kDropConvertTextOption = 0x00000400;

// The picture's size, resolution and crop as its reader reports them; none
// when the file cannot be read as a picture.
std::optional<DropPicture> ReadDropPicture(const std::string& path, std::string* error = nullptr);

struct BuiltDrop {
    std::string record;           // the 6252 bytes
    std::string quick_drop_path;  // the substitute placed instead of the picture, when one was made
};

// The record of a drop. A direct drop carries the marker and, with QuickDrop
// on and a ring given, the next substitute file (not for EPS pictures); a
// substitute that cannot be made leaves the image path in the record.
BuiltDrop BuildDropFor(const DropPicture& picture, bool direct, const DropSettings& settings, QuickDropRing* ring);

}  // namespace kavio::output
