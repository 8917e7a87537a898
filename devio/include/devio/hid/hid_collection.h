#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "devio/core/byte.h"
#include "devio/core/protocol_type.h"
#include "devio/runtime/error_code.h"
#include "ombi/platform/deployment_config.h"

// What decides whether a HID top-level collection is one of the maker's report channels, and
// under which key and bits the combiner joins it with its siblings. Kept apart from the device
// object so that the rules can be read, and tested, as the table they are.

namespace devio {

// Usage page of the maker's Vexil collections (one collection per report size) and of the
// collections that describe their own place in a group in the usage's two bytes.
constexpr std::uint16_t HidUsagePageVexil = 0xFF00;
constexpr std::uint16_t HidUsagePageGrouped = 0xFF43;

// The long Vexil report: its id and its full length.
constexpr int HidLongReportId = 0x11;
constexpr int HidLongReportLength = 20;

// The hardware ids the library is configured with (the deployment names them).
struct HidIdentityConfig {
    // The maker's USB vendor id.
    std::uint16_t vendor_id = 0;
    // The product whose collections each count only as the second collection; -1: none.
    int second_collection_product_id = -1;
    // Products that carry the Brennic transport, with the usage page and usage of the one
    // collection that does.
    struct BrennicUsage {
        std::uint16_t usage_page = 0;
        std::uint16_t usage = 0;
    };
    std::map<int, BrennicUsage> brennic;
};

// The ids of the deployment file: the maker's vendor id and the second-collection-only
// product (0 there means none). The Brennic products' usages come with their Brennic
// configuration records, which the device manager hands to the bus, not from this file.
HidIdentityConfig
hidIdentityFromDeployment(const ombi::platform::deployment_config::hardware_ids& ids);

// What opening a collection learns of it before it is judged.
struct HidCollectionCaps {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint16_t version = 0;
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
    std::uint16_t input_report_length = 0;
    std::uint16_t output_report_length = 0;
    // Input and output reports the collection declares (value and button items together).
    int input_reports = 0;
    int output_reports = 0;
    // The report ids of the output reports, in the order the descriptor gives them (0 for a
    // collection without report ids).
    std::vector<int> output_report_ids;
};

// The verdict on one collection. On refusal `error` names the code the open leaves and
// `reason` the text its log line carries; on acceptance `error` is Success.
struct HidCollectionVerdict {
    ErrorCode error = Success;
    std::uint32_t sys = 0;
    const char* reason = "";
    ProtocolType protocol = ProtocolVexil20;
    int collection_bit = 0;
    int collection_mask = 0;
    // For each output report id, the length of such a report.
    std::map<int, int> report_lengths;

    bool accepted() const { return error == Success; }
};

// The vendor check alone: the maker's vendor id, or all of vendor, product and version 0 (a
// collection whose product must be asked of the device itself).
HidCollectionVerdict checkHidVendor(const HidCollectionCaps& caps, const HidIdentityConfig& config);

// The whole judgement: vendor, Brennic match, usage rules, report shape and the report table,
// stopping at the first refusal.
HidCollectionVerdict classifyHidCollection(const HidCollectionCaps& caps,
                                           const HidIdentityConfig& config);

// The key under which the combiner groups collections: the collection's own path when it is a
// whole device by itself (mask equals bit), else the id of the parent device its siblings share.
std::string hidCombineKey(int collectionBit, int collectionMask, const std::string& path,
                          const std::string& parentId);

// Makes `data` the report that goes out: the first report id (ascending) whose length holds the
// data goes into byte 0, and zero bytes fill it up to the output length. Returns WriteTooShort
// for empty data, WriteExceedsCollectionSize for data longer than the output length (data is
// then left as it was), Success otherwise.
ErrorCode prepareHidOutputReport(const std::map<int, int>& reportLengths,
                                 std::uint16_t outputReportLength, std::vector<Byte>& data);

// The product-id question put to a collection that did not say who it is: function 0 (device
// information) of the feature at index 2, expected to be firmware information.
std::vector<Byte> hidProductIdQuery();

// The product id in an answer to hidProductIdQuery(), or -1 when the report is not such an
// answer (wrong length or header, or no transport bit set).
int hidProductIdFromAnswer(const std::vector<Byte>& report);

} // namespace devio
