// The configuration cookie and the configured state of a device.
//
// Every step runs on the device's job-queue executor, which runs a job only while the device
// exists; that is why the steps may capture `this`. Steps of different chains interleave but
// never run at once.

#include <exception>
#include <memory>
#include <mutex>

#include "core/config_change_lookup.h"
#include "core/cookie_rules.h"
#include "devio/core/device.h"
#include "devio/core/feature.h"
#include "devio/core/ifeature_0020_config_change.h"
#include "devio/core/receiver_slot.h"
#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/executor_error.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/sync_call.h"

namespace devio {

namespace {

constexpr const char* k_tag = "Device";

using detail::config_change_feature_async;
using detail::on_executor;
using ConfigChangePtr = std::shared_ptr<IFeature0020ConfigChange>;

} // namespace

// Being nested in Device, these static steps can use the device's members whatever their access.
// Each step that has work on the wire returns a future, so a caller chains on it rather than
// waiting.
struct Device::CookieSteps {
    static future<void> writeNewCookie(Device& d, ConfigChangePtr cc, std::uint16_t onDevice);
    static future<void> checkCookie(Device& d, ConfigChangePtr cc);
    static void loseTrackOfCookie(Device& d);
    static void tellConfigurationLost(IFeature& feature);
};

bool Device::set_configured(std::shared_ptr<IFeature> feature) {
    return wait_for_completion(set_configured_async(std::move(feature)));
}

// Ends with the feature in m_configured_features and a config change event. Only the first feature
// of a configuration goes through the receiver and cookie steps; a later one is just appended.
// Without m_reset_policy2 nothing is recorded and the future is already complete. A null feature
// is accepted: it is logged as 0, still counts for configured(), and is skipped when the
// configuration is lost.
future<void> Device::set_configured_async(std::shared_ptr<IFeature> feature) {
    static constexpr const char* fn = "devio::Device::set_configured_async";
    if (!m_reset_policy2)
        return make_ready_future();
    xlog_print(k_tag, xlog_level_info, fn,
               "-api- Device::set_configured_async pid=0x%x feature=0x%04x", m_pid,
               feature ? static_cast<unsigned>(feature->feature_id()) : 0u);

    return m_job_executor.async(
        [this, feature]() -> future<void> {
            // A device that is shutting down reports success here, yet records no feature and
            // produces no event.
            if (m_shutting_down)
                return make_ready_future();
            // The chain starts as a completed future, so the final step below can be attached in
            // the same way whether or not the cookie steps were added.
            future<void> chain = make_ready_future();
            // An empty list means that no configuration is in force, so a cookie has to be agreed
            // first. With a feature already listed, writing a new cookie would be needless, since
            // the one in m_cookie covers the whole device.
            if (!configured()) {
                if (std::shared_ptr<IReceiverSlot> slot = receiver_slot_of(m_hwdev)) {
                    // Raised before the write is even queued, so the flag says that the write was
                    // asked for, not that it succeeded.
                    m_receiver_sp_set = true;
                    chain = on_executor(std::move(chain), m_job_executor)
                                .then(
                                    [slot](future<void> previous) {
                                        previous.get();
                                        return slot->set_software_present_async();
                                    },
                                    "set receiver SP bit");
                }
                chain = on_executor(std::move(chain), m_job_executor)
                            .then(
                                [this](future<void> previous) {
                                    previous.get();
                                    return config_change_feature_async(*this);
                                },
                                "get feature 00020")
                            .set_executor(m_job_executor)
                            .then(
                                [this](future<ConfigChangePtr> found) -> future<void> {
                                    ConfigChangePtr cc;
                                    try {
                                        // This get also rethrows what the earlier steps of the
                                        // chain left behind, so a DevioException or executor_error
                                        // from the receiver write leaves by the same handlers as a
                                        // failed lookup. Returning a ready future there lets the
                                        // final step record the feature while m_cookie stays as it
                                        // was.
                                        cc = found.get();
                                    } catch (const DevioException&) {
                                        // No feature 0x0020: configured without a cookie.
                                        return make_ready_future();
                                    } catch (const executor_error&) {
                                        return make_ready_future();
                                    }
                                    // The handlers above cover the lookup only. If GetCookie or a
                                    // later cookie write fails, the error travels down to the
                                    // final step. Capturing cc keeps the feature object alive
                                    // until the reply is in.
                                    return on_executor(cc->GetCookie(), m_job_executor)
                                        .then(
                                            [this, cc](
                                                future<IIFeature0020ConfigChange::GetCookieResponse>
                                                    read) {
                                                return CookieSteps::writeNewCookie(
                                                    *this, cc, read.get().cookie);
                                            },
                                            "check if device is configured");
                                },
                                "read existing cookie");
            }
            return on_executor(std::move(chain), m_job_executor)
                .then(
                    [this, feature](future<void> previous) {
                        // Rethrows a failed cookie step before anything is recorded, so the list
                        // stays unchanged and the caller gets the error.
                        previous.get();
                        {
                            // The lock covers the push alone. It is released before the event is
                            // produced, because configured() takes this same non-recursive mutex.
                            std::lock_guard<std::mutex> lock(m_configured_mutex);
                            m_configured_features.push_back(feature);
                        }
                        m_device_unowned_but_dirty = false;
                        xlog_print(k_tag, xlog_level_info, "devio::Device::set_configured_async",
                                   "-api- Device::set_configured_async pid=0x%x producing "
                                   "onConfigChange",
                                   m_pid);
                        produce_config_change();
                    },
                    "report config change");
        },
        "set_configured_async");
}

// Takes the device from the cookie it holds now to a fresh one. If it reads 0x0005, that value
// goes to m_seen_cookie, 0 is written, and then the new cookie. If it reads 0, the reset write is
// skipped and m_seen_cookie keeps the value of an earlier read.
future<void> Device::CookieSteps::writeNewCookie(Device& d, ConfigChangePtr cc,
                                                 std::uint16_t onDevice) {
    static constexpr const char* fn = "devio::Device::set_configured_async";
    xlog_print(k_tag, xlog_level_info, fn,
               "set_configured read existing cookie from device: 0x%04x", onDevice);
    future<void> reset = make_ready_future();
    if (onDevice != 0) {
        d.m_seen_cookie = onDevice;
        xlog_print(k_tag, xlog_level_info, fn,
                   "set_configured is writing 0 cookie to 0x0020 feature to reset device");
        reset = on_executor(std::move(reset), d.m_job_executor)
                    .then(
                        [cc](future<void> previous) {
                            // The new cookie must not overtake the reset, so each write is its own
                            // step and starts only after the one before it has succeeded.
                            previous.get();
                            return cc->SetComplete(0);
                        },
                        "reset device");
    }
    return on_executor(std::move(reset), d.m_job_executor)
        .then(
            [&d, cc](future<void> previous) {
                previous.get();
                // The cookie is settled from a random draw and the last nonzero value seen on the
                // device. It is stored before the write completes; if that write fails, the
                // feature is not recorded, so a first configuration stays absent although m_cookie
                // is set.
                d.m_cookie = cookie_rules::nextCookie(
                    d.random_in_range(cookie_rules::firstDraw, cookie_rules::lastDraw),
                    d.m_seen_cookie);
                xlog_print(k_tag, xlog_level_info, fn, "set_configured picked a new cookie 0x%04x",
                           static_cast<unsigned>(d.m_cookie));
                xlog_print(k_tag, xlog_level_info, fn,
                           "set_configured is writing new cookie to 0x0020 feature");
                return cc->SetComplete(d.m_cookie);
            },
            "choose and set new cookie");
}

// The state is derived from the feature list, with no flag of its own to keep in step. Must not be
// called with m_configured_mutex held, as it locks it.
bool Device::configured() {
    if (!m_reset_policy2)
        return false;
    std::lock_guard<std::mutex> lock(m_configured_mutex);
    return !m_configured_features.empty();
}

// Zero stands for having no cookie. The comparison in checkCookie refuses it even when the device
// also reads 0, so after this call a configured device fails its next check. The feature list is
// left alone.
void Device::clear_cookie() {
    m_cookie = 0;
}

// Completes normally only if the firmware check passes, the cookie matches and the device is still
// configured; otherwise the future carries the exception. Except when the connection is missing, a
// failure on the way also drops the configuration.
future<void> Device::settings_retained() {
    static constexpr const char* fn = "devio::Device::settings_retained";
    xlog_print(k_tag, xlog_level_info, fn, "settings_retained will fwcheck");
    // Must be set before the empty request is queued, since that request is what makes the write
    // thread look at it.
    m_need_fwcheck.exchange(true);

    // The write thread runs the firmware check before this empty request and then completes
    // it without writing anything.
    future<std::vector<Byte>> checked = send({}, Cached::No, {}, {}, 0, 0);
    return on_executor(std::move(checked), m_job_executor)
        .then(
            [this, weak = weak_from_this()](future<std::vector<Byte>> result) -> future<void> {
                // A device on its way out fails the check it still had queued, and its executor
                // then refuses this step, which runs at once with the refusal, inside the
                // device's destructor: nothing of the device may be touched then.
                const std::shared_ptr<Device> alive = weak.lock();
                // The log lines in these handlers use no member of the device, because they also
                // run when alive is null. NotConnected has to be caught ahead of DevioException,
                // as handlers are tried in order. It leaves the list and cookie in place, so a
                // later call can still compare them.
                try {
                    result.get();
                } catch (const DevioExceptionNotConnected&) {
                    xlog_print(k_tag, xlog_level_info, fn,
                               "settings_retained failing due to NotConnected");
                    throw;
                } catch (const DevioException& e) {
                    xlog_print(k_tag, xlog_level_info, fn,
                               "settings_retained: fw check failed, err=%d",
                               static_cast<int>(e.info().code()));
                    if (alive)
                        invalidate_configuration();
                    throw;
                } catch (const executor_error& e) {
                    xlog_print(k_tag, xlog_level_info, fn,
                               "settings_retained: fw check failed, executor_err=%d",
                               static_cast<int>(e.code()));
                    if (alive)
                        invalidate_configuration();
                    throw;
                }
                // Even a passed check must not go on without the device: everything from here uses
                // its members.
                if (!alive)
                    throw DevioExceptionDeviceRemoved();
                // An unconfigured device is spared the lookup. The ready-made failure is swallowed
                // in the next step, cc stays empty, checkCookie returns at once, and the last step
                // throws DevioExceptionNotConfigured.
                future<ConfigChangePtr> lookup =
                    configured() ? config_change_feature_async(*this)
                                 : make_exceptional_future<ConfigChangePtr>(
                                       std::make_exception_ptr(DevioExceptionFeatureNotPresent()));
                return on_executor(std::move(lookup), m_job_executor)
                    .then(
                        [this](future<ConfigChangePtr> found) {
                            ConfigChangePtr cc;
                            try {
                                // Apart from NotConnected, a failed lookup is not final here. It
                                // leaves cc null, and checkCookie decides what that means.
                                cc = found.get();
                            } catch (const DevioExceptionNotConnected&) {
                                xlog_print(k_tag, xlog_level_info, fn,
                                           "settings_retained failing due to NotConnected");
                                throw;
                            } catch (const DevioException&) {
                            } catch (const executor_error&) {
                            }
                            return on_executor(m_immediate_executor.async(
                                                   [this, cc]() {
                                                       return CookieSteps::checkCookie(*this, cc);
                                                   },
                                                   "check configured cookie"),
                                               m_job_executor)
                                .then(
                                    [this](future<void> checked) {
                                        checked.get();
                                        // checkCookie also ends normally when nothing is
                                        // configured, so success alone does not prove that
                                        // settings were kept. Asking again also catches a
                                        // configuration lost between the steps.
                                        if (!configured())
                                            throw DevioExceptionNotConfigured();
                                        xlog_print(k_tag, xlog_level_info, fn,
                                                   "settings_retained exit, pid 0x%x, settings "
                                                   "were retained",
                                                   m_pid);
                                    },
                                    "return settings_retained result");
                        },
                        "get feature 0020 b");
            },
            "after fw version check, examine configuration");
}

// Compares the device's cookie with m_cookie. It may throw directly or through the returned
// future, so callers must be ready for both.
future<void> Device::CookieSteps::checkCookie(Device& d, ConfigChangePtr cc) {
    static constexpr const char* fn = "devio::Device::settings_retained";
    // Comes before the null test, so that an unconfigured device without the feature is neither
    // marked dirty nor invalidated.
    if (!d.configured()) {
        xlog_print(k_tag, xlog_level_info, fn, "settings_retained: device not configured");
        return make_ready_future();
    }
    if (!cc) {
        xlog_print(k_tag, xlog_level_info, fn,
                   "settings_retained: losing configuration because no 0x0020 feature present");
        // Set ahead of invalidate_configuration, so the flag is already up when the config change
        // event goes out.
        d.m_device_unowned_but_dirty = true;
        d.invalidate_configuration();
        throw DevioExceptionFeatureNotPresent();
    }
    xlog_print(k_tag, xlog_level_info, fn, "settings_retained is reading cookie");
    return on_executor(cc->GetCookie(), d.m_job_executor)
        .then(
            [&d](future<IIFeature0020ConfigChange::GetCookieResponse> read) {
                std::uint16_t onDevice = 0;
                try {
                    onDevice = read.get().cookie;
                } catch (const DevioExceptionNotConnected&) {
                    xlog_print(k_tag, xlog_level_info, fn,
                               "settings_retained failing due to NotConnected");
                    throw;
                } catch (const DevioException& e) {
                    xlog_print(k_tag, xlog_level_info, fn,
                               "settings_retained: could not read cookie, err=%d",
                               static_cast<int>(e.info().code()));
                    CookieSteps::loseTrackOfCookie(d);
                    throw;
                } catch (const executor_error& e) {
                    xlog_print(k_tag, xlog_level_info, fn,
                               "settings_retained: could not read cookie, executor_err=%d",
                               static_cast<int>(e.code()));
                    CookieSteps::loseTrackOfCookie(d);
                    throw;
                }
                xlog_print(k_tag, xlog_level_info, fn, "settings_retained: read cookie %04x",
                           onDevice);
                const std::uint16_t ours = d.m_cookie;
                // With ours at 0x1234, only a device reading of 0x1234 passes. A reading of 0 or
                // 0x2222 is a mismatch, and so is 0 against 0, since zero identifies nobody.
                if (ours != 0 && ours == onDevice) {
                    xlog_print(k_tag, xlog_level_info, fn, "settings_retained: cookie matched");
                    return;
                }
                xlog_print(k_tag, xlog_level_info, fn,
                           "settings_retained: losing configuration because cookie did not match");
                // Kept for the next choice of a cookie. A zero reading is not stored, as it would
                // wipe the last real value.
                if (onDevice != 0)
                    d.m_seen_cookie = onDevice;
                d.invalidate_configuration();
                throw DevioExceptionCookieMismatch();
            },
            "settings_retained: compare cookie");
}

// For a cookie that could not be read, as opposed to one that differs: only this case and a
// missing feature 0x0020 raise m_device_unowned_but_dirty.
void Device::CookieSteps::loseTrackOfCookie(Device& d) {
    xlog_print(k_tag, xlog_level_info, "devio::Device::settings_retained",
               "settings_retained: losing configuration because could not get cookie");
    d.m_device_unowned_but_dirty = true;
    d.invalidate_configuration();
}

// Produces the event, tells each listed feature, then empties the list, after which the next
// set_configured_async negotiates a cookie again. On an unconfigured device it has no effect, so
// repeated calls are harmless. m_cookie is not touched.
void Device::invalidate_configuration() {
    static constexpr const char* fn = "devio::Device::invalidate_configuration";
    // The event and the feature calls may overwrite the last error. It is put back at the end, so
    // the caller still sees the one that led here.
    const ErrorInfo saved = get_last_error();
    // Produced while the list is still filled and the mutex is free.
    if (configured()) {
        xlog_print(k_tag, xlog_level_info, fn, "-api- pid=0x%x producing onConfigChange", m_pid);
        produce_config_change();
    }
    {
        // Held while the features are told, so clear_configured must not come back to configured()
        // or anything else that locks this mutex. Clearing the list under it may also destroy a
        // feature whose last owner was the list.
        std::lock_guard<std::mutex> lock(m_configured_mutex);
        for (const std::shared_ptr<IFeature>& feature : m_configured_features) {
            if (!feature)
                continue;
            xlog_print(k_tag, xlog_level_info, fn,
                       "invalidate_configuration telling feature 0x%04x about the lost "
                       "configuration",
                       static_cast<unsigned>(feature->feature_id()));
            CookieSteps::tellConfigurationLost(*feature);
        }
        m_configured_features.clear();
    }
    set_last_error(saved.own_code(), saved.own_detail(), saved.own_sys());
}

void Device::CookieSteps::tellConfigurationLost(IFeature& feature) {
    // An IFeature that is not built on Feature has no clear_configured to call and is passed over.
    if (auto* base = dynamic_cast<Feature*>(&feature))
        base->clear_configured();
}

// Calls the connect handler by hand for a device that is already connected and has a connect
// subscription. In other cases it only logs.
void Device::confirm_configuration() {
    static constexpr const char* fn = "devio::Device::confirm_configuration";
    xlog_print(k_tag, xlog_level_info, fn, "Device::confirm_configuration(pid = 0x%x) begin...",
               m_pid);
    bool connecting;
    {
        // The flag is copied out so that the lock is gone before onConnect runs.
        std::lock_guard<std::mutex> lock(m_subscription_mutex);
        connecting = m_connect_subscribed;
    }
    if (connecting && m_hwdev && m_hwdev->connected())
        onConnect(nullptr);
    xlog_print(k_tag, xlog_level_info, fn, "Device::confirm_configuration(pid = 0x%x) ...end",
               m_pid);
}

} // namespace devio
