// File sniffing and the JPEG marker walk that runs before any decoder sees the bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "imaging/file_readers.h"
#include "imaging/jpeg_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kavio::imaging;
    std::string_view all(reinterpret_cast<const char*>(data), size);
    // head is the first 16 bytes and tail the last 16, or the whole input when it is shorter;
    // substr clamps the count at the end.
    const std::string_view head = all.substr(0, 16), tail = all.substr(size > 16 ? size - 16 : 0);
    // The low bit of the first byte chooses the last argument, so both of its values are reached.
    SniffBytes(head, tail, kavio::core::MakeFileType("BMP "), size > 0 && (data[0] & 1));
    // The bytes are copied because PrepareJpegBytes writes into its buffer while the fuzzer's
    // input is const.
    std::string copy(all);
    JpegMarkers markers;
    ScanJpegMarkers(reinterpret_cast<const uint8_t*>(copy.data()), copy.size(), &markers);
    PrepareJpegBytes(reinterpret_cast<uint8_t*>(copy.data()), copy.size());
    JpegOrientation(reinterpret_cast<const uint8_t*>(copy.data()), copy.size());
    return 0;
}
