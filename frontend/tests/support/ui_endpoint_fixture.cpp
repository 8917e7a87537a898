/*
 * Runs the UI endpoint on a real router against a scripted service that answers from a table of
 * routes and records what it was asked. A test fills the table first; start() then creates the
 * router, registers the endpoints and starts it. The handlers and the test share the recorded and
 * the held requests under one mutex, and the test gets copies. TearDown() lets go of the held
 * requests before it stops the router, and drops the settings store only after the router that
 * used it.
 */
#include "support/ui_endpoint_fixture.h"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <ombi/configuration/configuration_endpoint.h>
#include <ombi/router/router.h>
#include <ombi/settings/settings.h>

namespace ombi::frontend::testing {

namespace {

using ombi::protocol::Message;
using ombi::router::request;
using ombi::router::request_ptr;

// The endpoint whose routes a test gives as a function.
class ui_scripted_service : public ombi::router::endpoint_base {
public:
    using registrar = std::function<void(ui_scripted_service&)>;
    explicit ui_scripted_service(registrar routes)
        : endpoint_base("scripted service"), routes_(std::move(routes)) {}
    void on_register() override { routes_(*this); }

private:
    registrar routes_;
};

// The UI endpoint, with a hook after each of its reads of "/configuration".
class ui_fixture_endpoint : public ombi::ui_endpoint::UIEndPoint {
public:
    ui_fixture_endpoint(ombi::ui_endpoint::ui_endpoint_options options,
                        const std::function<void()>& after_read)
        : UIEndPoint(options), after_read_(after_read) {}
    Configuration_Ptr get_configuration() override {
        auto read = UIEndPoint::get_configuration();
        if (after_read_)
            after_read_();
        return read;
    }

private:
    // A reference to the fixture's member, so a test may set or replace the hook even after
    // start(). The fixture must outlive this endpoint, which it does because TearDown() destroys
    // the router.
    const std::function<void()>& after_read_;
};

// Gives "none" without a payload, "unreadable" and the type URL when the type is not linked in or
// the bytes do not parse, and otherwise the type name with its fields in braces.
std::string payload_text(const Message& envelope) {
    if (!envelope.has_payload() || envelope.payload().type_url().empty())
        return "none";
    // Read by the type the payload names.
    const std::string& url = envelope.payload().type_url();
    // The type name is what follows the last slash: "prefix/pkg.Name" gives "pkg.Name". Without a
    // slash, rfind gives npos, which plus 1 wraps to 0, so the whole text is looked up.
    const auto* descriptor =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
            url.substr(url.rfind('/') + 1));
    std::unique_ptr<google::protobuf::Message> m(
        descriptor
            ? google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New()
            : nullptr);
    if (!m || !envelope.payload().UnpackTo(m.get()))
        return "unreadable " + envelope.payload().type_url();
    return m->GetTypeName() + " {" + m->ShortDebugString() + "}";
}

} // namespace

void ui_endpoint_fixture::SetUp() {
    root_ = std::make_unique<ombi::testing::test_root>();
    log_ = std::make_unique<ombi::testing::log_capture>();
}

void ui_endpoint_fixture::TearDown() {
    release_held_requests();
    // A test that never called start() has no running router to stop.
    if (router_started_)
        ombi::router::router::instance()->stop();
    ombi::router::router::destroy();
    // The router owned the endpoint, so this pointer dangles once the router is destroyed.
    ui_ = nullptr;
    if (with_configuration_)
        ombi::settings::destroy();
    log_.reset();
    root_.reset();
}

// Entries are appended, not merged: a pair served twice is registered twice. Ask serves() first to
// keep an earlier answer.
void ui_endpoint_fixture::serve(Message::Verb verb, const std::string& path,
                                ui_scripted_reply reply) {
    routes_.push_back({verb, path, std::move(reply)});
}

bool ui_endpoint_fixture::serves(Message::Verb verb, const std::string& path) const {
    for (const route& r : routes_)
        if (r.verb == verb && r.path == path)
            return true;
    return false;
}

void ui_endpoint_fixture::with_configuration_endpoint() {
    with_configuration_ = true;
}

void ui_endpoint_fixture::start(ombi::ui_endpoint::ui_endpoint_options options,
                                ombi::platform::clock* clock) {
    ombi::router::router_options router_options;
    router_options.watchdog_period = std::chrono::milliseconds(0);
    router_options.clock = clock;
    ombi::router::router::create("OmbiQuen", router_options);
    if (with_configuration_) {
        ombi::settings::options opts;
        // An hour outlasts a test, so no delayed flush comes due while one runs.
        opts.flush_delay = std::chrono::hours(1);
        ombi::settings::install(std::make_unique<ombi::settings>(opts));
        ombi::settings::instance()->set_string("brand", "Ombrisk Test");
        ombi::router::register_endpoint(ombi::configuration::make_endpoint());
    }
    ombi::router::register_endpoint(
        std::make_unique<ui_scripted_service>([this](ui_scripted_service& e) {
            for (const route& r : routes_) {
                // The handler keeps its own copy of the reply and does not depend on the table
                // after this loop.
                const ui_scripted_reply reply = r.reply;
                auto handler = [this, reply](const request_ptr& req) -> request::status {
                    {
                        // Recording and the choice to hold share one lock with
                        // release_held_requests(): a request is either in the list that is swapped
                        // out or finds releasing_ set, so none stays held. The lock ends before
                        // the reply, so a `handle` function may call seen().
                        std::lock_guard<std::mutex> lock(mutex_);
                        seen_.push_back({req->message().verb(), req->message().path(),
                                         payload_text(req->message())});
                        if (reply.never && !releasing_) {
                            held_.push_back(req);
                            return req->detach();
                        }
                    }
                    // Comes before code and payload, but after `never`: a reply with both is held
                    // until the release.
                    if (reply.handle)
                        return reply.handle(req);
                    // Reached only once releasing_ is set.
                    if (reply.never)
                        return req->complete_with_error(ombi::protocol::Result::UNREACHABLE,
                                                        "released by the test");
                    if (reply.code != ombi::protocol::Result::SUCCESS)
                        return req->complete_with_error(reply.code, "scripted failure");
                    return reply.payload ? req->complete(*reply.payload) : req->complete();
                };
                e.register_route(r.verb, r.path, handler, nullptr);
            }
        }));
    auto ui = std::make_unique<ui_fixture_endpoint>(options, after_configuration_read_);
    ui_ = ui.get();
    ombi::router::register_endpoint(std::move(ui));
    ombi::router::router::instance()->start();
    router_started_ = true;
}

std::vector<ui_seen_request> ui_endpoint_fixture::seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

std::vector<std::string> ui_endpoint_fixture::frontend_lines() const {
    std::vector<std::string> out;
    for (const auto& l : log_->lines())
        if (l.channel == "frontend" && l.level == ombi::platform::kit::LOG_LEVEL_INFO)
            out.push_back(l.message);
    return out;
}

std::vector<std::string> ui_endpoint_fixture::all_lines() const {
    std::vector<std::string> out;
    for (const auto& l : log_->lines())
        out.push_back(l.message);
    return out;
}

void ui_endpoint_fixture::release_held_requests() {
    std::vector<request_ptr> held;
    {
        // The list is taken under the lock and completed outside it, since a completion may lead
        // to a new request whose handler needs the same mutex. A second call finds the list empty,
        // so TearDown() can follow a test's own call.
        std::lock_guard<std::mutex> lock(mutex_);
        releasing_ = true;
        held.swap(held_);
    }
    for (const auto& r : held)
        r->complete_with_error(ombi::protocol::Result::UNREACHABLE, "released by the test");
}

} // namespace ombi::frontend::testing
