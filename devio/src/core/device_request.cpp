/*
 * Carries one request to a device together with its progress flags, its answer, its error and the
 * promise that a waiting caller blocks on. An incoming report is paired with the request by
 * matches, stored by set_response, which also records any error the report holds, and handed to
 * the waiter by start_continuation. Until start_continuation runs, wait does not return, whatever
 * the flags say. Success is judged in one place, check_response, which also publishes the outcome
 * as the last error; wait, set_response and start_continuation rely on that side effect.
 */
#include "devio/core/device_request.h"

#include <algorithm>
#include <cstdio>

#include "devio/core/secret_mask.h"
#include "devio/core/vexil_report.h"
#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {

constexpr const char* k_tag = "DeviceRequest";
constexpr std::size_t k_shown_bytes = 32;

#define DR_LOG(level, ...) xlog_print(k_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

// Secret register values and passkeys are masked, as in every line that shows report bytes.
std::string hex_bytes(const std::vector<Byte>& bytes, std::size_t limit) {
    return vexil10::loggable_hex(bytes, limit, true);
}

} // namespace

DeviceRequest::DeviceRequest(std::vector<Byte> data, Cached cached,
                             std::vector<unsigned> matchOffsets, ProtocolType protocol, int options,
                             int priority)
    : m_data(std::move(data)), m_cached(cached), m_match_offsets(std::move(matchOffsets)),
      m_priority(priority), m_options(options), m_protocol(protocol) {
    DR_LOG(xlog_level_verbose, "DeviceRequest %p created, data %s, Cached=%s",
           static_cast<void*>(this), to_string().c_str(), m_cached == Cached::Yes ? "Yes" : "No");
    // Register commands, error forms and high feature indexes are never answered from the
    // cache: their answers depend on more than the request bytes.
    if (m_cached == Cached::Yes && m_data.size() > 2 && m_data[2] >= 0x80) {
        m_cached = Cached::No;
        DR_LOG(xlog_level_verbose, "DeviceRequest failed cache sanity check, Cached set to No");
    }
}

DeviceRequest::~DeviceRequest() {
    DR_LOG(xlog_level_verbose, "DeviceRequest %p destructed", static_cast<void*>(this));
}

std::shared_ptr<DeviceRequest> DeviceRequest::create(std::vector<Byte> data, Cached cached,
                                                     std::vector<unsigned> matchOffsets,
                                                     ProtocolType protocol, int options,
                                                     int priority) {
    return std::make_shared<DeviceRequest>(std::move(data), cached, std::move(matchOffsets),
                                           protocol, options, priority);
}

// Blocks without a time limit until the promise is fulfilled. The value or exception from the
// promise is dropped, and the result comes from check_response, so the caller also finds the
// reason for a failure in the last error.
bool DeviceRequest::wait() {
    DR_LOG(xlog_level_verbose, "DeviceRequest %p wait enter", static_cast<void*>(this));
    try {
        m_promise.get_future().get();
    } catch (...) {
        // The outcome is read from what the request holds.
    }
    const bool ok = check_response();
    DR_LOG(xlog_level_verbose, "DeviceRequest %p wait exit %d", static_cast<void*>(this), ok);
    return ok;
}

std::string DeviceRequest::to_string() const {
    return hex_bytes(m_data, k_shown_bytes);
}

// A stored error comes first, and the answer is not looked at then. Otherwise the answer is
// decoded for an error report. The last error is overwritten on each call, also on success, so
// read any earlier one before calling.
bool DeviceRequest::check_response() {
    m_error.set_last_error();
    if (get_last_error().code() != ErrorCode::Success)
        return false;
    // An answer too short to have a full head, an empty one included, cannot be decoded as an
    // error and counts as success.
    if (m_response.size() < vexil::head_length)
        return true;
    if (std::optional<ErrorInfo> failure =
            error_from_response(m_response.data(), m_response.size(), m_protocol)) {
        set_last_error(failure->code(), nullptr, failure->sys());
        return false;
    }
    return true;
}

// Grows the answer to at least n bytes, filling with zeros, and never shrinks it. The reference is
// to the live member: bytes written through it skip the error capture in set_response, and growth
// may move the storage under older pointers.
std::vector<Byte>& DeviceRequest::response_buffer(unsigned n) {
    if (m_response.size() < n)
        m_response.resize(n, 0);
    return m_response;
}

std::vector<Byte> DeviceRequest::response_params() const {
    if (m_response.size() <= vexil::head_length)
        return {};
    return std::vector<Byte>(m_response.begin() + vexil::head_length, m_response.end());
}

// Returns whether it was cancelled before, so the first call gives false. It only raises the flag:
// the promise stays open and a waiter is not woken.
bool DeviceRequest::cancel() {
    DR_LOG(xlog_level_verbose, "DeviceRequest %p cancel", static_cast<void*>(this));
    return m_cancelled.exchange(1) != 0;
}

// Completed is tested first because the started flag is not lowered on completion. Cancellation
// does not show here.
RequestState DeviceRequest::state() const {
    if (m_completed.load() != 0)
        return RequestState::Completed;
    if (m_started.load() != 0)
        return RequestState::Started;
    return RequestState::NotStarted;
}

// The atomic exchange lets exactly one caller see false, even if several threads start the request
// together; true means it had been started already. complete works the same way.
bool DeviceRequest::start() {
    DR_LOG(xlog_level_verbose, "DeviceRequest %p start", static_cast<void*>(this));
    return m_started.exchange(1) != 0;
}

bool DeviceRequest::complete() {
    DR_LOG(xlog_level_verbose, "DeviceRequest %p complete", static_cast<void*>(this));
    return m_completed.exchange(1) != 0;
}

void DeviceRequest::set_as_original_cmd(bool flag) {
    DR_LOG(xlog_level_verbose, "DeviceRequest %p set_as_original_cmd", static_cast<void*>(this));
    m_original_cmd.store(flag ? 1 : 0);
}

void DeviceRequest::set_error(ErrorCode code) {
    m_error = ErrorInfo(code, nullptr, 0);
    DR_LOG(xlog_level_verbose, "DeviceRequest %p set_error %s", static_cast<void*>(this),
           error_code_name(code));
}

// Copies the last error into the request, since later calls may overwrite the shared one before
// the waiter looks.
void DeviceRequest::capture_error() {
    const ErrorInfo last = get_last_error();
    m_error = ErrorInfo(last.code(), last.detail(), last.sys());
    DR_LOG(xlog_level_verbose, "DeviceRequest %p capture_error %s", static_cast<void*>(this),
           m_error.to_string().c_str());
}

void DeviceRequest::clear_error() {
    m_error = ErrorInfo();
    DR_LOG(xlog_level_verbose, "DeviceRequest %p clear_error", static_cast<void*>(this));
}

// If check_response finds an error report, the decoded error is in the last error and
// capture_error keeps it. An error held from earlier outlasts a good answer, so a request used
// again needs clear_error first.
void DeviceRequest::set_response(std::vector<Byte> bytes) {
    DR_LOG(xlog_level_verbose, "DeviceRequest %p set_response", static_cast<void*>(this));
    m_response = std::move(bytes);
    if (!check_response())
        capture_error();
}

void DeviceRequest::set_swid(Byte swid) {
    if (m_data.size() >= vexil::head_length)
        m_data[3] = static_cast<Byte>((m_data[3] & 0xF0) | (swid & 0x0F));
}

// Built on first use and kept. set_swid changes only the head, so the copy stays valid; update
// replaces the data and must empty it.
const std::vector<Byte>& DeviceRequest::params() const {
    if (m_params.empty() && m_data.size() > vexil::head_length)
        m_params.assign(m_data.begin() + vexil::head_length, m_data.end());
    return m_params;
}

bool DeviceRequest::matches(const std::vector<Byte>& report) const {
    const std::vector<Byte>& q = m_data;
    const std::vector<Byte>& r = report;
    if (r.size() > 4) {
        // An error report moves the request's bytes 2 and 3 to places 3 and 4, behind the marker.
        // A request with bytes 05 1A there matches an error with 05 1A after its marker. In this
        // form, a device index of 0x00 also answers a request sent to device_index_self.
        if (r[2] == vexil10_error_marker && q.size() >= 4 && r[3] == q[2] && r[4] == q[3] &&
            (r[1] == q[1] || (r[1] == 0x00 && q[1] == vexil::device_index_self)))
            return true;
        if (r[2] == vexil20_error_marker && q.size() >= 4 && r[1] == q[1] && r[3] == q[2] &&
            r[4] == q[3])
            return true;
    }
    if (q.empty() || r.empty())
        return false;
    // Byte 0, the report id, is left out, so an answer may come in a report of another kind than
    // the request.
    for (std::size_t i = 1; i <= 3; ++i) {
        if (vexil::byte_or_zero(q, i) != vexil::byte_or_zero(r, i))
            return false;
    }
    // Offsets count from the end of the head. They tell apart requests whose heads are equal, by
    // parameters that the answer repeats.
    for (unsigned k : m_match_offsets) {
        const std::size_t at = static_cast<std::size_t>(k) + vexil::head_length;
        if (vexil::byte_or_zero(q, at) != vexil::byte_or_zero(r, at))
            return false;
    }
    return true;
}

// Takes over only the bytes. Match offsets, caching, priority, flags, answer and error stay as
// they were.
void DeviceRequest::update(const DeviceRequest& newer) {
    DR_LOG(xlog_level_verbose, "DeviceRequest %p updated", static_cast<void*>(this));
    m_data = newer.m_data;
    m_params.clear();
}

// Fulfils the promise from the stored answer or error. The caller's shared pointer must keep the
// request alive to the last log line, since a continuation may release other owners.
void DeviceRequest::start_continuation(const std::shared_ptr<DeviceRequest>& self) {
    DR_LOG(xlog_level_verbose, "DeviceRequest %p start_continuation enter",
           static_cast<void*>(self.get()));
    try {
        if (self->check_response()) {
            // Debug level only: the answer's parameters may be what identifies the unit (its
            // serial number, its unit id), and a request cannot tell which function it asked.
            if (xlog_level_wanted(xlog_level_debug)) {
                // A copy, because the resize would cut or pad the answer that the promise is about
                // to receive.
                std::vector<Byte> shown = self->m_response;
                shown.resize(vexil::short_report_length, 0);
                DR_LOG(xlog_level_debug, "DeviceRequest setting promise to %s...",
                       vexil10::loggable_hex(shown, shown.size(), true).c_str());
            }
            self->m_promise.set_value(self->m_response);
        } else {
            // Relies on check_response having just set the last error; a call in between that
            // changes it would give the waiter the wrong exception.
            self->m_promise.set_exception(exception_for_error(get_last_error()));
        }
    } catch (const std::exception& e) {
        // A second fulfilment: the first outcome stands.
        DR_LOG(xlog_level_error, "DeviceRequest %p start_continuation: %s",
               static_cast<void*>(self.get()), e.what());
    }
    DR_LOG(xlog_level_verbose, "DeviceRequest %p start_continuation exit",
           static_cast<void*>(self.get()));
}

// Builds a separate request and leaves this one unchanged. With value 0x5A the parameters are 00
// 00 5A for ProtocolVexil20 and 5A 00 00 for ProtocolBrennicPlusPlus; for other protocols they are
// zeros. Only the Vexil20 form asks for parameter 2 to match, so an answer to an earlier ping with
// another value is not taken for this one.
std::shared_ptr<DeviceRequest> DeviceRequest::build_ping_request(Byte swid, Byte value,
                                                                 ProtocolType p) const {
    DR_LOG(xlog_level_verbose, "DeviceRequest %p build_ping_request",
           static_cast<const void*>(this));
    std::vector<Byte> data = {vexil::short_report_id,
                              vexil::device_index_self,
                              0x00,
                              vexil::function_and_swid(1, swid),
                              static_cast<Byte>(p == ProtocolBrennicPlusPlus ? value : 0),
                              0x00,
                              static_cast<Byte>(p == ProtocolVexil20 ? value : 0)};
    std::vector<unsigned> offsets;
    if (p == ProtocolVexil20)
        offsets.push_back(2);
    return create(std::move(data), Cached::No, std::move(offsets), p);
}

} // namespace devio
