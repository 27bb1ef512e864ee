// Caption templates: files with the extension ".ipt" in the folder
// TextTemplates of the working folder, each a raw dataset stream saved from
// the editor. Applying one fills a whole caption at once, every value
// expanded as a text template for the image it is applied to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "metadata/iptc_record.h"
#include "metadata/text_template.h"

namespace kavio::metadata {

// Dialogs and the template menu list this many at most.
inline constexpr std::size_t kMaxCaptionTemplates = 100;
// A template file larger than this is refused rather than read.
inline constexpr std::size_t kMaxCaptionTemplateBytes = 1 << 20;

// WorkFolder/TextTemplates
std::string CaptionTemplateFolder(const std::string& work_folder);
// The names (file names without ".ipt") of the templates in a folder, sorted,
// at most 100; a missing folder has none.
std::vector<std::string> ListCaptionTemplates(const std::string& folder);
// A name the user may give: not empty, at most 200 bytes, no path separator,
// no control character, not "." or "..".
bool IsValidCaptionTemplateName(std::string_view name);
// folder/name.ipt (the name is not checked here).
std::string CaptionTemplatePath(const std::string& folder, std::string_view name);

// Writes the record's dataset stream (envelope included) as folder/name.ipt
// through a temporary file, creating the folder. False with error set when the
// name is not valid or the file cannot be written; nothing is changed then.
bool SaveCaptionTemplate(const std::string& folder, std::string_view name, const IptcRecord& record,
                         std::string* error = nullptr);
bool RemoveCaptionTemplate(const std::string& folder, std::string_view name, std::string* error = nullptr);

// Reads a template file into a record (loaded and normalised like a caption
// from a picture). False with error set when it cannot be read or is too large;
// a file without datasets loads as an empty template.
bool LoadCaptionTemplate(const std::string& path, IptcRecord& out, std::string* error = nullptr);

struct CaptionTemplateOptions {
    // "Open text": line breaks of Caption and Special Instructions become CR LF first.
    bool normalise_line_breaks = false;
};

// The caption a template gives for an image: every value of datasets 1-254 of
// the template expanded against `current` (so field codes take the image's own
// values), in place of all fields of `current`. Envelope, kept resources and
// source path stay those of `current`; so do the image's own identifiers,
// notes, history and camera information (186, 187, 188, 230, 231, 232), which
// a template saved from another picture must not carry over. The result keeps
// the storage character set of `current`, switching to UTF-8 only when a value
// has no Windows-1252 form.
IptcRecord ExpandCaptionTemplate(const IptcRecord& current, const IptcRecord& caption_template,
                                 const TemplateContext& context = {}, const CaptionTemplateOptions& options = {});

// Loads the template file and replaces record with ExpandCaptionTemplate's
// result. False with error set when the file cannot be loaded; record is then
// unchanged.
bool ApplyCaptionTemplate(IptcRecord& record, const std::string& template_path, const TemplateContext& context = {},
                          const CaptionTemplateOptions& options = {}, std::string* error = nullptr);

// Any lone CR, lone LF, CR LF or LF CR becomes CR LF.
std::string NormaliseLineBreaks(std::string_view text);

}  // namespace kavio::metadata
