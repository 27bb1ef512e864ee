/*
 * Turns a picture file into a drop record. ReadDropPicture asks the thumbnail loader for the
 * file's information without pixels and fills a DropPicture, or gives none when the file cannot be
 * read as a picture. BuildDropFor reads the caption and loads the drop template, converted to the
 * caption's character set when that is not UTF-8. It lays out the text and, for a direct drop, may
 * write a QuickDrop substitute from the ring. The substitute's path goes into the options, so the
 * record's place path names it instead of the image.
 */
#include "output/drop_build.h"

#include "core/file_names.h"
#include "core/file_types.h"
#include "metadata/caption_file.h"
#include "metadata/text_template.h"
#include "thumbcache/thumbnail_loads.h"

namespace kavio::output {

std::optional<DropPicture> ReadDropPicture(const std::string& path, std::string* error) {
    thumbcache::ThumbnailRequest request;
    request.path = path;
    // Only size, resolution and crop are used here, so the loader is told not to keep the decoded
    // pixels.
    request.keep_pixels = false;
    const thumbcache::ThumbnailResult r = thumbcache::LoadThumbnail(request);
    if (!r.ok || !r.info_known) {
        if (error) *error = path + ": not a picture that can be read";
        return std::nullopt;
    }
    DropPicture p;
    p.path = path;
    p.width = r.info.width;
    p.height = r.info.height;
    p.resolution = r.info.resolution;
    p.crop = {r.info.crop_left, r.info.crop_top, r.info.crop_right, r.info.crop_bottom};
    return p;
}

BuiltDrop BuildDropFor(const DropPicture& picture, bool direct, const DropSettings& settings, QuickDropRing* ring) {
    metadata::IptcRecord caption;
    // On failure the caption is reset to an empty record, so the drop still goes ahead with no
    // caption fields.
    if (!metadata::ReadCaption(picture.path, caption)) caption = metadata::IptcRecord{};
    std::optional<std::string> drop_template;
    if (!settings.drop_template_path.empty()) {
        // The file is UTF-8 for display; the record's text is in the caption's storage set.
        if (std::optional<std::string> utf8 = metadata::ReadTemplateFile(settings.drop_template_path)) {
            if (metadata::IptcIsUtf8(caption)) {
                drop_template = std::move(utf8);
            } else {
                std::string windows;
                metadata::Utf8ToCp1252(*utf8, windows);
                drop_template = std::move(windows);
            }
        }
    }
    const std::string text = DropText(caption, drop_template, core::FileNameOf(picture.path));

    BuiltDrop built;
    DropOptions options;
    options.direct = direct;
    options.convert_text = settings.convert_text;
    options.owner = settings.owner;
    // Files whose short type is EPSF are never given a substitute. If the ring hands out no number
    // or the file cannot be written, quick_drop_path stays empty, and the record falls back to the
    // image path.
    if (direct && settings.quick_drop && ring && core::TypeFromPathShort(picture.path) != core::MakeFileType("EPSF")) {
        if (std::optional<int> n = ring->Next()) {
            const std::string target = ring->FilePath(*n);
            if (MakeQuickDropFile(picture.path, picture.resolution, picture.width, target))
                built.quick_drop_path = target;
        }
    }
    options.place_path = built.quick_drop_path;
    built.record = BuildDropRecord(picture, caption, text, options);
    return built;
}

}  // namespace kavio::output
