#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ombi/platform/clock.h"
#include "ombi/sim/device_description.h"
#include "ombi/sim/endpoint.h"

// The feature models of the simulated device: one per feature id that answers from state (the
// description, or state of its own), one file each, listed in model_list.h. A feature whose
// answers are fixed needs no model: a script answers it (sim/README.md, "Scripts").

namespace ombi::sim::models {

// One request to a feature, as the model sees it.
struct request {
    std::uint8_t feature_index = 0;
    std::uint8_t function = 0;
    std::uint8_t swid = 0;
    const report& bytes; // the whole report, its four head bytes included

    // Parameter byte i; a byte the request does not carry reads as 0, as a device reads it.
    std::uint8_t param(std::size_t i) const { return i + 4 < bytes.size() ? bytes[i + 4] : 0; }
};

// What a model answers: a payload, or a Vexil 2.0 error number.
struct answer {
    report payload;
    std::uint8_t error = 0; // 0: the payload stands

    static answer ok(report payload) { return {std::move(payload), 0}; }
    static answer fail(std::uint8_t error_number) { return {{}, error_number}; }
};

// The device as a model reaches it. Models run under the device's lock: they may change the
// description, which is the device's state, and queue notifications, but not call the
// device's public operations.
class device_access {
public:
    virtual ~device_access() = default;
    virtual device_description& description() = 0;
    // A notification of `feature_id` (software id 0), due `delay` after the latency; nothing
    // when the table does not hold the feature.
    virtual void notify(std::uint16_t feature_id, std::uint8_t event, const report& payload,
                        platform::clock::duration delay = platform::clock::duration::zero()) = 0;
};

class feature_model {
public:
    virtual ~feature_model() = default;
    virtual answer answer_request(device_access& device, const request& r) = 0;
};

// The model of `feature_id`, made anew for each device; null when the id has none.
std::unique_ptr<feature_model> make_model(std::uint16_t feature_id);
bool has_model(std::uint16_t feature_id);
// Every modelled feature id, ascending.
std::vector<std::uint16_t> modelled_ids();

// Appends `v` high byte first.
inline void push16(report& r, std::uint16_t v) {
    r.push_back(static_cast<std::uint8_t>(v >> 8));
    r.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

} // namespace ombi::sim::models
