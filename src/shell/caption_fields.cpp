#include "shell/caption_fields.h"

#include "core/startup.h"
#include "core/ui_texts.h"

namespace kavio::shell {

CaptionFields::CaptionFields(core::Session& session) : session_(session) {
    session_.hooks.load_caption_fields = [this] { Load(); };
}

CaptionFields::~CaptionFields() {
    // The session may outlive us (a new window over the same session).
    session_.hooks.load_caption_fields = nullptr;
}

void CaptionFields::Load() {
    const core::UiTexts& texts = session_.texts();
    metadata::IptcFieldTable fresh;
    fresh.Load(session_.ini(), session_.paths().caption_field_file,
               [&texts](std::string_view name, std::string_view def) {
                   // An unknown name comes back as itself: the caller's default is the better label then.
                   const std::string& t = texts.UiText(name);
                   return t == name ? std::string(def) : t;
               });
    // Assigned in place: windows keep references to the table.
    table_ = std::move(fresh);
    loaded_ = true;
}

metadata::IptcFieldTable& CaptionFields::table() {
    if (!loaded_) Load();
    return table_;
}

}  // namespace kavio::shell
