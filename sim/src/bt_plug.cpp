/*
 * Puts a simulated endpoint on the simulated Bluetooth backend. attach() describes the device,
 * adds it, and for an LE link wires one characteristic both ways: values written by the host
 * become long reports for the endpoint, and the endpoint's reports become notifications. A link
 * that is not LE gets no GATT database and no input sink here, just the write handler and the
 * disconnect listener. The callbacks hold a plain pointer to the backend, so the backend must
 * outlive the plug, whose destructor unhooks them.
 */
#include "ombi/sim/bt_plug.h"

#include "ombi/util/logging.h"

namespace ombi::sim {

namespace bt = platform::bt;

namespace {

constexpr const char* k_channel = "sim";
constexpr std::size_t long_report_length = 20;
constexpr std::size_t header_length = 2; // report id and device index
constexpr std::uint16_t k_vendor_id = 0x7A50;
constexpr const char* k_device_information = "0000180a-0000-1000-8000-00805f9b34fb";
constexpr const char* k_pnp_id = "00002a50-0000-1000-8000-00805f9b34fb";
constexpr const char* k_serial_number = "00002a25-0000-1000-8000-00805f9b34fb";

// The path of the characteristic with that UUID in a database; empty when there is none.
std::string path_of(const std::vector<bt::gatt_service>& database, const char* uuid) {
    for (const bt::gatt_service& s : database)
        for (const bt::gatt_characteristic& c : s.characteristics)
            if (c.uuid == uuid)
                return c.path;
    return {};
}

} // namespace

// A GATT value leaves out the report id and device index, so both are put back here and the rest
// is filled with zeros: 5 bytes become 0x11, 0xFF, the 5 bytes and 13 zeros. More than 18 bytes
// gives an empty report, which the caller takes as a refusal.
report bt_plug::report_of_value(const bt::bytes& value) {
    if (value.size() > long_report_length - header_length)
        return {};
    report r{0x11, 0xFF};
    r.insert(r.end(), value.begin(), value.end());
    r.resize(long_report_length, 0);
    return r;
}

// Drops the first two bytes whatever they hold; a report of two bytes or fewer gives an empty
// value, which the input sink in attach() does not send.
bt::bytes bt_plug::value_of_report(const report& bytes) {
    if (bytes.size() < header_length)
        return {};
    return bt::bytes(bytes.begin() + header_length, bytes.end());
}

// Each 16-bit number goes low byte first: vendor 0x7A50 is sent as 0x50, 0x7A.
bt::bytes bt_plug::pnp_id_value(std::uint16_t vendor, std::uint16_t product,
                                std::uint16_t version) {
    auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
    auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
    return {0x02, lo(vendor), hi(vendor), lo(product), hi(product), lo(version), hi(version)};
}

bt_plug::bt_plug(bt::sim_backend& backend, std::shared_ptr<endpoint> ep)
    : backend_(backend), endpoint_(std::move(ep)) {}

// Returns null for a null endpoint or when the backend does not add the device. The endpoint's
// callbacks are set last, once the paths they use are known.
std::unique_ptr<bt_plug> bt_plug::attach(bt::sim_backend& backend, std::shared_ptr<endpoint> ep,
                                         options how) {
    if (!ep)
        return nullptr;
    std::unique_ptr<bt_plug> plug(new bt_plug(backend, ep));
    bt::device_info info;
    info.radio_path = how.radio_path;
    info.addr = how.addr;
    info.name = ep->product_name();
    info.paired = how.paired;
    info.connected = ep->connected();
    info.link = how.link;
    info.appearance = how.appearance;
    std::vector<bt::gatt_service> database;
    const bool le = how.link == bt::transport::le;
    if (le) {
        bt::gatt_service service;
        service.uuid = bt::vexil_uuid("00010000", how.uuid_node);
        bt::gatt_characteristic io;
        io.uuid = bt::vexil_uuid("00010001", how.uuid_node);
        io.properties =
            bt::PROPERTY_WRITE | bt::PROPERTY_WRITE_WITHOUT_RESPONSE | bt::PROPERTY_NOTIFY;
        io.descriptors.push_back({"", bt::cccd_uuid});
        service.characteristics.push_back(io);
        database.push_back(service);
        info.service_uuids = {service.uuid};
        // The second service is added just when it would hold at least one characteristic.
        if (how.pnp_id || !how.serial.empty()) {
            bt::gatt_service dis;
            dis.uuid = k_device_information;
            auto read_only = [](const char* uuid) {
                bt::gatt_characteristic c;
                c.uuid = uuid;
                c.properties = bt::PROPERTY_READ;
                return c;
            };
            if (!how.serial.empty())
                dis.characteristics.push_back(read_only(k_serial_number));
            if (how.pnp_id)
                dis.characteristics.push_back(read_only(k_pnp_id));
            database.push_back(dis);
        }
    }
    // The handler stays with the backend, so it holds the endpoint weakly: it does not prolong the
    // endpoint's life, and a write after the endpoint is gone fails.
    std::weak_ptr<endpoint> weak = ep;
    auto added = backend.add_device(
        info, database,
        [weak](const bt::gatt_characteristic&, const bt::bytes& value, bt::write_type) {
            auto device = weak.lock();
            if (!device)
                return false;
            const report r = report_of_value(value);
            if (r.empty()) {
                OMBI_LOG_WARNING(k_channel,
                                 "dropping a GATT value of %zu bytes (a report carries 18)\n",
                                 value.size());
                return true; // taken over the air, dropped by the device
            }
            return device->write(r);
        });
    if (!added)
        return nullptr;
    plug->device_ = *added;
    if (le) {
        // The characteristics were described without paths, so these are read back from the
        // backend. The report service was pushed first, hence index 0; at() throws if it is
        // absent.
        const std::vector<bt::gatt_service> paths = backend.database(added->path);
        plug->characteristic_path_ = paths.at(0).characteristics.at(0).path;
        plug->pnp_id_path_ = path_of(paths, k_pnp_id);
        plug->serial_path_ = path_of(paths, k_serial_number);
    }
    // An empty path means that the characteristic was not asked for or the link is not LE, so
    // there is nothing to set.
    if (!plug->pnp_id_path_.empty())
        (void)backend.set_value(
            plug->pnp_id_path_,
            pnp_id_value(k_vendor_id, static_cast<std::uint16_t>(ep->product_id()), 1));
    if (!plug->serial_path_.empty())
        (void)backend.set_value(plug->serial_path_,
                                bt::bytes(how.serial.begin(), how.serial.end()));
    // The callbacks below capture this pointer and copies of the paths, not the plug itself.
    bt::sim_backend* host = &backend;
    const std::string device_path = added->path;
    const std::string ch = plug->characteristic_path_;
    if (le)
        ep->set_input_sink([host, ch](const report& bytes) {
            const bt::bytes value = value_of_report(bytes);
            // Dropped while notifications are off, as a device's reports are.
            if (!value.empty())
                (void)host->notify(ch, value);
        });
    ep->set_disconnect_listener([host, device_path] { host->set_connected(device_path, false); });
    return plug;
}

bt_plug::~bt_plug() {
    // The callbacks go before the device does, so that the endpoint does not notify or disconnect
    // a path the backend has already dropped.
    endpoint_->set_disconnect_listener(nullptr);
    endpoint_->set_input_sink(nullptr);
    backend_.drop_device(device_.path);
}

} // namespace ombi::sim
