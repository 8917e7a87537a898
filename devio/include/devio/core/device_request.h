#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/byte.h"
#include "devio/core/protocol_type.h"
#include "devio/runtime/devio_exception.h"
#include "devio/runtime/future.h"

namespace devio {

enum class Cached : int { No = 0, Yes = 1 };

// Bit set of request options.
enum RequestOptions : int {
    RequestOptionsNone = 0,
    // Complete once written; the answer is empty.
    NoReply = 1,
    // Ping the device before sending.
    PingFirst = 2,
};

enum class RequestState : int { NotStarted = 0, Started = 1, Completed = 2 };

class DeviceRequest;

class IRequestControl {
public:
    virtual ~IRequestControl() = default;
    virtual bool wait() = 0;
    virtual std::string to_string() const = 0;
};

class IDeviceRequest : public IRequestControl {
public:
    virtual const std::vector<Byte>& data() const = 0;
    virtual bool check_response() = 0;
    virtual std::vector<Byte>& response_buffer(unsigned n) = 0;
    virtual const std::vector<Byte>& response() const = 0;
    virtual std::vector<Byte> response_params() const = 0;
    virtual bool cancel() = 0;
    virtual RequestState state() const = 0;
    virtual bool is_cancelled() const = 0;
    virtual bool is_completed() const = 0;
    virtual std::shared_ptr<DeviceRequest> self_ptr() = 0;
    virtual future<std::vector<Byte>> get_future() = 0;
};

// One command from the moment a caller hands it to a device until its answer or its error
// reaches the caller's future. Always held shared (create).
class DeviceRequest : public IDeviceRequest, public std::enable_shared_from_this<DeviceRequest> {
public:
    DeviceRequest(std::vector<Byte> data, Cached cached, std::vector<unsigned> matchOffsets,
                  ProtocolType protocol, int options = RequestOptionsNone, int priority = 0);
    ~DeviceRequest() override;

    static std::shared_ptr<DeviceRequest>
    create(std::vector<Byte> data, Cached cached, std::vector<unsigned> matchOffsets,
           ProtocolType protocol, int options = RequestOptionsNone, int priority = 0);

    // IRequestControl
    bool wait() override;
    // Upper-case hex pairs of at most the first 32 request bytes.
    std::string to_string() const override;

    // IDeviceRequest
    const std::vector<Byte>& data() const override { return m_data; }
    // Leaves the outcome in the thread's last error; false for a stored failure or an error
    // answer (mapped by the request's protocol).
    bool check_response() override;
    std::vector<Byte>& response_buffer(unsigned n) override;
    const std::vector<Byte>& response() const override { return m_response; }
    std::vector<Byte> response_params() const override;
    bool cancel() override;
    RequestState state() const override;
    bool is_cancelled() const override { return m_cancelled.load() != 0; }
    bool is_completed() const override { return m_completed.load() != 0; }
    std::shared_ptr<DeviceRequest> self_ptr() override { return shared_from_this(); }
    future<std::vector<Byte>> get_future() override { return m_promise.get_future(); }

    bool start();
    bool complete();
    void set_as_original_cmd(bool flag);
    bool is_original_cmd() const { return m_original_cmd.load() != 0; }
    int options() const { return m_options; }
    int priority() const { return m_priority; }
    Cached cached() const { return m_cached; }
    ProtocolType protocol() const { return m_protocol; }
    const std::vector<unsigned>& match_offsets() const { return m_match_offsets; }
    const ErrorInfo& error() const { return m_error; }

    void set_error(ErrorCode code);
    void capture_error();
    void clear_error();
    void set_response(std::vector<Byte> bytes);
    void set_swid(Byte swid);
    const std::vector<Byte>& params() const;

    // Whether `report` answers this request (an error report for it included).
    bool matches(const std::vector<Byte>& report) const;
    // A newer duplicate replaces the queued one's bytes.
    void update(const DeviceRequest& newer);

    // Fulfils the promise with the answer or the stored failure, once.
    static void start_continuation(const std::shared_ptr<DeviceRequest>& self);

    // A ping (root feature, function 1) carrying value v where protocol p expects it;
    // for Vexil 2.0 only an answer that echoes v matches.
    std::shared_ptr<DeviceRequest> build_ping_request(Byte swid, Byte value, ProtocolType p) const;

private:
    promise<std::vector<Byte>> m_promise;
    std::vector<Byte> m_data;
    mutable std::vector<Byte> m_params;
    Cached m_cached;
    std::vector<unsigned> m_match_offsets;
    std::vector<Byte> m_response;
    ErrorInfo m_error;
    std::atomic<std::uint8_t> m_completed{0};
    std::atomic<std::uint8_t> m_started{0};
    std::atomic<std::uint8_t> m_original_cmd{0};
    std::atomic<std::uint8_t> m_cancelled{0};
    int m_priority;
    int m_options;
    ProtocolType m_protocol;
};

} // namespace devio
