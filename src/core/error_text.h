// The one place where an engine Error becomes the text a user reads: the code
// picks an IDS_ text (so an installation's rewording in KAVIO.INI applies),
// then the path and the system's or library's reason follow.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace kavio::core {

class UiTexts;

// The IDS_ key shown for a code; empty for the failed-seek text, which is fixed.
std::string_view ErrorTextKey(ErrorCode code);

// "TEXT (PATH): REASON"; a text of several lines gets the rest on a line of its
// own. Without loaded texts (kavio-tool) the built-in defaults are used.
std::string ErrorText(const Error& error, const UiTexts* texts = nullptr);

// The fixed text of a failed seek, used by every writer that positions a file.
inline constexpr std::string_view kSeekErrorText = "Error: File position could not be set";

}  // namespace kavio::core
