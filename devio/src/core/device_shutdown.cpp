// Deactivation, shutdown and forget: the operations that give the configuration up.
//
// As with the cookie chains, every step runs on the device's job-queue executor, which runs a
// job only while the device exists, so the steps may capture `this`.

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/config_change_lookup.h"
#include "core/cookie_rules.h"
#include "devio/core/device.h"
#include "devio/core/ifeature_0020_config_change.h"
#include "devio/core/receiver_slot.h"
#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/executor_error.h"
#include "devio/runtime/sync_call.h"

namespace devio {

namespace {

constexpr const char* k_tag = "Device";

using detail::config_change_feature_async;
using detail::on_executor;
using ConfigChangePtr = std::shared_ptr<IFeature0020ConfigChange>;
using CookieResponse = IIFeature0020ConfigChange::GetCookieResponse;

// The first failure of a chain whose later steps run on regardless.
class FirstFailure {
public:
    // Later failures are dropped, so the caller learns what went wrong first and not what followed
    // from it. The lock is there because steps share one object through a shared pointer.
    void note(std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_first)
            m_first = std::move(e);
    }
    // Runs f; what it throws is noted and swallowed.
    template <class F>
    void noteFrom(F&& f) {
        try {
            // Only the two exception families below are held back. Anything else leaves noteFrom
            // and fails the step that called it.
            f();
        } catch (const DevioException&) {
            note(std::current_exception());
        } catch (const executor_error&) {
            note(std::current_exception());
        }
    }
    // Does nothing when no failure was noted. It belongs at the end of a chain, after the cleanup
    // that has to happen either way.
    void rethrow() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_first)
            std::rethrow_exception(m_first);
    }

private:
    std::mutex m_mutex;
    std::exception_ptr m_first;
};

} // namespace

// Steps of the chains below, nested in Device so that they can reach its private members without
// being declared one by one in the header.
struct Device::ShutdownSteps {
    static future<void> resetCookie(Device& d, std::shared_ptr<FirstFailure> failure,
                                    future<ConfigChangePtr> found);
    static bool connectingStarted(Device& d);
    static void forgetResponseCache(Device& d);
};

// The flag is read under the mutex that guards the subscription state; the answer may be out of
// date once the lock is released.
bool Device::ShutdownSteps::connectingStarted(Device& d) {
    std::lock_guard<std::mutex> lock(d.m_subscription_mutex);
    return d.m_connect_subscribed;
}

// Starts handing the configuration back and returns without waiting, so the exit line is logged
// before the device has been asked anything. Nothing is sent unless m_reset_policy2 is set, the
// device is not active, connecting has started and the hardware is connected.
void Device::perform_deactivate() {
    static constexpr const char* fn = "devio::Device::perform_deactivate";
    xlog_print(k_tag, xlog_level_info, fn, "Starting deactivation of device %x", m_pid);
    if (m_reset_policy2) {
        if (m_active) {
            xlog_print(k_tag, xlog_level_info, fn,
                       "Deactivation for device %x skipped due to m_active", m_pid);
        } else if (ShutdownSteps::connectingStarted(*this) && m_hwdev && m_hwdev->connected()) {
            // Nobody waits for the outcome: a failed lookup, read or write leaves the
            // configuration as it was.
            on_executor(config_change_feature_async(*this), m_job_executor)
                .then(
                    [this](future<ConfigChangePtr> found) {
                        // Throws if the lookup failed, which skips the later steps; ignore() at
                        // the end of the chain takes the exception.
                        ConfigChangePtr cc = found.get();
                        xlog_print(k_tag, xlog_level_info, fn,
                                   "Deactivation is checking 0x0020 feature to see if we still "
                                   "hold the configuration");
                        return on_executor(cc->GetCookie(), m_job_executor)
                            .then(
                                [this, cc](future<CookieResponse> read) -> future<void> {
                                    const std::uint16_t onDevice = read.get().cookie;
                                    xlog_print(k_tag, xlog_level_info, fn,
                                               "Deactivation read cookie from device: 0x%04x",
                                               onDevice);
                                    // Suppose our cookie is 0x0042. If the device reports 0x1234,
                                    // another host has claimed it since, so nothing is written and
                                    // 0x1234 is remembered. If it reports 0x0042, the claim is
                                    // still ours and 0 is written.
                                    if (!cookie_rules::deactivationWritesZero(onDevice, m_cookie)) {
                                        xlog_print(k_tag, xlog_level_info, fn,
                                                   "Deactivation: skipping deactivation because "
                                                   "cookie did not match");
                                        // Zero means that no host holds the device, so it does not
                                        // replace the cookie seen before.
                                        if (onDevice != 0)
                                            m_seen_cookie = onDevice;
                                        return make_ready_future();
                                    }
                                    xlog_print(k_tag, xlog_level_info, fn,
                                               "Deactivation is writing 0 cookie to 0x0020 "
                                               "feature to reset device");
                                    return on_executor(cc->SetComplete(0), m_job_executor)
                                        .then(
                                            [this](future<void> written) {
                                                // Must come first: it throws when the write failed,
                                                // and our view of the configuration is then not
                                                // invalidated although the device still holds it.
                                                written.get();
                                                invalidate_configuration();
                                                xlog_print(k_tag, xlog_level_info, fn,
                                                           "Deactivation complete");
                                            },
                                            "deactivate: invaliate configuration");
                                },
                                "deactivate: reset device if it still holds our configuration");
                    },
                    "deactivate: read existing cookie")
                .ignore();
            xlog_print(k_tag, xlog_level_info, fn, "Deactivation exit");
            return;
        } else {
            xlog_print(k_tag, xlog_level_info, fn,
                       "Deactivation for device %x skipped due to !m_hwdev->connected()", m_pid);
        }
    }
    xlog_print(k_tag, xlog_level_info, fn, "Deactivation exit");
}

// The blocking form of shutdown_async: the steps run on the job queue while this thread waits, and
// the result tells whether the chain succeeded.
bool Device::shutdown() {
    return wait_for_completion(shutdown_async());
}

// Shutdown hands the device back as deactivation does: it reads the cookie first and writes 0
// only over our cookie or none (or blind, when the read fails on a device that may hold
// settings we lost track of), so another host's claim survives our exit. The chain runs on
// after a failed step, so that the configured list is always emptied, and its result is the
// first failure.
future<void> Device::shutdown_async() {
    static constexpr const char* fn = "devio::Device::shutdown_async";
    xlog_print(k_tag, xlog_level_info, fn, "-api- pid=0x%x", m_pid);
    // Set before the policy test and before anything is queued, so the device counts as shutting
    // down at once, even when there is nothing to hand back.
    m_shutting_down.exchange(true);
    if (!m_reset_policy2)
        return make_ready_future();

    return m_job_executor.async(
        [this]() -> future<void> {
            xlog_print(k_tag, xlog_level_info, fn, "Device::shutdown");
            future<void> chain = make_ready_future();
            std::shared_ptr<IReceiverSlot> slot = receiver_slot_of(m_hwdev);
            // The receiver goes first. Without a slot, or with m_receiver_sp_set false, the chain
            // stays a ready future and the next step follows directly.
            if (m_receiver_sp_set && slot)
                chain = on_executor(std::move(chain), m_job_executor)
                            .then(
                                [slot](future<void> previous) {
                                    previous.get();
                                    return slot->parent_shutdown_async();
                                },
                                "shut down receiver");
            // Both values are taken when this job runs, before the receiver has finished, and they
            // decide whether the cookie steps are added at all.
            const bool isConfigured = configured();
            const bool dirty = m_device_unowned_but_dirty;
            // Nothing of ours is on the device, so the receiver's outcome alone is the result of
            // the shutdown.
            if (!isConfigured && !dirty)
                return chain;
            xlog_print(k_tag, xlog_level_info, fn,
                       "configured = %d, m_device_unowned_but_dirty = %d", isConfigured ? 1 : 0,
                       dirty ? 1 : 0);
            // Shared by the three steps below, which may run after this job has returned.
            auto failure = std::make_shared<FirstFailure>();
            return on_executor(std::move(chain), m_job_executor)
                .then(
                    [this, failure](future<void> previous) {
                        // A receiver that failed to shut down must not keep the cookie from being
                        // handed back, so its failure is only noted.
                        failure->noteFrom([&] { previous.get(); });
                        // A failed lookup is not caught here: it travels in the future to
                        // resetCookie, which tells a missing feature from a real failure.
                        return config_change_feature_async(*this);
                    },
                    "get feature 0x0020")
                .set_executor(m_job_executor)
                .then(
                    [this, failure](future<ConfigChangePtr> found) {
                        return ShutdownSteps::resetCookie(*this, failure, std::move(found));
                    },
                    "reset device")
                .set_executor(m_job_executor)
                .then(
                    [this, failure](future<void> previous) {
                        // Collects a failed cookie write, the one error that resetCookie passes on
                        // through its future instead of noting it.
                        failure->noteFrom([&] { previous.get(); });
                        {
                            // The inner block ends the lock before the rethrow, so it covers just
                            // the change to the list.
                            std::lock_guard<std::mutex> lock(m_configured_mutex);
                            m_configured_features.clear();
                        }
                        m_device_unowned_but_dirty = false;
                        // Has to stay last. Thrown any earlier, it would leave the configured list
                        // filled or the dirty flag set.
                        failure->rethrow();
                    },
                    "clear configuration");
        },
        "shutdown_async");
}

// Reads the cookie and clears it where the rules allow. Lookup and read failures are noted in
// `failure` and do not stop the chain. The reference to the device is held across steps, which
// relies on the executor dropping jobs of a destroyed device.
future<void> Device::ShutdownSteps::resetCookie(Device& d, std::shared_ptr<FirstFailure> failure,
                                                future<ConfigChangePtr> found) {
    static constexpr const char* fn = "devio::Device::shutdown_async";
    ConfigChangePtr cc;
    try {
        cc = found.get();
    } catch (const DevioExceptionFeatureNotPresent&) {
        // No cookie feature: there is nothing to hand back, and nothing failed.
        return make_ready_future();
    } catch (const DevioException&) {
        failure->note(std::current_exception());
        return make_ready_future();
    } catch (const executor_error&) {
        failure->note(std::current_exception());
        return make_ready_future();
    }
    xlog_print(k_tag, xlog_level_info, fn, "shutdown is reading the cookie before resetting it");
    return on_executor(cc->GetCookie(), d.m_job_executor)
        .then(
            [&d, failure, cc](future<CookieResponse> read) -> future<void> {
                // Empty means that the read failed, which is different from a cookie of 0 read
                // from the device; the rule below treats the two differently.
                std::optional<std::uint16_t> onDevice;
                failure->noteFrom([&] { onDevice = read.get().cookie; });
                const std::uint16_t ours = d.m_cookie;
                // With our cookie 0x0042, a device reporting 0x0042 or 0 gets the write and one
                // reporting 0x1234 keeps its claim. After a failed read, the unowned-but-dirty
                // flag decides: set, 0 is written blind; clear, the device is left alone.
                if (!cookie_rules::shutdownWritesZero(onDevice, ours,
                                                      d.m_device_unowned_but_dirty)) {
                    if (onDevice) {
                        xlog_print(k_tag, xlog_level_info, fn,
                                   "shutdown leaves cookie 0x%04x of another host in place",
                                   *onDevice);
                        d.m_seen_cookie = *onDevice;
                    } else {
                        xlog_print(k_tag, xlog_level_info, fn,
                                   "shutdown could not read the cookie and leaves it in place");
                    }
                    return make_ready_future();
                }
                xlog_print(k_tag, xlog_level_info, fn,
                           "set_configured is resetting device by clearing cookie in 0x0020 "
                           "feature");
                // A failed write leaves through this future and is noted by the step that clears
                // the configuration.
                return cc->SetComplete(0);
            },
            "read cookie before reset");
}

// Empty, and dirty so that the cache file is written again without the forgotten answers.
void Device::ShutdownSteps::forgetResponseCache(Device& d) {
    d.m_retry->load_cache({});
    d.m_retry->set_cache_dirty(true);
}

// The blocking form of forget_async, with the same selector. Null stands for everything and is
// replaced for the log, since %s must not be given a null pointer.
bool Device::forget(const char* what) {
    xlog_print(k_tag, xlog_level_info, "devio::Device::forget", "Device::forget(%s) enter",
               what ? what : "all");
    return wait_for_completion(forget_async(what));
}

// Queues the forgetting and returns its future. Only the exact text "cache" limits it to the
// cached answers; null and any other text, such as "tables", lead to the full forget.
future<void> Device::forget_async(const char* what) {
    static constexpr const char* fn = "devio::Device::forget_async";
    xlog_print(k_tag, xlog_level_info, fn, "-api- pid=0x%x", m_pid);
    // The job keeps its own copy: the caller's text may be gone when it runs.
    std::optional<std::string> selector;
    if (what)
        selector = what;
    return m_job_executor.async(
        [this, selector]() {
            xlog_print(k_tag, xlog_level_info, fn, "Device::forget_async start");
            if (selector && *selector == "cache") {
                ShutdownSteps::forgetResponseCache(*this);
                xlog_print(k_tag, xlog_level_info, fn,
                           "Device::forget_async end, only forgot cache");
                return;
            }
            // Read before anything is reset, because the list of configured features is emptied
            // further down and the event is due only if there was a configuration to lose.
            const bool wasConfigured = configured();
            // The tables, the feature count, the protocol and the need-ping flag.
            reset_feature_tables();
            m_engine->set_swid_conflict(false);
            if (wasConfigured) {
                xlog_print(k_tag, xlog_level_info, fn,
                           "-api- Device::forget_async pid=0x%x producing onConfigChange", m_pid);
                // Produced after the feature tables are reset but before the configured list is
                // emptied and the cached answers and firmware text are dropped.
                produce_config_change();
            }
            {
                // Not told: the feature objects leave with the feature tables.
                std::lock_guard<std::mutex> lock(m_configured_mutex);
                m_configured_features.clear();
            }
            // Stale answers would otherwise refill the feature tables at the next discovery with
            // what was just forgotten.
            ShutdownSteps::forgetResponseCache(*this);
            // With the text gone, the next load_fwinfo finds none known, so it must get one from
            // the feature or fail.
            forget_firmware_info();
            xlog_print(k_tag, xlog_level_info, fn, "after forget m_need_fwcheck is false");
            // Lowered last, together with the text that the check was meant to confirm; a flag
            // left up would ask for a check of information no longer held.
            m_need_fwcheck.exchange(false);
            xlog_print(k_tag, xlog_level_info, fn, "Device::forget_async end");
        },
        "forget_async");
}

} // namespace devio
