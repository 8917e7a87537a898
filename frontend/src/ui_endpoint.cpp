/*
 * Carries the window's requests to the other services over the router and turns their broadcasts
 * into Qt signals. A request method builds its route, sends through ombi::router and holds its
 * caller in wait_for_answer until a reply comes or the request limit runs out; the answer class
 * wraps both outcomes. on_register subscribes to the routes that need no receiver id, while the
 * register_* methods subscribe for one receiver at a time. A broadcast goes to its handler, where
 * take_record unpacks and checks it; an accepted record is logged and emitted as a shared pointer,
 * a refused one only leaves a warning, and the request is completed either way.
 */
#include "ui_endpoint.h"

#include <functional>
#include <utility>

#include <google/protobuf/any.pb.h>

#include <ombi/devices/routes.h>
#include <ombi/protocol/application.pb.h>
#include <ombi/protocol/corvel.pb.h>
#include <ombi/protocol/crash_reporting.pb.h>
#include <ombi/protocol/devices.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/protocol/updates.pb.h>
#include <ombi/router/router.h>
#include <ombi/util/logging.h>

namespace ombi::ui_endpoint {

namespace {

namespace pd = ombi::protocol::devices;
namespace device_routes = ombi::devices::routes;
using ombi::protocol::Result;

constexpr const char* ui_channel = "frontend";

// The routes of the other services the window asks.
constexpr const char* configuration_route = "/configuration";
// One route serves both adding and removing an id; the router verb, set or remove, tells them
// apart.
constexpr const char* known_unit_ids_route = "/configuration/known_device_unitids";
constexpr const char* analytics_status_route = "/corvel/status";
constexpr const char* analytics_event_route = "/corvel/event";
constexpr const char* crash_reporting_status_route = "/crash_reporting/status";
constexpr const char* update_check_now_route = "/updates/check_now";
constexpr const char* update_pending_route = "/updates/pending";
constexpr const char* update_install_route = "/updates/install";
constexpr const char* update_configure_route = "/updates/configure";
constexpr const char* update_status_changed_route = "/updates/status_changed";

// Takes a printf-style format, so a std::string argument must be passed as c_str() and an enum
// cast to int to match its specifier.
#define UI_LOG(...) OMBI_LOG_INFO(ui_channel, __VA_ARGS__)

// A route constant with its "%s" replaced by an id, taken as text (an id is never a format).
std::string route_for(const char* pattern, const std::string& id) {
    // The pattern is copied first because the replacement edits it in place and the route constant
    // must stay usable for the next id.
    std::string route = pattern;
    // Only the first "%s" is replaced, and the result is not scanned again, so an id that itself
    // holds "%s" goes in unchanged. For example "/a/%s/b" with id "7" gives "/a/7/b". A pattern
    // without a placeholder comes back as it is and the id is dropped.
    const auto at = route.find("%s");
    if (at != std::string::npos)
        route.replace(at, 2, id);
    return route;
}

// Takes a plain int because a protobuf enum field can hold a number that this build's enum does
// not declare.
std::string ferrin_result_text(int value) {
    // The generated _Name function gives an empty string for an undeclared number, which is how
    // the fallback is chosen: an undeclared 99 would read "unknown (99)". The function returns a
    // copy, so the caller does not depend on the lifetime of protobuf's own string.
    const std::string& name = ombi::protocol::updates::DownloadResult::FerrinResult_Name(
        static_cast<ombi::protocol::updates::DownloadResult::FerrinResult>(value));
    return name.empty() ? "unknown (" + std::to_string(value) + ")" : name;
}

// Why a record that unpacked still reaches no signal: empty when it is fine.
using record_check = std::function<std::string(const google::protobuf::Message&)>;

// Measures the serialized size, so it refuses any record that would take no bytes on the wire. For
// fields without presence tracking, a value equal to the default takes none, so a record with
// nothing but such defaults counts as empty too. Handlers for which that is a valid message must
// not use this check.
std::string refuse_empty(const google::protobuf::Message& record) {
    return record.ByteSizeLong() == 0 ? "the record is empty" : std::string();
}

} // namespace

// What a request's waiter got: the completed request, or nothing within the limit.
class UIEndPoint::answer {
public:
    // A null reply is a valid argument and stands for "no answer"; the methods below test for it
    // before they touch the reply.
    explicit answer(request_ptr reply) : reply_(std::move(reply)) {}

    // The answer's result code (0 when it carries none); UNREACHABLE when none came.
    std::int32_t result_code() const {
        // UNREACHABLE is filled in locally here, so the callers can log one number without first
        // asking whether a reply came.
        return reply_ ? reply_->result_code() : static_cast<std::int32_t>(Result::UNREACHABLE);
    }
    // False covers both a missing reply and a reply that reports failure; result_code() gives the
    // detail.
    bool succeeded() const { return reply_ && reply_->succeeded(); }
    // Fills `into` only when the whole payload is of its type.
    bool unpack(google::protobuf::Message& into) const {
        // Without a reply the target keeps its old content, so callers may pass a record with
        // values they want to keep on failure.
        if (!reply_)
            return false;
        // New() makes an empty message of the same concrete type as the target. Unpacking goes
        // into this spare one first, since a parse that fails half way could otherwise leave the
        // caller's record partly overwritten.
        std::unique_ptr<google::protobuf::Message> fresh(into.New());
        if (!reply_->try_unpack_payload(*fresh))
            return false;
        // CopyFrom clears the target before copying, so no field from an earlier answer survives
        // beside the new ones. It needs both messages to be of one type, which New() guarantees.
        into.CopyFrom(*fresh);
        return true;
    }

private:
    // Null when no answer came.
    request_ptr reply_;
};

// The QObject has no parent, so Qt's parent ownership will not delete it; whoever creates the
// endpoint must keep and release it.
UIEndPoint::UIEndPoint(ui_endpoint_options options)
    : QObject(nullptr), endpoint_base("/UIEndPoint"), options_(options) {
    // Done at construction, ahead of any signal: Qt has to know an argument's metatype before it
    // can queue a signal to a receiver in another thread.
    register_record_metatypes();
}

UIEndPoint::~UIEndPoint() = default;

// Callers create the pending result in the argument list, so the request is already issued when
// the wait starts. The calling thread is held here for up to request_limit milliseconds, which
// matters when the caller is the thread that draws the window.
UIEndPoint::answer
UIEndPoint::wait_for_answer(const char* tag, const std::string& route,
                            const ombi::router::future_result_ptr& pending) const {
    // get() is reached only once wait_for has reported a result. A null pending result skips the
    // wait and takes the same path as a timeout, with the same warning.
    if (pending && pending->wait_for(options_.request_limit.count()))
        return answer(pending->get());
    OMBI_LOG_WARNING(ui_channel, "%s => route: %s, no answer within %lld ms\n", tag, route.c_str(),
                     static_cast<long long>(options_.request_limit.count()));
    // The null answer lets the request methods go on without a special case: result_code() gives
    // UNREACHABLE, while succeeded() and unpack() give false.
    return answer(nullptr);
}

// Lets each subscription name its handler as a member pointer; the tag serves only to mark the log
// lines before and after the registration.
void UIEndPoint::subscribe(const char* tag, const std::string& route,
                           status (UIEndPoint::*handler)(const request_ptr&)) {
    UI_LOG("%s_START => route: %s\n", tag, route.c_str());
    // The lambda keeps a bare `this` and does not extend the endpoint's life, so no broadcast may
    // be delivered through it after the endpoint is destroyed. The handler's status is passed back
    // to the router unchanged.
    register_subscription(route,
                          [this, handler](const request_ptr& r) { return (this->*handler)(r); });
    UI_LOG("%s_END => route: %s\n", tag, route.c_str());
}

// These routes are fixed and hold no id, so they can be subscribed before any receiver is known.
// Routes that belong to one receiver wait for the register_*_subscription calls, which supply its
// id.
void UIEndPoint::on_register() {
    subscribe("SUBSCRIBE_TO_DEVICE_STATE_CHANGE", device_routes::state_changed,
              &UIEndPoint::on_device_state_changed);
    subscribe("SUBSCRIBE_TO_DEVICE_ARRIVAL", device_routes::arrival,
              &UIEndPoint::on_device_arrival);
    subscribe("SUBSCRIBE_TO_DEVICE_REMOVAL", device_routes::removal,
              &UIEndPoint::on_device_removal);
    subscribe("SUBSCRIBE_TO_APP_UPDATE_STATUS_CHANGES", update_status_changed_route,
              &UIEndPoint::on_update_status_changed);
    // The same route is read by get_configuration and written by set_configuration, so a change in
    // its text affects all three uses together.
    subscribe("SUBSCRIBE_TO_CONFIGURATION_CHANGES", configuration_route,
              &UIEndPoint::on_configuration_changed);
}

// ---- requests --------------------------------------------------------------------------

void UIEndPoint::start_devio() {
    const std::string route = device_routes::devio_start;
    UI_LOG("SET_DEVIO_START_START => route: %s\n", route.c_str());
    // The set carries no payload; the route alone says what is wanted. The outcome goes to the log
    // and not to the caller.
    const answer a = wait_for_answer("SET_DEVIO_START", route, ombi::router::set(route));
    UI_LOG("SET_DEVIO_START_END => route: %s, result_code: %d\n", route.c_str(), a.result_code());
}

void UIEndPoint::set_configuration(const Configuration_Ptr& configuration) {
    const std::string route = configuration_route;
    UI_LOG("SET_CONFIGURATION_START => route: %s\n", route.c_str());
    // This test must stay ahead of the copy below, which dereferences the pointer. Nothing is sent
    // for a null configuration, and the log then shows a START line without its END.
    if (!configuration) {
        OMBI_LOG_WARNING(ui_channel, "SET_CONFIGURATION => route: %s, no configuration to send\n",
                         route.c_str());
        return;
    }
    // A full copy, because the next step removes a field and the caller's shared configuration
    // must not change under its other holders.
    ombi::protocol::application::Configuration sent = *configuration;
    // Autolaunch is left out of what is sent, so a value set by the caller does not travel with
    // this request. Code that needs to change it cannot do so through this method.
    sent.clear_autolaunch();
    const answer a = wait_for_answer("SET_CONFIGURATION", route, ombi::router::set(route, &sent));
    UI_LOG("SET_CONFIGURATION_END => route: %s, result_code: %d\n", route.c_str(), a.result_code());
}

UIEndPoint::Configuration_Ptr UIEndPoint::get_configuration() {
    const std::string route = configuration_route;
    UI_LOG("GET_CONFIGURATION_START => route: %s\n", route.c_str());
    const answer a = wait_for_answer("GET_CONFIGURATION", route, ombi::router::get(route));
    // A new record for each call, so the caller may change what it gets without affecting an
    // earlier result.
    auto configuration = std::make_shared<ombi::protocol::application::Configuration>();
    const bool unpacked = a.unpack(*configuration);
    UI_LOG("GET_CONFIGURATION_END => route: %s, successful_unpack: %d\n", route.c_str(),
           unpacked ? 1 : 0);
    // Null means that no reply came or that its payload was not a Configuration; callers must test
    // for it. The choice rests on the unpacking alone, not on the reply's result code.
    if (!unpacked)
        return nullptr;
    return configuration;
}

void UIEndPoint::add_known_device_unit_id(const std::string& unit_id) {
    const std::string route = known_unit_ids_route;
    UI_LOG("SET_KNOWN_DEVICE_UNIT_ID_START => route: %s\n", route.c_str());
    ombi::protocol::application::Configuration sent;
    // The id travels as the single entry of an otherwise unset Configuration. The route limits the
    // request to the id list, so the unset fields are not meant as new values.
    sent.add_known_device_unitids(unit_id);
    const answer a =
        wait_for_answer("SET_KNOWN_DEVICE_UNIT_ID", route, ombi::router::set(route, &sent));
    UI_LOG("SET_KNOWN_DEVICE_UNIT_ID_END => route: %s, result_code: %d\n", route.c_str(),
           a.result_code());
}

// Sends the same one-entry record as add_known_device_unit_id; the remove verb is the only thing
// that reverses its meaning.
void UIEndPoint::remove_known_device_unit_id(const std::string& unit_id) {
    const std::string route = known_unit_ids_route;
    UI_LOG("REMOVE_KNOWN_DEVICE_UNIT_ID_START => route: %s\n", route.c_str());
    ombi::protocol::application::Configuration sent;
    sent.add_known_device_unitids(unit_id);
    const answer a =
        wait_for_answer("REMOVE_KNOWN_DEVICE_UNIT_ID", route, ombi::router::remove(route, &sent));
    UI_LOG("REMOVE_KNOWN_DEVICE_UNIT_ID_END => route: %s, result_code: %d\n", route.c_str(),
           a.result_code());
}

// The receiver goes into the route, while the device and the method go into the payload. Nothing
// is returned: pairing states reach the window through on_device_pairing_state_changed, which
// needs its own subscription for the same receiver.
void UIEndPoint::initiate_device_pairing(const std::string& receiver_id,
                                         const std::string& device_address,
                                         pd::Receiver_Pairing_AuthenticationMethod method) {
    const std::string route = route_for(device_routes::pair, receiver_id);
    UI_LOG("SET_INITIATE_DEVICE_PAIRING_START => route: %s, device_address: %s, "
           "authentication_method: %d\n",
           route.c_str(), device_address.c_str(), static_cast<int>(method));
    pd::Receiver_Pairing pairing;
    pairing.set_device_address(device_address);
    pairing.set_authentication_method(method);
    const answer a =
        wait_for_answer("SET_INITIATE_DEVICE_PAIRING", route, ombi::router::set(route, &pairing));
    pd::Receiver_Pairing reply;
    // The result of unpack is not needed because the reply is used for logging alone. If unpacking
    // fails, the reply keeps its defaults and the line below shows an empty address and error 0,
    // so read result_code before trusting those values.
    a.unpack(reply);
    UI_LOG("SET_INITIATE_DEVICE_PAIRING_END => route: %s, device_address: %s, "
           "authentication_method: %d, error: %d, receiver_id: %s, result_code: %d\n",
           route.c_str(), reply.device_address().c_str(),
           static_cast<int>(reply.authentication_method()), static_cast<int>(reply.error()),
           reply.receiver_id().c_str(), a.result_code());
}

// Names only the receiver, not the device, so no address has to be remembered in order to cancel.
void UIEndPoint::cancel_device_pairing(const std::string& receiver_id) {
    const std::string route = route_for(device_routes::pair_cancel, receiver_id);
    UI_LOG("SET_CANCEL_DEVICE_PAIRING_START => route: %s\n", route.c_str());
    const answer a = wait_for_answer("SET_CANCEL_DEVICE_PAIRING", route, ombi::router::set(route));
    pd::Receiver_Pairing reply;
    // As in initiate_device_pairing, a reply that does not unpack leaves the defaults. This END
    // line has no result code, so a missing answer shows in the warning from wait_for_answer.
    a.unpack(reply);
    UI_LOG("SET_CANCEL_DEVICE_PAIRING_END => route: %s, error: %d\n", route.c_str(),
           static_cast<int>(reply.error()));
}

// Here the route's placeholder takes a device id, not a receiver id as in the pairing calls above.
void UIEndPoint::unpair_device(const std::string& device_id) {
    const std::string route = route_for(device_routes::unpair, device_id);
    UI_LOG("SET_UNPAIR_DEVICE_START => route: %s\n", route.c_str());
    const answer a = wait_for_answer("SET_UNPAIR_DEVICE", route, ombi::router::set(route));
    pd::Receiver_Pairing reply;
    a.unpack(reply);
    UI_LOG("SET_UNPAIR_DEVICE_END => route: %s, result_code: %d, error: %d\n", route.c_str(),
           a.result_code(), static_cast<int>(reply.error()));
}

void UIEndPoint::set_device_discovery_status(const std::string& receiver_id,
                                             pd::Receiver_Discovery_Status status) {
    const std::string route = route_for(device_routes::discovery_status, receiver_id);
    UI_LOG("SET_DISCOVERY_STATUS_START => route: %s, status: %d\n", route.c_str(),
           static_cast<int>(status));
    pd::Receiver_Discovery discovery;
    discovery.set_status(status);
    const answer a =
        wait_for_answer("SET_DISCOVERY_STATUS", route, ombi::router::set(route, &discovery));
    // The status logged here is the one requested, not one read from the reply. The state the
    // receiver reports comes separately, through on_device_discovery_state_changed.
    UI_LOG("SET_DISCOVERY_STATUS_END => route: %s, status: %d, result_code: %d\n", route.c_str(),
           static_cast<int>(status), a.result_code());
}

void UIEndPoint::set_device_locking_status(const std::string& receiver_id,
                                           pd::Receiver_Locking_Status status) {
    const std::string route = route_for(device_routes::locking_status, receiver_id);
    UI_LOG("SET_LOCKING_STATUS_START => route: %s, status: %d\n", route.c_str(),
           static_cast<int>(status));
    pd::Receiver_Locking locking;
    locking.set_status(status);
    const answer a =
        wait_for_answer("SET_LOCKING_STATUS", route, ombi::router::set(route, &locking));
    // As with discovery, this repeats the requested status; the reported state comes through
    // on_device_locking_state_changed.
    UI_LOG("SET_LOCKING_STATUS_END => route: %s, status: %d, result_code: %d\n", route.c_str(),
           static_cast<int>(status), a.result_code());
}

bool UIEndPoint::get_analytics_status(ombi::protocol::corvel::Status& status) {
    const std::string route = analytics_status_route;
    UI_LOG("GET_ANALYTICS_STATUS_START => route: %s\n", route.c_str());
    const answer a = wait_for_answer("GET_ANALYTICS_STATUS", route, ombi::router::get(route));
    // A false return leaves the caller's status untouched, since unpack writes to it only after a
    // complete parse. A reply that unpacks counts as success here whatever its result code.
    const bool unpacked = a.unpack(status);
    UI_LOG("GET_ANALYTICS_STATUS_END => route: %s, successful_unpack: %d\n", route.c_str(),
           unpacked ? 1 : 0);
    return unpacked;
}

bool UIEndPoint::set_analytics_status(const ombi::protocol::corvel::Status& status) {
    const std::string route = analytics_status_route;
    UI_LOG("SET_ANALYTICS_STATUS_START => route: %s\n", route.c_str());
    const answer a =
        wait_for_answer("SET_ANALYTICS_STATUS", route, ombi::router::set(route, &status));
    UI_LOG("SET_ANALYTICS_STATUS_END => route: %s, result_code: %d\n", route.c_str(),
           a.result_code());
    // False does not tell a refusal from a timeout; the result code in the log does, with
    // UNREACHABLE standing for no answer.
    return a.succeeded();
}

// Waits for its answer like the other requests, so a caller that reports events in a row can be
// held for up to one request limit per event.
bool UIEndPoint::set_analytics_event(const ombi::protocol::corvel::Event& event) {
    const std::string route = analytics_event_route;
    UI_LOG("SET_ANALYTICS_EVENT_START => route: %s\n", route.c_str());
    const answer a =
        wait_for_answer("SET_ANALYTICS_EVENT", route, ombi::router::set(route, &event));
    UI_LOG("SET_ANALYTICS_EVENT_END => route: %s, result_code: %d\n", route.c_str(),
           a.result_code());
    return a.succeeded();
}

bool UIEndPoint::get_crash_reporting_status(ombi::protocol::crash_reporting::Status& status) {
    const std::string route = crash_reporting_status_route;
    UI_LOG("GET_CRASH_REPORTING_STATUS_START => route: %s\n", route.c_str());
    const answer a = wait_for_answer("GET_CRASH_REPORTING_STATUS", route, ombi::router::get(route));
    // Follows the same contract as get_analytics_status: on false the caller's record is
    // unchanged.
    const bool unpacked = a.unpack(status);
    UI_LOG("GET_CRASH_REPORTING_STATUS_END => route: %s, successful_unpack: %d\n", route.c_str(),
           unpacked ? 1 : 0);
    return unpacked;
}

bool UIEndPoint::set_crash_reporting_status(const ombi::protocol::crash_reporting::Status& status) {
    const std::string route = crash_reporting_status_route;
    UI_LOG("SET_CRASH_REPORTING_STATUS_START => route: %s\n", route.c_str());
    const answer a =
        wait_for_answer("SET_CRASH_REPORTING_STATUS", route, ombi::router::set(route, &status));
    UI_LOG("SET_CRASH_REPORTING_STATUS_END => route: %s, result_code: %d\n", route.c_str(),
           a.result_code());
    return a.succeeded();
}

bool UIEndPoint::check_for_update(ombi::protocol::updates::UpdateRequest request) {
    const std::string route = update_check_now_route;
    UI_LOG("CHECK_FOR_UPDATE_START => route: %s\n", route.c_str());
    const answer a = wait_for_answer("CHECK_FOR_UPDATE", route, ombi::router::set(route, &request));
    UI_LOG("CHECK_FOR_UPDATE_END => route: %s, result_code: %d\n", route.c_str(), a.result_code());
    // True says that the request succeeded, not that an update exists. Download results arrive
    // through on_update_status_changed or are fetched with check_pending_updates.
    return a.succeeded();
}

bool UIEndPoint::check_pending_updates(ombi::protocol::updates::DownloadResult& result) {
    const std::string route = update_pending_route;
    UI_LOG("CHECK_PENDING_UPDATES_START => route: %s\n", route.c_str());
    const answer a = wait_for_answer("CHECK_PENDING_UPDATES", route, ombi::router::get(route));
    // Stricter than the status getters: the reply must report success before its payload is read,
    // so a failed reply that still carries a record leaves the caller's result alone. A download
    // result with nothing but zeros still gives true, as it is a valid "no update available".
    const bool succeeded = a.succeeded() && a.unpack(result);
    UI_LOG("CHECK_PENDING_UPDATES_END => route: %s, result_code: %d\n", route.c_str(),
           a.result_code());
    return succeeded;
}

void UIEndPoint::install_pending_updates() {
    const std::string route = update_install_route;
    UI_LOG("INSTALL_PENDING_UPDATES_START => route: %s\n", route.c_str());
    // The wait covers the answer to the request, and the result code is only logged, so a return
    // from here does not tell the caller that anything was installed.
    const answer a = wait_for_answer("INSTALL_PENDING_UPDATES", route, ombi::router::set(route));
    UI_LOG("INSTALL_PENDING_UPDATES_END => route: %s, result_code: %d\n", route.c_str(),
           a.result_code());
}

void UIEndPoint::configure_updater(const ombi::protocol::updates::Config& config) {
    const std::string route = update_configure_route;
    UI_LOG("SET_UPDATER_CONFIGURATION_START => route: %s\n", route.c_str());
    const answer a =
        wait_for_answer("SET_UPDATER_CONFIGURATION", route, ombi::router::set(route, &config));
    UI_LOG("SET_UPDATER_CONFIGURATION_END => route: %s, result_code: %d\n", route.c_str(),
           a.result_code());
}

// ---- subscriptions ---------------------------------------------------------------------

void UIEndPoint::register_device_discovery_advertise_subscription(const std::string& receiver_id) {
    // This and the register methods below fill one receiver's id into the route and share one
    // handler among receivers. Repeated calls for the same receiver are not filtered here; each
    // one registers again, so the caller should keep track of which receivers it has subscribed.
    subscribe("SUBSCRIBE_TO_DEVICE_DISCOVERY_ADVERTISE",
              route_for(device_routes::discovery_advertised, receiver_id),
              &UIEndPoint::on_device_discovery_advertise);
}

void UIEndPoint::register_device_discovery_recovery_subscription(const std::string& receiver_id) {
    subscribe("SUBSCRIBE_TO_DEVICE_DISCOVERY_RECOVERY",
              route_for(device_routes::discovery_recovery, receiver_id),
              &UIEndPoint::on_device_discovery_recovery);
}

void UIEndPoint::register_discovery_state_changed_subscription(const std::string& receiver_id) {
    subscribe("SUBSCRIBE_TO_DISCOVERY_STATE_CHANGE",
              route_for(device_routes::discovery_changed, receiver_id),
              &UIEndPoint::on_device_discovery_state_changed);
}

void UIEndPoint::register_locking_state_changed_subscription(const std::string& receiver_id) {
    subscribe("SUBSCRIBE_TO_LOCKING_STATE_CHANGE",
              route_for(device_routes::locking_changed, receiver_id),
              &UIEndPoint::on_device_locking_state_changed);
}

// Broadcasts for a receiver reach the window only if this was called with its id, so pairing needs
// it as well as initiate_device_pairing.
void UIEndPoint::register_pairing_state_changed_subscription(const std::string& receiver_id) {
    subscribe("SUBSCRIBE_TO_PAIRING_STATE_CHANGE",
              route_for(device_routes::pair_changed, receiver_id),
              &UIEndPoint::on_device_pairing_state_changed);
}

void UIEndPoint::register_pairing_passkey_displayed_subscription(const std::string& receiver_id) {
    subscribe("SUBSCRIBE_TO_PAIRING_PASSKEY_DISPLAYED",
              route_for(device_routes::passkey_displayed, receiver_id),
              &UIEndPoint::on_device_pairing_passkey_displayed);
}

void UIEndPoint::register_pairing_passkey_entry_subscription(const std::string& receiver_id) {
    subscribe("SUBSCRIBE_TO_PAIRING_PASSKEY_ENTRY",
              route_for(device_routes::passkey_entry, receiver_id),
              &UIEndPoint::on_device_pairing_passkey_entry);
}

// ---- broadcasts ------------------------------------------------------------------------

namespace {

// A fresh record of the broadcast, or none (with the reason logged) when the broadcast
// carries no such record, an empty one, or one the window cannot place.
template <typename Record>
std::shared_ptr<Record> take_record(const char* tag, const ombi::router::request_ptr& r,
                                    const record_check& check) {
    // Held by a shared pointer because the signal hands the same record to its receivers, possibly
    // after the handler has returned. Each broadcast gets its own record, so a later one cannot
    // change what a slot still holds.
    auto record = std::make_shared<Record>();
    if (!r->try_unpack_payload(*record)) {
        // The type found is logged beside the type expected, which separates a wrong payload from
        // an absent one, shown as "none".
        const std::string type = r->message().payload().type_url();
        OMBI_LOG_WARNING(ui_channel, "%s => route: %s, refused: the payload is no %s (%s)\n", tag,
                         r->message().path().c_str(), Record::descriptor()->full_name().c_str(),
                         type.empty() ? "none" : type.c_str());
        return nullptr;
    }
    // Handlers pass nullptr to accept any record of the right type. That makes an empty
    // std::function, and calling one would throw, hence the test.
    if (check) {
        // The returned text is both verdict and log message: empty accepts the record, anything
        // else refuses it and is printed as the reason.
        const std::string why = check(*record);
        if (!why.empty()) {
            OMBI_LOG_WARNING(ui_channel, "%s => route: %s, refused: %s\n", tag,
                             r->message().path().c_str(), why.c_str());
            return nullptr;
        }
    }
    return record;
}

// The static_cast is unchecked, so this may be paired only with take_record<Device_Info>. A wholly
// empty record also has an empty id, so refuse_empty is not needed as well.
std::string refuse_device_without_id(const google::protobuf::Message& m) {
    const auto& info = static_cast<const pd::Device_Info&>(m);
    return info.id().empty() ? "the device record has no id" : std::string();
}

// Record cannot be deduced from the parameter, so callers must name it, and it must be the same
// type they give to take_record; otherwise the cast below reads the wrong type.
template <typename Record>
std::string refuse_without_address(const google::protobuf::Message& m) {
    // An empty record would fail the address test too; asking first gives the log the more exact
    // reason.
    const std::string empty = refuse_empty(m);
    if (!empty.empty())
        return empty;
    return static_cast<const Record&>(m).device_address().empty()
               ? "the record has no device address"
               : std::string();
}

} // namespace

void UIEndPoint::dump_device_info(const char* tag, const pd::Device_Info& info) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const auto battery_level = info.battery_discharge_level();
#pragma GCC diagnostic pop
    // pid and unit_id print in hexadecimal, so a pid of 45 appears as 0x2d, while 0 prints without
    // the prefix. Authentication method 0 is also what a device without pairing info shows, so the
    // number alone does not prove that a method was reported.
    UI_LOG(
        "%s => id: %s, display_name: %s, pid: %#x, connection_type: %d, state: %d, receiver: %s, "
        "unit_id: %#x, battery_level: %d, authentication_method: %d\n",
        tag, info.id().c_str(), info.display_name().c_str(), info.pid(),
        static_cast<int>(info.connection_type()), static_cast<int>(info.state()),
        info.receiver().c_str(), info.unit_id(), static_cast<int>(battery_level),
        info.has_halcyn_pairing_info()
            ? static_cast<int>(info.halcyn_pairing_info().authentication_method())
            : 0);
}

UIEndPoint::status UIEndPoint::on_device_state_changed(const request_ptr& r) {
    if (auto info =
            take_record<pd::Device_Info>("ON_DEVICE_STATE_CHANGED", r, refuse_device_without_id)) {
        dump_device_info("ON_DEVICE_STATE_CHANGED", *info);
        // Slots connected directly run inside this emit, before the request is completed, so a
        // slow one delays the completion. Receivers in another thread get the shared record
        // through Qt's queue under the default connection type.
        Q_EMIT device_state_changed(info);
    }
    // Completed for a refused record too: the refusal is a matter for the log, and the request
    // must not stay open because of it.
    return r->complete();
}

UIEndPoint::status UIEndPoint::on_device_arrival(const request_ptr& r) {
    if (auto info =
            take_record<pd::Device_Info>("ON_DEVICE_ARRIVAL", r, refuse_device_without_id)) {
        dump_device_info("ON_DEVICE_ARRIVAL", *info);
        Q_EMIT device_arrival(info);
    }
    return r->complete();
}

// A removal needs the id as much as an arrival does, since it tells the window which device to
// drop; other fields may be unset.
UIEndPoint::status UIEndPoint::on_device_removal(const request_ptr& r) {
    if (auto info =
            take_record<pd::Device_Info>("ON_DEVICE_REMOVAL", r, refuse_device_without_id)) {
        dump_device_info("ON_DEVICE_REMOVAL", *info);
        Q_EMIT device_removal(info);
    }
    return r->complete();
}

UIEndPoint::status UIEndPoint::on_update_status_changed(const request_ptr& r) {
    // An all-zero download result is a real one: no update available.
    if (auto result = take_record<ombi::protocol::updates::DownloadResult>(
            "ON_UPDATE_STATUS_CHANGED", r, nullptr)) {
        UI_LOG("ON_UPDATE_STATUS_CHANGED => Update status is: %s \n",
               ferrin_result_text(static_cast<int>(result->result())).c_str());
        Q_EMIT update_status_changed(result);
    }
    return r->complete();
}

UIEndPoint::status UIEndPoint::on_configuration_changed(const request_ptr& r) {
    if (auto record = take_record<ombi::protocol::application::Configuration>(
            "ON_CONFIGURATION_CHANGED", r, nullptr)) {
        // Logs the number of key-value entries and not their content. A configuration with nothing
        // set is accepted and emitted, because no check is given.
        UI_LOG("ON_CONFIGURATION_CHANGED => key_value entries: %d\n", record->key_value_size());
        Q_EMIT configuration_changed(record);
    }
    return r->complete();
}

// An advertisement without an address is refused because the window could not act on it:
// initiate_device_pairing takes the device's address.
UIEndPoint::status UIEndPoint::on_device_discovery_advertise(const request_ptr& r) {
    if (auto ad = take_record<pd::Receiver_Advertise>(
            "ON_DEVICE_DISCOVERY_ADVERTISE", r, refuse_without_address<pd::Receiver_Advertise>)) {
        UI_LOG("ON_DEVICE_DISCOVERY_ADVERTISE => name: %s, device_type: %d, device_address: %s, "
               "pid: %d, psd: %d, authentication_method: %d, receiver_id: %s\n",
               ad->name().c_str(), static_cast<int>(ad->device_type()),
               ad->device_address().c_str(), static_cast<int>(ad->pid()),
               static_cast<int>(ad->psd()), static_cast<int>(ad->authentication_method()),
               ad->receiver_id().c_str());
        Q_EMIT device_discovery_advertise(ad);
    }
    return r->complete();
}

UIEndPoint::status UIEndPoint::on_device_discovery_recovery(const request_ptr& r) {
    if (auto rec = take_record<pd::Receiver_Recovery>(
            "ON_DEVICE_DISCOVERY_RECOVERY", r, refuse_without_address<pd::Receiver_Recovery>)) {
        UI_LOG("ON_DEVICE_DISCOVERY_RECOVERY => name: %s, device_address: %s, pid: %d, unit_id: "
               "%#x, receiver_id: %s\n",
               rec->name().c_str(), rec->device_address().c_str(), static_cast<int>(rec->pid()),
               rec->unit_id(), rec->receiver_id().c_str());
        Q_EMIT device_discovery_recovery(rec);
    }
    return r->complete();
}

// refuse_empty drops a record with nothing set. Where the fields have no presence tracking, state
// 0 with error 0 and nothing else serializes to 0 bytes and is refused, while any nonzero state or
// error gets through.
UIEndPoint::status UIEndPoint::on_device_discovery_state_changed(const request_ptr& r) {
    if (auto d = take_record<pd::Receiver_Discovery>("ON_DEVICE_DISCOVERY_STATE_CHANGED", r,
                                                     refuse_empty)) {
        UI_LOG("ON_DEVICE_DISCOVERY_STATE_CHANGED => state: %d, error: %d\n",
               static_cast<int>(d->state()), static_cast<int>(d->error()));
        Q_EMIT device_discovery_state_changed(d);
    }
    return r->complete();
}

// The empty-record rule is the same as for the discovery state: a broadcast that serializes to no
// bytes emits nothing.
UIEndPoint::status UIEndPoint::on_device_locking_state_changed(const request_ptr& r) {
    if (auto l =
            take_record<pd::Receiver_Locking>("ON_DEVICE_LOCKING_STATE_CHANGED", r, refuse_empty)) {
        UI_LOG("ON_DEVICE_LOCKING_STATE_CHANGED => state: %d, error: %d\n",
               static_cast<int>(l->state()), static_cast<int>(l->error()));
        Q_EMIT device_locking_state_changed(l);
    }
    return r->complete();
}

UIEndPoint::status UIEndPoint::on_device_pairing_state_changed(const request_ptr& r) {
    if (auto p = take_record<pd::Receiver_PairingState>("ON_DEVICE_PAIRING_STATE_CHANGED", r,
                                                        refuse_empty)) {
        UI_LOG("ON_DEVICE_PAIRING_STATE_CHANGED => device_address: %s, receiver_id: %s, state: %d, "
               "error: %d, pairing_slot: %d\n",
               p->device_address().c_str(), p->receiver_id().c_str(), static_cast<int>(p->state()),
               static_cast<int>(p->error()), static_cast<int>(p->pairing_slot()));
        Q_EMIT device_pairing_state_changed(p);
    }
    return r->complete();
}

// The passkey leaves this handler only inside the emitted record. The warnings in take_record keep
// to this as well, as they print the route, type names and a fixed reason, never field values; a
// new check must not put the content into its reason.
UIEndPoint::status UIEndPoint::on_device_pairing_passkey_displayed(const request_ptr& r) {
    if (auto p = take_record<pd::Receiver_PassKeyDisplay>("ON_DEVICE_PAIRING_PASSKEY_DISPLAYED", r,
                                                          refuse_empty)) {
        // The passkey is a secret between the user and the device: never in a log.
        UI_LOG("ON_DEVICE_PAIRING_PASSKEY_DISPLAYED => device_address: %s, receiver_id: %s\n",
               p->device_address().c_str(), p->receiver_id().c_str());
        Q_EMIT device_pairing_passkey_displayed(p);
    }
    return r->complete();
}

// Each entry broadcast becomes one signal and nothing is kept between them, so counting the steps
// is left to the receiver of the signal.
UIEndPoint::status UIEndPoint::on_device_pairing_passkey_entry(const request_ptr& r) {
    if (auto p = take_record<pd::Receiver_PassKeyEntry>("ON_DEVICE_PAIRING_PASSKEY_ENTRY", r,
                                                        refuse_empty)) {
        UI_LOG("ON_DEVICE_PAIRING_PASSKEY_ENTRY => device_address: %s, receiver_id: %s, code: %d\n",
               p->device_address().c_str(), p->receiver_id().c_str(), static_cast<int>(p->code()));
        Q_EMIT device_pairing_passkey_entry(p);
    }
    return r->complete();
}

} // namespace ombi::ui_endpoint
