// The device object's firmware information: reading it through feature 0x0003 during
// discovery, and the firmware check the write thread runs before a command.
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "devio/core/device.h"
#include "devio/core/feature.h"
#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/executor_error.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"

namespace devio {

// The function name is joined to the "devio::Device::" literal by the preprocessor, so it must be
// a string literal too. Passing it by hand keeps the method's name on lines logged from inside
// lambdas.
#define FW_LOG(level, function, ...)                                                               \
    xlog_print("Device", level, "devio::Device::" function, __VA_ARGS__)

namespace {

using FwInfoString = IFeature0003FirmwareInfo::GetFwInfoStringResponse;

// Reads the error that is current at the moment of the call, so callers set the last error first
// and log straight after.
std::string last_error_text() {
    return get_last_error().to_string();
}

} // namespace

bool Device::wt_do_fwcheck() {
    return m_firmware_check.wt_do_fwcheck();
}

std::string Device::firmware_info_text() {
    return m_firmware.text();
}

void Device::forget_firmware_info() {
    m_firmware.clear();
}

// The hooks through which the firmware check reaches back into the device. They capture a bare
// `this`, so they must not be called once the Device is gone.
FirmwareCheck::Hooks Device::firmware_check_hooks() {
    FirmwareCheck::Hooks hooks;
    hooks.sendOnce = [this](const std::vector<Byte>& request, std::vector<Byte>& response) {
        return wt_send_direct(request, response);
    };
    // The engine's swid is preferred; the device's own is the fallback while no engine exists, and
    // is widened to int so that both branches have one type.
    hooks.swid = [this] { return m_engine ? m_engine->swid() : static_cast<int>(swid()); };
    hooks.onChanged = [this] { report_firmware_changed(); };
    hooks.pid = [this] { return m_pid; };
    return hooks;
}

// Sends one request through the engine and hands back the raw answer. `response` is written only
// on success; on failure it keeps its old content, and the reason is in the last error.
bool Device::wt_send_direct(const std::vector<Byte>& request, std::vector<Byte>& response) {
    if (!m_engine) {
        set_last_error(ErrorCode::DeviceRemoved);
        return false;
    }
    // Cached::No, because an answer from the cache would say nothing about the firmware now on the
    // device. The empty offset list means that an answer is matched by its head alone.
    std::shared_ptr<DeviceRequest> direct =
        DeviceRequest::create(request, Cached::No, {}, m_engine->protocol());
    direct->set_as_original_cmd(true);
    m_engine->wt_process_request_once(direct);
    // A transport error and an error report from the device both end here, and check_response has
    // already set the last error for either.
    if (!direct->check_response())
        return false;
    response = direct->response();
    return true;
}

// Called through the onChanged hook. It returns at once, and a Device destroyed in the meantime is
// noticed by the weak pointer when a job runs.
void Device::report_firmware_changed() {
    // On the write thread, which must not wait: the forgetting and the event run on the job
    // queue, the event only once everything learned is gone.
    std::weak_ptr<Device> weak = weak_from_this();
    future<void> forgotten = m_job_executor.async(
        [weak]() -> future<void> {
            std::shared_ptr<Device> self = weak.lock();
            if (!self)
                throw DevioExceptionDeviceRemoved();
            // The cached answers are the old firmware's: were one left, the next discovery
            // would read the old text from it and take it as the device's.
            self->forget_response_cache();
            // Null selects the full forget, not just the cache. Returning the future makes
            // `forgotten` complete only when that second job has finished, which is what holds the
            // event back.
            return self->forget_async(nullptr);
        },
        "forget cached device info");
    forgotten.set_executor(m_job_executor);
    forgotten
        .then(
            [weak](future<void> f) {
                // Rethrows a failed forget, so that no event goes out while old data may remain;
                // ignore() then drops the exception.
                f.get();
                std::shared_ptr<Device> self = weak.lock();
                if (!self)
                    return;
                FW_LOG(xlog_level_info, "wt_do_fwcheck",
                       "-api- Device::wt_do_fwcheck pid=0x%x producing onFirmwareChanged",
                       self->m_pid);
                self->produce_firmware_changed();
            },
            "report FW changed")
        .ignore();
}

// Gets the firmware text by way of the feature and ends in one of three ways. With the feature,
// process_fwinfo decides; without it, a text already known is kept but marked for checking; with
// neither, the returned future fails with the last error.
future<void> Device::load_fwinfo() {
    FW_LOG(xlog_level_info, "load_fwinfo", "getting feature 0003");
    std::weak_ptr<Device> weak = weak_from_this();
    future<std::shared_ptr<IFeature0003FirmwareInfo>> cast = cast_feature<IFeature0003FirmwareInfo>(
        feature_by_type_async(typeid(IFeature0003FirmwareInfo)));
    cast.set_executor(m_job_executor);
    return cast.then(
        [weak](future<std::shared_ptr<IFeature0003FirmwareInfo>> f) -> future<void> {
            std::shared_ptr<Device> self = weak.lock();
            if (!self)
                throw DevioExceptionDeviceRemoved();
            std::shared_ptr<IFeature0003FirmwareInfo> feature;
            try {
                // A failed lookup is not final here: `feature` stays null and the decision waits
                // until the known text has been looked at.
                feature = f.get();
            } catch (const DevioException& e) {
                // Kept as the last error because both the log lines and the rethrow at the end of
                // this step read it from there.
                e.set_last_error();
                FW_LOG(xlog_level_info, "load_fwinfo",
                       "Device::load_fwinfo could not get IFeature0003FirmwareInfo, err=%s",
                       last_error_text().c_str());
            } catch (const std::exception&) {
                FW_LOG(xlog_level_info, "load_fwinfo",
                       "Device::load_fwinfo could not get IFeature0003FirmwareInfo");
            }
            const std::string known = self->m_firmware.text();
            // Taken before the read starts and carried into the continuation, so process_fwinfo
            // judges a failed read by what was known at this point.
            const bool was_empty = known.empty();
            FW_LOG(xlog_level_info, "load_fwinfo", "Device::load_fwinfo fwinfo is %s",
                   fwInfoForLog(known).c_str());
            if (feature) {
                FW_LOG(xlog_level_info, "load_fwinfo", "getting fw info string");
                future<FwInfoString> read = feature->GetFwInfoString();
                read.set_executor(self->m_job_executor);
                return read.then(
                    [weak, was_empty](future<FwInfoString> r) {
                        // If the device is gone, the answer is dropped and the chain ends without
                        // an error.
                        if (std::shared_ptr<Device> device = weak.lock())
                            device->process_fwinfo(std::move(r), was_empty);
                    },
                    "process fwinfo");
            }
            if (!was_empty) {
                FW_LOG(xlog_level_info, "load_fwinfo",
                       "Device::load_fwinfo has fwinfo, will fwcheck");
                self->m_firmware.setNeedCheck(true);
                return make_ready_future();
            }
            FW_LOG(xlog_level_info, "load_fwinfo",
                   "load_fwinfo failing (no fwinfo and no feature0003, err %s)",
                   last_error_text().c_str());
            std::rethrow_exception(exception_for_error(get_last_error()));
        },
        "GetFwInfoString");
}

// Takes the outcome of the feature read. A failed read is fatal only if no text was known: with
// wasEmpty true the exception goes on to the caller of load_fwinfo, with wasEmpty false the old
// text stays and is marked for checking.
void Device::process_fwinfo(future<IFeature0003FirmwareInfo::GetFwInfoStringResponse> read,
                            bool wasEmpty) {
    FW_LOG(xlog_level_info, "load_fwinfo", "getting fw info string finished");
    FwInfoString response;
    try {
        response = read.get();
    } catch (const DevioException& e) {
        FW_LOG(xlog_level_info, "load_fwinfo", "getting fw info string finished, exception");
        if (wasEmpty) {
            e.set_last_error();
            FW_LOG(xlog_level_info, "load_fwinfo",
                   "load_fwinfo failing (no fwinfo and could not read fwinfo_from_cached_0003, "
                   "err %s)",
                   last_error_text().c_str());
            throw;
        }
        FW_LOG(xlog_level_info, "load_fwinfo", "Device::load_fwinfo has fwinfo, will fwcheck");
        m_firmware.setNeedCheck(true);
        return;
    } catch (const executor_error&) {
        FW_LOG(xlog_level_info, "load_fwinfo", "getting fw info string finished, exception");
        if (wasEmpty) {
            FW_LOG(xlog_level_info, "load_fwinfo",
                   "load_fwinfo failing (no fwinfo and could not read fwinfo_from_cached_0003)");
            throw;
        }
        FW_LOG(xlog_level_info, "load_fwinfo", "Device::load_fwinfo has fwinfo, will fwcheck");
        m_firmware.setNeedCheck(true);
        return;
    }

    FW_LOG(xlog_level_debug, "load_fwinfo",
           "Device::load_fwinfo read fwinfo_from_cached_0003, GetFwInfoString string is %s",
           response.fwinfo.c_str());
    // The feature index, version and entity go along with the text, so the firmware state receives
    // what belongs to the same answer.
    FirmwareInfoState::Hints hints;
    hints.index = static_cast<std::uint32_t>(response.featureIndex);
    hints.version = static_cast<std::uint32_t>(response.featureVersion);
    hints.entity = static_cast<std::uint32_t>(response.entity);
    // True ends the load with no check requested; false leads on to the check below.
    if (m_firmware.adoptFromFeature(response.fwinfo, hints))
        return;

    // A text known before discovery came from a cache file or from cached answers, which
    // older firmware may have given: the device itself must confirm it.
    FW_LOG(xlog_level_info, "load_fwinfo", "Device::load_fwinfo has fwinfo, will fwcheck");
    // Must be set before the empty send below, which is there to make the write thread run the
    // check now instead of at the next real command.
    m_firmware.setNeedCheck(true);
    if (m_connected) {
        FW_LOG(xlog_level_info, "load_fwinfo",
               "Device::load_fwinfo device connected so flushing fwcheck");
        future<std::vector<Byte>> flush = send({}, Cached::No, {}, nullptr, 0, 0);
        // The continuation touches nothing of the device, so it can run wherever the send
        // completes and needs no place on the job queue.
        flush.set_executor(immediate_executor());
        flush
            .then(
                [](future<std::vector<Byte>> f) {
                    try {
                        f.get();
                    } catch (const std::exception&) {
                        // What the check found is the next command's business.
                    }
                },
                "ignore fwcheck flush data")
            .ignore();
    }
}

} // namespace devio
