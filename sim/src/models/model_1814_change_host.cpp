/*
 * Moves the device between the hosts of the description's host table and keeps one cookie byte for
 * each. The hosts infos model works on the same table, so a switch made here shows in its answers.
 */
#include "models/feature_model.h"
#include "ombi/sim/simulated_device.h"

namespace ombi::sim::models {

namespace {

class change_host_model final : public feature_model {
public:
    answer answer_request(device_access& device, const request& r) override {
        host_table& t = device.description().hosts;
        const std::size_t host = r.param(0);
        switch (r.function) {
        case 0: return answer::ok({static_cast<std::uint8_t>(t.hosts.size()), t.current, 0});
        case 1:
            if (host >= t.hosts.size())
                return answer::fail(ERR_INVALID_ARGUMENT);
            // Switching away: the device answers, then leaves this host.
            if (host != t.current) {
                // The check above has bounded the host by the table's size. Asking for the current
                // host skips this block and so causes no restart, yet is answered as a success.
                t.current = static_cast<std::uint8_t>(host);
                device.restart();
            }
            return answer::ok({});
        case 2: {
            // One byte per host in table order, without a count; the length of the answer tells
            // how many there are.
            report cookies;
            for (const host_entry& h : t.hosts)
                cookies.push_back(h.cookie);
            return answer::ok(cookies);
        }
        // The cookie is checked against nothing but the host index; a missing cookie byte stores
        // 0.
        case 3:
            if (host >= t.hosts.size())
                return answer::fail(ERR_INVALID_ARGUMENT);
            t.hosts[host].cookie = r.param(1);
            return answer::ok({r.param(0), r.param(1)});
        default: return answer::fail(ERR_INVALID_FUNCTION_ID);
        }
    }
};

} // namespace

std::unique_ptr<feature_model> make_change_host_model() {
    return std::make_unique<change_host_model>();
}

} // namespace ombi::sim::models
