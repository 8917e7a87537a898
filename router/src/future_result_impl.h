#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ombi/platform/clock.h>
#include <ombi/router/future_result.h>
#include <ombi/util/shared_object.h>

namespace ombi::protocol {
class Message;
} // namespace ombi::protocol

namespace ombi::router {

class future_result_impl final : public future_result,
                                 public ombi::util::shared_object<future_result> {
public:
    static std::shared_ptr<future_result_impl>
    make(ombi::platform::clock& clock = ombi::platform::real_clock());

    request_ptr get() override;
    bool wait_for(std::int64_t milliseconds) override;
    bool is_ready() override;

    // Called by the completing request; a second call only logs.
    void set_result(const request_ptr& completed);
    // The router's own answer to a message that it refuses or cannot route.
    void fail(const ombi::protocol::Message& envelope, std::int32_t code, const std::string& what);
    // Keeps a request alive at least as long as this future.
    void keep_request(const request_ptr& r);

    struct make_key {
        explicit make_key() = default;
    };
    // Only through make().
    future_result_impl(make_key, ombi::platform::clock& clock) : clock_(clock) {}

private:
    ombi::platform::clock& clock_;

    std::vector<request_ptr> kept_;
    std::mutex mutex_;
    std::condition_variable cv_;
    request_ptr result_;

    friend class ombi::util::shared_object<future_result>;
};

} // namespace ombi::router
