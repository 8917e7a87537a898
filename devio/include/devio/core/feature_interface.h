#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "devio/bus/job_queue_access.h"
#include "devio/core/byte.h"
#include "devio/core/device_request.h"
#include "devio/core/protocol_type.h"
#include "devio/event/producer.h"
#include "devio/runtime/future.h"

namespace devio {

class IDevice;
class IFeature;

// One numbered capability of a device, reached through its feature index there.
class IIFeature {
public:
    // What the device's report dispatch hands the feature; payload is the report without its
    // 4 head bytes.
    class FeatureReport {
    public:
        virtual void onFeatureReport(int function, const std::vector<Byte>& payload) {}
        virtual void onUnexpectedResponse(unsigned function, unsigned swid,
                                          const std::vector<Byte>& payload) {}
        virtual ~FeatureReport() = default;
    };

    using DuplicatePredicate = std::function<bool(const std::vector<Byte>& queuedParams,
                                                  const std::vector<Byte>& newParams)>;

    virtual ~IIFeature() = default;

    virtual int feature_id() = 0;
    // Synchronous, with the answer's head checked; response holds the payload, grown with
    // zero bytes to the size it had on entry.
    virtual bool sendFeatureCommand(int function, const std::vector<Byte>& params,
                                    std::vector<Byte>& response, Cached cached) = 0;
    // As sendFeatureCommand, with match offsets; response holds exactly the payload.
    virtual bool sendFeatureCommandWithMatch(int function, const std::vector<Byte>& params,
                                             std::vector<Byte>& response, Cached cached,
                                             std::vector<unsigned> matchOffsets) = 0;
    virtual future<void> sendFeatureCommandNoReply(int function,
                                                   const std::vector<Byte>& params) = 0;
    virtual bool build_command(int function, const std::vector<Byte>& params,
                               std::vector<Byte>& out) = 0;
    // The future yields the answer's payload.
    virtual future<std::vector<Byte>> send(int function, const std::vector<Byte>& params,
                                           Cached cached, DuplicatePredicate predicate,
                                           std::vector<unsigned> matchOffsets, int priority,
                                           int options) = 0;
    virtual bool configured() = 0;
    // Empty, with DeviceRemoved as the thread's last error, once the device is gone.
    virtual std::shared_ptr<IDevice> device() = 0;
    virtual bool obsolete() = 0;
    virtual bool hidden() = 0;
    virtual bool engineering() = 0;
    virtual Byte feature_index() = 0;
    virtual int version() = 0;
    virtual ProtocolType protocol() = 0;
    // Throws std::bad_weak_ptr when the feature is not owned by a shared reference.
    virtual std::shared_ptr<IFeature> shared_from_this() = 0;
};

class IFeature : public IIFeature,
                 public virtual IJobQueueAccess,
                 public Producer<IIFeature::FeatureReport> {
public:
    ~IFeature() override = default;
};

} // namespace devio
