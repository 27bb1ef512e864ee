/*
 * Translates the Qt navigation keys into the PC scan codes the shortcut table uses, so default
 * shortcuts match them.
 */
#include "shell/key_scan_codes.h"

#include <Qt>

namespace kavio::shell {

int ScanCodeOfQtKey(int qt_key) {
    switch (qt_key) {
        case Qt::Key_Left: return 75;
        case Qt::Key_Right: return 77;
        case Qt::Key_Up: return 72;
        case Qt::Key_Down: return 80;
        case Qt::Key_Home: return 71;
        case Qt::Key_End: return 79;
        case Qt::Key_PageUp: return 73;
        case Qt::Key_PageDown: return 81;
        // Any key outside the navigation keys gives -1.
        default: return -1;
    }
}

}  // namespace kavio::shell
