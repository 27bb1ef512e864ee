// The numbers spoken on the instance channel: frame types, the probe and the
// request codes with their sub-commands. Header-only on purpose: kavio-starter
// links nothing of kavio but must speak the same numbers.
#pragma once

#include <cstdint>

namespace kavio::platform {

// Frame types of the channel (the frame layout is in docs/platform.md).
inline constexpr std::int32_t kFrameProbe = 1;
inline constexpr std::int32_t kFrameRequest = 2;

// The probe: message 1257 with parameter 123 is answered 457 by a running kavio.
inline constexpr std::int32_t kProbeMessage = 1257;
inline constexpr std::int32_t kProbeParam = 123;
inline constexpr std::int32_t kProbeAnswer = 457;

// The name of the channel (the socket's file name).
inline constexpr const char* kChannelName = "RelaygramMessage";

// Request codes, carried where the frame has its code; every known request is answered 1.
namespace request {
inline constexpr std::int32_t kOpenPath = 1000;     // one path: folder, file, configuration or "-SC:" shortcut
inline constexpr std::int32_t kEditFiles = 1100;    // a list of files for the image editor
inline constexpr std::int32_t kBrowse = 1200;       // sub-command below, then a path
inline constexpr std::int32_t kJob = 2000;          // a binary job block, written as a job file
inline constexpr std::int32_t kDropRecord = 3000;   // source path and result path of a drop record
inline constexpr std::int32_t kPathCommand = 4321;  // sub-command below, then a list of paths

// Sub-commands of kBrowse.
inline constexpr std::int32_t kBrowseFolder = 100;
inline constexpr std::int32_t kOpenFullScreen = 200;
inline constexpr std::int32_t kCloseFullScreen = 201;

// Sub-commands of kPathCommand.
inline constexpr std::int32_t kCaptionEditor = 313;
inline constexpr std::int32_t kPreview = 314;
inline constexpr std::int32_t kImageEditor = 315;
inline constexpr std::int32_t kShowInBrowser = 316;
}  // namespace request

}  // namespace kavio::platform
