/*
 * Supports router tests with a polling wait, a log recorder, a scriptable endpoint and the fixture
 * around them. SetUp() installs the recorder before it creates the router; a test then registers
 * endpoints with add() and calls start(). TearDown() goes the other way round, so lines logged
 * while the router stops still reach the recorder.
 */
#include "router_fixture.h"

#include <thread>

namespace ombi::router::testing {

namespace kit = ombi::platform::kit;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The condition is tested before the deadline, so it runs at least once even with a zero
        // limit.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

log_capture::log_capture(std::uint32_t threshold)
    : recorder_(std::make_shared<recording_logger>()) {
    kit::global_logger_mgr::reset();
    kit::global_logger_mgr::create(threshold, 0, "router-test")->add_default_logger(recorder_);
}

log_capture::~log_capture() {
    kit::global_logger_mgr::reset();
}

std::size_t log_capture::count(std::uint32_t level, const std::string& text) const {
    std::size_t n = 0;
    // The level must be equal, not merely as high; an empty `text` matches each line of that
    // level.
    for (const auto& line : recorder_->lines())
        if (line.level == level && line.message.find(text) != std::string::npos)
            ++n;
    return n;
}

test_endpoint::test_endpoint(std::string name, registrar r)
    : endpoint_base(std::move(name)), routes(std::move(r)) {}

void test_endpoint::on_register() {
    if (routes)
        routes(*this);
}

request::status test_endpoint::start(const request_ptr& r) {
    return on_start ? on_start(r) : r->complete();
}

request::status test_endpoint::stop(const request_ptr& r) {
    return on_stop ? on_stop(r) : r->complete();
}

void router_fixture::SetUp() {
    log_ = std::make_unique<log_capture>();
    router::create("OmbiQuen", options_);
}

void router_fixture::TearDown() {
    if (started_)
        stop();
    router::destroy();
    log_.reset();
}

test_endpoint* router_fixture::add(std::string name, test_endpoint::registrar routes) {
    auto endpoint = std::make_unique<test_endpoint>(std::move(name), std::move(routes));
    // Taken before the move, which leaves `endpoint` null; usable only while the router keeps the
    // endpoint.
    test_endpoint* raw = endpoint.get();
    register_endpoint(std::move(endpoint));
    return raw;
}

ombi::protocol::Message router_fixture::envelope(ombi::protocol::Message::Verb verb,
                                                 const std::string& path) {
    ombi::protocol::Message m;
    m.set_verb(verb);
    m.set_path(path);
    return m;
}

} // namespace ombi::router::testing
