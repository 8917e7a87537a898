// The HID report-descriptor reader over descriptors a device might send. It must refuse or
// read every one without reading past its end, and what it reads must hold together: report
// ids sorted and each in one collection only, lengths within the limit and covering every
// report of their kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include <ombi/platform/hid_descriptor.h>

namespace {

using namespace ombi::platform::hid;

void require(bool holds) {
    if (!holds)
        std::abort();
}

void check_ids(const std::vector<std::uint8_t>& ids, bool uses_ids, std::uint16_t length,
               std::set<std::uint8_t>& seen) {
    require(ids.empty() == (length == 0));
    require(length <= max_report_length);
    for (std::size_t i = 1; i < ids.size(); ++i)
        require(ids[i - 1] < ids[i]);
    for (std::uint8_t id : ids) {
        require(uses_ids ? id != 0 : id == 0);
        if (uses_ids)
            seen.insert(id);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const descriptor_parse parsed = parse_report_descriptor(data, size);
    if (!parsed.ok) {
        require(!parsed.error.empty());
        require(parsed.layout.collections.empty());
        return 0;
    }
    require(size <= max_descriptor_size);
    require(!parsed.layout.collections.empty());
    std::set<std::uint8_t> owned;
    for (const collection_layout& c : parsed.layout.collections) {
        std::set<std::uint8_t> mine;
        check_ids(c.input_report_ids, parsed.layout.uses_report_ids, c.input_report_length, mine);
        check_ids(c.output_report_ids, parsed.layout.uses_report_ids, c.output_report_length, mine);
        check_ids(c.feature_report_ids, parsed.layout.uses_report_ids, c.feature_report_length,
                  mine);
        for (std::uint8_t id : mine)
            require(owned.insert(id).second);
        require(c.input_lengths.size() == c.input_report_ids.size());
        for (const auto& [id, length] : c.input_lengths)
            require(length >= 1 && length <= c.input_report_length);
    }
    return 0;
}
