/*
 * Describes each host of the description's host table and lets a caller rewrite its name and
 * system version. The table is shared with the change host model, which sets the current host
 * reported here. Names longer than one chunk are read and written by offset, and each write is
 * applied to the stored name at once.
 */
#include <algorithm>

#include "models/feature_model.h"
#include "ombi/sim/simulated_device.h"

namespace ombi::sim::models {

namespace {

// A name chunk holds 14 name bytes behind the host and the offset.
constexpr std::size_t k_hosts_chunk = 14;

class hosts_infos_model final : public feature_model {
public:
    answer answer_request(device_access& device, const request& r) override {
        host_table& t = device.description().hosts;
        if (r.function == 0) {
            report a;
            push16(a, t.capability_mask);
            a.push_back(static_cast<std::uint8_t>(t.hosts.size()));
            a.push_back(t.current);
            return answer::ok(a);
        }
        const std::size_t host = r.param(0);
        // The function is checked before the host, so an unknown function gets its own error
        // whatever host it names. It also leaves 8 as the only value that reaches the default case
        // below.
        if (r.function > 8)
            return answer::fail(ERR_INVALID_FUNCTION_ID);
        if (host >= t.hosts.size())
            return answer::fail(ERR_INVALID_ARGUMENT);
        host_entry& h = t.hosts[host];
        const std::size_t offset = r.param(1);
        switch (r.function) {
        case 1:
            return answer::ok(
                {r.param(0), h.status, 0, 0, static_cast<std::uint8_t>(h.name.size()), 0});
        case 2: return answer::ok({r.param(0), r.param(1)});
        case 3: {
            // An offset equal to the length is allowed and gives an empty chunk behind the two
            // echoed bytes; one past it would make the subtraction below wrap.
            if (offset > h.name.size())
                return answer::fail(ERR_INVALID_ARGUMENT);
            report a = {r.param(0), r.param(1)};
            const std::size_t n = std::min(k_hosts_chunk, h.name.size() - offset);
            a.insert(a.end(), h.name.begin() + static_cast<std::ptrdiff_t>(offset),
                     h.name.begin() + static_cast<std::ptrdiff_t>(offset + n));
            return answer::ok(a);
        }
        case 4: {
            if (offset >= t.max_name_length)
                return answer::fail(ERR_INVALID_ARGUMENT);
            // The name is a zero-ended text in its room: a chunk overwrites its place.
            std::string room = h.name;
            // Filling the room with zeros makes every offset below the maximum writable, even
            // behind a short name.
            room.resize(t.max_name_length, '\0');
            // A chunk is cut at the end of the room: with a maximum of 24 and offset 14, 10 bytes
            // are taken and the other 4 ignored.
            const std::size_t n = std::min(k_hosts_chunk, room.size() - offset);
            for (std::size_t i = 0; i < n; ++i)
                room[offset + i] = static_cast<char>(r.param(2 + i));
            // With no zero in the room, find gives npos and the whole room is the name. Chunks
            // must come from the front: with "abc" stored, a chunk at offset 14 is lost, since the
            // zero at 3 still ends the name.
            h.name = room.substr(0, room.find('\0'));
            return answer::ok({});
        }
        case 5:
        case 6: return answer::ok({});
        case 7: {
            report a = {r.param(0), h.os_type, h.os_major};
            push16(a, h.os_minor);
            push16(a, h.os_patch);
            return answer::ok(a);
        }
        // Minor and patch come high byte first, as function 7 sends them: 0x01 and 0x02 give 258.
        // Bytes the request lacks are stored as 0.
        default: // 8
            h.os_type = r.param(1);
            h.os_major = r.param(2);
            h.os_minor = static_cast<std::uint16_t>(r.param(3) << 8 | r.param(4));
            h.os_patch = static_cast<std::uint16_t>(r.param(5) << 8 | r.param(6));
            return answer::ok({});
        }
    }
};

} // namespace

std::unique_ptr<feature_model> make_hosts_infos_model() {
    return std::make_unique<hosts_infos_model>();
}

} // namespace ombi::sim::models
