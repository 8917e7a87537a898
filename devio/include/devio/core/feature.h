#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "devio/core/byte.h"
#include "devio/core/device_request.h"
#include "devio/core/feature_interface.h"
#include "devio/core/protocol_type.h"
#include "devio/core/report_dispatch.h"
#include "devio/runtime/devio_exception.h"
#include "devio/runtime/executor_error.h"
#include "devio/runtime/future.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"

namespace devio {

class IDevice;

// The base of every feature class, and the class of a feature whose id has no class of its
// own. It knows where the feature sits on its device, holds the device only weakly (a feature
// never keeps a device alive), builds and sends the feature's commands, and takes the
// device's notifications and other programs' answers for its index.
class Feature : public IFeature,
                public IFeatureReportSink,
                public std::enable_shared_from_this<Feature> {
public:
    using Creator = std::function<std::shared_ptr<IFeature>(
        int featureId, Byte featureIndex, std::shared_ptr<IDevice> device, ProtocolType protocol)>;
    class FeatureFactory;

    Feature(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
            ProtocolType protocol);
    ~Feature() override;
    Feature(const Feature&) = delete;
    Feature& operator=(const Feature&) = delete;

    // IIFeature
    int feature_id() override;
    // The answer's payload replaces `response`, grown with zeros to the length `response` had
    // on entry, so a caller always finds the bytes it sized for.
    bool sendFeatureCommand(int function, const std::vector<Byte>& params,
                            std::vector<Byte>& response, Cached cached) override;
    // As sendFeatureCommand, the payload exactly as it came.
    bool sendFeatureCommandWithMatch(int function, const std::vector<Byte>& params,
                                     std::vector<Byte>& response, Cached cached,
                                     std::vector<unsigned> matchOffsets) override;
    future<void> sendFeatureCommandNoReply(int function, const std::vector<Byte>& params) override;
    bool build_command(int function, const std::vector<Byte>& params,
                       std::vector<Byte>& out) override;
    // The future yields the answer's payload; it runs its continuations at once on the thread
    // that completes the request.
    future<std::vector<Byte>> send(int function, const std::vector<Byte>& params, Cached cached,
                                   DuplicatePredicate predicate, std::vector<unsigned> matchOffsets,
                                   int priority, int options) override;
    bool configured() override;
    std::shared_ptr<IDevice> device() override;
    bool obsolete() override;
    bool hidden() override;
    bool engineering() override;
    Byte feature_index() override;
    int version() override;
    ProtocolType protocol() override;
    std::shared_ptr<IFeature> shared_from_this() override;

    // Where feature classes decode what the device tells on its own; empty here.
    virtual void onFeatureReport(int function, const std::vector<Byte>& payload) {}
    virtual void onUnexpectedResponse(unsigned function, unsigned swid,
                                      const std::vector<Byte>& payload) {}

    // IFeatureReportSink: the entries of the device's report dispatch.
    void processFeatureReport(int function, std::vector<Byte> payload) override;
    void processUnexpectedResponse(unsigned function, unsigned swid,
                                   std::vector<Byte> payload) override;

    // Puts the device into the configured state on this feature's behalf; features that
    // change a device setting call it first.
    bool set_configured();
    void clear_configured();

    // The flags and version of the feature's record in the device's feature table; feature
    // discovery sets them right after creation.
    void set_type_flags(bool obsolete, bool hidden, bool engineering, int version);
    // Whether discovery has set them: a feature made otherwise holds version 0 by default,
    // which is no version the device told.
    bool version_known() const;
    // For a class whose requests depend on its version: the one discovery gave, or else the
    // root's answer for this feature's id (a request, so never called on the read thread,
    // asked with `cached`), kept once it is learnt so that the root is asked once; while
    // neither is to be had, unknown_version, and the next call asks again.
    int cached_version(Cached cached);
    static constexpr int unknown_version = 255;

    // The product id of the device, as read at construction (0 when it was already gone).
    unsigned pid() const { return m_pid; }

    // Never empty: a generic Feature when no class is registered for the id and protocol.
    static std::shared_ptr<IFeature> create_feature(int featureId, Byte featureIndex,
                                                    std::shared_ptr<IDevice> device,
                                                    ProtocolType protocol);

    // "Vexil 1.0", "Vexil 2.0", "Brennic++", otherwise "Unknown Feature Protocol".
    static const char* protocol_name(ProtocolType protocol);

protected:
    // The common synchronous getter: sends `function` with `params` through sendFeatureCommand,
    // decodes the payload with `decode` (a codec's `std::optional<Value>(const Bytes&)`) and
    // hands the value to `store`, which copies its fields out (with store_out, so that a null
    // output is skipped). False when the request failed (the thread's last error is the
    // request's) or the payload is too short for the codec (CommandResponseTooShort); `store`
    // then does not run.
    template <class Decode, class Store>
    bool get_decoded(int function, const std::vector<Byte>& params, Cached cached, Decode&& decode,
                     Store&& store) {
        std::vector<Byte> payload;
        if (!sendFeatureCommand(function, params, payload, cached))
            return false;
        const auto decoded = decode(payload);
        if (!decoded) {
            set_last_error(ErrorCode::CommandResponseTooShort);
            return false;
        }
        store(*decoded);
        return true;
    }

    // As sendFeatureCommand with an empty response, and the answer's report id beside its
    // payload: the payload of a short report is padded, so only the id tells how many of its
    // bytes the device sent.
    bool sendFeatureCommandWithReportId(int function, const std::vector<Byte>& params,
                                        std::vector<Byte>& response, Byte& reportId, Cached cached);

    std::shared_ptr<Feature> feature_self() {
        return std::enable_shared_from_this<Feature>::shared_from_this();
    }
    std::weak_ptr<Feature> feature_weak_self() {
        return std::enable_shared_from_this<Feature>::weak_from_this();
    }

private:
    // The version discovery gave, or the root's answer; none when neither is to be had.
    std::optional<int> learn_version(Cached cached);
    // The request report for the device's current software id.
    std::vector<Byte> make_report(IDevice& device, int function,
                                  const std::vector<Byte>& params) const;
    bool send_checked(int function, const std::vector<Byte>& params, std::vector<Byte>& response,
                      Cached cached, std::vector<unsigned> matchOffsets, bool padToEntryLength,
                      Byte* reportId = nullptr);

    std::atomic<bool> m_obsolete{false};
    std::atomic<bool> m_hidden{false};
    std::atomic<bool> m_engineering{false};
    std::atomic<int> m_version{0};
    std::atomic<bool> m_version_known{false};
    // What cached_version learnt; unknown_version until then.
    std::atomic<int> m_cached_version{unknown_version};
    unsigned m_pid = 0;
    const int m_feature_id;
    const Byte m_feature_index;
    std::weak_ptr<IDevice> m_device;
    std::atomic<bool> m_configured{false};
    const ProtocolType m_protocol;
};

// The creator of feature class T: the base a feature class adds so that the registry can
// make it. T's constructor takes the four values of Feature's.
template <class T>
class FeatureCreator {
public:
    static std::shared_ptr<IFeature> create(int featureId, Byte featureIndex,
                                            std::shared_ptr<IDevice> device,
                                            ProtocolType protocol) {
        std::shared_ptr<Feature> made =
            std::make_shared<T>(featureId, featureIndex, std::move(device), protocol);
        return made;
    }
};

// Turns a feature id into an object of its class, and a feature interface into its id, for
// each protocol. The process-wide registry is filled with the start-up table on first use
// and is only read afterwards, so it needs no lock.
class Feature::FeatureFactory {
public:
    // The first registration of an id and of a type wins; later duplicates change nothing.
    void register_feature(const std::type_info& interfaceType, int featureId, Creator creator,
                          int protocol);
    // Throws DevioExceptionFeatureNotPresent when no class serves the interface under the
    // protocol.
    int id_from_type(int protocol, const std::type_info& interfaceType) const;
    // Empty when no creator is registered for the id under the protocol.
    std::shared_ptr<IFeature> create(int featureId, Byte featureIndex,
                                     std::shared_ptr<IDevice> device, ProtocolType protocol) const;

    // The ids with a creator under the protocol, ascending.
    std::vector<int> registered_ids(int protocol) const;

    static FeatureFactory& instance();

private:
    std::map<int, std::map<int, Creator>> m_creators;
    std::map<int, std::map<std::type_index, int>> m_ids;
};

// Logs why a generic feature could not be used as interface `targetType`.
void log_idevice_feature_cast_failure(const std::shared_ptr<IFeature>& feature,
                                      const char* targetType);

// Throws DevioExceptionFailure "cannot cast feature to proper type".
[[noreturn]] void throw_feature_cast_failure();

// The readable name of a type as the platform gives it.
std::string readable_type_name(const std::type_info& type);

// The continuation "cast feature-by-id to specific feature class": the looked-up feature as
// its interface T. A lookup's failure passes on; a feature that is not a T fails with
// DevioExceptionFailure "cannot cast feature to proper type".
template <class T>
std::shared_ptr<T> cast_feature_result(future<std::shared_ptr<IFeature>> lookup) {
    std::shared_ptr<IFeature> feature = lookup.get();
    std::shared_ptr<T> cast = std::dynamic_pointer_cast<T>(feature);
    if (!cast) {
        log_idevice_feature_cast_failure(feature, readable_type_name(typeid(T)).c_str());
        throw_feature_cast_failure();
    }
    return cast;
}

// A lookup continued with cast_feature_result<T> on the immediate executor.
template <class T>
future<std::shared_ptr<T>> cast_feature(future<std::shared_ptr<IFeature>> lookup) {
    lookup.set_executor(immediate_executor());
    return lookup.then(&cast_feature_result<T>, "cast feature-by-id to specific feature class");
}

// The synchronous form over an asynchronous one: waits, and turns a library failure into the
// thread's last error and false. Other exceptions pass on.
template <class T>
bool wait_feature_result(future<T> pending, T* out) {
    try {
        if constexpr (std::is_void_v<T>) {
            pending.get();
        } else {
            T value = pending.get();
            if (out)
                *out = std::move(value);
        }
        return true;
    } catch (const DevioException& e) {
        e.set_last_error();
    } catch (const executor_error& e) {
        set_last_error_from_executor_error(e);
    }
    return false;
}

// Stores `value` through an output of a synchronous form, unless the caller passed none.
template <class T, class V>
void store_out(T* out, V&& value) {
    if (out)
        *out = static_cast<T>(std::forward<V>(value));
}

// The decoding step of a function without result: takes the answer (rethrowing its failure)
// and drops its bytes.
inline void wait_and_discard_response(future<std::vector<Byte>> answer) {
    answer.get();
}

// A duplicate predicate: both parameter lists start with the same byte.
inline bool match_first_byte(const std::vector<Byte>& queued, const std::vector<Byte>& fresh) {
    return !queued.empty() && !fresh.empty() && queued[0] == fresh[0];
}

// A payload cut or grown with zero bytes to exactly `length` bytes: the shape every decoder
// reads, so that no decoder reads past what the device sent.
std::vector<Byte> payload_of_length(std::vector<Byte> payload, std::size_t length);

} // namespace devio
