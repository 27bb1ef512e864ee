/*
 * Turns an Error into user text in two steps: the code picks a text key, looked up in loaded texts
 * or in the built-in defaults, and the path and reason are then appended in one of three layouts.
 */
#include "core/error_text.h"

#include "core/ui_texts.h"

namespace kavio::core {

// kSeek has no key because ErrorText uses kSeekErrorText for it directly; several codes share one
// key, so their texts cannot be told apart.
std::string_view ErrorTextKey(ErrorCode code) {
    switch (code) {
        case ErrorCode::kNone: return {};
        case ErrorCode::kSeek: return {};
        case ErrorCode::kWrite: return "IDS_ERRORWRITINGFILE";
        case ErrorCode::kCreateFolder: return "IDS_FAILEDCREATEFOLDER";
        case ErrorCode::kNotSupported:
        case ErrorCode::kDamaged:
        case ErrorCode::kDecode: return "IDS_CANNOTSHOW";
        case ErrorCode::kNoMemory: return "IDS_NOMEMORY";
        case ErrorCode::kMediaLibrary: return "IDS_QUICKTIMEMESSAGE";
        case ErrorCode::kInvalid: return "IDS_INVALID";
        case ErrorCode::kNotFound:
        case ErrorCode::kAccessDenied:
        case ErrorCode::kTooLarge:
        case ErrorCode::kRead:
        case ErrorCode::kCancelled: return "IDS_ERROR";
    }
    return "IDS_ERROR";
}

std::string ErrorText(const Error& error, const UiTexts* texts) {
    if (!error) return {};
    std::string text;
    if (error.code == ErrorCode::kSeek) {
        text = kSeekErrorText;
    } else {
        const std::string_view key = ErrorTextKey(error.code);
        text = texts && texts->Loaded() ? texts->UiText(key) : std::string(DefaultUiText(key));
    }
    std::string subject;
    if (!error.path.empty()) subject = error.path;
    std::string reason = error.Reason();
    // A missing file says so even where the text is only "Error!".
    if (reason.empty() && error.code == ErrorCode::kNotFound) reason = "not found";
    std::string rest = subject;
    if (!reason.empty()) rest += rest.empty() ? reason : ": " + reason;
    if (rest.empty()) return text;
    if (text.find('\n') != std::string::npos) return text + "\n" + rest;
    // Example: text "Error!", path "/a/b.jpg" and reason "not found" give "Error! (/a/b.jpg): not
    // found"; without a path the result is "Error!: not found".
    if (!subject.empty()) return text + " (" + subject + ")" + (reason.empty() ? "" : ": " + reason);
    return text + ": " + reason;
}

}  // namespace kavio::core
