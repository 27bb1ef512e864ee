#include "core/configuration.h"

#include "core/ini_store.h"

namespace kavio {

const char* const kThumbViewTemplateDefault = "#232#150\r\n#005\r\n#120\r\n";
const char* const kTextOutViewTemplateDefault = "#005\r\n#120\r\n";
const char* const kDropTemplateDefault = "<I><z8>(Foto: #080)\r\n<B><z12>#120\r\n";

Configuration::Configuration(IniStore& ini, std::string work_folder)
    : ini_(ini), work_folder_(std::move(work_folder)) {
    file_path_ = DefaultFilePath();
}

Configuration::~Configuration() = default;

std::string Configuration::MainIniPath() const { return work_folder_ + "/KAVIO.INI"; }
std::string Configuration::SeedIniPath() const { return work_folder_ + "/KVCONFIG.INI"; }
std::string Configuration::DefaultFilePath() const { return work_folder_ + "/Kavio Data"; }
std::string Configuration::DefaultThumbnailFolder() const { return work_folder_ + "/Thumbnails"; }
std::string Configuration::DefaultPreviewFolder() const { return work_folder_ + "/Previews"; }

}  // namespace kavio
