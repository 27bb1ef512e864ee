// EPS files: the description, the pixels at full size and shrunk, and the
// colour profile.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "imaging/eps_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavio::imaging;
    // Inputs larger than 256 KiB are skipped.
    if (size > 262144) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ImageInfo info;
    kavio::metadata::IptcRecord caption;
    ReadEpsInfoBytes(bytes, &info, &caption);
    MemoryAccount memory;
    bool lab = false;
    DecodedImage full = ReadEpsImage(memory, bytes, 0, &info, &caption, &lab);
    // A target size of 64 takes the shrinking path, and null caption and lab outputs exercise the
    // reader without those results.
    DecodedImage small = ReadEpsImage(memory, bytes, 64, &info, nullptr, nullptr);
    std::string icc;
    // A failed profile read must leave icc empty.
    if (!ReadEpsIccProfile(bytes, &icc) && !icc.empty()) __builtin_trap();
    return 0;
}
