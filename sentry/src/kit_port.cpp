/*
 * Carries the reporter's calls out to the crash kit, the process functions and the router. Apart
 * from consent and the random draws, the methods are plain forwards that hand back the callee's
 * result. The random generator is the state kept here and has no lock of its own, so draw and
 * reseed need a caller that runs them one at a time, as sentry.cpp does under its exclusive lock.
 */
#include "ombi/crash_reporting/kit_port.h"

#include <random>

#include <ombi/protocol/crash_reporting.pb.h>
#include <ombi/router/request.h>
#include <ombi/router/router.h>
#include <ombi/util/logging.h>

namespace ombi::crash_reporting {
namespace {

namespace kit = ombi::platform::crash_kit;
constexpr const char* status_path = "/crash_reporting/status";

class real_port final : public kit_port {
public:
    kit::init_result init(const kit::options& o) override { return kit::init(o); }
    void close() override { kit::close(); }
    void add_breadcrumb(const kit::breadcrumb& crumb) override { kit::add_breadcrumb(crumb); }
    void set_user(const kit::user& who) override { kit::set_user(who); }
    void set_context(const std::string& key, const kit::fields& f) override {
        kit::set_context(key, f);
    }
    void add_stacktrace(kit::event& target) override { kit::add_stacktrace(target); }
    kit::capture_result capture_event(const kit::event& e) override {
        return kit::capture_event(e);
    }

    // The answer comes on the router's callback queue.
    void ask_consent(std::function<void(bool)> answer) override {
        router::get_with_callback(status_path, [answer = std::move(answer)](
                                                   const router::request::ptr& reply) {
            ombi::protocol::crash_reporting::Status status;
            // Stays false when there is no reply or its payload does not unpack, so a failed
            // request counts as a refusal.
            bool opted_in = false;
            if (reply && reply->try_unpack_payload(status))
                opted_in = status.enabled();
            else
                OMBI_LOG_ERROR("global", "Received an unexpected response from %s.\n", status_path);
            // Reached on the failure path too: the caller counts its open checks down inside the
            // answer, and its destructor waits for that count to reach zero.
            answer(opted_in);
        });
    }

    // Uniform in [0, 1): 0 can come up, 1 is outside the range.
    double draw() override { return uniform_(generator_); }
    void reseed() override { generator_.seed(std::random_device{}()); }

    std::vector<platform::process::process_entry> list_processes() override {
        return platform::process::list_processes();
    }
    bool terminate(pid_t pid) override { return platform::process::terminate(pid); }
    pid_t current_pid() override { return platform::process::current_pid(); }

private:
    std::mt19937 generator_; // the default seed until the first start
    std::uniform_real_distribution<double> uniform_{0.0, 1.0};
};

} // namespace

std::unique_ptr<kit_port> real_kit_port() {
    return std::make_unique<real_port>();
}

} // namespace ombi::crash_reporting
