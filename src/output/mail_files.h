// Handing files to the desktop's mail program as attachments of a new message.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace kavio::output {

inline constexpr const char* kMailLaunchFailed = "Mail program could not be launched";
inline constexpr const char* kMailTitle = "Send Mail";

// Runs `xdg-email --attach FILE...` and waits for it to hand over; a missing
// xdg-email or its "tool not found" and "action failed" exits fail.
Status SendMailWithFiles(const std::vector<std::string>& paths);

}  // namespace kavio::output
