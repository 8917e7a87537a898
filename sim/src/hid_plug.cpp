/*
 * Makes an endpoint visible to the simulated HID backend as a plugged device. attach wires the
 * endpoint's input reports and disconnects to the backend under the endpoint's path, then plugs it
 * in; host writes come back through the callback that plug hands over. The destructor removes both
 * hooks before it unplugs.
 */
#include "ombi/sim/hid_plug.h"

namespace ombi::sim {

namespace hid = platform::hid;

std::vector<hid::interface_info> hid_plug::interfaces_of(const endpoint& ep,
                                                         std::uint16_t vendor_id) {
    std::vector<hid::interface_info> list;
    for (const hid_collection& c : ep.collections()) {
        hid::interface_info info;
        info.vendor_id = vendor_id;
        info.product_id = static_cast<std::uint16_t>(ep.product_id());
        info.product = ep.product_name();
        info.usage_page = c.usage_page;
        info.usage = c.usage;
        // A collection has one length and one report id, which serve both directions.
        info.input_report_length = c.report_length;
        info.output_report_length = c.report_length;
        info.input_report_ids = {c.report_id};
        info.output_report_ids = {c.report_id};
        // One input and one output report per vendor collection, as the hardware has.
        info.input_capabilities = 1;
        info.output_capabilities = 1;
        list.push_back(std::move(info));
    }
    return list;
}

hid_plug::hid_plug(hid::sim_backend& backend, std::shared_ptr<endpoint> ep, std::uint16_t vendor_id)
    : backend_(backend), endpoint_(std::move(ep)), vendor_id_(vendor_id) {}

std::unique_ptr<hid_plug> hid_plug::attach(hid::sim_backend& backend, std::shared_ptr<endpoint> ep,
                                           std::uint16_t vendor_id) {
    if (!ep)
        return nullptr;
    std::unique_ptr<hid_plug> plug(new hid_plug(backend, std::move(ep), vendor_id));
    const std::string path = plug->endpoint_->path();
    hid::sim_backend* host = &backend;
    // Both hooks hold the backend pointer and a copy of the path, not the hid_plug, so the backend
    // must outlive them.
    plug->endpoint_->set_input_sink([host, path](const report& bytes) {
        // Dropped while unplugged, as a device's reports are when no host listens.
        (void)host->input(path, bytes);
    });
    plug->endpoint_->set_disconnect_listener([host, path] { host->unplug(path); });
    if (!plug->plug()) {
        plug->endpoint_->set_input_sink(nullptr);
        plug->endpoint_->set_disconnect_listener(nullptr);
        return nullptr;
    }
    return plug;
}

hid_plug::~hid_plug() {
    endpoint_->set_disconnect_listener(nullptr);
    endpoint_->set_input_sink(nullptr);
    unplug();
}

bool hid_plug::plug() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The write callback shares ownership of the endpoint, which therefore lives as long as the
    // backend keeps the callback.
    return backend_.plug(
        endpoint_->path(), interfaces_of(*endpoint_, vendor_id_),
        [ep = endpoint_](const hid::interface_info&, const hid::bytes& bytes) {
            return ep->write(bytes);
        },
        &interfaces_);
}

void hid_plug::unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    backend_.unplug(endpoint_->path());
}

// Asks the backend because the disconnect listener unplugs the path without going through this
// object.
bool hid_plug::plugged() const {
    return backend_.plugged(endpoint_->path());
}

} // namespace ombi::sim
