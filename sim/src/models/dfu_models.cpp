/*
 * Simulates the DFU-control features and the firmware update as functions over state that the
 * caller owns. dfu_control changes its state only when the request carries the guard bytes. dfu
 * collects numbered packets, compares each finished image with the expected one, and reports an
 * upgrade at restart once all have matched. Function 4 must come first, then the packets, then
 * function 5. dfu_control_model adapts device requests to dfu_control and turns its outcome into
 * an answer.
 */
#include "models/dfu_models.h"

#include "models/feature_model.h"

#include <algorithm>

#include "ombi/platform/deployment_config.h"
#include "ombi/util/logging.h"

namespace ombi::sim::dfu_models {

namespace {

constexpr std::uint8_t k_dfu_invalid_function = 7;

constexpr std::uint8_t k_dfu_status_taken = 1;
constexpr std::uint8_t k_dfu_status_image_done = 2;
constexpr std::uint8_t k_dfu_status_wait = 3;
constexpr std::uint8_t k_dfu_status_out_of_order = 16;
constexpr std::uint8_t k_dfu_status_check_failed = 34;

// Bytes past the end read as zero, so a short report fails a guard that has a nonzero byte there.
std::uint8_t dfu_param(const report& params, std::size_t i) {
    return i < params.size() ? params[i] : 0;
}

bool dfu_guard_at(const report& params, std::size_t offset, const guard& g) {
    for (std::size_t i = 0; i < g.size(); ++i)
        if (dfu_param(params, offset + i) != g[i])
            return false;
    return true;
}

outcome dfu_answer(report payload) {
    outcome o;
    o.payload = std::move(payload);
    return o;
}

outcome dfu_fail(std::uint8_t number) {
    outcome o;
    o.error = number;
    return o;
}

// Bytes 0-3 the next packet number, byte 4 the status.
report dfu_status_payload(std::uint32_t next, std::uint8_t status) {
    // High byte first: next 258 gives 0, 0, 1, 2 and then the status.
    return {static_cast<std::uint8_t>(next >> 24), static_cast<std::uint8_t>(next >> 16),
            static_cast<std::uint8_t>(next >> 8), static_cast<std::uint8_t>(next), status};
}

// Takes a packet's bytes; a report carries 3 or 16 parameter bytes, so the bytes past the end
// of the image are the report's padding and are not part of it.
std::uint8_t dfu_take_bytes(dfu_state& s, const report& params) {
    const std::vector<std::uint8_t>& image = s.images[s.image];
    // With a 20-byte image and 16 bytes received, room is 4, so a 16-byte packet adds 4 bytes and
    // the rest is dropped. s.image must be a valid index here; clearing active after the last
    // image keeps later packets out.
    const std::size_t room = image.size() - s.received.size();
    const std::size_t n = std::min(room, params.size());
    s.received.insert(s.received.end(), params.begin(), params.begin() + n);
    if (s.received.size() < image.size())
        return k_dfu_status_taken;
    // The content is compared only once the image is full, so a wrong byte shows up with the last
    // packet and ends the update.
    if (s.received != image) {
        s.active = false;
        return k_dfu_status_check_failed;
    }
    // The next image begins again with packet number 1.
    ++s.image;
    s.received.clear();
    s.next = 1;
    if (s.image >= s.images.size()) {
        s.active = false;
        s.verified = true;
    }
    return k_dfu_status_image_done;
}

} // namespace

guard deployment_guard() {
    try {
        return platform::deployment_config::instance().dfu_guard();
    } catch (const platform::deployment_error& e) {
        OMBI_LOG_WARNING("sim", "%s; the simulator takes the default DFU guard\n", e.what());
        return platform::deployment_config().dfu_guard();
    }
}

outcome dfu_control(dfu_control_state& state, std::uint16_t feature_id, std::uint8_t function,
                    const report& params, const guard& g) {
    // A wrong guard gets the same empty answer as a right one; only ignored_writes shows the
    // difference.
    if (feature_id == 0x00C0) {
        if (function != 0)
            return dfu_fail(k_dfu_invalid_function);
        if (dfu_guard_at(params, 0, g))
            state.in_dfu = true;
        else
            ++state.ignored_writes;
        return dfu_answer({});
    }
    std::vector<std::uint8_t>& bytes = feature_id == 0x00C1   ? state.c1
                                       : feature_id == 0x00C2 ? state.c2
                                                              : state.c3;
    if (function == 0)
        return dfu_answer(bytes);
    if (function != 1)
        return dfu_fail(k_dfu_invalid_function);
    // 0x00C1 has four settings bytes before its guard, the others two and two zero bytes.
    if (!dfu_guard_at(params, 4, g)) {
        ++state.ignored_writes;
        return dfu_answer({});
    }
    if (feature_id == 0x00C1) {
        std::copy_n(params.begin(), std::min<std::size_t>(4, params.size()), bytes.begin());
    } else {
        // 0x00C2 replaces bytes 2 and 3 and keeps 0 and 1. Nothing is resized, so c2 needs at
        // least four bytes and c3 two.
        const std::size_t at = feature_id == 0x00C2 ? 2 : 0;
        bytes[at] = dfu_param(params, 0);
        bytes[at + 1] = dfu_param(params, 1);
    }
    return dfu_answer({});
}

outcome dfu(dfu_state& s, std::uint8_t function, const report& params) {
    if (function == 5) {
        outcome o;
        o.silent = true;
        o.restart = true;
        o.restart_entity = dfu_param(params, 0);
        o.upgraded = s.verified;
        // Cleared once reported, so a second restart without a new update is not an upgrade.
        s.verified = false;
        s.active = false;
        return o;
    }
    if (function > 5)
        return dfu_fail(k_dfu_invalid_function);
    std::uint32_t number = 0;
    std::uint8_t status = 0;
    if (function == 4) {
        // Both refusals return before any state changes, so an update under way continues as it
        // was.
        if (s.start_status != 0)
            return dfu_answer(dfu_status_payload(0, s.start_status));
        if (s.images.empty())
            return dfu_answer(dfu_status_payload(0, 18));
        // The start carries the first bytes of the first image and begins the whole update.
        s.active = true;
        s.image = 0;
        s.received.clear();
        s.verified = false;
        s.next = 1;
        status = dfu_take_bytes(s, params);
    } else if (!s.active) {
        status = k_dfu_status_out_of_order;
    } else if (function == (s.next & 3)) {
        // Functions 0 to 3 carry the packet number modulo 4, so packet 5 arrives as function 1.
        // The counter must advance before the bytes are taken: finishing an image resets it to 1,
        // and a later increment would make the next image start at 2.
        number = s.next++;
        status = dfu_take_bytes(s, params);
    } else if (s.next > 1 && function == ((s.next - 1) & 3)) {
        // The packet before again: a resend of what was taken already.
        status = k_dfu_status_taken;
    } else {
        // With next at 6, function 2 is the expected packet and 1 a resend; 0 or 3 lands here, and
        // only function 4 can begin again.
        s.active = false;
        status = k_dfu_status_out_of_order;
    }
    outcome o = dfu_answer(dfu_status_payload(s.next, status));
    // Only a packet taken now waits; its resend is answered at once.
    if (number != 0 && number == s.wait_packet) {
        // The real answer is saved before the wait status replaces it. number stays 0 for a start
        // or a resend, so neither waits, and a wait_packet of 0 turns waiting off.
        o.later = o.payload;
        o.later_ms = s.wait_ms;
        o.payload = dfu_status_payload(s.next, k_dfu_status_wait);
    }
    return o;
}

} // namespace ombi::sim::dfu_models

namespace ombi::sim::models {

namespace {

class dfu_control_model final : public feature_model {
public:
    explicit dfu_control_model(std::uint16_t id) : id_(id) {}
    answer answer_request(device_access& device, const request& r) override {
        // Parameters begin after the first four bytes; the min turns a shorter request into empty
        // parameters instead of an iterator past the end.
        const report params(r.bytes.begin() + std::min<std::size_t>(4, r.bytes.size()),
                            r.bytes.end());
        const dfu_models::outcome o =
            dfu_models::dfu_control(device.description().dfu_control, id_, r.function, params,
                                    dfu_models::deployment_guard());
        return o.error != 0 ? answer::fail(o.error) : answer::ok(o.payload);
    }

private:
    const std::uint16_t id_;
};

} // namespace

std::unique_ptr<feature_model> make_dfu_control_model(std::uint16_t feature_id) {
    return std::make_unique<dfu_control_model>(feature_id);
}

} // namespace ombi::sim::models
