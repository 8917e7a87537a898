#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What a simulated device or receiver offers to whoever carries its reports (the sim HID
// backend, or the devio adapter in tests): bytes in, bytes out, and the few facts a HID layer
// shows about a collection. Nothing here knows about devio or about how the reports travel.

namespace ombi::sim {

using report = std::vector<std::uint8_t>;

// One vendor HID top-level collection of the endpoint. Input and output reports of the
// collection have the same report id and length; the length counts the report id byte.
struct hid_collection {
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
    std::uint8_t report_id = 0;
    std::uint16_t report_length = 0;

    bool operator==(const hid_collection& o) const {
        return usage_page == o.usage_page && usage == o.usage && report_id == o.report_id &&
               report_length == o.report_length;
    }
};

// The two collections every Vexil endpoint of the maker has on its vendor page: usage 1
// carries the short reports (7 bytes), usage 2 the long reports (20 bytes).
constexpr std::uint16_t k_vendor_usage_page = 0xFF00;
inline std::vector<hid_collection> vexil_collections() {
    return {{k_vendor_usage_page, 0x0001, 0x10, 7}, {k_vendor_usage_page, 0x0002, 0x11, 20}};
}

class endpoint {
public:
    using input_sink = std::function<void(const report&)>;

    virtual ~endpoint() = default;

    // Unique among the endpoints of one simulation; holds no white space.
    virtual const std::string& path() const = 0;
    // USB product id, 0..0xFFFF.
    virtual int product_id() const = 0;
    // The USB product string.
    virtual const std::string& product_name() const = 0;
    // The collections a HID layer enumerates for this endpoint, in usage order.
    virtual std::vector<hid_collection> collections() const = 0;

    // False once the link is gone (after a fast disconnect, until it comes back).
    virtual bool connected() const = 0;
    // One output report, report id first, as long as its collection's report length. False
    // when the endpoint is gone; malformed reports are logged and dropped, and still true.
    virtual bool write(const report& bytes) = 0;
    // Where input reports go, report id first. Called on the endpoint's delivery thread,
    // never with the endpoint's locks held. Replacing or clearing it from another thread
    // waits for a delivery in progress, so the sink's owner may go right after clearing it.
    virtual void set_input_sink(input_sink sink) = 0;
    // Told once per loss of the link, on the thread that caused it.
    virtual void set_disconnect_listener(std::function<void()> listener) = 0;
    // True on the thread that calls the input sink. The last reference to an endpoint must
    // not be dropped there (its destructor joins that thread).
    virtual bool on_delivery_thread() const = 0;
};

} // namespace ombi::sim
