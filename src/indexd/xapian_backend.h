// The embedded engine: a Xapian database in a folder of the archive.
#pragma once

#include <memory>
#include <string>

#include "indexd/index_backend.h"

namespace kavio::indexd {

// Opens (or creates) the database in folder; null with error set on failure.
std::unique_ptr<IndexBackend> OpenXapianBackend(const std::string& folder, std::string* error);

}  // namespace kavio::indexd
