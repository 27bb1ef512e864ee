// The pictures a command acts on: the marked ones, or else the current one.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "browse/browser.h"

namespace kavio::shell {

inline std::vector<std::string> MarkedOrCurrentPaths(browse::Browser* b) {
    std::vector<std::string> paths;
    if (b == nullptr) return paths;
    for (int i = 0; i < b->MarkedCount(); ++i)
        if (browse::ImageListEntry* e = b->MarkedItem(i)) paths.push_back(e->path);
    if (paths.empty() && b->list().count() > 0) {
        const int current = std::clamp(b->list().current, 0, b->list().count() - 1);
        paths.push_back(b->list()[current].path);
    }
    return paths;
}

}  // namespace kavio::shell
