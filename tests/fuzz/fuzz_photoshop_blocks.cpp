// Photoshop files, resource streams and their EPS hex form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "metadata/photoshop_file.h"
#include "metadata/photoshop_resources.h"
#include "support/alloc_meter.h"

// The same bytes are read three ways: as a whole Photoshop file (read, then rewritten with a new
// caption), as a bare resource stream in res, and as an EPS resource block.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavio::metadata;
    if (size > 65536) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kavio::testing::AmplificationGuard guard(size);
    IptcRecord r;
    ReadPhotoshopCaption(MemorySource(bytes), r);
    std::string out;
    IptcSetField(r, 120, "fuzz");
    RewritePhotoshopCaption(bytes, r, out, nullptr);

    IptcRecord res;
    res.resources.assign(bytes);
    CaptionFromResources(res);
    GetResolution(res.resources);
    // Resolution is read and then set to 300 on bytes the fuzzer chose.
    SetResolution(res.resources, 300);
    IptcAddValue(res, 25, "kw");
    SyncCaptionResource(res);
    // The first 40 input bytes serve as the second operand of the sync.
    ResourceSync(res, bytes.substr(0, 40));
    ResourcesForWriting(res);
    IptcRecord eps;
    ReadEpsResourceBlock(bytes, eps);
    // Turning paths rewrites in place: the length must never change.
    if (TurnPathResources(bytes, 90).size() != bytes.size()) __builtin_trap();
    // The second call, with a zero angle and the extra flag set, must keep the length too.
    if (TurnPathResources(bytes, 0, true).size() != bytes.size()) __builtin_trap();
    return 0;
}
