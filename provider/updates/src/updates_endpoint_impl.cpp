#include "updates_endpoint_impl.h"

#include <limits>
#include <stdexcept>

#include <ombi/protocol/updates.pb.h>

#include "ombi/updates/software_updater_mgr.h"

namespace ombi::updates {

namespace {

namespace pu = ombi::protocol::updates;

} // namespace

updates_endpoint_impl::updates_endpoint_impl()
    : endpoint_base("updates"), mgr_(std::make_shared<ombi::updater::software_updater_mgr>()) {}

// The manager goes with the endpoint: its destructor closes the result window and joins the
// window's thread before the records are released.
updates_endpoint_impl::~updates_endpoint_impl() = default;

void updates_endpoint_impl::on_register() {
    // Typed, so that the API's codecs hand a client's device ids to the handler: the JSON
    // codec drops a payload of an untyped route and the binary one refuses it.
    register_set(
        check_now_path, [this](const request_ptr& r) { return on_set_check_now(r); },
        std::make_shared<pu::UpdateRequest>());
    register_set(install_path, [this](const request_ptr& r) { return on_set_install(r); });
    register_set(
        configure_path, [this](const request_ptr& r) { return on_set_configure(r); },
        std::make_shared<pu::Config>());
    register_get(pending_path, [this](const request_ptr& r) { return on_get_pending(r); });
    register_broadcast(status_changed_path, std::make_shared<pu::DownloadResult>());
}

void updates_endpoint_impl::on_will_stop() {
    // The pending packages wait for the next start.
    mgr_->clear_pending_updates(false);
}

std::uint32_t updates_endpoint_impl::parse_device_id(const std::string& text) {
    // stoul takes the blanks, the sign and the prefix, and throws without a digit.
    const unsigned long value = std::stoul(text, nullptr, 16);
    if (value > std::numeric_limits<std::uint32_t>::max())
        throw std::out_of_range("device id \"" + text.substr(0, 24) + "\" does not fit in 32 bits");
    return static_cast<std::uint32_t>(value);
}

updates_endpoint_impl::status updates_endpoint_impl::on_set_check_now(const request_ptr& r) {
    pu::UpdateRequest request;
    r->unpack_payload(request);
    std::vector<std::uint32_t> ids;
    ids.reserve(static_cast<std::size_t>(request.device_ids_size()));
    // Every id is read before anything is queued: a bad one refuses the whole request.
    for (const std::string& text : request.device_ids())
        ids.push_back(parse_device_id(text));
    mgr_->enqueue_wemb_package_request(ids);
    return r->complete();
}

updates_endpoint_impl::status updates_endpoint_impl::on_set_install(const request_ptr& r) {
    mgr_->install_pending_updates();
    return r->complete();
}

updates_endpoint_impl::status updates_endpoint_impl::on_set_configure(const request_ptr& r) {
    pu::Config config;
    r->unpack_payload(config);
    mgr_->set_uid(config.uid());
    return r->complete();
}

updates_endpoint_impl::status updates_endpoint_impl::on_get_pending(const request_ptr& r) {
    ombi::updater::package_manifest manifest;
    pu::DownloadResult reply;
    if (mgr_->check_for_pending_packages(manifest)) {
        reply.set_result(pu::DownloadResult::ReadyForInstallation);
        auto* m = reply.mutable_manifest();
        m->set_elevated(manifest.elevated);
        m->set_force(manifest.force);
        m->set_name(manifest.name);
        m->set_version(manifest.version);
    } else {
        reply.set_result(pu::DownloadResult::NoneReadyForInstallation);
    }
    return r->complete(reply);
}

std::unique_ptr<ombi::router::endpoint_base> make_endpoint() {
    return std::make_unique<updates_endpoint_impl>();
}

} // namespace ombi::updates
