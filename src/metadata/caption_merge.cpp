#include "metadata/caption_merge.h"

#include <utility>

namespace kavio::metadata {

bool IsProtectedDataset(int dataset) {
    return (dataset >= 186 && dataset <= 188) || (dataset >= 230 && dataset <= 232);
}

std::vector<std::string> IptcAllValues(const IptcRecord& record, int dataset) {
    std::vector<std::string> values;
    IptcForEach(record.stream, [&](int rec, int number, std::string_view value) {
        if (rec == 2 && number == dataset) values.emplace_back(value);
        return true;
    });
    return values;
}

void IptcSetValues(IptcRecord& record, int dataset, const std::vector<std::string>& values) {
    IptcDeleteField(record, dataset);
    // A new value lands after the first one of its dataset, so the rest go in
    // reverse to end up in order.
    if (values.empty()) return;
    IptcAddValue(record, dataset, values[0]);
    for (std::size_t k = values.size(); k-- > 1;) IptcAddValue(record, dataset, values[k]);
}

namespace {

bool IsList(int dataset) { return dataset == kIptcKeywords || dataset == kIptcSuppCategory; }

}  // namespace

void MergeCaption(IptcRecord& target, const IptcRecord& incoming, const MergeOptions& options) {
    std::vector<std::pair<int, std::vector<std::string>>> kept;
    for (int d = 186; d <= 232; ++d)
        if (IsProtectedDataset(d)) kept.emplace_back(d, IptcAllValues(target, d));

    // The first value added writes the version dataset again.
    if (!options.add && options.clear) target.stream.clear();

    const bool recode = IptcIsUtf8(incoming) != IptcIsUtf8(target);
    for (int d = 1; d <= 255; ++d) {
        if (IsProtectedDataset(d)) continue;
        std::vector<std::string> fresh = IptcAllValues(incoming, d);
        if (fresh.empty() || fresh[0].empty()) {
            if (options.clear) IptcDeleteField(target, d);
            continue;
        }
        if (recode) {
            for (std::string& v : fresh) v = IptcValueFromUtf8(target, IptcValueToUtf8(incoming, v));
        }
        if (!options.add) {
            if (IsList(d)) IptcSetValues(target, d, fresh);
            else IptcSetValues(target, d, {fresh.back()});
            continue;
        }
        std::vector<std::string> old = IptcAllValues(target, d);
        if (IsList(d)) {
            old.insert(old.end(), fresh.begin(), fresh.end());
        } else if (d == 10 || d == kIptcCategory) {
            old = {fresh.back()};
        } else {
            // Each new value joins the old one at its position; only that
            // value changes, so a second by-line survives an added first one.
            for (std::size_t i = 0; i < fresh.size(); ++i) {
                if (i < old.size() && !old[i].empty()) {
                    const char* sep = d == kIptcCaption ? (options.mac_breaks ? "\r" : "\r\n") : " ";
                    old[i] += sep;
                    old[i] += fresh[i];
                } else {
                    old.push_back(fresh[i]);
                }
            }
        }
        IptcSetValues(target, d, old);
    }

    for (auto& [d, values] : kept) IptcSetValues(target, d, values);
}

}  // namespace kavio::metadata
