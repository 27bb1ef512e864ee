#pragma once

namespace kavio::shell {

// The shortcut table names keys by PC scan code; this maps the Qt keys it names by
// default (arrows, Home, End, Page Up and Down) and returns -1 for any other key.
int ScanCodeOfQtKey(int qt_key);

}  // namespace kavio::shell
