// Feature discovery: how a device finds its features and hands them out. Nothing is asked of
// the device before the first lookup; the root is loaded then, the protocol settles once, and
// every feature found is kept in two tables (by index and by id) for the device's life.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devio/core/device.h"
#include "devio/core/feature.h"
#include "devio/core/ifeature_0000_root.h"
#include "devio/core/ifeature_0001_feature_set.h"
#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/sync_call.h"

namespace devio {

namespace {

constexpr const char* k_tag = "Device";

// Inside a lambda, __PRETTY_FUNCTION__ names the lambda's call operator and not the plain method,
// so many messages below spell out the method name themselves.
#define DISCOVERY_LOG(level, ...) xlog_print(k_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

// The root is created and stored at index 0 under this id. load_feature relies on finding it there
// before it can ask for any other feature.
constexpr int k_root_id = 0x0000;
constexpr int k_feature_set_id = 0x0001;
constexpr int k_wireless_status_id = 0x1D4B;

using FeaturePtr = std::shared_ptr<IFeature>;
using FeatureList = std::vector<FeaturePtr>;

// False both for a protocol not yet settled and for Vexil 1.0. Code that must tell the two apart
// tests for ProtocolVexil10 first, as load_feature_root does.
bool is_feature_protocol(int protocol) {
    return protocol == ProtocolVexil20 || protocol == ProtocolBrennicPlusPlus;
}

// The root as its interface; WrongType in the thread's last error when it is not one.
std::shared_ptr<IFeature0000Root> cast_to_root(const FeaturePtr& feature) {
    // A null feature takes the same way out as one of the wrong class: null is returned and the
    // last error is set, so callers need only one check.
    std::shared_ptr<IFeature0000Root> root;
    if (feature)
        root = std::dynamic_pointer_cast<IFeature0000Root>(feature->shared_from_this());
    if (!root)
        set_last_error(ErrorCode::WrongType, "cannot cast feature to proper type", 0);
    return root;
}

// The flags and version of the feature's record in the device's table.
void copy_type_flags(const FeaturePtr& feature, bool obsolete, bool hidden, bool engineering,
                     int version) {
    // dynamic_cast gives null for a null pointer and for a feature not built on Feature; both are
    // passed over silently, and the flags are simply not recorded.
    if (auto* base = dynamic_cast<Feature*>(feature.get()))
        base->set_type_flags(obsolete, hidden, engineering, version);
}

// Puts a failure inside the returned future instead of throwing it. feature_by_index_async needs
// this, since it refuses an index on the caller's own thread, where a throw would bypass the
// future.
template <class T>
future<T> failed(std::exception_ptr e) {
    return make_exceptional_future<T>(std::move(e));
}

// Always throws. The return type is there so that it can stand in a return statement of a lambda
// whose other return gives a FeaturePtr.
FeaturePtr not_present() {
    throw DevioExceptionFeatureNotPresent();
}

} // namespace

bool Device::has_feature_protocol() {
    return is_feature_protocol(feature_protocol());
}

// Null means nothing is stored at that index yet. The pointer is copied out under the lock, so the
// feature outlives a later clearing of the table. Callers must not hold m_features_mutex, because
// a std::mutex cannot be locked twice by one thread.
std::shared_ptr<IFeature> Device::find_feature_by_index(unsigned index) {
    std::lock_guard<std::mutex> lock(m_features_mutex);
    auto found = m_features_by_index.find(index);
    return found == m_features_by_index.end() ? nullptr : found->second;
}

// Null has two meanings here: the id was never settled, or it was settled as absent and its entry
// holds null. Where the difference matters, as in feature_by_id_async and load_feature, the table
// is searched directly instead.
std::shared_ptr<IFeature> Device::find_feature_by_id(int feature_id) {
    std::lock_guard<std::mutex> lock(m_features_mutex);
    auto found = m_features_by_id.find(feature_id);
    return found == m_features_by_id.end() ? nullptr : found->second;
}

// Null when the index is empty as well as when the feature there takes no reports. Only the tables
// are consulted; nothing is loaded.
std::shared_ptr<IFeatureReportSink> Device::report_sink_at(Byte index) {
    return std::dynamic_pointer_cast<IFeatureReportSink>(find_feature_by_index(index));
}

// The caller holds m_features_mutex. A count of zero means "not known yet" and keeps the flag
// false. With a total of 6 the flag turns true once six indexes are stored. Either the last
// feature or the count itself may arrive last, so add_feature and feature_count_async both call
// this.
void Device::update_all_features_loaded_locked() {
    const unsigned count = m_feature_count;
    m_all_features_loaded = count != 0 && count == m_features_by_index.size();
}

// Forgets features, settled absences and the count in one locked step, so no reader holding the
// lock sees an old count beside empty tables. The lock is released before the protocol and the
// engine are touched.
void Device::reset_feature_tables() {
    {
        std::lock_guard<std::mutex> lock(m_features_mutex);
        m_features_by_index.clear();
        m_features_by_id.clear();
        m_feature_count = 0;
        m_all_features_loaded = false;
    }
    // Going back to unknown makes the next load_feature_root ask the device again. With the old
    // protocol left in place it would return early, and load_feature would then fail because index
    // 0 is empty.
    set_feature_protocol(ProtocolUnknown);
    m_engine->set_need_ping(false);
}

// The first feature stored at an index wins. Callers must go on with the returned pointer and not
// the one they passed in, since two lookups can each create an object for the same index and only
// one of them is kept.
std::shared_ptr<IFeature> Device::add_feature(unsigned index, int feature_id,
                                              std::shared_ptr<IFeature> feature) {
    std::lock_guard<std::mutex> lock(m_features_mutex);
    auto atIndex = m_features_by_index.find(index);
    if (atIndex != m_features_by_index.end())
        return atIndex->second;
    m_features_by_index[index] = feature;
    // A device that lists one id at two indexes (or the root's id elsewhere) must not take
    // the lookup by id away from the feature found first.
    FeaturePtr& byId = m_features_by_id[feature_id];
    // A null entry is either new or an earlier "absent" answer. Both are filled, so a feature
    // later listed by the feature set replaces a recorded absence. An entry that already holds a
    // feature stays, and the new one is then reachable by index only.
    if (!byId)
        byId = feature;
    else
        DISCOVERY_LOG(xlog_level_warning,
                      "pid=0x%x lists feature 0x%04x again at index %u; keeping index %u", m_pid,
                      feature_id, index, byId->feature_index());
    // Must follow the insertion by index, because the flag is worked out from the size of that
    // table.
    update_all_features_loaded_locked();
    return feature;
}

// Takes one of three ways by the protocol known so far: Vexil 1.0 throws at once, a feature
// protocol gives a ready future, and an unknown one sends TargetSw and settles the protocol from
// the answer. Some failures are thrown directly and not through the future, so the callers here
// run it inside a job on m_job_executor.
future<void> Device::load_feature_root() {
    const int known = feature_protocol();
    if (known == ProtocolVexil10) {
        DISCOVERY_LOG(xlog_level_info,
                      "Device::load_feature_root - using previous false result (NotVxl20)");
        throw DevioExceptionNotVxl20();
    }
    if (is_feature_protocol(known)) {
        // exchange reads and clears the flag in one step, so only one of several lookups repeats
        // the step. It also ends the recursion: the repeated step looks up 0x1D4B, which comes
        // back to this method, finds the flag clear and gets a ready future.
        if (m_retry_fwinfo_1d4b.exchange(false))
            return load_fwinfo_then_1D4B();
        DISCOVERY_LOG(xlog_level_info, "Device::load_feature_root - using previous true result "
                                       "(feature already loaded)");
        return make_ready_future();
    }

    DISCOVERY_LOG(xlog_level_info, "Device::load_feature_root enter");
    // The device's own protocol is still unknown here, so the root's class is chosen by the
    // protocol the hardware layer reports.
    const ProtocolType hardwareProtocol = m_hwdev->feature_protocol();
    std::shared_ptr<Device> self = std::enable_shared_from_this<Device>::shared_from_this();
    FeaturePtr root = Feature::create_feature(k_root_id, 0, self, hardwareProtocol);
    if (!root) {
        DISCOVERY_LOG(xlog_level_error,
                      "Device::load_feature_root exit (false, cannot create root feature)");
        throw DevioExceptionFailure("load_feature_root cannot create root feature");
    }
    std::shared_ptr<IFeature0000Root> asRoot = cast_to_root(root);
    if (!asRoot) {
        DISCOVERY_LOG(xlog_level_error,
                      "Device::load_feature_root exit (false, cannot cast root feature)");
        throw DevioExceptionFailure("load_feature_root cannot cast root feature");
    }

    future<IFeature0000Root::TargetSwResponse> answer = asRoot->TargetSw();
    // The continuation is to run on the job executor, where the rest of the discovery steps run as
    // well.
    answer.set_executor(m_job_executor);
    std::weak_ptr<Device> weak = self;
    // The root is in no table until the answer arrives, so the lambda holds a strong pointer to
    // it. The device is captured weakly, so this continuation does not itself keep a removed
    // device alive.
    return answer.then(
        [weak, root](future<IFeature0000Root::TargetSwResponse> done) -> future<void> {
            std::shared_ptr<Device> device = weak.lock();
            if (!device)
                throw DevioExceptionDeviceRemoved();
            DISCOVERY_LOG(xlog_level_info, "Device::load_feature_root processing TargetSw results");
            // Read again because several lookups may have sent TargetSw while the protocol was
            // unknown. Only the first answer to be processed settles it; a later one follows the
            // result already recorded.
            const int now = device->feature_protocol();
            if (now == ProtocolVexil10) {
                done.ignore();
                throw DevioExceptionNotVxl20();
            }
            if (!is_feature_protocol(now)) {
                try {
                    // get rethrows the failure of TargetSw. Only Vxl10InvalidSubid settles
                    // anything; a timeout or any other error passes through with the protocol
                    // still unknown, so the next lookup asks again.
                    done.get();
                } catch (const DevioException& e) {
                    // The device answered in Vexil 1.0: it has no features at all.
                    if (e.info().code() != ErrorCode::Vxl10InvalidSubid)
                        throw;
                    // Recorded before the throw, so that later calls fail at the top of
                    // load_feature_root without another exchange with the device.
                    device->set_feature_protocol(ProtocolVexil10);
                    DISCOVERY_LOG(xlog_level_info,
                                  "Device::load_feature_root exit (false, not VXL 2.0 device)");
                    throw DevioExceptionNotVxl20();
                }
                const ProtocolType protocol = device->m_hwdev->feature_protocol();
                device->set_feature_protocol(protocol);
                DISCOVERY_LOG(xlog_level_info,
                              "Device::load_feature_root set feature protocol to %s",
                              Feature::protocol_name(protocol));
                // load_feature looks the root up at index 0 once this future completes, so it has
                // to be stored before the firmware and 1d4b steps, whose own lookup depends on it.
                device->add_feature(0, k_root_id, root);
                DISCOVERY_LOG(xlog_level_info, "Device::load_feature_root success, will ping");
            } else {
                // Another lookup settled the protocol first; its root stands.
                done.ignore();
            }
            // Reached by the lookup that settled the protocol and by those that came second.
            // reset_feature_tables turns it off again.
            device->m_engine->set_need_ping(true);
            return device->load_fwinfo_then_1D4B();
        },
        "process TargetSw results (VXL1 vs VXL2), then load fwinfo");
}

// Reads the firmware information and then, for a device in a receiver slot, looks up 0x1D4B and
// subscribes to its reports. Failures caught here end in success, so the root stays usable. Where
// m_retry_fwinfo_1d4b is set, the next load_feature_root runs both steps again.
future<void> Device::load_fwinfo_then_1D4B() {
    std::weak_ptr<Device> weak = std::enable_shared_from_this<Device>::weak_from_this();
    // The try block catches what load_fwinfo throws before it returns a future. A failure
    // delivered through the future arrives in the continuation below instead and does not set the
    // retry flag.
    try {
        future<void> firmware = load_fwinfo();
        firmware.set_executor(m_job_executor);
        return firmware.then(
            [weak](future<void> done) -> future<void> {
                // A failure to read the firmware information is logged where it happened; it
                // does not fail discovery.
                done.ignore();
                std::shared_ptr<Device> device = weak.lock();
                if (!device || device->m_connection_type != BusTypeReceiverSlot)
                    return make_ready_future();

                // An ordinary lookup, which passes through load_feature_root again. That works
                // only because the protocol is settled by now; before that, it would start a
                // second root exchange.
                future<FeaturePtr> lookup = device->feature_by_id_async(k_wireless_status_id);
                lookup.set_executor(device->m_job_executor);
                future<void> subscribed = lookup.then(
                    [weak](future<FeaturePtr> found) {
                        // A failed lookup is rethrown here and travels on to the last
                        // continuation, which decides whether to try again.
                        FeaturePtr feature = found.get();
                        std::shared_ptr<Device> owner = weak.lock();
                        if (!owner)
                            return;
                        auto producer = std::dynamic_pointer_cast<
                            Producer<IIFeature1D4BWirelessStatus::Report>>(feature);
                        if (!producer) {
                            // No class of ours speaks it: nothing to listen to, now or later.
                            log_idevice_feature_cast_failure(feature, "IFeature1D4BWirelessStatus");
                            return;
                        }
                        DISCOVERY_LOG(xlog_level_info,
                                      "Device::load_feature_root subscribing to 1d4b");
                        owner->subscribe_wireless_status(producer);
                    },
                    "subscribe to 1d4b");
                subscribed.set_executor(devio::immediate_executor());
                return subscribed.then(
                    [weak](future<void> outcome) {
                        // Turns every outcome into success. An absent 0x1D4B is a final answer and
                        // leaves the retry flag alone; any other failure may pass, so it sets the
                        // flag for the next load_feature_root.
                        try {
                            outcome.get();
                        } catch (const DevioExceptionFeatureNotPresent&) {
                        } catch (const DevioException& e) {
                            if (std::shared_ptr<Device> owner = weak.lock())
                                owner->m_retry_fwinfo_1d4b = true;
                            e.set_last_error();
                            DISCOVERY_LOG(xlog_level_info,
                                          "Device::load_fwinfo_then_1D4B 1d4b bailing due to "
                                          "error %s, succeeding",
                                          e.what());
                        } catch (...) {
                            if (std::shared_ptr<Device> owner = weak.lock())
                                owner->m_retry_fwinfo_1d4b = true;
                            DISCOVERY_LOG(xlog_level_info, "Device::load_fwinfo_then_1D4B 1d4b "
                                                           "bailing due to error, succeeding");
                        }
                    },
                    "end the 1d4b step in success");
            },
            "get 1d4b feature");
    } catch (const DevioException& e) {
        // Set directly on this object, since the failure came while the method was still running
        // and not in a later continuation.
        m_retry_fwinfo_1d4b = true;
        e.set_last_error();
        DISCOVERY_LOG(xlog_level_info,
                      "Device::load_fwinfo_then_1D4B fwinfo bailing due to error %s, succeeding",
                      e.what());
        return make_ready_future();
    }
}

// Runs as a job and tries the cheap answers first: a stored feature, a recorded absence, then the
// knowledge that everything is loaded. Only when none of them settles the question does
// load_feature ask the device.
future<std::shared_ptr<IFeature>> Device::feature_by_id_async(int feature_id) {
    DISCOVERY_LOG(xlog_level_info, "pid=0x%x feature_id=0x%04x", m_pid, feature_id);
    std::weak_ptr<Device> weak = std::enable_shared_from_this<Device>::weak_from_this();
    return m_job_executor.async(
        [weak, feature_id]() -> future<FeaturePtr> {
            std::shared_ptr<Device> device = weak.lock();
            if (!device)
                throw DevioExceptionDeviceRemoved();
            const unsigned pid = device->m_pid;
            {
                std::lock_guard<std::mutex> lock(device->m_features_mutex);
                auto found = device->m_features_by_id.find(feature_id);
                // An entry can exist and still hold null, which means the device has already said
                // that it lacks this feature. It fails without a new request.
                if (found != device->m_features_by_id.end()) {
                    if (found->second) {
                        DISCOVERY_LOG(xlog_level_info,
                                      "-api- Device::feature_by_id_async pid=0x%x "
                                      "feature_id=0x%04x found at index 0x%02X",
                                      pid, feature_id, found->second->feature_index());
                        return make_ready_future(found->second);
                    }
                    DISCOVERY_LOG(xlog_level_info,
                                  "-api- Device::feature_by_id_async pid=0x%x feature_id=0x%04x "
                                  "failing with FeatureNotPresent because feature confirmed not "
                                  "preset",
                                  pid, feature_id);
                    return failed<FeaturePtr>(
                        std::make_exception_ptr(DevioExceptionFeatureNotPresent()));
                }
            }
            // Once all indexes are filled, an id missing from the table is on none of them. With
            // six features stored out of six, a seventh id is refused here without any traffic.
            if (device->m_all_features_loaded) {
                DISCOVERY_LOG(xlog_level_info,
                              "-api- Device::feature_by_id_async pid=0x%x feature_id=0x%04x "
                              "failing with FeatureNotPresent because all features loaded",
                              pid, feature_id);
                return failed<FeaturePtr>(
                    std::make_exception_ptr(DevioExceptionFeatureNotPresent()));
            }
            // Called only after the lock above is released, because load_feature and the steps it
            // starts take m_features_mutex themselves.
            future<FeaturePtr> loaded = device->load_feature(feature_id);
            loaded.set_executor(devio::immediate_executor());
            return loaded.then(
                [pid, feature_id](future<FeaturePtr> done) {
                    FeaturePtr feature = done.get();
                    DISCOVERY_LOG(xlog_level_info,
                                  "-api- Device::feature_by_id_async pid=0x%x feature_id=0x%04x "
                                  "loaded at index 0x%02X",
                                  pid, feature_id, feature->feature_index());
                    return feature;
                },
                "pass the loaded feature on");
        },
        "feature_by_id_async");
}

// Works in three steps: make sure the root is loaded, ask the root for the index of the id, then
// create the feature and store it. The tables are checked again between steps, since other lookups
// may run in the meantime.
future<std::shared_ptr<IFeature>> Device::load_feature(int feature_id) {
    DISCOVERY_LOG(xlog_level_info, "Device::load_feature(0x%04x)", feature_id);
    future<void> root = load_feature_root();
    root.set_executor(m_job_executor);
    std::weak_ptr<Device> weak = std::enable_shared_from_this<Device>::weak_from_this();
    return root.then(
        [weak, feature_id](future<void> rootLoaded) -> future<FeaturePtr> {
            std::shared_ptr<Device> device = weak.lock();
            if (!device)
                throw DevioExceptionDeviceRemoved();
            {
                // Waiting for the root can settle the id. If the first lookup on a receiver-slot
                // device is for 0x1D4B, load_feature_root has already loaded it for its
                // subscription, and this check returns that object instead of asking again.
                std::lock_guard<std::mutex> lock(device->m_features_mutex);
                auto found = device->m_features_by_id.find(feature_id);
                if (found != device->m_features_by_id.end()) {
                    // Settled by another lookup meanwhile, one way or the other.
                    rootLoaded.ignore();
                    return found->second ? make_ready_future(found->second)
                                         : failed<FeaturePtr>(std::make_exception_ptr(
                                               DevioExceptionFeatureNotPresent()));
                }
            }
            // Placed after the table check, so an id already settled is answered even if the root
            // step failed. Otherwise a failure such as DevioExceptionNotVxl20 is rethrown here.
            rootLoaded.get();
            // The protocol was settled when the root step ended, but reset_feature_tables may have
            // set it back to unknown before this continuation ran.
            if (!device->has_feature_protocol()) {
                DISCOVERY_LOG(xlog_level_info,
                              "Device::load_feature(0x%04x) cannot get root feature after "
                              "loading it, probably because FW changed",
                              feature_id);
                throw DevioExceptionFwVersionChanged();
            }
            FeaturePtr root = device->find_feature_by_index(0);
            if (!root) {
                DISCOVERY_LOG(xlog_level_error,
                              "Device::load_feature(0x%04x) root feature missing when "
                              "has_feature_protocol() == true",
                              feature_id);
                throw DevioExceptionFailure("load_feature root feature missing");
            }
            if (feature_id == k_root_id)
                return make_ready_future(root);
            std::shared_ptr<IFeature0000Root> asRoot = cast_to_root(root);
            if (!asRoot) {
                DISCOVERY_LOG(xlog_level_error,
                              "Device::load_feature(0x%04x) cannot cast root feature after "
                              "loading it",
                              feature_id);
                throw DevioExceptionFailure("load_feature cannot cast root feature");
            }
            future<IFeature0000Root::GetFeatureResponse> answer =
                asRoot->GetFeature(feature_id, Cached::Yes);
            answer.set_executor(device->m_job_executor);
            return answer.then(
                [weak, feature_id](future<IFeature0000Root::GetFeatureResponse> got) {
                    std::shared_ptr<Device> owner = weak.lock();
                    if (!owner)
                        throw DevioExceptionDeviceRemoved();
                    const IFeature0000Root::GetFeatureResponse r = got.get();
                    // Index 0 belongs to the root, and a request for the root's own id has
                    // returned above. For any other id, an index of 0 therefore means that the
                    // device does not have the feature.
                    if (r.index == 0) {
                        {
                            std::lock_guard<std::mutex> lock(owner->m_features_mutex);
                            // Only a question still open is settled as absent.
                            owner->m_features_by_id.emplace(feature_id, nullptr);
                        }
                        DISCOVERY_LOG(xlog_level_info,
                                      "Device::load_feature(0x%04x) failing with "
                                      "FeatureNotPresent because device says so",
                                      feature_id);
                        return not_present();
                    }
                    DISCOVERY_LOG(xlog_level_info,
                                  "Device::load_feature(0x%04x) creating feature with index %d",
                                  feature_id, r.index);
                    FeaturePtr feature = Feature::create_feature(
                        feature_id, static_cast<Byte>(r.index), owner, owner->feature_protocol());
                    // The flags are set before add_feature puts the object in the tables, where
                    // other threads can reach it.
                    copy_type_flags(feature, r.obsolete, r.hidden, r.engineering, r.version);
                    // If another lookup has filled this index meanwhile, its object is returned
                    // and the one just created is dropped.
                    return owner->add_feature(static_cast<unsigned>(r.index), feature_id, feature);
                },
                "use index of feature-by-id to create feature");
        },
        "use feature 0 to get index of feature by id");
}

// Unlike the lookup by id, this checks the table on the calling thread and starts no job for an
// index already stored. A refusal is delivered through the future, not thrown.
future<std::shared_ptr<IFeature>> Device::feature_by_index_async(unsigned index) {
    DISCOVERY_LOG(xlog_level_info, "Device::feature_by_index_async(%d)", index);
    if (FeaturePtr found = find_feature_by_index(index))
        return make_ready_future(found);
    if (m_all_features_loaded) {
        DISCOVERY_LOG(xlog_level_info,
                      "Device::feature_by_index_async(%d) failing with FeatureNotPresent because "
                      "all features loaded",
                      index);
        return failed<FeaturePtr>(std::make_exception_ptr(DevioExceptionFeatureNotPresent()));
    }
    return load_feature_at_index(index);
}

// Needs the feature count before it can judge the index, and the feature set before it can ask
// what sits there. Counting supplies both, because feature_count_async loads the root and the
// feature set on its way.
future<std::shared_ptr<IFeature>> Device::load_feature_at_index(unsigned index) {
    DISCOVERY_LOG(xlog_level_info, "Device::load_feature_at_index(%d)", index);
    // Once counted, the count stands until the features are forgotten (which zeroes it); asking
    // again would only fetch the cached answer by way of the write thread.
    const unsigned known = m_feature_count;
    // The count is read once into a local, so the test and the value passed on agree even if a
    // reset zeroes the member in between.
    future<unsigned> count = known != 0 ? make_ready_future(known) : feature_count_async();
    count.set_executor(m_job_executor);
    std::weak_ptr<Device> weak = std::enable_shared_from_this<Device>::weak_from_this();
    return count.then(
        [weak, index](future<unsigned> counted) -> future<FeaturePtr> {
            std::shared_ptr<Device> device = weak.lock();
            if (!device)
                throw DevioExceptionDeviceRemoved();
            // Called only to rethrow a failed count. The limit is read afresh from the device, so
            // after a reset it is 0 and each index is refused.
            counted.get();
            const unsigned total = device->m_feature_count;
            // The total includes the root, so valid indexes run from 0 to total - 1: with a total
            // of 6, index 5 is accepted and index 6 refused.
            if (index >= total) {
                DISCOVERY_LOG(xlog_level_info,
                              "Device::load_feature_at_index(%d) failing with FeatureNotPresent "
                              "because it exceeds count %d",
                              index, total);
                throw DevioExceptionFeatureNotPresent();
            }
            if (FeaturePtr found = device->find_feature_by_index(index))
                return make_ready_future(found);
            // The feature set is taken from the table and not loaded here. It is expected there
            // because a known count means that it was fetched earlier.
            auto featureSet = std::dynamic_pointer_cast<IFeature0001FeatureSet>(
                device->find_feature_by_id(k_feature_set_id));
            if (!featureSet) {
                DISCOVERY_LOG(xlog_level_error, "cannot cast existing featureSet feature");
                throw DevioExceptionFailure(
                    "load_feature_at_index cannot cast existing featureSet feature");
            }
            future<IFeature0001FeatureSet::GetFeatureIdResponse> answer =
                featureSet->GetFeatureId(static_cast<int>(index));
            answer.set_executor(device->m_job_executor);
            return answer.then(
                [weak, index](future<IFeature0001FeatureSet::GetFeatureIdResponse> got) {
                    std::shared_ptr<Device> owner = weak.lock();
                    if (!owner)
                        throw DevioExceptionDeviceRemoved();
                    // Another lookup, by id for example, may have stored this index while the
                    // request was under way. Its object is used and this answer discarded.
                    if (FeaturePtr found = owner->find_feature_by_index(index)) {
                        got.ignore();
                        return found;
                    }
                    const IFeature0001FeatureSet::GetFeatureIdResponse r = got.get();
                    const int featureId = static_cast<int>(r.featureId);
                    FeaturePtr feature = Feature::create_feature(
                        featureId, static_cast<Byte>(index), owner, owner->feature_protocol());
                    // The feature set's record carries the same kind of flags and version as the
                    // root's answer, so a feature ends up described alike whichever way it was
                    // found.
                    copy_type_flags(feature, r.obsolete, r.swHidden, r.engineeringHidden,
                                    static_cast<int>(r.version));
                    FeaturePtr stored = owner->add_feature(index, featureId, feature);
                    DISCOVERY_LOG(xlog_level_info,
                                  "Device::load_feature_at_index success (%d features)",
                                  owner->m_feature_count.load());
                    return stored;
                },
                "after getting desired feature, save it");
        },
        "after verifying feature count, see if desired feature is in range and get it");
}

// The id of an interface depends on the protocol, so the root must be loaded before the type can
// be turned into an id. From there on it is a plain lookup by id.
future<std::shared_ptr<IFeature>> Device::feature_by_type_async(const std::type_info& type) {
    DISCOVERY_LOG(xlog_level_info, "pid=0x%x feature_type=%s", m_pid,
                  readable_type_name(type).c_str());
    std::weak_ptr<Device> weak = std::enable_shared_from_this<Device>::weak_from_this();
    // A pointer is enough for the later continuations, since type_info objects from typeid live
    // until the program ends.
    const std::type_info* wanted = &type;
    return m_job_executor.async(
        [weak, wanted]() -> future<FeaturePtr> {
            std::shared_ptr<Device> device = weak.lock();
            if (!device)
                throw DevioExceptionDeviceRemoved();
            future<void> root = device->load_feature_root();
            root.set_executor(device->m_job_executor);
            return root.then(
                [weak, wanted](future<void> rootLoaded) -> future<FeaturePtr> {
                    rootLoaded.get();
                    std::shared_ptr<Device> owner = weak.lock();
                    if (!owner)
                        throw DevioExceptionDeviceRemoved();
                    // The protocol decides which class serves the interface.
                    const ProtocolType protocol = owner->feature_protocol();
                    const int id =
                        Feature::FeatureFactory::instance().id_from_type(protocol, *wanted);
                    DISCOVERY_LOG(xlog_level_info,
                                  "feature_by_type_async pid=0x%x protocol %s, feature_type %s "
                                  "has id 0x%04x",
                                  owner->m_pid, Feature::protocol_name(protocol),
                                  readable_type_name(*wanted).c_str(), id);
                    // This starts a new job, which finds the protocol already settled and so does
                    // not repeat the root exchange.
                    return owner->feature_by_id_async(id);
                },
                "use the protocol to find the id of the feature type");
        },
        "feature_by_id_async");
}

// Finds the feature set by type, which loads the root first if need be, then calls GetCount on it.
// It does so on each call, even when a count is stored; load_feature_at_index checks
// m_feature_count beforehand for that reason.
future<unsigned> Device::feature_count_async() {
    DISCOVERY_LOG(xlog_level_info, "Device::feature_count_async()");
    std::weak_ptr<Device> weak = std::enable_shared_from_this<Device>::weak_from_this();
    future<std::shared_ptr<IFeature0001FeatureSet>> featureSet =
        cast_feature<IFeature0001FeatureSet>(feature_by_type_async(typeid(IFeature0001FeatureSet)));
    featureSet.set_executor(m_job_executor);
    future<IFeature0001FeatureSet::GetCountResponse> count = featureSet.then(
        [](future<std::shared_ptr<IFeature0001FeatureSet>> found) {
            return found.get()->GetCount();
        },
        "after getting IFeature0001FeatureSet, use it to get feature count");
    count.set_executor(m_job_executor);
    return count.then(
        [weak](future<IFeature0001FeatureSet::GetCountResponse> got) {
            // The reported number leaves out the root at index 0, so one is added. A reported 5
            // gives a total of 6, matching six entries in the index table when all are loaded.
            const unsigned total = static_cast<unsigned>(got.get().count) + 1;
            std::shared_ptr<Device> device = weak.lock();
            if (!device)
                throw DevioExceptionDeviceRemoved();
            {
                std::lock_guard<std::mutex> lock(device->m_features_mutex);
                device->m_feature_count = total;
                // Lookups may have filled every index before the count was known, in which case
                // the flag turns true right here. Count and flag change under the same lock.
                device->update_all_features_loaded_locked();
            }
            DISCOVERY_LOG(xlog_level_info, "-api- feature_count_async pid=0x%x returning %u",
                          device->m_pid, total);
            return total;
        },
        "after getting feature count response, save it");
}

// Returns the stored list at once when everything is loaded. Otherwise it gets the count, requests
// the remaining indexes one by one, and reads the finished list from the table.
future<std::vector<std::shared_ptr<IFeature>>> Device::features_async() {
    DISCOVERY_LOG(xlog_level_info, "enter");
    std::weak_ptr<Device> weak = std::enable_shared_from_this<Device>::weak_from_this();
    return m_job_executor.async(
        [weak]() -> future<FeatureList> {
            std::shared_ptr<Device> device = weak.lock();
            if (!device)
                throw DevioExceptionDeviceRemoved();
            DISCOVERY_LOG(xlog_level_info, "Device::features_async on job_queue");
            if (device->m_all_features_loaded) {
                FeatureList found = device->features_found();
                DISCOVERY_LOG(xlog_level_info, "Device::features_async exit, success");
                return make_ready_future(std::move(found));
            }
            future<unsigned> count = device->feature_count_async();
            count.set_executor(device->m_job_executor);
            return count.then(
                [weak](future<unsigned> counted) -> future<FeatureList> {
                    const unsigned total = counted.get();
                    std::shared_ptr<Device> owner = weak.lock();
                    if (!owner)
                        throw DevioExceptionDeviceRemoved();
                    // One index after the other; the count step has loaded the root and the
                    // feature set already.
                    future<void> chain = make_ready_future();
                    // Indexes 0 and 1 are left to the root and the feature set. With a total of 6,
                    // links are made for 2, 3, 4 and 5; with a total of 2 none are made and the
                    // ready future goes straight to the last step.
                    for (unsigned i = 2; i < total; ++i) {
                        chain.set_executor(owner->m_job_executor);
                        chain = chain.then(
                            [weak, i](future<void> previous) -> future<void> {
                                // Rethrows a failure from the index before, so the first error
                                // skips the requests that remain and fails the whole list.
                                // Features loaded up to then stay in the tables.
                                previous.get();
                                std::shared_ptr<Device> d = weak.lock();
                                if (!d)
                                    throw DevioExceptionDeviceRemoved();
                                // An index that an earlier lookup has stored is answered from the
                                // table, so a repeated call after a failure asks only for what is
                                // still lacking.
                                future<FeaturePtr> next = d->feature_by_index_async(i);
                                next.set_executor(devio::immediate_executor());
                                // Drops the pointer so that each link is a future<void> and can be
                                // assigned back to chain; get still passes a failure on.
                                return next.then([](future<FeaturePtr> loaded) { loaded.get(); },
                                                 "ignore feature pointer");
                            },
                            "get next feature");
                    }
                    chain.set_executor(owner->m_job_executor);
                    return chain.then(
                        [weak](future<void> done) {
                            done.get();
                            std::shared_ptr<Device> d = weak.lock();
                            if (!d)
                                throw DevioExceptionDeviceRemoved();
                            FeatureList found = d->features_found();
                            DISCOVERY_LOG(xlog_level_info, "Device::features_async exit, success");
                            return found;
                        },
                        "return found features");
                },
                "build feature request chain");
        },
        "features_async");
}

// Gives a copy of what is loaded at this moment, which may be only part of the device's features,
// and asks the device nothing. It reads the table by index because the one by id can hold null
// entries and keeps only one feature for a repeated id.
std::vector<std::shared_ptr<IFeature>> Device::features_found() {
    FeatureList found;
    {
        std::lock_guard<std::mutex> lock(m_features_mutex);
        found.reserve(m_features_by_index.size());
        for (const auto& entry : m_features_by_index)
            found.push_back(entry.second);
    }
    // Marks an empty list as a plain result, so an error left over from an earlier call on this
    // thread is not taken for its cause.
    if (found.empty())
        set_last_error(ErrorCode::Success);
    DISCOVERY_LOG(xlog_level_info,
                  "-api- returning %u features:", static_cast<unsigned>(found.size()));
    // Runs on the copy after the lock is released, so logging does not hold up other lookups.
    for (const FeaturePtr& feature : found)
        DISCOVERY_LOG(xlog_level_info, "-api- feature 0x%04x at index 0x%02x",
                      feature->feature_id(), feature->feature_index());
    return found;
}

// The blocking form of the lookup. The first call on a device can take much longer than later
// ones, as it includes the root exchange, the firmware read and possibly the 1d4b subscription.
std::shared_ptr<IFeature> Device::feature_by_id(int feature_id) {
    return get_sync(feature_by_id_async(feature_id));
}

std::shared_ptr<IFeature> Device::feature_by_index(unsigned index) {
    return get_sync(feature_by_index_async(index));
}

// Waits for a fresh GetCount each time, and as a side effect updates the stored count and the
// all-loaded flag.
unsigned Device::feature_count() {
    return get_sync(feature_count_async());
}

// Until everything is loaded, this waits for the count and then for the indexes in turn, so its
// duration grows with the number of features.
std::vector<std::shared_ptr<IFeature>> Device::features() {
    return get_sync(features_async());
}

} // namespace devio
