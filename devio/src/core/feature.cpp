/*
 * Turns function calls on one device feature into Vexil reports, hands them to the device and
 * strips the report head from what comes back. The blocking calls meet in send_checked and report
 * failure through the last error, while send and sendFeatureCommandNoReply return futures. The
 * device is held weakly: a call that needs it locks it for its own duration, and a failed lock is
 * reported as a removed device. Reports arriving from the device go first to the registered
 * listeners and then to the feature's own handler. The version comes either from set_type_flags or
 * from the root feature, and cached_version remembers it.
 */
#include "devio/core/feature.h"

#include <utility>

#include "devio/core/device_interface.h"
#include "devio/core/get_feature.h"
#include "devio/core/ifeature_0000_root.h"
#include "devio/core/vexil_report.h"
#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"

namespace devio {

namespace {

constexpr const char* k_tag = "Feature";

// This has to be a macro: __PRETTY_FUNCTION__ then names the function that logs, where a helper
// function would log its own name.
#define FEATURE_LOG(level, ...) xlog_print(k_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

} // namespace

// Returns string literals, so the pointer stays valid and must not be freed.
const char* Feature::protocol_name(ProtocolType protocol) {
    switch (protocol) {
    case ProtocolVexil10: return "Vexil 1.0";
    case ProtocolVexil20: return "Vexil 2.0";
    case ProtocolBrennicPlusPlus: return "Brennic++";
    default: return "Unknown Feature Protocol";
    }
}

// Cuts as well as pads: {1, 2, 3} becomes {1, 2} for length 2 and {1, 2, 3, 0, 0} for length 5.
// The argument is taken by value, so the caller's vector keeps its size.
std::vector<Byte> payload_of_length(std::vector<Byte> payload, std::size_t length) {
    payload.resize(length, 0);
    return payload;
}

Feature::Feature(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                 ProtocolType protocol)
    : m_feature_id(featureId), m_feature_index(featureIndex), m_device(device),
      m_protocol(protocol) {
    FEATURE_LOG(xlog_level_info, "feature protocol for feature 0x%04x set to %s", featureId,
                protocol_name(protocol));
    // A null device does not stop construction: the executor and m_pid are just not set from it,
    // and later sends fail as for a removed device.
    if (device) {
        set_executor(device->executor());
        m_pid = device->pid();
    } else {
        FEATURE_LOG(xlog_level_error, "could not lock device");
    }
}

Feature::~Feature() = default;

int Feature::feature_id() {
    return m_feature_id;
}

// The report is addressed by the feature's index, not its id. The caller passes a device it has
// already locked, which keeps it alive for the call.
std::vector<Byte> Feature::make_report(IDevice& device, int function,
                                       const std::vector<Byte>& params) const {
    // The software id is asked each time: the engine changes it after a conflict.
    return vexil::build_command(vexil::device_index_self, m_feature_index,
                                static_cast<Byte>(function), static_cast<Byte>(device.swid()),
                                params);
}

// On failure out is left as it was.
bool Feature::build_command(int function, const std::vector<Byte>& params, std::vector<Byte>& out) {
    std::shared_ptr<IDevice> dev = m_device.lock();
    if (!dev) {
        set_last_error(ErrorCode::DeviceRemoved);
        return false;
    }
    out = make_report(*dev, function, params);
    return true;
}

// The size of response on entry is an input: with padToEntryLength a shorter payload is filled
// with zeros up to it. If response enters with 16 bytes and the payload has 3, it leaves with
// those 3 and 13 zeros. On failure neither response nor reportId is written.
bool Feature::send_checked(int function, const std::vector<Byte>& params,
                           std::vector<Byte>& response, Cached cached,
                           std::vector<unsigned> matchOffsets, bool padToEntryLength,
                           Byte* reportId) {
    std::shared_ptr<IDevice> dev = m_device.lock();
    if (!dev) {
        set_last_error(ErrorCode::DeviceRemoved);
        return false;
    }
    const std::vector<Byte> request = make_report(*dev, function, params);
    std::vector<Byte> answer;
    if (!dev->send_sync(request, answer, cached, std::move(matchOffsets)))
        return false;
    // This check must come before the head bytes are indexed below.
    if (answer.size() < vexil::short_report_length) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // The software id is asked again rather than taken from request[3], because the engine may
    // have changed it while the command was under way.
    const Byte expectedHead =
        vexil::function_and_swid(static_cast<Byte>(function), static_cast<Byte>(dev->swid()));
    if (answer[2] != request[2] || answer[3] != expectedHead) {
        set_last_error(ErrorCode::Failure, "response does not match command", 0);
        return false;
    }
    if (reportId)
        *reportId = answer[0];
    // Read before assign replaces the contents and with them the size. A payload longer than this
    // is kept whole.
    const std::size_t entryLength = response.size();
    response.assign(answer.begin() + vexil::head_length, answer.end());
    if (padToEntryLength && response.size() < entryLength)
        response.resize(entryLength, 0);
    return true;
}

// Callers size response beforehand to the bytes they mean to read; on success it holds at least
// that many, so fixed offsets stay in range.
bool Feature::sendFeatureCommand(int function, const std::vector<Byte>& params,
                                 std::vector<Byte>& response, Cached cached) {
    FEATURE_LOG(xlog_level_info, "Feature id 0x%04x sending command", m_feature_id);
    return send_checked(function, params, response, cached, {}, true);
}

// Clears response first, so a failed call leaves it empty, and does not pad, so its size is the
// true payload length.
bool Feature::sendFeatureCommandWithReportId(int function, const std::vector<Byte>& params,
                                             std::vector<Byte>& response, Byte& reportId,
                                             Cached cached) {
    FEATURE_LOG(xlog_level_info, "Feature id 0x%04x sending command", m_feature_id);
    response.clear();
    return send_checked(function, params, response, cached, {}, false, &reportId);
}

// Does not pad either, but unlike the variant with a report id it leaves the old contents of
// response in place on failure.
bool Feature::sendFeatureCommandWithMatch(int function, const std::vector<Byte>& params,
                                          std::vector<Byte>& response, Cached cached,
                                          std::vector<unsigned> matchOffsets) {
    FEATURE_LOG(xlog_level_info, "Feature id 0x%04x sending command with match", m_feature_id);
    return send_checked(function, params, response, cached, std::move(matchOffsets), false);
}

// A removed device shows up twice, as the last error and as a failed future.
future<void> Feature::sendFeatureCommandNoReply(int function, const std::vector<Byte>& params) {
    FEATURE_LOG(xlog_level_info, "Feature id 0x%04x sending command not expecting reply",
                m_feature_id);
    std::shared_ptr<IDevice> dev = m_device.lock();
    if (!dev) {
        // The removed-device class, like send's, so that callers can catch it by type.
        set_last_error(ErrorCode::DeviceRemoved);
        return make_exceptional_future<void>(
            std::make_exception_ptr(DevioExceptionDeviceRemoved()));
    }
    return dev->send_no_reply(make_report(*dev, function, params));
}

// Does not throw for a removed device: the exception travels in the returned future, and the last
// error is not touched.
future<std::vector<Byte>> Feature::send(int function, const std::vector<Byte>& params,
                                        Cached cached, DuplicatePredicate predicate,
                                        std::vector<unsigned> matchOffsets, int priority,
                                        int options) {
    FEATURE_LOG(xlog_level_info,
                "-api- pid=0x%04x, feature index 0x%02x (id 0x%04x), sending command 0x%01x", m_pid,
                m_feature_index, m_feature_id, function);
    std::shared_ptr<IDevice> dev = m_device.lock();
    if (!dev)
        return make_exceptional_future<std::vector<Byte>>(
            std::make_exception_ptr(DevioExceptionDeviceRemoved()));
    future<std::vector<Byte>> answer =
        dev->send(make_report(*dev, function, params), cached, std::move(matchOffsets),
                  std::move(predicate), priority, options);
    // The continuation only slices a byte vector, so it is not worth a trip through another
    // executor.
    answer.set_executor(immediate_executor());
    return answer.then(
        [](future<std::vector<Byte>> done) {
            // get() rethrows if the send failed, which carries the device's exception on into the
            // returned future.
            std::vector<Byte> report = done.get();
            // A report with nothing after its head yields an empty payload; the test also keeps
            // begin() + head_length inside the vector.
            if (report.size() <= vexil::head_length)
                return std::vector<Byte>{};
            return std::vector<Byte>(report.begin() + vexil::head_length, report.end());
        },
        "extract feature payload from device response");
}

bool Feature::configured() {
    return m_configured;
}

// May return null. Callers must test the result and hold on to it while they use the device.
std::shared_ptr<IDevice> Feature::device() {
    std::shared_ptr<IDevice> dev = m_device.lock();
    if (!dev)
        set_last_error(ErrorCode::DeviceRemoved);
    return dev;
}

bool Feature::obsolete() {
    return m_obsolete;
}
bool Feature::hidden() {
    return m_hidden;
}
bool Feature::engineering() {
    return m_engineering;
}
Byte Feature::feature_index() {
    return m_feature_index;
}
int Feature::version() {
    return m_version;
}
ProtocolType Feature::protocol() {
    return m_protocol;
}

std::shared_ptr<IFeature> Feature::shared_from_this() {
    return feature_self();
}

// m_version_known is what lets learn_version answer from m_version instead of asking the root
// feature.
void Feature::set_type_flags(bool obsolete, bool hidden, bool engineering, int version) {
    m_obsolete = obsolete;
    m_hidden = hidden;
    m_engineering = engineering;
    m_version = version;
    m_version_known = true;
}

bool Feature::version_known() const {
    return m_version_known;
}

// Once configured, later calls return true without reaching the device, until clear_configured
// resets the flag.
bool Feature::set_configured() {
    FEATURE_LOG(xlog_level_info, "Feature id 0x%04x called set_configured", m_feature_id);
    if (m_configured)
        return true;
    FEATURE_LOG(xlog_level_info, "Changing device state to configured");
    std::shared_ptr<IDevice> dev = m_device.lock();
    if (!dev) {
        set_last_error(ErrorCode::DeviceRemoved);
        return false;
    }
    // The return value and the flag come from two separate answers of the device, so m_configured
    // follows configured() even when the call itself reports failure.
    const bool result = dev->set_configured(shared_from_this());
    m_configured = dev->configured();
    return result;
}

// Resets only the local flag; the device is not told.
void Feature::clear_configured() {
    m_configured = false;
}

// The lambda captures its own copy of the payload, so it does not depend on this call's argument.
void Feature::processFeatureReport(int function, std::vector<Byte> payload) {
    Producer<IIFeature::FeatureReport>::produce(
        [function, payload](IIFeature::FeatureReport* s) { s->onFeatureReport(function, payload); },
        "Feature::FeatureReport::onFeatureReport");
    onFeatureReport(function, payload);
}

void Feature::processUnexpectedResponse(unsigned function, unsigned swid,
                                        std::vector<Byte> payload) {
    Producer<IIFeature::FeatureReport>::produce(
        [function, swid, payload](IIFeature::FeatureReport* s) {
            s->onUnexpectedResponse(function, swid, payload);
        },
        "Feature::FeatureReport::onUnexpectedResponse");
    FEATURE_LOG(xlog_level_info, "Feature id 0x%04x received unexpected response", m_feature_id);
    onUnexpectedResponse(function, swid, payload);
}

} // namespace devio

namespace devio {

void log_idevice_feature_cast_failure(const std::shared_ptr<IFeature>& feature,
                                      const char* targetType) {
    if (!feature) {
        xlog_print("Device", xlog_level_info, __PRETTY_FUNCTION__, "cannot cast null feature to %s",
                   targetType);
        return;
    }
    // typeid applied to a reference to a polymorphic object gives the dynamic type, so the log
    // names the concrete feature class rather than IFeature.
    const IFeature& object = *feature;
    xlog_print("Device", xlog_level_info, __PRETTY_FUNCTION__, "cannot cast feature type %s to %s",
               readable_type_name(typeid(object)).c_str(), targetType);
}

void throw_feature_cast_failure() {
    throw DevioExceptionFailure("cannot cast feature to proper type");
}

// unknown_version marks an empty cache. When learning fails nothing is stored, so the caller gets
// unknown_version and the next call tries again.
int Feature::cached_version(Cached cached) {
    const int cached_value = m_cached_version.load();
    if (cached_value != unknown_version)
        return cached_value;
    if (const std::optional<int> learned = learn_version(cached))
        m_cached_version = *learned;
    return m_cached_version.load();
}

// The qualified Feature::version() bypasses virtual dispatch, so an override in a derived class is
// not entered from here. An empty result means the device is gone, there is no root feature, or
// the root's query failed.
std::optional<int> Feature::learn_version(Cached cached) {
    // Discovery read the version with the feature's index: asking the root again would block
    // the caller for what is already here.
    if (version_known())
        return Feature::version();
    std::shared_ptr<IDevice> dev = device();
    if (!dev)
        return std::nullopt;
    std::shared_ptr<IFeature0000Root> root = get_feature<IFeature0000Root>(*dev);
    if (!root)
        return std::nullopt;
    int told = 0;
    if (!root->GetFeatureNow(feature_id(), nullptr, nullptr, nullptr, nullptr, &told, cached))
        return std::nullopt;
    return told;
}

} // namespace devio
