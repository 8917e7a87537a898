/*
 * Carries Vexil reports over framed packets on behalf of a simulated device. write() strips the
 * framing from each host frame and collects the payload in joining_ until a frame without the
 * "more" bit completes the message, which then goes to the model. The model's answers come back
 * through answer(), are split by frames_of() into the same frame layout and go to the sink. mutex_
 * guards the joining state, the drop count and both callbacks, and is released before the model,
 * the sink or the listener is called.
 */
#include "ombi/sim/brennic_device.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

#include "ombi/util/logging.h"

namespace ombi::sim {

namespace {

constexpr const char* k_channel = "sim";
constexpr std::size_t k_header = 2;   // report id and device index
constexpr int k_sequence_count = 128; // seven bits of sequence number
// Frames carry no device index: write() puts this one into the joined message, and frames_of()
// leaves the message's index out.
constexpr std::uint8_t k_device_index = 0xFF;

} // namespace

brennic_device::brennic_device(std::shared_ptr<simulated_device> model, brennic_framing framing)
    : model_(std::move(model)), framing_(std::move(framing)) {
    // The smallest size accepted is 4, which leaves one payload byte per frame; with 3,
    // frames_of() would have no room to advance through a message.
    if (framing_.max_packet_size < static_cast<int>(k_header) + 2)
        throw std::invalid_argument("brennic packet size leaves no room for payload");
    // The length byte counts the sequence byte and the payload, so 257 is the largest size that
    // fits: 254 payload bytes plus 1 make 255.
    if (framing_.length_byte && framing_.max_packet_size - static_cast<int>(k_header) > 255)
        throw std::invalid_argument("brennic packet size too large for its length byte");
    // The frames are this device's wire; the Vexil reports joined from them are not.
    model_->leave_wire_log();
    // Both callbacks capture this, so the destructor has to clear them before the members go.
    model_->set_input_sink([this](const report& r) { answer(r); });
    model_->set_disconnect_listener([this] { lost(); });
}

brennic_device::~brennic_device() {
    // Waits for a delivery in progress, so no answer can reach a destroyed device.
    model_->set_input_sink(nullptr);
    model_->set_disconnect_listener(nullptr);
    if (model_->on_delivery_thread()) {
        // Dropped from inside our own delivery: the model must not join the thread it is on.
        std::thread([model = std::move(model_)]() mutable { model.reset(); }).detach();
    }
}

void brennic_device::set_input_sink(simulated_device::input_sink sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
}

void brennic_device::set_disconnect_listener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    disconnect_listener_ = std::move(listener);
}

std::size_t brennic_device::frames_dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

// Returns false when the model is not connected or refuses the joined message. A badly framed
// packet still returns true: it crossed the wire and the device ignored it.
bool brennic_device::write(const report& frame) {
    if (!model_->connected())
        return false;
    log_.record(wire_log::direction::to_device, path(), frame);

    const std::size_t prefix = framing_.prefix.size();
    // Index of the sequence byte. With a two-byte prefix and a length byte it is 4: id at 0,
    // prefix at 1 and 2, length at 3.
    const std::size_t body_at = 1 + prefix + (framing_.length_byte ? 1 : 0);
    const char* problem = nullptr;
    report body;
    // Comes first, as the prefix comparison and the length lookup below read the frame up to this
    // size unchecked.
    if (frame.size() < body_at + 1) {
        problem = "too short for its framing";
    } else if (!std::equal(framing_.prefix.begin(), framing_.prefix.end(), frame.begin() + 1)) {
        problem = "without the device's prefix";
    } else if (framing_.length_byte) {
        const std::size_t length = frame[body_at - 1];
        if (length == 0 || body_at + length > frame.size())
            problem = "whose length byte does not fit it";
        else
            body.assign(frame.begin() + body_at, frame.begin() + body_at + length);
    } else {
        body.assign(frame.begin() + body_at, frame.end());
    }

    report message;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (problem == nullptr) {
            // The upper seven bits are the number, the lowest says that more follows: 0x03 is
            // frame 1 with more to come, 0x02 is frame 1 as the last.
            const int seq = body[0] >> 1;
            const bool more = (body[0] & 0x01) != 0;
            // Number 0 begins a new message whatever came before, so a half-joined one is
            // discarded.
            if (seq == 0) {
                joining_ = {frame[0], k_device_index};
                expected_ = 0;
            }
            if (seq != expected_) {
                problem = "out of sequence";
            } else {
                joining_.insert(joining_.end(), body.begin() + 1, body.end());
                if (more) {
                    expected_ = (seq + 1) % k_sequence_count;
                } else {
                    expected_ = 0;
                    // The swap empties joining_ and takes the message out, so the model can be
                    // called after the lock is released.
                    message.swap(joining_);
                }
            }
        }
        if (problem != nullptr)
            ++dropped_;
    }
    if (problem != nullptr) {
        OMBI_LOG_WARNING(k_channel, "%s: dropping a brennic frame of %zu bytes %s\n",
                         path().c_str(), frame.size(), problem);
        return true;
    }
    if (!message.empty())
        return model_->write(message);
    return true;
}

// Gives an empty list for a message under two bytes or one that needs more than 128 frames. With a
// packet size of 20 a frame holds 17 payload bytes, so a 20-byte message (18 after its header)
// becomes two frames with sequence bytes 0x01 and 0x02.
std::vector<report> brennic_device::frames_of(const report& message) const {
    std::vector<report> frames;
    if (message.size() < k_header)
        return frames;
    const std::size_t per_packet =
        static_cast<std::size_t>(framing_.max_packet_size) - k_header - 1;
    std::size_t offset = k_header;
    int seq = 0;
    do {
        const std::size_t take = std::min(per_packet, message.size() - offset);
        const bool more = offset + take < message.size();
        report frame{message[0]};
        frame.insert(frame.end(), framing_.prefix.begin(), framing_.prefix.end());
        if (framing_.length_byte)
            frame.push_back(static_cast<std::uint8_t>(take + 1));
        frame.push_back(static_cast<std::uint8_t>(seq << 1 | (more ? 1 : 0)));
        frame.insert(frame.end(), message.begin() + offset, message.begin() + offset + take);
        frames.push_back(std::move(frame));
        offset += take;
        ++seq;
    } while (offset < message.size() && seq < k_sequence_count);
    if (offset < message.size())
        return {};
    return frames;
}

void brennic_device::answer(const report& message) {
    std::vector<report> frames = frames_of(message);
    if (frames.empty()) {
        OMBI_LOG_WARNING(k_channel, "%s: an answer of %zu bytes cannot be framed\n", path().c_str(),
                         message.size());
        return;
    }
    simulated_device::input_sink sink;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied so that the sink runs without the lock and may itself replace the sink.
        sink = sink_;
    }
    for (report& frame : frames) {
        // Padding comes after framing, so a length byte does not count these zeros.
        if (frame.size() < framing_.report_length)
            frame.resize(framing_.report_length, 0);
        log_.record(wire_log::direction::to_host, path(), frame);
        if (sink)
            sink(frame);
    }
}

// Forgets a half-joined message, so that frames after a reconnect cannot continue it.
void brennic_device::lost() {
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        joining_.clear();
        expected_ = 0;
        listener = disconnect_listener_;
    }
    if (listener)
        listener();
}

} // namespace ombi::sim
