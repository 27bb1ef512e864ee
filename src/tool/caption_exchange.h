// kavio-tool caption export|import|merge: delimited text files and the
// copy-to-all merge on files.
#pragma once

#include <string>
#include <vector>

namespace kavio::tool {

int CaptionExport(const std::vector<std::string>& args);
int CaptionImport(const std::vector<std::string>& args);
int CaptionMerge(const std::vector<std::string>& args);

}  // namespace kavio::tool
