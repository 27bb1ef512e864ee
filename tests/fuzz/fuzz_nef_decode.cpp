// Camera raw files through LibRaw at the thumbnail, preview and full sizes:
// whatever the library makes of the bytes, our side must copy, turn and
// scale it safely and leave no block behind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "imaging/raw_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kavio::imaging;
    // LibRaw reads files, so each input goes through one of its own.
    static const std::string path = "/tmp/kavio-fuzz-nef-" + std::to_string(::getpid()) + ".nef";
    static NefLibrary library;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written) return 0;
    MemoryAccount mem;
    for (int want : {160, 640, 0}) {
        ImageInfo info;
        NefOutcome outcome;
        DecodedImage img = DecodeNef(library, mem, path, want, &info, nullptr, &outcome);
        if (img.block && (img.width <= 0 || img.height <= 0 || outcome != NefOutcome::kDecoded)) __builtin_trap();
    }
    if (mem.live_blocks() != 0) __builtin_trap();
    return 0;
}
