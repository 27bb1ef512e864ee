// Caption streams: load, read every dataset, edit, fold and write back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "metadata/iptc_record.h"
#include "support/alloc_meter.h"

// Two records: r gets the input through IptcLoadStream, while raw holds the bytes exactly as
// given, so the raw accessors also see streams that loading would have normalised.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavio::metadata;
    if (size > 65536) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The guard is sized by the input and lives for the whole call, covering every step below.
    kavio::testing::AmplificationGuard guard(size);
    IptcRecord r;
    IptcLoadStream(r, bytes);
    // The stream as given, before normalising, through the raw operations too.
    IptcRecord raw;
    raw.stream.assign(bytes);
    // Dataset numbers chosen to cover 0, low, common and high values, each read several ways on
    // the raw stream.
    for (int d : {0, 5, 25, 120, 121, 200, 240}) {
        IptcGetField(raw, d);
        IptcCountValues(raw, d);
        IptcGetValue(raw, d, 1);
        IptcGetJoined(raw, d, 300);
        IptcContainsText(raw, d == 0 ? "a" : "x", d);
    }
    IptcNormalize(raw);
    IptcForEach(r.stream, [&](int, int n, std::string_view v) {
        IptcValueToUtf8(r, v);
        IptcTextLength(r, v);
        return n != 255;
    });
    // Unfold, add two values and fold again, so folding runs on a record the fuzzer shaped.
    IptcUnfoldLocalCaption(r);
    IptcAddValue(r, 25, "kw");
    IptcAddValue(r, 150, "movie");
    IptcFoldLocalCaption(r);
    IptcValueFromUtf8(r, bytes.substr(0, 16));
    // Writes the stream out with a filler of 4000.
    IptcFileStreamWithFiller(r, 4000);
    IptcDeleteField(r, 120);
    return 0;
}
