/*
 * Sends lists of key usages to the device, either whole in chunks or cut to the device's maximum
 * count. Both ways first check that each usage fits in one nonzero byte, and a refused list causes
 * no command at all. Chunking and the maximum query call back through the IFeature4522DKU
 * interface, so overrides take part.
 */
#include "devio/features/feature_4522_disable_keys_by_usage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "devio/features/disable_keys_by_usage_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature4522DisableKeysByUsage";
namespace codec = disable_keys_by_usage;

// False, with the refusal logged and Vxl20InvalidArgument, when the list holds a usage the
// wire cannot carry: its low byte alone would go out, and a 0 byte would end the list early.
bool disable_keys_by_usage_fit(const codec::Usages& usages, const char* function) {
    const auto unfit = codec::firstUnfitUsage(usages);
    if (!unfit)
        return true;
    xlog_print(k_tag, xlog_level_warning, function,
               "usage 0x%x cannot be sent (1 to 0xff): nothing sent", *unfit);
    set_last_error(ErrorCode::Vxl20InvalidArgument);
    return false;
}
} // namespace

Feature4522DisableKeysByUsage::Feature4522DisableKeysByUsage(int featureId, Byte featureIndex,
                                                             std::shared_ptr<IDevice> device,
                                                             ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature4522DisableKeysByUsage::~Feature4522DisableKeysByUsage() = default;

bool Feature4522DisableKeysByUsage::GetMaxUsageCount(std::int32_t* maxCount) {
    return get_decoded(codec::functionGetMaxUsageCount, {}, Cached::No, codec::decodeMaxCount,
                       [&](std::int32_t count) { store_out(maxCount, count); });
}

bool Feature4522DisableKeysByUsage::SendUsagesInChunks(const std::vector<std::uint32_t>& usages) {
    // The whole list is checked before the first chunk, so that a refusal sends nothing.
    if (!disable_keys_by_usage_fit(usages,
                                   "devio::Feature4522DisableKeysByUsage::SendUsagesInChunks"))
        return false;
    // With a chunkLength of 4, say, ten usages would go out as 4, 4 and 2, one call for each
    // chunk. An empty list gives k = 0 and still sends one command, with no usages in it.
    const std::size_t k = std::min(usages.size(), codec::chunkLength);
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionSendUsagesInChunks, codec::listParams(usages, 0, k),
                            payload, Cached::No))
        return false;
    if (usages.size() <= k)
        return true;
    // The rest through the interface, so that an override sees every chunk.
    const std::vector<std::uint32_t> rest(usages.begin() + static_cast<std::ptrdiff_t>(k),
                                          usages.end());
    // The recursion ends because each call passes on a list shorter by k. A failure further down
    // returns false, but chunks sent before it have already reached the device.
    return static_cast<IFeature4522DKU*>(this)->SendUsagesInChunks(rest);
}

bool Feature4522DisableKeysByUsage::SendUsagesUpToMax(const std::vector<std::uint32_t>& usages) {
    if (!disable_keys_by_usage_fit(usages,
                                   "devio::Feature4522DisableKeysByUsage::SendUsagesUpToMax"))
        return false;
    std::int32_t maxCount = 0;
    if (!static_cast<IFeature4522DKU*>(this)->GetMaxUsageCount(&maxCount))
        return false;
    // The size is capped at INT32_MAX before the cast, so a huge list cannot turn into a negative
    // count.
    const std::int32_t listed = static_cast<std::int32_t>(
        std::min<std::size_t>(usages.size(), static_cast<std::size_t>(INT32_MAX)));
    // The count is the smaller of maximum and list size, but at least 0. A maximum of 5 with 8
    // usages sends the first 5, a maximum of 10 with 3 sends all 3, and a negative maximum sends
    // an empty list. Usages beyond the maximum are left out without an error.
    const std::int32_t n = std::max(0, std::min(maxCount, listed));
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSendUsagesUpToMax,
                              codec::listParams(usages, 0, static_cast<std::size_t>(n)), payload,
                              Cached::No);
}

bool Feature4522DisableKeysByUsage::RunCommand3() {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionRunCommand3, {}, payload, Cached::No);
}

} // namespace devio
