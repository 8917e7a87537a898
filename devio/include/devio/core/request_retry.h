#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "devio/core/byte.h"
#include "devio/core/device_request.h"
#include "devio/core/report_dispatch.h"
#include "devio/core/request_engine.h"

namespace devio {

// What happens around each attempt of the request engine: answers from the device's
// response cache, refusal while the device is quarantined, pings (with a new software id
// after another program was seen using ours), the firmware check before a command, soft
// errors retried after a back-off and hard ones failed at once, closing the handles of a
// device that stays silent, and finally quarantine.
//
// Install with RequestEngine::set_retry_policy(std::ref(retry)) or a lambda over it; it runs
// on the write thread.
class RequestRetry {
public:
    // What the device around the engine provides; every hook may be left empty.
    struct Hooks {
        // The firmware check before a command; true when it passed (or had nothing to do),
        // false with the reason in the thread's last error.
        std::function<bool()> fwcheck;
        // Asks for the firmware check before the next command (after a silent command).
        std::function<void()> need_fwcheck;
        // Forgets the configuration cookie this host holds for the device.
        std::function<void()> clear_cookie;
        // The device manager's event for the crash-report service.
        std::function<void(int severity, int category, const std::string& text)> sentry_event;
        // Produces the device's onUnresponsive event.
        std::function<void()> on_unresponsive;
        // Starts the quarantine timer (milliseconds); it calls end_quarantine.
        std::function<void(std::int64_t ms)> start_quarantine_timer;
        // Starts (or leaves running) the 10 s timer that writes the cache file.
        std::function<void()> start_cache_timer;
        // The live IgnoreVxl20Busy configuration item.
        std::function<bool()> ignore_vxl20_busy;
        // The device's firmware information text, for the crash-report texts.
        std::function<std::string()> firmware_text;
        // A number in [min, max]; rand() based when empty.
        std::function<int(int, int)> random_in_range;
        int product_id = 0;
        std::string path;
    };

    RequestRetry(ReportDispatch& dispatch, Hooks hooks);

    // wt_process_request_with_retry.
    void operator()(RequestEngine& engine, const std::shared_ptr<DeviceRequest>& request);

    void set_retries(int retries, int unresponsiveRetries, int quarantinePeriodSeconds);
    int retries() const { return m_retries; }
    bool quarantined() const { return m_quarantined; }
    // The quarantine ends: by its timer (true when it was on), or by a disconnect.
    bool end_quarantine();

    // The back-off before the next attempt after `count` counted failures: the random part
    // plus 10 ms doubled per failure, the doubling held at a ceiling so that a large retry
    // count can neither overflow the shift nor wait for days.
    static int backoff_delay_ms(int count, int random_part);

    // The software id to use now: after a conflict, the one least recently seen in use by
    // another program.
    int resolve_swid(RequestEngine& engine);

    bool cache_dirty() const { return m_cache_dirty; }
    void set_cache_dirty(bool dirty) { m_cache_dirty = dirty; }
    // Request and answer, both with software id 0xA, as the cache file holds them.
    std::map<std::vector<Byte>, std::vector<Byte>> cache_snapshot() const;
    void load_cache(std::map<std::vector<Byte>, std::vector<Byte>> entries);
    // Adds the entries whose request the table does not hold yet, the first of equal
    // requests winning, in one step with the lookups and stores of the write thread.
    void merge_cache(const std::vector<std::pair<std::vector<Byte>, std::vector<Byte>>>& entries);
    // Clears the dirty flag; true when it was set (one atomic step, so that an entry stored
    // meanwhile is never lost).
    bool take_cache_dirty() { return m_cache_dirty.exchange(false); }

private:
    enum class Outcome { go_on, next_pass, finished };

    bool is_soft(ErrorCode code, bool afterCommand) const;
    bool ignoring_busy(ErrorCode code) const;
    void count_failure(RequestEngine& engine, ErrorCode code);
    Outcome ping(RequestEngine& engine, const std::shared_ptr<DeviceRequest>& request);
    void back_off(RequestEngine& engine);
    void close_handles(RequestEngine& engine);
    void succeed(RequestEngine& engine, const std::shared_ptr<DeviceRequest>& request);
    void quarantine(RequestEngine& engine, const std::shared_ptr<DeviceRequest>& request);
    void fail_hard(RequestEngine& engine, const std::shared_ptr<DeviceRequest>& request);
    void report_to_sentry(const char* what);
    int random_in_range(int min, int max) const;

    ReportDispatch& m_dispatch;
    Hooks m_hooks;

    std::atomic<int> m_retries{9};
    std::atomic<int> m_unresponsive_retries{2};
    std::atomic<int> m_quarantine_period{3600};
    std::atomic<bool> m_quarantined{false};
    std::atomic<bool> m_need_delay{false};
    std::atomic<bool> m_cache_dirty{false};

    mutable std::mutex m_cache_mutex;
    std::map<std::vector<Byte>, std::vector<Byte>> m_response_cache;

    // Per request, on the write thread only.
    int m_count = 0;
    int m_silent = 0;
};

} // namespace devio
