// Thumbnail cache entry files: every form parses without fault, and what
// parses is written back to bytes that parse to the same entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "thumbcache/thumbnail_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavio::thumbcache;
    if (size > 262144) return 0;
    CacheEntry entry;
    if (!DecodeCacheEntry(std::string_view(reinterpret_cast<const char*>(data), size), entry)) return 0;
    CacheEntry again;
    if (!DecodeCacheEntry(EncodeCacheEntry(entry), again)) std::abort();
    if (again.kind != entry.kind || again.picture != entry.picture || again.caption != entry.caption) std::abort();
    return 0;
}
