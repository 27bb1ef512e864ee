// Conversion settings: the 968-byte setting entry, the setting collection
// file (.PGP) holding entries and their embedded separation tables, and the
// separation table file that describes a printing condition.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "colour/monitor.h"

namespace kavio::colour {

// Codes of OpenColourTransform and the setting readers.
enum TransformCode : int {
    kTransformReady = 0,
    kTransformNothingToDo = 1,
    kTransformNoMemory = 2,
    kTransformCannotBuild = 3,
    kTransformSettingMissing = 4,
    kTransformSettingNotFound = 5,
    kTransformUnknownVersion = 6,
};

constexpr std::size_t kEntrySize = 968;
constexpr std::size_t kEntrySizeV2 = 636;
constexpr std::size_t kSeparationFileSize = 252331;
constexpr std::size_t kEmbeddedSize = kSeparationFileSize - 4;  // 252,327
constexpr std::size_t kBlockASize = 33 * 33 * 33 * 4;
constexpr std::size_t kBlockBSize = 33 * 33 * 33 * 3;
constexpr std::size_t kBlockCSize = 256 * 3;

// Offsets inside an entry.
constexpr std::size_t kEntrySelective = 13;    // 16 groups of C, M, Y, K percent
constexpr std::size_t kEntryToneCurves = 77;   // C, M, Y, K: 21 percent points each
constexpr std::size_t kEntryToneValues = 161;  // four tone values, neutral 30
constexpr std::size_t kEntryMonitor = 348;     // nine 32-bit values: gamma x 100, then x, y x 10000
constexpr std::size_t kEntryTableName = 384;   // separation table file name, up to 243 bytes
constexpr std::size_t kEntryEmbeddedLength = 628;

struct SeparationEntry {
    std::array<uint8_t, kEntrySize> bytes{};
    std::string name;               // from the collection's name table
    std::vector<uint8_t> embedded;  // block A, B and C when bytes[0] != 0

    bool has_embedded() const { return bytes[0] != 0; }
    // Monitor values stored in the entry (gamma, white point, phosphors).
    MonitorDescription monitor() const;
    void set_monitor(const MonitorDescription& m);
    std::string table_name() const;
    // Block views of the embedded separation table (empty span sizes mean none).
    const uint8_t* block_a() const { return embedded.size() == kEmbeddedSize ? embedded.data() : nullptr; }
    const uint8_t* block_b() const { return block_a() ? embedded.data() + kBlockASize : nullptr; }
    const uint8_t* block_c() const { return block_a() ? embedded.data() + kBlockASize + kBlockBSize : nullptr; }
};

// 21 percent points at inputs trunc(i * 255 / 20) expanded to 256 entries.
std::array<uint8_t, 256> ExpandToneCurve(const uint8_t points[21]);

// Setting collection files.
constexpr std::size_t kCollectionHeaderSize = 556;
constexpr int kCollectionMaxEntries = 15;
struct SettingCollection {
    std::string kind = "ByPass";
    int version = 3;
    std::vector<SeparationEntry> entries;
};
std::string EncodeSettingCollection(const SettingCollection& c);
// 0 or the code: 4 unreadable, 6 unknown version, 3 malformed.
int DecodeSettingCollection(const std::string& bytes, SettingCollection* out);
// Reads the file and picks the entry by name (case-sensitive): 0, 4, 5 or 6.
int LoadSettingEntry(const std::string& path, const std::string& name, SeparationEntry* out);

// A separation table file: exactly 252,331 bytes starting 01 2C 01; 0 or code 4.
int LoadSeparationTable(const std::string& path, std::vector<uint8_t>* embedded);

enum ProfileKind : int { kProfileSeparation = 0, kProfileLab = 2 };
// Writes Edit/Profiles/NAME.PGP with one entry named NAME carrying the monitor
// description; kind 0 embeds the separation table at table_path. Returns 0 or a code.
int BuildProfileFile(const std::string& work_folder, const std::string& name, ProfileKind kind,
                     const std::string& table_path, std::string* error = nullptr);
std::string ProfilePath(const std::string& work_folder, const std::string& name);

}  // namespace kavio::colour
