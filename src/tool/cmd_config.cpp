// kavio-tool config: what a configuration file ("Kavio Data") holds, read
// without changing anything.
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "platform/atomic_file.h"
#include "tool/command.h"

namespace kavio::tool {
namespace {

// Skips a slot that is free and has no name. Every other slot prints one tab-separated line: group
// and index, name, path, flags in hex and colour.
void PrintRecord(const char* group, std::size_t index, const core::FolderRecord& f) {
    if (f.IsFree() && f.name.empty()) return;
    std::printf("%s %zu\t%s\t%s\tflags=0x%08X\tcolour=%d\n", group, index, f.name.c_str(), f.path.c_str(), f.flags,
                f.colour);
}

int RunConfig(const std::vector<std::string>& args) {
    // Exactly one argument, and it must not look like an option. Anything else gives the usage and
    // exit 2.
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        std::fprintf(stderr, "usage: kavio-tool config FILE\n");
        return 2;
    }
    const std::string& path = args[0];
    if (!core::IsConfigurationFile(path)) {
        std::fprintf(stderr, "kavio-tool config: %s is not a configuration file\n", path.c_str());
        return 1;
    }
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes)) {
        std::fprintf(stderr, "kavio-tool config: cannot read %s\n", path.c_str());
        return 1;
    }
    // The bytes are cut or zero-padded to the record size, so the decoder always gets exactly
    // kSize bytes, even from a short file.
    bytes.resize(core::ConfigurationRecord::kSize);
    const auto r =
        core::DecodeConfigurationRecord(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // An older version number is shown with a note, because loading upgrades it.
    std::printf("version %u%s\n", r->version,
                r->version == core::kConfigurationVersion ? "" : " (previous, upgraded at load)");
    std::printf("options=0x%08X options2=0x%08X\n", r->options, r->options2);
    std::printf("thumbnail size %d, preview size %d, grid step %d, sort order %d\n", r->thumbnail_size, r->preview_size,
                r->grid_step, r->sort_order);
    std::printf("thumbnail folder %s\npreview folder %s\n", r->thumbnail_folder.c_str(), r->preview_folder.c_str());
    std::printf("editor class %s\nproject location %s\n", r->editor_class.c_str(), r->project_location.c_str());
    // Indexes count every slot, including skipped ones, so gaps in the numbering show free slots.
    for (std::size_t i = 0; i < r->view.size(); ++i) PrintRecord("view", i, r->view[i]);
    for (std::size_t i = 0; i < r->output.size(); ++i) PrintRecord("output", i, r->output[i]);
    return 0;
}

}  // namespace

KAVIO_TOOL_COMMAND(config, "config", "config FILE   show a configuration file (\"Kavio Data\") without changing it",
                   RunConfig);

}  // namespace kavio::tool
