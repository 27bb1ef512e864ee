// Character conversion between the byte sets captions are stored in: Mac
// Roman, Windows-1252 and a DOS (OEM) code page. Each direction is a 256-byte
// table built once, so a conversion is byte for byte and never fails.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kavio::core {
class IniStore;
}

namespace kavio::metadata {

// Language patches of the Mac table, switched on by marker files beside the
// program (".Turkish", ".Latvian", ".Icelandic", ".Hebrew").
struct MacVariants {
    bool turkish = false;
    bool latvian = false;
    bool icelandic = false;
    bool hebrew = false;
};

// KAVIO.INI key naming the iconv code page of the DOS conversions.
inline constexpr std::string_view kCharsetSection = "OPTIONS";
inline constexpr std::string_view kOemCodePageKey = "OEMCODEPAGE";
inline constexpr std::string_view kDefaultOemCodePage = "CP850";

// The four conversion directions, as the tool names them.
enum class CharsetDirection { MacToWin, WinToMac, WinToOem, OemToWin };
bool ParseCharsetDirection(std::string_view name, CharsetDirection& direction);

class CharsetTables {
public:
    using Table = std::array<std::uint8_t, 256>;

    // Builds every table; nullptr when iconv does not know the OEM code page.
    static std::unique_ptr<CharsetTables> Build(const MacVariants& variants, const std::string& oem_code_page);
    // The plain tables (no language patch, CP850), built on first use.
    static const CharsetTables& Default();

    const Table& mac_to_win() const { return mac_to_win_; }
    const Table& win_to_mac() const { return win_to_mac_; }
    const Table& win_to_oem() const { return win_to_oem_; }
    const Table& oem_to_win() const { return oem_to_win_; }
    const std::string& oem_code_page() const { return oem_code_page_; }

    // Whole-text conversions with the line-break rules: towards Windows every
    // CR, LF, CR LF or LF CR becomes CR LF; towards Mac every CR or LF becomes
    // CR and an LF directly after a CR is dropped. The OEM directions keep the
    // line breaks as they are.
    std::string MacToWindows(std::string_view text) const;
    std::string WindowsToMac(std::string_view text) const;
    std::string WindowsToOem(std::string_view text) const;
    std::string OemToWindows(std::string_view text) const;
    std::string Convert(CharsetDirection direction, std::string_view text) const;

private:
    CharsetTables() = default;
    Table mac_to_win_{};
    Table win_to_mac_{};
    Table win_to_oem_{};
    Table oem_to_win_{};
    std::string oem_code_page_;
};

// The tables of a working folder: the code page from KAVIO.INI (seeded with
// CP850 when missing) and the language markers found in that folder. nullptr
// with the code page in *bad_code_page when iconv does not know it.
std::unique_ptr<CharsetTables> CharsetTablesForWorkFolder(core::IniStore& ini, const std::string& work_folder,
                                                          std::string* bad_code_page);

// Converts every record-2 value of a dataset stream; the image history (2:231)
// is copied as it stands since its lines are fixed-width records.
std::string ConvertCaptionStream(const CharsetTables& tables, CharsetDirection direction, std::string_view stream);

}  // namespace kavio::metadata
