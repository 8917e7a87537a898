/*
 * Decides from the ids, usages and report sizes of a HID collection whether it is one to talk to,
 * with which protocol, and what its place in a group is. classifyHidCollection() begins with
 * checkHidVendor(), and the bit and mask it works out go into hidCombineKey(), which gives the
 * collections of one group a common key. The lengths it stores per report id let
 * prepareHidOutputReport() pick an id for outgoing data. For a collection without ids of its own,
 * hidProductIdQuery() builds the question and hidProductIdFromAnswer() reads the reply.
 */
#include "devio/hid/hid_collection.h"

namespace devio {

namespace {

HidCollectionVerdict refuse(ErrorCode code, const char* reason, std::uint32_t sys = 0) {
    HidCollectionVerdict v;
    v.error = code;
    v.reason = reason;
    v.sys = sys;
    return v;
}

bool singleBit(unsigned value) {
    // Clearing the lowest set bit must leave nothing: 4 & 3 is 0, while 6 & 5 is 4. Zero has to be
    // excluded by itself, since it would pass the second test.
    return value != 0 && (value & (value - 1)) == 0;
}

} // namespace

HidIdentityConfig
hidIdentityFromDeployment(const ombi::platform::deployment_config::hardware_ids& ids) {
    HidIdentityConfig config;
    config.vendor_id = ids.vendor_id;
    // -1 switches the override off, because classifyHidCollection() looks at it from 0 upwards; a
    // stored 0 would count as a product id.
    config.second_collection_product_id =
        ids.second_collection_only_product_id != 0 ? ids.second_collection_only_product_id : -1;
    return config;
}

HidCollectionVerdict checkHidVendor(const HidCollectionCaps& caps,
                                    const HidIdentityConfig& config) {
    const bool maker = caps.vendor_id != 0 && caps.vendor_id == config.vendor_id;
    // A collection that names nobody stays a candidate: its product is asked of the device.
    const bool anonymous = caps.vendor_id == 0 && caps.product_id == 0 && caps.version == 0;
    if (!maker && !anonymous)
        return refuse(NotOmbriskVendorId, "ignoring non ombrisk device", caps.vendor_id);
    return HidCollectionVerdict{};
}

HidCollectionVerdict classifyHidCollection(const HidCollectionCaps& caps,
                                           const HidIdentityConfig& config) {
    HidCollectionVerdict v = checkHidVendor(caps, config);
    if (!v.accepted())
        return v;

    // Usage 0x0702 on the grouped page gives low 0x02 and high 0x07: one bit, contained in the
    // group, so the collection ends up with bit 2 and mask 7.
    const unsigned low = caps.usage & 0xFFu;
    const unsigned high = (caps.usage >> 8) & 0xFFu;
    bool brennic = false;
    if (caps.vendor_id != 0) {
        auto it = config.brennic.find(caps.product_id);
        brennic = it != config.brennic.end() && it->second.usage_page == caps.usage_page &&
                  it->second.usage == caps.usage;
    }
    if (!brennic) {
        if (caps.vendor_id != 0 && caps.usage_page == HidUsagePageVexil) {
            if (caps.usage != 1 && caps.usage != 2)
                return refuse(NotVexilUsageCode, "not a vexil collection usage code");
        } else if (caps.usage_page != HidUsagePageGrouped) {
            return refuse(NonVendorUsagePage, "not vendor usage page");
        } else {
            // The low byte is this collection's bit, the high byte all bits of its group; a
            // collection of nobody's vendor id must look exactly like the long Vexil channel.
            if (!singleBit(low) || (low & high) == 0)
                return refuse(NotVexilUsageCode, "not a vexil collection usage code");
            if (caps.vendor_id == 0 &&
                (caps.usage != 0x0202 || caps.output_report_length != HidLongReportLength))
                return refuse(NotVexilUsageCode, "not a vexil collection usage code");
        }
    }

    if (caps.output_reports != 1 || caps.input_reports != 1)
        return refuse(NotVexilUsageCode, "not just a single button or value cap");
    if (caps.input_report_length != caps.output_report_length)
        return refuse(NotVexilUsageCode, "mismatched input and output report sizes");

    for (int id : caps.output_report_ids)
        v.report_lengths[id] = caps.output_report_length;
    // The empty test comes first because front() on an empty vector is undefined.
    if (caps.vendor_id == 0 &&
        (caps.output_report_ids.empty() || caps.output_report_ids.front() != HidLongReportId))
        return refuse(NotVexilUsageCode, "unexpected report ID");

    if (brennic) {
        v.protocol = ProtocolBrennicPlusPlus;
        v.collection_bit = 1;
        v.collection_mask = 1;
        return v;
    }
    v.protocol = ProtocolVexil20;
    v.collection_bit = static_cast<int>(low);
    // Usages 1 and 2 of the Vexil page share mask 3, so bit and mask differ and the two combine
    // under their parent. Grouped usage 0x0202 gives bit 2 and mask 2 and stands alone.
    if (config.second_collection_product_id >= 0 &&
        caps.product_id == config.second_collection_product_id)
        v.collection_mask = 2;
    else if (caps.usage_page == HidUsagePageGrouped)
        v.collection_mask = static_cast<int>(high);
    else if (caps.usage_page == HidUsagePageVexil && (caps.usage == 1 || caps.usage == 2))
        v.collection_mask = 3;
    else
        v.collection_mask = static_cast<int>(low);
    return v;
}

std::string hidCombineKey(int collectionBit, int collectionMask, const std::string& path,
                          const std::string& parentId) {
    return collectionMask == collectionBit ? path : parentId;
}

ErrorCode prepareHidOutputReport(const std::map<int, int>& reportLengths,
                                 std::uint16_t outputReportLength, std::vector<Byte>& data) {
    if (data.empty())
        return WriteTooShort;
    // The map runs in ascending id order, so the lowest id whose length holds the data wins: with
    // lengths 7 for id 16 and 20 for id 17, 9 bytes get id 17. If none fits, the first byte stays
    // as it came.
    for (const auto& entry : reportLengths) {
        if (entry.second >= static_cast<int>(data.size())) {
            data[0] = static_cast<Byte>(entry.first);
            break;
        }
    }
    if (outputReportLength < data.size())
        return WriteExceedsCollectionSize;
    data.resize(outputReportLength, 0);
    return Success;
}

std::vector<Byte> hidProductIdQuery() {
    std::vector<Byte> report(HidLongReportLength, 0);
    report[0] = HidLongReportId;
    report[1] = 0xFF; // the receiver or wired device itself
    report[2] = 0x02; // feature index 2
    report[3] = 0x0F; // function 0, software id 0xF
    return report;
}

int hidProductIdFromAnswer(const std::vector<Byte>& report) {
    if (report.size() != static_cast<std::size_t>(HidLongReportLength))
        return -1;
    if (report[0] != HidLongReportId || report[1] != 0xFF || report[2] != 0x02 || report[3] != 0x0F)
        return -1;
    // Byte 10 names the transports the device speaks; only a USB or receiver one counts.
    if ((report[10] & 0x03) == 0)
        return -1;
    // High byte first: 0x40 and 0x82 give 0x4082, or 16514. Two bytes cannot make a negative
    // number, which leaves -1 free to mean that this was no answer.
    return report[11] * 256 + report[12];
}

} // namespace devio
