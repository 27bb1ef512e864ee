// Camera raw (NEF) decoding through LibRaw. The library is opened with dlopen
// at the first raw file, so programs that never meet one never load it, and a
// machine without it still shows NEF files through the TIFF reader.
#pragma once

#include <atomic>
#include <string>

#include "imaging/image_table.h"

namespace kavio::imaging {

struct RawCalls;

// The process's binding to LibRaw, tried once at the first raw file.
class NefLibrary {
public:
    // soname empty: the LibRaw release the program was built against.
    explicit NefLibrary(std::string soname = {});
    NefLibrary(const NefLibrary&) = delete;
    NefLibrary& operator=(const NefLibrary&) = delete;

    // Loads the library and takes its entry points; later calls give the
    // first answer without trying again.
    bool LoadNefLibrary();
    const RawCalls* calls() const { return calls_; }

    // How often the sensor data and the embedded thumbnail were read, so
    // callers (and tests) can see that browsing stays on thumbnails.
    std::atomic<int> raw_unpacks{0};
    std::atomic<int> thumbnail_reads{0};

private:
    std::string soname_;
    bool tried_ = false;
    const RawCalls* calls_ = nullptr;
};

enum class NefOutcome {
    kDecoded,
    // LibRaw does not take the file as raw: the TIFF reader may still show it.
    kNotRaw,
    // The file is raw but damaged, or the decode was cancelled: no picture.
    kFailed,
};

// Decodes a raw file at the size asked for: want 1..300 takes the embedded
// thumbnail, want 1..999 a half-size decode fitted into want x want, anything
// else the full picture (camera white balance, sRGB, 8 bits). Every route
// comes out upright. info gets the full upright size and 3 channels.
// progress hears of the work in rows and may cancel.
DecodedImage DecodeNef(NefLibrary& library, MemoryAccount& account, const std::string& path, int want, ImageInfo* info,
                       const ProgressFn* progress, NefOutcome* outcome);

}  // namespace kavio::imaging
