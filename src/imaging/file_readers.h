// The smaller readers of the open pipeline: file sniffing, the stored
// thumbnail of Photoshop files, and the uncompressed packs of Photo CD images.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/file_types.h"
#include "imaging/caption_blocks.h"
#include "imaging/image_table.h"
#include "metadata/appended_blocks.h"

namespace kavio::imaging {

enum SniffFlag : uint32_t {
    kSniffExif = 0x01,
    kSniffPostScript = 0x02,  // plain PostScript text
    kSniffRawBitmap = 0x04,   // "MDIB" cached bitmap
    kSniffBinHex = 0x08,
    kSniffAppended = 0x10,  // ends with an appended preview block
};

struct SniffResult {
    core::FileType type = 0;
    uint32_t flags = 0;
};

inline constexpr core::FileType kTypeJpeg = core::MakeFileType("JPEG");
inline constexpr core::FileType kTypeTiff = core::MakeFileType("TIFF");
inline constexpr core::FileType kTypeNef = core::MakeFileType("NEF ");
inline constexpr core::FileType kTypeEps = core::MakeFileType("EPSF");
inline constexpr core::FileType kTypePhotoshop = core::MakeFileType("8BIM");
inline constexpr core::FileType kTypePhotoCd = core::MakeFileType("PCDI");
inline constexpr core::FileType kTypeText = core::MakeFileType("TXT ");
inline constexpr core::FileType kTypeGifMovie = core::MakeFileType("GIFf");

// The decision from the first and last 16 bytes (either may be shorter) and
// the type the name gives.
SniffResult SniffBytes(std::string_view head, std::string_view tail, core::FileType by_name, bool name_is_raw);
SniffResult FileSniff(const std::string& path);

// Size, channels and resolution of a Photoshop file from its header and
// resolution resource, decoding nothing; false when it is not one.
bool ReadPhotoshopInfo(const metadata::ByteSource& src, ImageInfo* info);

// The JPEG thumbnail resource (1036) of a Photoshop file, decoded toward want;
// info gets the size and channels of the full picture from the header.
DecodedImage ReadPhotoshopThumbnail(MemoryAccount& account, const metadata::ByteSource& src, int want, ImageInfo* info,
                                    RawCaption* caption);

// Photo CD: the resolution code chosen for a wanted size among the available
// ones (flag bits 0x01 Base/16, 0x04 Base/4, 0x08 Base; higher packs are not read).
int PhotoCdLevel(int want);
int PhotoCdResolution(int level, uint32_t available);
uint32_t PhotoCdAvailable(uint64_t file_size);
DecodedImage ReadPhotoCd(MemoryAccount& account, const metadata::ByteSource& src, int want, ImageInfo* info);

// Byte layout of the image packs we read (also used by tests to build files).
struct PhotoCdPack {
    int code;
    int32_t width, height;
    uint64_t offset;
};
const PhotoCdPack* PhotoCdPacks();               // three entries: codes 1, 2, 3
constexpr uint64_t kPhotoCdSignatureAt = 0x800;  // "PCD_IPI"
constexpr uint64_t kPhotoCdRotationAt = 0x0E02;  // low two bits: quarter turns

}  // namespace kavio::imaging
