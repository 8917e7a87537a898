#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ombi/sim/simulated_device.h"
#include "ombi/sim/wire_log.h"

// A simulated Vexil 2.0 device reached over the Brennic packet layer, as the maker's Brennic
// devices are: the host's frames (report id, prefix, optional length byte, control byte,
// payload) are checked, joined into Vexil messages for the model, and the model's answers are
// cut into numbered packets and framed the same way, each in one input report.
//
// The framing here is written from the wire format alone, independently of devio's layers, so
// that tests over it check those layers rather than repeat them. The wire log holds the frames
// (kind "brennic"); the Vexil reports joined from them are not logged a second time.

namespace ombi::sim {

struct brennic_framing {
    std::vector<std::uint8_t> prefix;
    bool length_byte = true;
    // The largest packet, header (report id, device index) and control byte included.
    int max_packet_size = 20;
    // Every input report is filled up with zeros to this length, as a HID collection's are.
    std::size_t report_length = 20;
};

class brennic_device {
public:
    // Takes over the model's input sink and disconnect listener, and its wire log. Throws
    // std::invalid_argument for a packet size that leaves no room for payload.
    brennic_device(std::shared_ptr<simulated_device> model, brennic_framing framing);
    ~brennic_device();
    brennic_device(const brennic_device&) = delete;
    brennic_device& operator=(const brennic_device&) = delete;

    const std::shared_ptr<simulated_device>& model() const { return model_; }
    const brennic_framing& framing() const { return framing_; }
    const std::string& path() const { return model_->path(); }

    // Where the framed answers go (on the model's delivery thread), and who hears a fast
    // disconnect.
    void set_input_sink(simulated_device::input_sink sink);
    void set_disconnect_listener(std::function<void()> listener);

    // One frame from the host. False when the device is gone. A frame that does not parse
    // (too short, wrong prefix, a length byte beyond its end) is logged and dropped, and so
    // is a packet out of sequence.
    bool write(const report& frame);

    // Frames received and dropped so far.
    std::size_t frames_dropped() const;

    // The frames of one message as this device sends them (before the fill).
    std::vector<report> frames_of(const report& message) const;

private:
    void answer(const report& message);
    void lost();

    std::shared_ptr<simulated_device> model_;
    const brennic_framing framing_;
    wire_log log_{"brennic"};

    mutable std::mutex mutex_;
    report joining_;
    int expected_ = 0;
    std::size_t dropped_ = 0;
    simulated_device::input_sink sink_;
    std::function<void()> disconnect_listener_;
};

} // namespace ombi::sim
