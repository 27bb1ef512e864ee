// Feeds arbitrary bytes to the Exif reader, once as a JPEG header and once as
// a bare TIFF block, to the movie user-data reader, and to the caption filling
// that follows an open.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "metadata/exif.h"
#include "metadata/iptc_record.h"
#include "support/alloc_meter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 70000) return 0;  // an APP1 segment holds at most 64 KiB
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kavio::testing::AmplificationGuard guard(size);
    using namespace kavio::metadata;
    const ExifInfo jpeg = ReadExifFromJpeg(bytes);
    const ExifInfo tiff = ReadExifFromTiff(bytes);
    for (const ExifInfo* info : {&jpeg, &tiff}) {
        if (info->summary.size() > kExifSummaryLimit || info->gps_line.size() > kExifSummaryLimit) __builtin_trap();
        IptcRecord record;
        FillCaptionFromExif(record, *info);
    }
    const std::string movie = MovieUserDataFromBytes(bytes);
    if (movie.size() > kExifSummaryLimit) __builtin_trap();
    IptcRecord record;
    FillCaptionFromMovie(record, movie);
    return 0;
}
