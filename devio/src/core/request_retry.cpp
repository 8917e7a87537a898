/*
 * Runs one device request from start to completion, resending it after errors that may pass and
 * giving up on the rest. A request is answered from the response cache if possible, refused during
 * a quarantine, and otherwise taken through passes of ping, firmware check and command. Counted
 * failures and silent passes have separate limits: the first ends in exhausted retries, the second
 * in quarantine. State such as the delay flag, the quarantine and the cache belongs to the object
 * and carries over from one request to the next. Whichever way a request ends, it is handed to
 * wt_complete_request once.
 */
#include "devio/core/request_retry.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "devio/core/vexil_report.h"
#include "devio/log/xlog.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {

constexpr const char* k_tag = "Device";
// A quarantine this long would not fit in 32 bits of milliseconds: it lasts until the
// device disconnects instead.
constexpr int k_endless_quarantine_seconds = 4294967;
constexpr Byte k_cache_swid = 0x0A;
constexpr std::size_t k_sentry_text_limit = 99;
constexpr std::size_t k_firmware_shown = 12;
// 10 << 12 is about 41 s: the doubling stops there.
constexpr int k_max_backoff_shift = 12;

#define RETRY_LOG(level, ...) xlog_print(k_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

// Decides whether a pass may ping and whether the command gets the engine's software id; for other
// protocols a wanted ping is dropped and the request's bytes go out unstamped.
bool feature_based(ProtocolType p) {
    return p == ProtocolVexil20 || p == ProtocolBrennicPlusPlus;
}

// Replaces the low four bits of byte 3 and keeps the high four: 0x13 with id 0x0A becomes 0x1A.
// Anything shorter than a report head comes back unchanged.
std::vector<Byte> with_swid(std::vector<Byte> bytes, Byte swid) {
    if (bytes.size() >= vexil::head_length)
        bytes[3] = static_cast<Byte>((bytes[3] & 0xF0) | (swid & 0x0F));
    return bytes;
}

} // namespace

RequestRetry::RequestRetry(ReportDispatch& dispatch, Hooks hooks)
    : m_dispatch(dispatch), m_hooks(std::move(hooks)) {}

void RequestRetry::set_retries(int retries, int unresponsiveRetries, int quarantinePeriodSeconds) {
    RETRY_LOG(xlog_level_info,
              "-api- pid=0x%x retries=%d, unresponsive_retries=%d, "
              "quarantine_period=%d",
              m_hooks.product_id, retries, unresponsiveRetries, quarantinePeriodSeconds);
    // The limit counts repeats, not attempts: with 2, the request fails once the third counted
    // failure raises m_count to 3. A negative value fails requests without sending anything.
    m_retries = retries;
    m_unresponsive_retries = unresponsiveRetries;
    m_quarantine_period = quarantinePeriodSeconds;
}

bool RequestRetry::end_quarantine() {
    // The exchange tells the caller whether a quarantine was in force, and of two callers ending
    // the same one only one gets true.
    return m_quarantined.exchange(false);
}

int RequestRetry::random_in_range(int min, int max) const {
    if (m_hooks.random_in_range)
        return m_hooks.random_in_range(min, max);
    // Both ends are included, hence the + 1: for 16 to 255 the remainder runs from 0 to 239. min
    // must not exceed max.
    return min + std::rand() % (max - min + 1);
}

// Soft errors are worth another pass; whatever is not listed ends the request at once. Vxl10Busy
// is soft only as the outcome of the command itself, so a ping or firmware check that meets it
// fails hard.
bool RequestRetry::is_soft(ErrorCode code, bool afterCommand) const {
    switch (code) {
    case ErrorCode::NoResponse:
    case ErrorCode::Vxl20Busy:
    case ErrorCode::Vxl10ResourceError:
    case ErrorCode::SpuriousWriteError:
    case ErrorCode::BrenppTimeout:
    case ErrorCode::BrenppMalformed:
    case ErrorCode::SwidConflict: return true;
    case ErrorCode::Vxl10Busy: return afterCommand;
    default: return false;
    }
}

bool RequestRetry::ignoring_busy(ErrorCode code) const {
    // Ask this before is_soft(), which accepts Vxl20Busy too and would lead to a new ping. Without
    // the hook the answer is false and the code is handled as an ordinary soft error.
    return code == ErrorCode::Vxl20Busy && m_hooks.ignore_vxl20_busy && m_hooks.ignore_vxl20_busy();
}

int RequestRetry::resolve_swid(RequestEngine& engine) {
    // After a conflict the engine moves to the id seen longest ago, and the flag is cleared so
    // that the next ping does not change it again. The command that follows reads the same id from
    // the engine.
    if (engine.swid_conflict()) {
        engine.set_swid(m_dispatch.least_recently_seen_swid());
        engine.set_swid_conflict(false);
    }
    return engine.swid();
}

void RequestRetry::count_failure(RequestEngine& engine, ErrorCode code) {
    // A device that sent nothing at all during the pass is counted apart: silence leads to
    // quarantine, not to retries used up, and is not delayed.
    if (code == ErrorCode::NoResponse && m_dispatch.silent()) {
        // m_count stays as it is, which is how the next pass recognises an unbroken run of silence
        // and keeps m_silent.
        ++m_silent;
        return;
    }
    ++m_count;
    m_need_delay = true;
}

void RequestRetry::report_to_sentry(const char* what) {
    if (!m_hooks.sentry_event)
        return;
    // snprintf cuts the text at 99 characters. The firmware part is appended to the string
    // afterwards, so a long text cannot push it out.
    char text[k_sentry_text_limit + 1];
    std::snprintf(text, sizeof text, "device pid 0x%x after %d no response, %s",
                  static_cast<unsigned>(m_hooks.product_id), m_silent, what);
    std::string message = text;
    if (m_hooks.firmware_text) {
        const std::string fw = m_hooks.firmware_text();
        if (!fw.empty())
            message += " (" + fw.substr(0, k_firmware_shown) + ")";
    }
    m_hooks.sentry_event(3, 1, message);
}

int RequestRetry::backoff_delay_ms(int count, int random_part) {
    // Clamped at both ends, because shifting by a negative count is undefined and a large one
    // would overflow. Count 1 gives 20 ms plus the random part, count 5 gives 320 ms, and 12 or
    // more gives 40960 ms.
    const int shift = count < 0 ? 0 : (count > k_max_backoff_shift ? k_max_backoff_shift : count);
    return random_part + (10 << shift);
}

void RequestRetry::back_off(RequestEngine& engine) {
    // m_count has already been raised by the failure being waited for. The random 0 to 499 ms
    // keeps several waiting devices from retrying in step.
    const int delay = backoff_delay_ms(m_count, random_in_range(0, 499));
    RETRY_LOG(xlog_level_info, "delaying by %d milliseconds before next communication attempt",
              delay);
    engine.wt_delay(std::chrono::milliseconds(delay));
}

void RequestRetry::close_handles(RequestEngine& engine) {
    RETRY_LOG(xlog_level_warning,
              "After %d no reponse, closing handles as an attempt to fix the problem", m_silent);
    report_to_sentry("closing handles");
    engine.wt_close_handles();
}

// Ends the request with the error it already holds. Callers whose error came from a ping or a
// firmware check call capture_error() first, since that error did not arise on this request.
void RequestRetry::fail_hard(RequestEngine& engine, const std::shared_ptr<DeviceRequest>& request) {
    if (m_hooks.clear_cookie)
        m_hooks.clear_cookie();
    engine.wt_complete_request(request);
}

// Sends a ping built from the request and tells the loop how to proceed. go_on lets the command
// follow in the same pass, next_pass skips it, and finished means the request has already been
// completed and must not be touched again.
RequestRetry::Outcome RequestRetry::ping(RequestEngine& engine,
                                         const std::shared_ptr<DeviceRequest>& request) {
    RETRY_LOG(xlog_level_info, "sending ping");
    const Byte value = static_cast<Byte>(random_in_range(16, 255));
    const Byte swid = static_cast<Byte>(resolve_swid(engine));
    std::shared_ptr<DeviceRequest> p = request->build_ping_request(swid, value, engine.protocol());
    engine.wt_process_request_once(p);
    if (p->check_response()) {
        RETRY_LOG(xlog_level_info, "ping successful");
    } else {
        const ErrorInfo error = get_last_error();
        if (ignoring_busy(error.code())) {
            RETRY_LOG(xlog_level_info, "Ignoring Vxl20Busy response");
        } else if (is_soft(error.code(), false)) {
            RETRY_LOG(xlog_level_info,
                      "on ping soft error errcode=%s, will ping and retry %d more times",
                      error.to_string().c_str(), m_retries - m_count);
            // The loop cleared the flag before calling here, so without setting it again the next
            // pass would send the command with no successful ping before it.
            engine.set_need_ping(true);
            count_failure(engine, error.code());
            return Outcome::next_pass;
        } else {
            RETRY_LOG(xlog_level_warning,
                      "Device::wt_process_request_with_retry exit (ping hard error %s)",
                      error.to_string().c_str());
            request->capture_error();
            fail_hard(engine, request);
            return Outcome::finished;
        }
    }
    // Another conflict during the ping: ping again before the command.
    return engine.need_ping() ? Outcome::next_pass : Outcome::go_on;
}

void RequestRetry::succeed(RequestEngine& engine, const std::shared_ptr<DeviceRequest>& request) {
    if (request->cached() == Cached::Yes) {
        std::vector<Byte> key = request->data();
        std::vector<Byte> answer = request->response();
        const Byte swid = static_cast<Byte>(engine.swid());
        // Stored only if both question and answer carry the engine's current id. Both are then
        // rewritten to the fixed cache id, so a later lookup matches whatever id is in use by
        // then: with id 3, a byte 0x13 is stored as 0x1A.
        if (key.size() >= vexil::head_length && answer.size() >= vexil::head_length &&
            (key[3] & 0x0F) == swid && (answer[3] & 0x0F) == swid) {
            key = with_swid(std::move(key), k_cache_swid);
            answer = with_swid(std::move(answer), k_cache_swid);
            {
                std::lock_guard<std::mutex> lock(m_cache_mutex);
                m_response_cache[std::move(key)] = std::move(answer);
            }
            m_cache_dirty = true;
            if (m_hooks.start_cache_timer)
                m_hooks.start_cache_timer();
        }
    }
    // m_silent still holds the run of silent passes that led up to this one, so a single silent
    // pass is not reported as a recovery.
    if (m_silent > 1)
        report_to_sentry("recovered");
    RETRY_LOG(xlog_level_verbose, "wt_process_request_with_retry exit (success)");
    engine.wt_complete_request(request);
}

void RequestRetry::quarantine(RequestEngine& engine,
                              const std::shared_ptr<DeviceRequest>& request) {
    RETRY_LOG(xlog_level_warning, "device was silent for %d tries", m_silent);
    // Read once, so that the tests and the timer below work on the same value. Zero means no
    // quarantine: only this request fails and the next one is tried normally.
    const int period = m_quarantine_period;
    if (period != 0) {
        // Set before the hook runs, so a request started in response to it is already refused.
        m_quarantined = true;
        RETRY_LOG(xlog_level_info, "-api- pid=0x%x producing onUnresponsive", m_hooks.product_id);
        if (m_hooks.on_unresponsive)
            m_hooks.on_unresponsive();
        if (period >= k_endless_quarantine_seconds || period < 0) {
            RETRY_LOG(xlog_level_info, "quarantining it until it reconnects");
        } else {
            RETRY_LOG(xlog_level_info, "quarantining it for %d seconds", period);
            // The product is formed in 64 bits: 3000000 seconds are 3000000000 ms, more than a
            // 32-bit int holds.
            if (m_hooks.start_quarantine_timer)
                m_hooks.start_quarantine_timer(static_cast<std::int64_t>(period) * 1000);
        }
    }
    request->set_error(ErrorCode::NoResponse);
    engine.wt_complete_request(request);
    RETRY_LOG(xlog_level_info,
              "wt_process_request_with_retry exit (device became quarantined, returning "
              "NoResponse)");
}

void RequestRetry::operator()(RequestEngine& engine,
                              const std::shared_ptr<DeviceRequest>& request) {
    RETRY_LOG(xlog_level_verbose, "wt_process_request_with_retry enter, dev=%s",
              m_hooks.path.c_str());
    request->start();
    if (request->is_cancelled()) {
        request->set_error(ErrorCode::RequestCancelled);
        engine.wt_complete_request(request);
        RETRY_LOG(xlog_level_info, "wt_process_request_with_retry exit (request was cancelled)");
        return;
    }
    RETRY_LOG(xlog_level_verbose, "wt_process_request_with_retry cmd %s",
              request->to_string().c_str());

    // The cache comes before the quarantine test, so a cached answer is still given while the
    // device is quarantined.
    if (request->cached() == Cached::Yes) {
        const std::vector<Byte> key = with_swid(request->data(), k_cache_swid);
        std::vector<Byte> cached;
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(m_cache_mutex);
            auto it = m_response_cache.find(key);
            if (it != m_response_cache.end()) {
                // Copied under the lock, because the map may be changed or replaced as soon as the
                // lock is released.
                cached = it->second;
                found = true;
            }
        }
        if (found) {
            RETRY_LOG(xlog_level_verbose, "wt_process_request_with_retry using cached response");
            // The stored answer carries the cache id; the engine's current id is put back so that
            // it looks like a fresh reply.
            request->set_response(with_swid(std::move(cached), static_cast<Byte>(engine.swid())));
            engine.wt_complete_request(request);
            RETRY_LOG(xlog_level_verbose,
                      "wt_process_request_with_retry exit (returning cached data)");
            return;
        }
        RETRY_LOG(xlog_level_verbose, "requested command not in cache");
    } else {
        RETRY_LOG(xlog_level_verbose, "requested cache bypass");
    }

    if (m_quarantined) {
        request->set_error(ErrorCode::NoResponse);
        engine.wt_complete_request(request);
        RETRY_LOG(xlog_level_info, "wt_process_request_with_retry exit (device is quarantined, "
                                   "returning NoResponse)");
        return;
    }
    if ((request->options() & PingFirst) != 0)
        engine.set_need_ping(true);

    m_count = 0;
    m_silent = 0;
    int previous = 0;
    if (m_retries < 0)
        goto exhausted;

    for (;;) {
        // Set again for each pass, so that count_failure() judges this pass alone and not traffic
        // from an earlier one.
        m_dispatch.set_silent(true);
        // A changed m_count means the last pass failed in a counted way, not by silence, so the
        // run of silent passes starts over.
        if (m_count != previous)
            m_silent = 0;
        previous = m_count;
        // With a limit of 2, silent passes one to three are tolerated, the handles are closed
        // before the third, and the fourth pass becomes the quarantine. Testing this first avoids
        // closing handles for a device that is about to be given up.
        if (m_silent > m_unresponsive_retries) {
            quarantine(engine, request);
            return;
        }
        if (m_silent > 1)
            close_handles(engine);
        // The flag is not reset when a request starts: one that ran out of retries leaves it set,
        // and the next request then waits 10 to 509 ms before its first pass.
        if (m_need_delay) {
            back_off(engine);
            m_need_delay = false;
        }

        bool end_pass = false;
        if (engine.need_ping()) {
            RETRY_LOG(xlog_level_info, "needed a ping");
            // Cleared before the ping, so that a flag found set afterwards can only be a new
            // demand raised while it ran.
            engine.set_need_ping(false);
            if (feature_based(engine.protocol())) {
                const Outcome o = ping(engine, request);
                if (o == Outcome::finished)
                    return;
                end_pass = o == Outcome::next_pass;
            } else {
                RETRY_LOG(xlog_level_info, "not sending ping because device not feature based");
            }
        }

        // The hook must leave its reason in the last error when it returns false, since that code
        // alone decides between ignoring, retrying and failing.
        if (!end_pass && m_hooks.fwcheck && !m_hooks.fwcheck()) {
            const ErrorInfo error = get_last_error();
            if (ignoring_busy(error.code())) {
                RETRY_LOG(xlog_level_info, "Ignoring Vxl20Busy response");
            } else if (is_soft(error.code(), false)) {
                RETRY_LOG(xlog_level_info,
                          "on fwcheck soft error %s, will ping and retry %d more times",
                          error.to_string().c_str(), m_retries - m_count);
                engine.set_need_ping(true);
                count_failure(engine, error.code());
                end_pass = true;
            } else {
                RETRY_LOG(xlog_level_warning, "before sending command the fw check failed, err=%s",
                          error.to_string().c_str());
                request->capture_error();
                fail_hard(engine, request);
                return;
            }
        }

        if (!end_pass) {
            // A request without data is complete once the ping and the firmware check are behind
            // it, which makes it a way to run just those.
            if (request->data().empty()) {
                RETRY_LOG(xlog_level_info, "completing empty request");
                engine.wt_complete_request(request);
                return;
            }
            if (feature_based(engine.protocol())) {
                // Stamped anew in each pass, because a ping may have moved the engine to another
                // id since the last attempt.
                request->set_swid(static_cast<Byte>(engine.swid()));
                RETRY_LOG(xlog_level_verbose, "setting swid to 0x%x", engine.swid());
            }
            request->set_as_original_cmd(true);
            engine.wt_process_request_once(request);
            if (request->check_response()) {
                succeed(engine, request);
                return;
            }
            const ErrorInfo error = get_last_error();
            if (ignoring_busy(error.code())) {
                RETRY_LOG(xlog_level_info, "Ignoring Vxl20Busy response");
                // Counted and delayed like a soft error, but without asking for a ping, so the
                // next pass can go straight to the command.
                ++m_count;
                m_need_delay = true;
                request->clear_error();
            } else if (is_soft(error.code(), true)) {
                RETRY_LOG(xlog_level_info,
                          "wt_process_request_with_retry soft error %s, will ping and retry %d "
                          "more times",
                          error.to_string().c_str(), m_retries - m_count);
                engine.set_need_ping(true);
                if (error.code() == ErrorCode::NoResponse) {
                    RETRY_LOG(xlog_level_info, "error was NoResponse, so will fwcheck");
                    if (m_hooks.need_fwcheck)
                        m_hooks.need_fwcheck();
                }
                count_failure(engine, error.code());
                // The error must not stay on the request, or a later successful pass would
                // complete with an old failure.
                request->clear_error();
            } else {
                RETRY_LOG(xlog_level_warning, "wt_process_request_with_retry exit (hard error %s)",
                          error.to_string().c_str());
                fail_hard(engine, request);
                return;
            }
        }
        // Reached also by passes that ended early, so failed pings and firmware checks use up the
        // same retries as failed commands.
        if (m_count > m_retries)
            break;
    }

exhausted:
    if (m_hooks.clear_cookie)
        m_hooks.clear_cookie();
    // Whichever soft error came last, the caller sees NoResponse; the actual codes are only in the
    // log.
    request->set_error(ErrorCode::NoResponse);
    engine.wt_complete_request(request);
    RETRY_LOG(xlog_level_info,
              "wt_process_request_with_retry exit (no response, exhausted retries)");
}

std::map<std::vector<Byte>, std::vector<Byte>> RequestRetry::cache_snapshot() const {
    std::lock_guard<std::mutex> lock(m_cache_mutex);
    // The copy is made before the lock is released, so the caller can walk through it while
    // requests go on adding entries.
    return m_response_cache;
}

void RequestRetry::load_cache(std::map<std::vector<Byte>, std::vector<Byte>> entries) {
    std::lock_guard<std::mutex> lock(m_cache_mutex);
    // Replaces the whole cache. Keys must carry the cache id in byte 3, as succeed() stores them,
    // or lookups will not find them.
    m_response_cache = std::move(entries);
}

void RequestRetry::merge_cache(
    const std::vector<std::pair<std::vector<Byte>, std::vector<Byte>>>& entries) {
    std::lock_guard<std::mutex> lock(m_cache_mutex);
    // emplace leaves an existing entry alone, so an answer already in the cache wins over a merged
    // one.
    for (const auto& [request, answer] : entries)
        m_response_cache.emplace(request, answer);
}

} // namespace devio
