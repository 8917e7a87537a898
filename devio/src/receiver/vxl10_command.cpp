/*
 * Builds register commands for a receiver, sends them and decodes the answers. A command is packed
 * into a report, and an answer has its length checked before any byte is read by position.
 * Synchronous methods wait and signal failure by a false, zero or empty result plus the last
 * error. Asynchronous ones return futures that fail with exceptions, though some give a default
 * value for a null receiver. The decoders depend only on the bytes passed in. Bit operations read
 * a register, change it and write it back, so they are queued per receiver to keep two from
 * overlapping.
 */
#include "devio/receiver/vxl10_command.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "devio/core/device_request.h"
#include "devio/core/vexil_report.h"
#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/sync_call.h"

namespace devio {

namespace {

constexpr const char* k_tag = "VXL10Command";
#define CMD_LOG(level, ...) xlog_print(k_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

using Bytes = std::vector<Byte>;
using Receiver = VXL10Command::Receiver;

// True means the caller must stop: the last error is then already set. The caller passes its own
// name, since __PRETTY_FUNCTION__ used in here would name this helper.
bool null_receiver(const Receiver& receiver, const char* function) {
    if (receiver)
        return false;
    set_last_error(ErrorCode::Vxl10InvalidParamValue, "null device pointer passed to VXL10Command!",
                   0);
    xlog_print(k_tag, xlog_level_info, function, "VXL10Command exit (false, null device pointer)");
    return true;
}

// The result is false in every case, so a caller can report the bad argument and leave with one
// return statement.
bool invalid_argument(const char* function, const char* what) {
    set_last_error(ErrorCode::Vxl10InvalidParamValue, what, 0);
    xlog_print(k_tag, xlog_level_warning, function, "VXL10Command exit (false, %s)", what);
    return false;
}

// The match list names parameters the answer must repeat, counted from the first one: 0 stands for
// byte 4 of the report. Cached::No makes each call ask the receiver afresh.
future<Bytes> send(const Receiver& receiver, Bytes command, std::vector<unsigned> match = {}) {
    return receiver->send(std::move(command), Cached::No, std::move(match),
                          IIDevice::DuplicatePredicate{}, 0, 0);
}

// Sends and waits: the answer, or empty with the engine's reason as the last error.
Bytes send_and_wait(const Receiver& receiver, Bytes command, std::vector<unsigned> match = {}) {
    return get_sync(send(receiver, std::move(command), std::move(match)));
}

// An answer the decoders may read up to (not including) byte `need`: no shorter, and no
// longer than a long report. Logs why it refuses.
bool answer_fits(const Bytes& answer, std::size_t need, const char* what) {
    // The need is a count, one more than the highest index read: a decoder that reads a[11] asks
    // for 12.
    if (answer.size() < need) {
        xlog_print(k_tag, xlog_level_warning, what,
                   "VXL10Command answer refused: %zu bytes, the decoding needs %zu", answer.size(),
                   need);
        return false;
    }
    if (answer.size() > vexil::long_report_length) {
        xlog_print(k_tag, xlog_level_warning, what,
                   "VXL10Command answer refused: %zu bytes, longer than a report of %zu",
                   answer.size(), vexil::long_report_length);
        return false;
    }
    return true;
}

// The failure of an answer that answer_fits refused.
[[noreturn]] void throw_refused(const Bytes& answer) {
    // Uses the same upper limit as answer_fits, so for a refused answer that is not too long the
    // only reason left is that it was too short.
    if (answer.size() > vexil::long_report_length)
        throw DevioExceptionCommandResponseInvalid("answer longer than a long report");
    throw DevioExceptionCommandResponseTooShort("answer too short to decode");
}

// A synchronous command whose answer must hold `need` bytes: false with the engine's error,
// or with CommandResponseTooShort/Invalid for an answer that cannot be read.
bool sync_command(const Receiver& receiver, Bytes command, Bytes& answer, std::size_t need,
                  const char* function) {
    // The answer is stored before it is checked, so callers must go by the return value and not by
    // whether the buffer was filled.
    answer = send_and_wait(receiver, std::move(command));
    // An empty answer means the engine has already recorded its reason. Returning here keeps that
    // reason from being replaced by a length error below.
    if (answer.empty())
        return false;
    if (!answer_fits(answer, need, function)) {
        set_last_error(answer.size() > vexil::long_report_length
                           ? ErrorCode::CommandResponseInvalid
                           : ErrorCode::CommandResponseTooShort,
                       nullptr, 0);
        return false;
    }
    return true;
}

// For commands whose answer carries nothing of interest: it only has to hold the report head and
// is then dropped.
bool sync_write(const Receiver& receiver, Bytes command, const char* function) {
    Bytes answer;
    return sync_command(receiver, std::move(command), answer, vexil::head_length, function);
}

// The receiver must already have been checked for null. The lock commands differ only in the value
// byte, so they share this path and its log line.
bool lock_command(const Receiver& receiver, Byte value, const char* function) {
    const bool ok = sync_write(
        receiver,
        VXL10Command::short_command(vexil::device_index_self, VXL10Command::set_short_register,
                                    VXL10Command::register_varrow_pairing, {value}),
        function);
    if (!ok)
        xlog_print(k_tag, xlog_level_info, function,
                   "VarrowBus::VXL_DEVICE_CONNECTION_AND_DISCONNECTION exit (false, error)");
    return ok;
}

// The first 16 bytes of a secret, zero-padded. The value never reaches a log line here.
Bytes secret_params(const Bytes& value) {
    Bytes params(VXL10Command::secret_length, 0);
    // The smaller of the two sizes bounds both the read and the write: 5 bytes leave 11 zeros
    // behind them, and 20 bytes lose the last 4.
    std::copy_n(value.begin(), std::min(value.size(), params.size()), params.begin());
    return params;
}

// The reply byte is passed up without being interpreted, so true means that the receiver answered,
// not what it answered. The reply pointer must not be null, and it is written on success only.
bool secret_write(const Receiver& receiver, Byte reg, const Bytes& value, std::uint8_t* reply,
                  const char* function) {
    if (null_receiver(receiver, function))
        return false;
    Bytes answer;
    if (!sync_command(receiver,
                      VXL10Command::long_command(vexil::device_index_self,
                                                 VXL10Command::set_long_register, reg,
                                                 secret_params(value)),
                      answer, 5, function)) {
        // Replaces whatever reason sync_command left, so callers see NoResponse for a failed send
        // and for an unreadable answer alike.
        set_last_error(ErrorCode::NoResponse);
        return false;
    }
    *reply = answer[4];
    return true;
}

// The wide signed parameter holds signed and unsigned 32-bit slots alike without wrapping, so both
// a negative slot and a huge unsigned one fail the test.
bool slot_in_range(std::int64_t slot) {
    return slot >= 0 && slot <= VXL10Command::max_slot;
}

template <class T>
future<T> failed_future(std::exception_ptr e) {
    return make_exceptional_future<T>(std::move(e));
}

template <class T>
future<T> invalid_slot(std::int64_t slot, const char* function) {
    // Only the log and the returned exception report the bad slot; the last error is left alone.
    xlog_print(k_tag, xlog_level_warning, function,
               "VXL10Command refused slot %lld outside 0 to %d", static_cast<long long>(slot),
               VXL10Command::max_slot);
    return failed_future<T>(std::make_exception_ptr(DevioExceptionVxl10InvalidParamValue("slot")));
}

// Turns a decoder's result into the continuation's value, or throws for a refused answer.
template <class T>
T decoded(std::optional<T> value, const Bytes& answer) {
    // The answer is passed along with the result because an empty optional does not say whether
    // the bytes were too few or too many.
    if (!value)
        throw_refused(answer);
    return std::move(*value);
}

// The caller must have checked that the answer holds from + count bytes. Zero bytes inside the
// range are copied too, so the string always has exactly count characters.
std::string chars_of(const Bytes& answer, std::size_t from, std::size_t count) {
    return std::string(answer.begin() + static_cast<std::ptrdiff_t>(from),
                       answer.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Register read-modify-writes of one receiver, one at a time: the next one starts (reads)
// only when the previous one has finished (written or failed). Entries go with their
// receiver.
class bit_operation_queue {
public:
    // Each started operation must lead to exactly one call of done(), on failure as well. Without
    // it the waiting ones never start; with two, operations could overlap.
    void submit(std::function<void()> start) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_running) {
                m_waiting.push_back(std::move(start));
                return;
            }
            // Set while the lock is still held, so that a second submit arriving now queues up
            // instead of starting as well.
            m_running = true;
        }
        // Called without the lock, because an operation that finishes at once calls done() from in
        // here, and that takes the same non-recursive mutex.
        start();
    }
    // Passes the turn to the oldest waiting operation. m_running stays true during the handover,
    // so an operation submitted in between joins the end of the queue and cannot overtake.
    void done() {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_waiting.empty()) {
                m_running = false;
                return;
            }
            next = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        // Runs on the thread that finished the previous operation, and outside the lock for the
        // same reason as in submit.
        next();
    }

private:
    std::mutex m_mutex;
    bool m_running = false;
    std::deque<std::function<void()>> m_waiting;
};

// The weak keys do not keep receivers alive, and owner_less orders them by ownership, which stays
// stable after a receiver has expired. The map could not keep its order if expiry changed the
// comparison.
std::shared_ptr<bit_operation_queue> bit_operations_of(const Receiver& receiver) {
    static std::mutex registry_mutex;
    static std::map<std::weak_ptr<IDevice>, std::shared_ptr<bit_operation_queue>,
                    std::owner_less<std::weak_ptr<IDevice>>>
        registry;
    std::lock_guard<std::mutex> lock(registry_mutex);
    // Sweeping on each call keeps queues of vanished receivers from piling up. A queue removed
    // here lives on for as long as an operation still holds it.
    for (auto it = registry.begin(); it != registry.end();)
        it = it->first.expired() ? registry.erase(it) : std::next(it);
    // Indexing creates a null entry for a new receiver, filled just below. The reference points
    // into the map, so it is used under the lock only and the caller gets a copy of the pointer.
    std::shared_ptr<bit_operation_queue>& queue = registry[receiver];
    if (!queue)
        queue = std::make_shared<bit_operation_queue>();
    return queue;
}

// One read-modify-write, unserialized.
future<void> run_bit_operation(Receiver receiver, std::uint8_t reg, std::array<Byte, 3> set,
                               std::array<Byte, 3> clear) {
    // Kept for the second step too: the write is this same report with another sub id and new
    // parameter bytes.
    Bytes read = VXL10Command::short_command(vexil::device_index_self,
                                             VXL10Command::get_short_register, reg);
    future<Bytes> answer = send(receiver, read);
    answer.set_executor(receiver->executor());
    return answer.then(
        [receiver, read, set, clear](future<Bytes> done) -> future<void> {
            // Throws if the read failed, so a register whose contents are unknown is never
            // written.
            Bytes value = done.get();
            if (!answer_fits(value, vexil::short_report_length,
                             "devio::VXL10Command::short_register_bit_operation_async"))
                throw_refused(value);
            Bytes write = read;
            write[2] = VXL10Command::set_short_register;
            bool changed = false;
            for (std::size_t i = 0; i < 3; ++i) {
                // Bits are cleared first and set afterwards, so a bit named in both masks ends up
                // set. With 0x15 in the register, clear 0x05 and set 0x02: 0x15 becomes 0x10, then
                // 0x12.
                write[4 + i] = static_cast<Byte>((value[4 + i] & ~clear[i]) | set[i]);
                changed = changed || write[4 + i] != value[4 + i];
            }
            // When all three bytes already have the wanted bits, the operation succeeds without
            // sending a write.
            if (!changed) {
                CMD_LOG(xlog_level_info,
                        "VarrowBus::short_register_bit_operation_async exit (true, no change)");
                return make_ready_future();
            }
            future<Bytes> written = send(receiver, write);
            written.set_executor(immediate_executor());
            return written.then(
                [](future<Bytes> w) {
                    // The answer's bytes are not needed, but get() has to be called so that a
                    // failed write makes the whole operation fail.
                    w.get();
                    CMD_LOG(xlog_level_info,
                            "VarrowBus::short_register_bit_operation_async exit (true, success)");
                },
                "short_register_bit_operation_async 2");
        },
        "short_register_bit_operation_async 1");
}

} // namespace

// ---- Building ---------------------------------------------------------------------------

std::vector<Byte> VXL10Command::short_command(Byte device_index, Byte sub_id, Byte reg,
                                              const std::vector<Byte>& params) {
    Bytes command(vexil::short_report_length, 0);
    command[0] = vexil::short_report_id;
    command[1] = device_index;
    command[2] = sub_id;
    command[3] = reg;
    // Parameters land in bytes 4 to 6. Missing ones stay zero from the fill above and those after
    // the third are dropped, so {timeout, action} leaves byte 6 at 0.
    std::copy_n(params.begin(), std::min<std::size_t>(params.size(), 3), command.begin() + 4);
    return command;
}

std::vector<Byte> VXL10Command::long_command(Byte device_index, Byte sub_id, Byte reg,
                                             const std::vector<Byte>& params) {
    Bytes command(vexil::long_report_length, 0);
    command[0] = vexil::long_report_id;
    command[1] = device_index;
    command[2] = sub_id;
    command[3] = reg;
    // As in short_command, but with room for 16 parameters. Callers that pass one or two bytes
    // rely on the rest being zero.
    std::copy_n(params.begin(), std::min<std::size_t>(params.size(), 16), command.begin() + 4);
    return command;
}

std::optional<std::vector<Byte>> VXL10Command::address_bytes(const std::string& text) {
    // "aa:bb:cc:dd:ee:ff": 17 characters, a colon after every pair but the last.
    if (text.size() != 17)
        return std::nullopt;
    Bytes out;
    for (std::size_t i = 0; i < 6; ++i) {
        // Pair i starts at character 3 * i, so the last one takes characters 15 and 16 of the 17.
        const char hi = text[i * 3];
        const char lo = text[i * 3 + 1];
        // Checked before stoi, which would throw on letters beyond f and would accept a sign or a
        // blank in front of a digit. The cast is needed because isxdigit is undefined for negative
        // char values.
        if (!std::isxdigit(static_cast<unsigned char>(hi)) ||
            !std::isxdigit(static_cast<unsigned char>(lo)))
            return std::nullopt;
        if (i < 5 && text[i * 3 + 2] != ':')
            return std::nullopt;
        // Two hexadecimal digits give at most 0xFF, so the narrowing loses nothing.
        out.push_back(static_cast<Byte>(std::stoi(text.substr(i * 3, 2), nullptr, 16)));
    }
    return out;
}

// ---- Synchronous commands -----------------------------------------------------------------

bool VXL10Command::halcyn_perform_discovery(Receiver receiver, std::uint8_t timeout,
                                            std::uint8_t action) {
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return false;
    // True says that the receiver answered the command, not that a device was found;
    // halcyn_read_discovery_status reads the same register to ask for the status.
    return sync_write(receiver,
                      short_command(vexil::device_index_self, set_short_register,
                                    register_halcyn_discovery, {timeout, action}),
                      __PRETTY_FUNCTION__);
}

bool VXL10Command::halcyn_read_discovery_status(Receiver receiver, std::int32_t* status) {
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return false;
    Bytes answer;
    const bool ok = sync_command(
        receiver,
        short_command(vexil::device_index_self, get_short_register, register_halcyn_discovery),
        answer, 5, __PRETTY_FUNCTION__);
    // The status pointer may be null. A failed command stores 0, which an answer can hold as well,
    // so only the return value tells them apart. With a null receiver the status is left
    // untouched.
    if (status)
        *status = ok ? answer[4] : 0;
    return ok;
}

bool VXL10Command::halcyn_pair(Receiver receiver, const std::string& address,
                               std::uint8_t auth_flags, std::uint8_t entropy_length) {
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return false;
    const std::optional<Bytes> pairs = address_bytes(address);
    if (!pairs)
        return invalid_argument(__PRETTY_FUNCTION__,
                                "device address is not six hexadecimal pairs joined by \":\"");
    // The receiver takes the address last pair first.
    Bytes params(10, 0);
    // The first parameter selects the action on this register: 0x01 here, 0x02 in
    // halcyn_cancel_pairing and 0x03 in halcyn_unpair.
    params[0] = 0x01;
    // For "01:02:03:04:05:06" params[2] becomes 0x06 and params[7] becomes 0x01, which are bytes 6
    // to 11 of the report. params[1] stays zero.
    for (std::size_t i = 0; i < 6; ++i)
        params[2 + i] = (*pairs)[5 - i];
    params[8] = auth_flags;
    params[9] = entropy_length;
    return sync_write(
        receiver,
        long_command(vexil::device_index_self, set_long_register, register_halcyn_pairing, params),
        __PRETTY_FUNCTION__);
}

bool VXL10Command::halcyn_cancel_pairing(Receiver receiver) {
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return false;
    return sync_write(
        receiver,
        long_command(vexil::device_index_self, set_long_register, register_halcyn_pairing, {0x02}),
        __PRETTY_FUNCTION__);
}

bool VXL10Command::halcyn_unpair(Receiver receiver, std::uint8_t device_index) {
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return false;
    // Uses the Halcyn pairing register and a long report, where unpair writes the Varrow pairing
    // register with a short one. Both start with 0x03 and the device index.
    return sync_write(receiver,
                      long_command(vexil::device_index_self, set_long_register,
                                   register_halcyn_pairing, {0x03, device_index}),
                      __PRETTY_FUNCTION__);
}

bool VXL10Command::open_lock(Receiver receiver) {
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return false;
    return lock_command(receiver, 0x01, __PRETTY_FUNCTION__);
}

bool VXL10Command::open_lock_KV2(Receiver receiver) {
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return false;
    // Differs from open_lock only in the value byte, 0x07 in place of 0x01.
    return lock_command(receiver, 0x07, __PRETTY_FUNCTION__);
}

bool VXL10Command::close_lock(Receiver receiver) {
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return false;
    return lock_command(receiver, 0x02, __PRETTY_FUNCTION__);
}

bool VXL10Command::unpair(Receiver receiver, std::uint8_t device_index) {
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return false;
    // Goes to the same register as the lock commands. The first byte tells them apart: 0x03 here,
    // against 0x01, 0x07 and 0x02 there.
    return sync_write(receiver,
                      short_command(vexil::device_index_self, set_short_register,
                                    register_varrow_pairing, {0x03, device_index}),
                      __PRETTY_FUNCTION__);
}

bool VXL10Command::enter_dfu(Receiver receiver, std::uint8_t device_index, std::uint8_t a,
                             std::uint8_t b, std::uint8_t c) {
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return false;
    // Addressed to the device index the caller gives, unlike the other commands here, which go to
    // the receiver itself. The three bytes travel unchanged as parameters.
    return sync_write(
        receiver, short_command(device_index, set_short_register, register_dfu_entry, {a, b, c}),
        __PRETTY_FUNCTION__);
}

// The value is cut or zero-padded to the fixed length before sending, and reply receives the first
// parameter byte of the answer. start_session does the same with another register.
bool VXL10Command::set_passwd0(Receiver receiver, std::vector<Byte> value, std::uint8_t* reply) {
    return secret_write(receiver, register_password0, value, reply, __PRETTY_FUNCTION__);
}

bool VXL10Command::start_session(Receiver receiver, std::vector<Byte> value, std::uint8_t* reply) {
    return secret_write(receiver, register_session, value, reply, __PRETTY_FUNCTION__);
}

// The three pointers must not be null. They are written together on success and left untouched on
// failure.
bool VXL10Command::mdf_get_info(Receiver receiver, std::uint8_t* a, std::uint8_t* b,
                                std::uint8_t* c) {
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return false;
    Bytes answer;
    if (!sync_command(
            receiver,
            short_command(vexil::device_index_self, get_short_register, register_feature_disable),
            answer, vexil::short_report_length, __PRETTY_FUNCTION__)) {
        // Covers any failure of the read, including an answer of the wrong length, so the more
        // exact reason is not visible to the caller.
        set_last_error(ErrorCode::NoResponse);
        return false;
    }
    *a = answer[4];
    *b = answer[5];
    *c = answer[6];
    return true;
}

bool VXL10Command::mdf_disable_features(Receiver receiver, std::uint8_t features) {
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return false;
    // Disabling and enabling write separate registers, and each passes the caller's byte on
    // unchanged.
    if (!sync_write(receiver,
                    short_command(vexil::device_index_self, set_short_register,
                                  register_feature_disable, {features}),
                    __PRETTY_FUNCTION__)) {
        set_last_error(ErrorCode::NoResponse);
        return false;
    }
    return true;
}

bool VXL10Command::mdf_enable_features(Receiver receiver, std::uint8_t features) {
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return false;
    if (!sync_write(receiver,
                    short_command(vexil::device_index_self, set_short_register,
                                  register_feature_enable, {features}),
                    __PRETTY_FUNCTION__)) {
        set_last_error(ErrorCode::NoResponse);
        return false;
    }
    return true;
}

// An empty result stands for each kind of failure: null receiver, failed send or an answer of the
// wrong length. The last error tells which it was.
std::vector<Byte> VXL10Command::read_activity_counters(Receiver receiver) {
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return {};
    const Bytes answer = send_and_wait(
        receiver, short_command(vexil::device_index_self, get_long_register, register_activity));
    if (answer.empty())
        return {};
    std::optional<Bytes> counters = decode_activity_counters(answer);
    if (!counters) {
        set_last_error(answer.size() > vexil::long_report_length
                           ? ErrorCode::CommandResponseInvalid
                           : ErrorCode::CommandResponseTooShort,
                       nullptr, 0);
        return {};
    }
    return *counters;
}

// Zero signals failure but is also a value the receiver can return, so a caller that must tell
// them apart has to look at the last error.
std::uint32_t VXL10Command::read_extended_pairing_value(Receiver receiver, std::int32_t n) {
    // The range is checked before the receiver, and it keeps the page computed below within six
    // consecutive pages: n = 1 gives page_extended_pairing itself and n = 6 the page five after
    // it.
    if (n < 1 || n > 6) {
        set_last_error(ErrorCode::Vxl10InvalidParamValue);
        return 0;
    }
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return 0;
    // Five bytes, as the receiver expects this read; the page must come back in byte 4, so
    // that an answer for another device's page does not pass for this one.
    const Bytes command{vexil::short_report_id, vexil::device_index_self, get_long_register,
                        register_pairing_information,
                        static_cast<Byte>(page_extended_pairing - 1 + n)};
    const Bytes answer = send_and_wait(receiver, command, {0});
    if (answer.empty())
        return 0;
    const std::optional<std::uint32_t> value = decode_extended_pairing_value(answer);
    if (!value) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return 0;
    }
    return *value;
}

// ---- Asynchronous commands ----------------------------------------------------------------

future<PairingInfo> VXL10Command::read_pairing_info(Receiver receiver, std::int32_t slot) {
    // A null receiver yields a ready, default-filled record plus the last error, not a failed
    // future. halcyn_read_pairing_info fails the future in the same case.
    if (!receiver) {
        set_last_error(ErrorCode::Vxl10InvalidParamValue,
                       "null device pointer passed to VXL10Command::read_pairing_info!", 0);
        CMD_LOG(xlog_level_info,
                "VXL10Command::read_pairing_info exit (false, null device pointer)");
        return make_ready_future(PairingInfo{});
    }
    CMD_LOG(xlog_level_info, "VXL10Command::read_pairing_info enter");
    // Must come before the page is computed: the page is the base plus the slot cut to one byte,
    // so an unchecked slot could select some other page of the register.
    if (!slot_in_range(slot))
        return invalid_slot<PairingInfo>(slot, __PRETTY_FUNCTION__);
    // Each slot has its own page, with slot 0 on the base page. Matching on parameter 0 keeps the
    // answer for one slot from being taken for another's.
    future<Bytes> answer = send(receiver,
                                short_command(vexil::device_index_self, get_long_register,
                                              register_pairing_information,
                                              {static_cast<Byte>(page_varrow_pairing + slot)}),
                                {0});
    // Decoding is short and touches nothing shared, so it runs wherever the answer arrives instead
    // of waiting for an executor.
    answer.set_executor(immediate_executor());
    return answer.then(
        [](future<Bytes> done) {
            const Bytes a = done.get();
            return decoded(decode_pairing_info(a), a);
        },
        "read_pairing_info");
}

future<HalcynPairing::Info> VXL10Command::halcyn_read_pairing_info(Receiver receiver,
                                                                   std::int32_t slot) {
    CMD_LOG(xlog_level_info, "VXL10Command::halcyn_read_pairing_info enter");
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return failed_future<HalcynPairing::Info>(
            std::make_exception_ptr(DevioExceptionVxl10InvalidParamValue("no receiver")));
    if (!slot_in_range(slot))
        return invalid_slot<HalcynPairing::Info>(slot, __PRETTY_FUNCTION__);
    // Reads the same register as read_pairing_info, but from another base page and with another
    // byte layout, so the two decoders cannot be exchanged.
    future<Bytes> answer = send(receiver,
                                short_command(vexil::device_index_self, get_long_register,
                                              register_pairing_information,
                                              {static_cast<Byte>(page_halcyn_pairing + slot)}),
                                {0});
    answer.set_executor(immediate_executor());
    return answer.then(
        [](future<Bytes> done) {
            const Bytes a = done.get();
            return decoded(decode_halcyn_pairing_info(a), a);
        },
        "halcyn_read_pairing_info");
}

// For a Halcyn receiver, page 0 asks for the whole name and any other page for that part alone.
// Other receivers hold the name in a single page, so the page argument is range-checked but not
// sent to them.
future<VXL10Command::ReceiverPairedDeviceNameResponse>
VXL10Command::read_receiver_paired_device_name(Receiver receiver, std::uint32_t slot,
                                               std::int32_t page) {
    using Response = ReceiverPairedDeviceNameResponse;
    CMD_LOG(xlog_level_info, "VXL10Command::read_receiver_paired_device_name enter");
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return failed_future<Response>(
            std::make_exception_ptr(DevioExceptionVxl10InvalidParamValue("no receiver")));
    if (!slot_in_range(slot))
        return invalid_slot<Response>(slot, __PRETTY_FUNCTION__);
    // The page travels in one byte, so a larger number would otherwise be cut down to a different
    // page.
    if (page < 0 || page > 0xFF) {
        CMD_LOG(xlog_level_warning, "VXL10Command refused name page %d", page);
        return failed_future<Response>(
            std::make_exception_ptr(DevioExceptionVxl10InvalidParamValue("page")));
    }
    const bool halcyn = receiver->is_halcyn_receiver();
    if (!halcyn || page != 0) {
        // The first parameter combines the kind of name page with the slot. The second carries the
        // part number for Halcyn and stays 0 otherwise.
        const Byte base = halcyn ? page_halcyn_name : page_varrow_name;
        future<Bytes> answer = send(
            receiver,
            short_command(vexil::device_index_self, get_long_register, register_pairing_information,
                          {static_cast<Byte>(base + slot), static_cast<Byte>(halcyn ? page : 0)}),
            {0});
        answer.set_executor(receiver->executor());
        return answer.then(
            [halcyn, page](future<Bytes> done) {
                const Bytes a = done.get();
                return decoded(decode_name_page(a, halcyn, page), a);
            },
            "read_receiver_paired_device_name");
    }

    // The whole Halcyn name: page 1 says how long it is, the later pages follow at once and
    // are appended in page order without blocking any thread.
    future<Response> first = read_receiver_paired_device_name(receiver, slot, 1);
    // The call above passed page 1 and so took the single-page branch; the recursion goes no
    // deeper than one level.
    first.set_executor(immediate_executor());
    return first.then(
        [receiver, slot](future<Response> done) -> future<Response> {
            Response head = done.get();
            // A zero length means there is nothing to assemble. The caller gets a default response
            // in a successful future, and no further pages are requested.
            if (head.device_name_length == 0) {
                CMD_LOG(xlog_level_error,
                        "VXL10Command::read_receiver_paired_device_name got device_name_length=0");
                return make_ready_future(Response{});
            }
            struct assembly {
                std::string name;
                std::int32_t length = 0;
                std::vector<future<Response>> pages;
            };
            // Shared by the continuations below, because the pages arrive after this lambda has
            // returned.
            auto a = std::make_shared<assembly>();
            a->name = head.name;
            a->length = head.device_name_length;
            // Page 1 holds 13 characters and each later page 14, so the remainder is divided by 14
            // and rounded up. A length of 30 leaves 17, and (17 + 13) / 14 = 2 further pages; a
            // length of 13 or less needs none.
            const int rest = a->length - 13;
            const int further = rest > 0 ? (rest + 13) / 14 : 0;
            // All requests are issued here before the first is awaited. Their futures are stored
            // in page order, so p = 0 holds page 2 and the order of arrival does not matter.
            for (int p = 0; p < further; ++p)
                a->pages.push_back(read_receiver_paired_device_name(receiver, slot, p + 2));
            // The step function has to call itself from a later continuation, so it lives on the
            // heap and not in this frame.
            std::shared_ptr<std::function<future<Response>(std::size_t)>> next =
                std::make_shared<std::function<future<Response>(std::size_t)>>();
            // The function captures itself weakly. A strong pointer inside it would form a cycle,
            // and neither it nor the assembly would ever be freed.
            std::weak_ptr<std::function<future<Response>(std::size_t)>> weak_next = next;
            *next = [a, weak_next](std::size_t i) -> future<Response> {
                if (i == a->pages.size()) {
                    // Pages come at full width, so the joined text is cut to the stated length:
                    // for 30 characters, 13 + 14 + 14 = 41 are shortened to 30.
                    a->name.resize(static_cast<std::size_t>(a->length), '\0');
                    CMD_LOG(xlog_level_info,
                            "VXL10Command::read_receiver_paired_device_name got name=%s",
                            a->name.c_str());
                    return make_ready_future(Response{a->name, a->length});
                }
                // Taken out of the vector because a future is consumed once; each index is visited
                // a single time.
                future<Response> page = std::move(a->pages[i]);
                page.set_executor(immediate_executor());
                // Succeeds because whoever makes this call holds a strong pointer: next for the
                // first page, self for the later ones. Capturing the result in the continuation
                // keeps the function alive until that page has arrived.
                auto self = weak_next.lock();
                return page.then(
                    [a, self, i](future<Response> p) {
                        // Step i + 1 starts only after page i was appended, which keeps the parts
                        // in order. A failed page throws here and fails the whole name, so no
                        // partial name is returned.
                        a->name += p.get().name;
                        return (*self)(i + 1);
                    },
                    "read_receiver_paired_device_name");
            };
            return (*next)(0);
        },
        "read_receiver_paired_device_name");
}

future<VXL10Command::DfuControlInfo> VXL10Command::read_dfu_control(Receiver receiver) {
    if (!receiver) {
        // As in read_pairing_info, a null receiver gives a ready default record and sets the last
        // error, so the future alone does not reveal the problem.
        set_last_error(ErrorCode::Vxl10InvalidParamValue,
                       "null device pointer passed to VXL10Command::read_dfu_control!", 0);
        CMD_LOG(xlog_level_info,
                "VXL10Command::read_dfu_control exit (false, null device pointer)");
        return make_ready_future(DfuControlInfo{});
    }
    CMD_LOG(xlog_level_info, "VXL10Command::read_dfu_control enter");
    future<Bytes> answer = send(
        receiver, short_command(vexil::device_index_self, get_long_register, register_dfu_control));
    answer.set_executor(immediate_executor());
    return answer.then(
        [](future<Bytes> done) {
            const Bytes a = done.get();
            return decoded(decode_dfu_control(a), a);
        },
        "read_dfu_control");
}

future<void> VXL10Command::set_dfu_control(Receiver receiver, std::uint8_t value,
                                           std::vector<Byte> data) {
    if (!receiver) {
        set_last_error(ErrorCode::Vxl10InvalidParamValue,
                       "null device pointer passed to VXL10Command::set_dfu_control!", 0);
        CMD_LOG(xlog_level_info, "VXL10Command::set_dfu_control exit (false, null device pointer)");
        return make_ready_future();
    }
    CMD_LOG(xlog_level_info, "VXL10Command::set_dfu_control enter");
    // The value goes to byte 4 of the report and up to three data bytes go to bytes 8 to 10. The
    // three bytes between stay zero, and data after the third byte is ignored.
    Bytes params(7, 0);
    params[0] = value;
    for (std::size_t i = 0; i < data.size() && i < 3; ++i)
        params[4 + i] = data[i];
    // Sent without expecting a reply, so there is no answer to decode or to check here.
    return receiver->send_no_reply(
        long_command(vexil::device_index_self, set_long_register, register_dfu_control, params));
}

future<VXL10Command::ReceiverFirmwareInfo>
VXL10Command::read_receiver_firmware_info(Receiver receiver, std::uint8_t entity) {
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return failed_future<ReceiverFirmwareInfo>(
            std::make_exception_ptr(DevioExceptionVxl10InvalidParamValue("no receiver")));
    // The entity goes out as the first parameter, and the decoder returns the answer's byte 4 as
    // its entity, so a caller can compare the two.
    future<Bytes> answer = send(receiver, short_command(vexil::device_index_self, get_long_register,
                                                        register_firmware_info, {entity}));
    answer.set_executor(immediate_executor());
    return answer.then(
        [](future<Bytes> done) {
            const Bytes a = done.get();
            return decoded(decode_firmware_info(a), a);
        },
        "");
}

future<std::vector<Byte>> VXL10Command::read_unique_identifier_async(Receiver receiver) {
    // A null receiver gives an empty identifier and sets the last error. An identifier that starts
    // with a zero byte also decodes to empty.
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return make_ready_future(Bytes{});
    future<Bytes> answer = send(receiver, short_command(vexil::device_index_self, get_long_register,
                                                        register_unique_identifier));
    answer.set_executor(immediate_executor());
    return answer.then(
        [](future<Bytes> done) {
            const Bytes a = done.get();
            return decoded(decode_unique_identifier(a), a);
        },
        "");
}

future<VXL10Command::ReceiverConnectionStateResponse>
VXL10Command::read_receiver_connection_state(Receiver receiver) {
    CMD_LOG(xlog_level_info, "VXL10Command::read_receiver_connection_state enter");
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return failed_future<ReceiverConnectionStateResponse>(
            std::make_exception_ptr(DevioExceptionVxl10InvalidParamValue("no receiver")));
    future<Bytes> answer =
        send(receiver, short_command(vexil::device_index_self, get_short_register,
                                     register_connection_state));
    answer.set_executor(immediate_executor());
    return answer.then(
        [](future<Bytes> done) {
            const Bytes a = done.get();
            ReceiverConnectionStateResponse r = decoded(decode_connection_state(a), a);
            CMD_LOG(xlog_level_info,
                    "VXL10Command::read_receiver_connection_state got connectedDevices=%d "
                    "remainingSlots=%d",
                    r.connectedDevices, r.remainingSlots);
            return r;
        },
        "read_receiver_connection_state");
}

future<void> VXL10Command::set_receiver_connection_state(Receiver receiver, std::uint8_t flag) {
    CMD_LOG(xlog_level_info, "VXL10Command::set_receiver_connection_state enter");
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return failed_future<void>(
            std::make_exception_ptr(DevioExceptionVxl10InvalidParamValue("no receiver")));
    // The flag is moved up by one bit: a flag of 1 is sent as 0x02.
    future<Bytes> answer =
        send(receiver, short_command(vexil::device_index_self, set_short_register,
                                     register_connection_state, {static_cast<Byte>(flag << 1)}));
    answer.set_executor(immediate_executor());
    // Drops the answer's bytes but lets a failure through to the caller.
    return answer.then([](future<Bytes> done) { done.get(); }, "set_receiver_connection_state");
}

future<void> VXL10Command::short_register_bit_operation_async(
    Receiver receiver, std::uint8_t reg, std::uint8_t set0, std::uint8_t set1, std::uint8_t set2,
    std::uint8_t clear0, std::uint8_t clear1, std::uint8_t clear2) {
    CMD_LOG(xlog_level_info,
            "VarrowBus::short_register_bit_operation_async(%02x: set %02x %02x %02x clear %02x "
            "%02x %02x ) enter",
            reg, set0, set1, set2, clear0, clear1, clear2);
    if (null_receiver(receiver, __PRETTY_FUNCTION__))
        return failed_future<void>(
            std::make_exception_ptr(DevioExceptionVxl10InvalidParamValue("no receiver")));
    const std::array<Byte, 3> set{set0, set1, set2};
    const std::array<Byte, 3> clear{clear0, clear1, clear2};
    // The operation may have to wait its turn, so the caller's future comes from a promise made
    // now. The promise is shared because std::function needs a copyable lambda and a promise
    // cannot be copied.
    auto result = std::make_shared<promise<void>>();
    future<void> out = result->get_future();
    std::shared_ptr<bit_operation_queue> queue = bit_operations_of(receiver);
    // The lambda holds the queue itself, so the queue survives even if its registry entry is swept
    // away while operations are pending.
    queue->submit([receiver, reg, set, clear, result, queue] {
        future<void> op;
        // An exception thrown while starting would otherwise skip done() and leave every later
        // operation on this receiver waiting.
        try {
            op = run_bit_operation(receiver, reg, set, clear);
        } catch (...) {
            result->set_exception(std::current_exception());
            queue->done();
            return;
        }
        op.set_executor(immediate_executor());
        op.then(
              [result, queue](future<void> done) {
                  try {
                      done.get();
                      // The outcome is delivered before done() lets the next operation start, and
                      // done() follows on both the success and the failure path.
                      result->set_value();
                  } catch (...) {
                      result->set_exception(std::current_exception());
                  }
                  queue->done();
              },
              "short_register_bit_operation_async done")
            .ignore();
    });
    return out;
}

// ---- Decoding -----------------------------------------------------------------------------

std::optional<PairingInfo> VXL10Command::decode_pairing_info(const std::vector<Byte>& a) {
    // Byte 11 is the highest one read, hence 12; bytes 4 to 6 and 10 are not used.
    if (!answer_fits(a, 12, __PRETTY_FUNCTION__))
        return std::nullopt;
    PairingInfo info;
    info.device_type = a[11];
    info.info_byte = a[9];
    // High byte first: 0x12 followed by 0x34 gives 0x1234.
    info.pid = a[7] << 8 | a[8];
    return info;
}

std::optional<HalcynPairing::Info>
VXL10Command::decode_halcyn_pairing_info(const std::vector<Byte>& a) {
    if (!answer_fits(a, 17, __PRETTY_FUNCTION__))
        return std::nullopt;
    HalcynPairing::Info info;
    info.auth_flags = a[14];
    // Only the low four bits hold the type; the upper four are masked away.
    info.device_type = a[5] & 0x0F;
    // Low byte first, the reverse of decode_pairing_info: here 0x34 followed by 0x12 gives 0x1234.
    info.pid = a[6] | a[7] << 8;
    info.entropy_length = a[15];
    // The sense is inverted: a zero byte means in recovery, and any other value means not.
    info.in_recovery = a[16] == 0x00;
    // High byte first, so 12 34 56 78 in hexadecimal gives 0x12345678. The casts come before the
    // shifts because a byte of 0x80 or more, promoted to int, would be shifted into the sign bit.
    info.unit_id = static_cast<std::uint32_t>(a[8]) << 24 | static_cast<std::uint32_t>(a[9]) << 16 |
                   static_cast<std::uint32_t>(a[10]) << 8 | a[11];
    info.extra1 = a[12];
    info.extra2 = a[13];
    return info;
}

std::optional<VXL10Command::DfuControlInfo>
VXL10Command::decode_dfu_control(const std::vector<Byte>& a) {
    if (!answer_fits(a, 8, __PRETTY_FUNCTION__))
        return std::nullopt;
    return DfuControlInfo{(a[4] & 0x01) != 0, a[6], a[7]};
}

std::optional<VXL10Command::ReceiverConnectionStateResponse>
VXL10Command::decode_connection_state(const std::vector<Byte>& a) {
    if (!answer_fits(a, 7, __PRETTY_FUNCTION__))
        return std::nullopt;
    // Byte 4 is skipped: the two counts are the second and third parameter bytes.
    return ReceiverConnectionStateResponse{a[5], a[6]};
}

std::optional<VXL10Command::ReceiverFirmwareInfo>
VXL10Command::decode_firmware_info(const std::vector<Byte>& a) {
    if (!answer_fits(a, 14, __PRETTY_FUNCTION__))
        return std::nullopt;
    ReceiverFirmwareInfo info;
    info.entity = a[4];
    info.value1 = a[5];
    info.value2 = a[6];
    info.value3 = a[7] << 8 | a[8];
    // Takes the five bytes 9 to 13. The end is exclusive, which is why 14 bytes are required
    // above.
    info.extra.assign(a.begin() + 9, a.begin() + 14);
    return info;
}

std::optional<VXL10Command::ReceiverPairedDeviceNameResponse>
VXL10Command::decode_name_page(const std::vector<Byte>& a, bool halcyn, std::int32_t page) {
    if (halcyn) {
        // Both layouts below read up to byte 19, 7 + 13 and 6 + 14 being 20, so a short report can
        // never do here.
        if (!answer_fits(a, vexil::long_report_length, __PRETTY_FUNCTION__))
            return std::nullopt;
        ReceiverPairedDeviceNameResponse r;
        if (page == 1) {
            // Only page 1 carries the total length, and its byte takes the place of one character.
            // Other pages leave the length at its default, so callers must take it from page 1.
            r.device_name_length = a[6];
            r.name = chars_of(a, 7, 13);
        } else {
            r.name = chars_of(a, 6, 14);
        }
        CMD_LOG(xlog_level_info,
                "VXL10Command::read_receiver_paired_device_name got name=%s, part=%d",
                r.name.c_str(), page);
        return r;
    }
    if (!answer_fits(a, 6, __PRETTY_FUNCTION__))
        return std::nullopt;
    // The length comes from the answer and is capped at the 14 characters a page can hold. The
    // size is checked twice: 6 bytes to read the length, then enough for the text, so a length of
    // 9 needs 15 bytes.
    const std::size_t length = std::min<std::size_t>(a[5], 14);
    if (!answer_fits(a, 6 + length, __PRETTY_FUNCTION__))
        return std::nullopt;
    ReceiverPairedDeviceNameResponse r;
    r.name = chars_of(a, 6, length);
    CMD_LOG(xlog_level_info, "VXL10Command::read_receiver_paired_device_name got name=%s",
            r.name.c_str());
    return r;
}

std::optional<std::vector<Byte>>
VXL10Command::decode_unique_identifier(const std::vector<Byte>& a) {
    if (!answer_fits(a, vexil::head_length, __PRETTY_FUNCTION__))
        return std::nullopt;
    auto begin = a.begin() + vexil::head_length;
    // The identifier ends at the first zero byte, or at the end of the answer if there is none.
    return Bytes(begin, std::find(begin, a.end(), Byte{0}));
}

std::optional<std::vector<Byte>>
VXL10Command::decode_activity_counters(const std::vector<Byte>& a) {
    if (!answer_fits(a, 10, __PRETTY_FUNCTION__))
        return std::nullopt;
    // Returns the six bytes 4 to 9 as they came; telling the counters apart is left to the caller.
    return Bytes(a.begin() + 4, a.begin() + 10);
}

std::optional<std::uint32_t>
VXL10Command::decode_extended_pairing_value(const std::vector<Byte>& a) {
    if (!answer_fits(a, 9, __PRETTY_FUNCTION__))
        return std::nullopt;
    // Starts at byte 5 because byte 4 holds the page number that was matched when sending. The
    // value is assembled high byte first.
    return static_cast<std::uint32_t>(a[5]) << 24 | static_cast<std::uint32_t>(a[6]) << 16 |
           static_cast<std::uint32_t>(a[7]) << 8 | a[8];
}

} // namespace devio
