/*
 * Asks a device about the platforms it supports and about the platform set for each of its hosts,
 * sets a host's platform, and passes platform changes on to listeners. The getters build a request
 * with the codec, let get_decoded run it, and copy the decoded struct field by field into the
 * caller's targets. The setter checks its arguments through the codec before it sends anything.
 * Reports take a separate path: they are decoded in onFeatureReport and published through
 * Producer. The methods hold no state between calls.
 */
#include "devio/features/feature_4531_multi_platform.h"

#include "devio/features/multi_platform_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature4531MultiPlatform";
namespace codec = multi_platform;
} // namespace

Feature4531MultiPlatform::Feature4531MultiPlatform(int featureId, Byte featureIndex,
                                                   std::shared_ptr<IDevice> device,
                                                   ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature4531MultiPlatform::~Feature4531MultiPlatform() = default;

bool Feature4531MultiPlatform::GetFeatureInfos(std::int32_t* capabilityMask,
                                               std::uint16_t* numPlatforms,
                                               std::uint16_t* numPlatformDescr,
                                               std::uint16_t* numHosts, std::uint16_t* currentHost,
                                               std::uint16_t* currentHostPlatform) {
    return get_decoded(
        codec::functionGetFeatureInfos, {}, Cached::No, codec::decodeFeatureInfos,
        [&](const codec::FeatureInfos& v) {
            // The mask passes through a signed 16-bit type on its way to the 32-bit target, so bit
            // 15 is extended upwards: 0x8001 arrives as 0xFFFF8001. Callers should test single
            // bits in the low half and not compare the whole number with an unsigned mask.
            store_out(capabilityMask, static_cast<std::int16_t>(v.capabilityMask));
            store_out(numPlatforms, v.numPlatforms);
            store_out(numPlatformDescr, v.numPlatformDescr);
            store_out(numHosts, v.numHosts);
            store_out(currentHost, v.currentHost);
            store_out(currentHostPlatform, v.currentHostPlatform);
            xlog_print(k_tag, xlog_level_info, "devio::Feature4531MultiPlatform::GetFeatureInfos",
                       "Feature4531MultiPlatform::GetFeatureInfos(*capabilityMask = %d, "
                       "numPlatforms = %d numPlatformDescr=%d numHosts=%d currentHost=%d "
                       "currentHostPlatform=%d  )",
                       static_cast<int>(v.capabilityMask), static_cast<int>(v.numPlatforms),
                       static_cast<int>(v.numPlatformDescr), static_cast<int>(v.numHosts),
                       static_cast<int>(v.currentHost), static_cast<int>(v.currentHostPlatform));
        });
}

bool Feature4531MultiPlatform::GetPlatformDescriptor(std::uint16_t descriptorIndex,
                                                     std::vector<Byte>* descriptor) {
    return get_decoded(codec::functionGetPlatformDescriptor, codec::indexParams(descriptorIndex),
                       Cached::No, codec::decodeDescriptor, [&](const Bytes& bytes) {
                           // The descriptor is handed over as bytes, with no field picked out of
                           // it here; its content is left out of the log line too.
                           store_out(descriptor, bytes);
                           xlog_print(k_tag, xlog_level_info,
                                      "devio::Feature4531MultiPlatform::GetPlatformDescriptor",
                                      "Feature4531MultiPlatform::GetPlatformDescriptor()");
                       });
}

// The host asked for goes out in the request, while hostIndex is filled from the device's answer,
// as are the other five targets. A caller can compare the two to see which host the device
// answered for.
bool Feature4531MultiPlatform::GetHostPlatform(std::uint16_t host, std::uint16_t* hostIndex,
                                               std::uint16_t* status, std::uint16_t* platform,
                                               std::uint16_t* platformSource,
                                               std::uint16_t* autoplatform,
                                               std::uint16_t* autoDescr) {
    return get_decoded(
        codec::functionGetHostPlatform, codec::indexParams(host), Cached::No,
        codec::decodeHostPlatform, [&](const codec::HostPlatform& v) {
            store_out(hostIndex, v.hostIndex);
            store_out(status, v.status);
            store_out(platform, v.platform);
            store_out(platformSource, v.platformSource);
            store_out(autoplatform, v.autoplatform);
            store_out(autoDescr, v.autoDescr);
            xlog_print(k_tag, xlog_level_info, "devio::Feature4531MultiPlatform::GetHostPlatform",
                       "Feature4531MultiPlatform::GetHostPlatform(*hostIndex= %d *status = %d  "
                       "platform = %d *platformSource=%d  *autoplatform =%d *autoDescr=%d )",
                       static_cast<int>(v.hostIndex), static_cast<int>(v.status),
                       static_cast<int>(v.platform), static_cast<int>(v.platformSource),
                       static_cast<int>(v.autoplatform), static_cast<int>(v.autoDescr));
        });
}

bool Feature4531MultiPlatform::setHostPlatform(std::uint16_t hostIndex, std::uint16_t platform) {
    // The codec gives no parameters when the host index does not fit its byte of the request.
    // Index 256 is such a case: the call ends here with Vxl20InvalidArgument, and the device sees
    // no traffic. The test must come before the dereference of params below.
    const auto params = codec::setHostPlatformParams(hostIndex, platform);
    if (!params) {
        xlog_print(k_tag, xlog_level_warning, "devio::Feature4531MultiPlatform::setHostPlatform",
                   "host index %d does not fit the request's byte: nothing sent",
                   static_cast<int>(hostIndex));
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    std::vector<Byte> payload;
    // The answer's payload is not decoded, so true says that the command succeeded and not which
    // platform the host now has.
    if (!sendFeatureCommand(codec::functionSetHostPlatform, *params, payload, Cached::No))
        return false;
    xlog_print(k_tag, xlog_level_info, "devio::Feature4531MultiPlatform::setHostPlatform",
               "Feature4531MultiPlatform::setHostPlatform( )");
    return true;
}

void Feature4531MultiPlatform::onFeatureReport(int /*function*/, const std::vector<Byte>& payload) {
    // Every event number is a platform change.
    const auto decoded = codec::decodePlatformChange(payload);
    // A report that does not decode sets the last error and is dropped, with no call to listeners.
    if (!decoded) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return;
    }
    // The lambda takes its own copy of the three values, so it depends neither on the payload nor
    // on this stack frame when it runs.
    const codec::PlatformChange c = *decoded;
    Producer<IIFeature4531MultiPlatform::Report>::produce(
        [c](IIFeature4531MultiPlatform::Report* r) {
            r->onPlatformChangeEvent(c.value0, c.value1, c.value2);
        },
        "Feature4531MultiPlatform::Report::onPlatformChangeEvent");
}

} // namespace devio
