// List files and search records come from the index server and from other
// clients. Parsing must stay in bounds; a list read whole and written back
// must read to the same items; search records must survive a round trip.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "search/index_list.h"
#include "search/search_criteria.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    for (bool split : {true, false}) {
        kavio::search::ListReader reader(bytes, kavio::search::kListHeaderSize, split);
        kavio::search::ListRecord r;
        while (reader.Next(r))
            if (r.offset >= size || r.path.size() > kavio::search::kMaxRecordData) __builtin_trap();
    }

    kavio::search::PathList list;
    list.LoadBytes(bytes);
    if (!list.partial()) {
        kavio::search::PathList again;
        again.LoadBytes(list.Serialise());
        if (again.partial() || again.size() != list.size()) __builtin_trap();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (again.Get(i) != list.Get(i)) __builtin_trap();
    }
    list.Sort(kavio::search::kPathListByName);
    if (!list.empty()) list.Find(list.Get(0), 0);

    auto criteria = kavio::search::SearchCriteria::Parse(bytes);
    if (kavio::search::SearchCriteria::Parse(criteria.Serialise()) != criteria) __builtin_trap();
    kavio::search::BuildQueryString(criteria);
    kavio::search::QueryRequest::Parse(bytes).Serialise();
    kavio::search::QuickRequest::Parse(bytes).Serialise();
    return 0;
}
