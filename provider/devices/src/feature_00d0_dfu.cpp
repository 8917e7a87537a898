/*
 * Drives the transfer as a state machine over one lock and two single-shot timers. on_start_dfu
 * sends the first bytes; its direct reply and each later report that onDfuStatus accepts go to
 * _next_dfu, which moves the byte position, sends the next packet or ends the attempt. _next_dfu
 * takes the lock for writing itself, so it must be called without it, while _send_packet,
 * _try_restart_dfu and _handle_dfu_error are called with it held.
 */
#include "feature_00d0_dfu.h"

#include <algorithm>
#include <cstdio>

#include "devio/runtime/last_error.h"
#include "devio_helper.h"
#include "log.h"
#include "ombi/crash_reporting/crash_reporting.h"
#include "qt_locks.h"

namespace ombi::devices {

namespace {

constexpr std::size_t dfu_status_byte = 4;

// A reply needs five bytes to hold a status. A shorter one gives -1, which matches no case in
// _next_dfu and so ends the attempt as an error.
int dfu_status_of(const std::vector<devio::Byte>& reply) {
    return reply.size() > dfu_status_byte ? reply[dfu_status_byte] : -1;
}

} // namespace

// The lock is kept by reference, so it must outlive this object.
feature_00d0_dfu::feature_00d0_dfu(QReadWriteLock& lock, setup s, QObject* parent)
    : QObject(parent), lock_(lock), setup_(std::move(s)), executor_(nullptr) {
    resend_timer_.setSingleShot(true);
    resend_timer_.setInterval(static_cast<int>(setup_.resend_interval.count()));
    restart_timer_.setSingleShot(true);
    restart_timer_.setInterval(static_cast<int>(setup_.restart_interval.count()));
    connect(&resend_timer_, &QTimer::timeout, this, &feature_00d0_dfu::on_resend_packet);
    connect(&restart_timer_, &QTimer::timeout, this, &feature_00d0_dfu::on_start_dfu);
    if (setup_.packet_size <= 0) {
        PD_LOG_ERROR("DFU Status: packet size %d cannot carry an image, nothing will be sent\n",
                     setup_.packet_size);
        // Dropping the feature before the subscription below means that no status is ever
        // delivered and on_start_dfu returns at once.
        setup_.feature.reset();
    }
    if (setup_.feature)
        devio::Subscriber<devio::IIFeature00d0DFU::Report>::subscribe(
            std::shared_ptr<devio::Producer<devio::IIFeature00d0DFU::Report>>(setup_.feature),
            executor_);
    _set_packet_count();
}

feature_00d0_dfu::~feature_00d0_dfu() {
    // Before the executor goes, so that no status is posted to it any more.
    if (setup_.feature)
        devio::Subscriber<devio::IIFeature00d0DFU::Report>::unsubscribe(
            std::shared_ptr<devio::Producer<devio::IIFeature00d0DFU::Report>>(setup_.feature));
}

// Unlisted codes, and the -1 of a short reply, get the default text. The results are string
// literals, so a caller may keep the pointer.
const char* feature_00d0_dfu::error_text(int status) {
    switch (status) {
    case 4: return "The device returned a generic error";
    case 16:
    case 23:
    case 24:
    case 26:
    case 27: return "The device returned an unknown or data packet error";
    case 17: return "The device's voltage is too low";
    case 18: return "Unsupported firmware entity detected";
    case 19: return "Unsupported encryption mode detected";
    case 21: return "The device returned an erase failure";
    case 33: return "Bad firmware detected";
    case 34: return "Firmware check failure";
    default: return "An uncaught type of error happened";
    }
}

std::string feature_00d0_dfu::error_line(int status, int packet) {
    char code[16];
    // The mask keeps the code to one byte: 17 prints as 11, and the -1 of a short reply as ff
    // instead of ffffffff.
    std::snprintf(code, sizeof code, "%2x", static_cast<unsigned>(status) & 0xFFu);
    return std::string("DFU Status: ") + error_text(status) +
           " at packet: " + std::to_string(packet) + " with code: 0x" + code;
}

int feature_00d0_dfu::byte_position() const {
    read_locker locker(&lock_);
    return byte_position_;
}

bool feature_00d0_dfu::in_progress() const {
    read_locker locker(&lock_);
    return in_progress_;
}

int feature_00d0_dfu::retry_count() const {
    read_locker locker(&lock_);
    return retry_count_;
}

// Takes no lock, unlike the state getters. A QTimer belongs to the thread of its object, so ask
// from that thread.
bool feature_00d0_dfu::resend_timer_active() const {
    return resend_timer_.isActive();
}

bool feature_00d0_dfu::restart_timer_active() const {
    return restart_timer_.isActive();
}

void feature_00d0_dfu::_set_packet_count() {
    packet_count_ = 0;
    if (image_ >= setup_.images.size() || setup_.packet_size <= 0)
        return;
    const std::size_t size = setup_.images[image_].size();
    // Rounds up so that a short last packet counts: 40 bytes at 16 a packet give (40 + 15) / 16 =
    // 3. An empty image gives 0.
    packet_count_ = static_cast<int>((size + setup_.packet_size - 1) / setup_.packet_size);
}

// k is only checked against the packet count; the bytes are chosen by byte_position_. At position
// 32 of a 40-byte image with 16-byte packets, the 8 bytes left are returned.
std::vector<std::uint8_t> feature_00d0_dfu::_get_packet(int k) const {
    if (packet_count_ < k || image_ >= setup_.images.size())
        return {};
    const std::vector<std::uint8_t>& image = setup_.images[image_];
    const std::size_t from = static_cast<std::size_t>(byte_position_);
    if (from >= image.size())
        return {};
    const std::size_t length = std::min(image.size() - from, std::size_t(setup_.packet_size));
    return {image.begin() + from, image.begin() + from + length};
}

// Also runs when the restart timer fires. It leaves retry_count_ alone, so that failures of
// successive timed attempts add up to the limit.
void feature_00d0_dfu::on_start_dfu() {
    write_locker locker(&lock_);
    if (!setup_.feature)
        return;
    // A start by hand stands in for a pending restart.
    restart_timer_.stop();
    // Every attempt is the whole transfer again, from the first image.
    image_ = 0;
    byte_position_ = 0;
    _set_packet_count();
    const std::vector<std::uint8_t> first = _get_packet(1);
    // An empty image list or an empty first image ends here, before anything is sent.
    if (first.empty())
        return;
    if (retry_count_ > 0)
        PD_LOG_WARNING("%s\n", "DFU Status: Attempting a new DFU");
    last_resent_packet_ = -1;
    current_packet_ = 0;
    last_number_sent_ = 0;
    awaiting_ = false;
    std::int32_t status = 0;
    std::vector<devio::Byte> reply;
    if (setup_.feature->DfuStart(first, &status, &reply)) {
        in_progress_ = true;
        awaiting_ = true;
        // _next_dfu takes the same lock for writing, so keeping it here would deadlock.
        locker.unlock();
        _next_dfu(0, reply);
        return;
    }
    const int code = static_cast<int>(devio::get_last_error().code());
    PD_LOG_ERROR("DFU Status: Failed to start the DFU with error (%x)\n", code);
    ombi::crash_reporting::breadcrumb(2, "DFU", "Failed to start the DFU with error (%x)", code);
    _try_restart_dfu();
}

// Filters out stale reports before they can move the transfer. After packet 4 goes out,
// last_number_sent_ is 5, so reports numbered 5 and 6 pass, and number 1 passes only with status
// 2.
void feature_00d0_dfu::onDfuStatus(std::uint32_t packet, std::vector<devio::Byte> payload) {
    {
        read_locker locker(&lock_);
        // The end of an image names packet 1 of the next one.
        const bool image_done = dfu_status_of(payload) == 2 && packet == 1;
        if (!in_progress_ || !awaiting_ ||
            (packet != last_number_sent_ && packet != last_number_sent_ + 1 && !image_done)) {
            PD_LOG_DEBUG("DFU Status: status for packet %u is not awaited, ignored\n", packet);
            return;
        }
    }
    // The read lock is released by now, since it cannot be turned into the write lock _next_dfu
    // needs. The awaited number is passed on, not the reported one, so reports 5 and 6 from the
    // example above both lead to packet 5.
    _next_dfu(static_cast<int>(last_number_sent_), payload);
}

void feature_00d0_dfu::_next_dfu(int n, const std::vector<devio::Byte>& reply) {
    write_locker locker(&lock_);
    if (resend_timer_.isActive())
        resend_timer_.stop();
    const int status = dfu_status_of(reply);
    if (status == 3) {
        // The device tells the real status later. One that then says nothing is timed out as
        // a missing status is: the packet goes again once, then the transfer starts again.
        PD_LOG_INFO("DFU Status: The device asks to wait at packet %i\n", current_packet_);
        resend_timer_.start();
        return;
    }
    // Cleared only after the wait case has returned: a device that asked to wait still owes a
    // status, and onDfuStatus would drop it otherwise.
    awaiting_ = false;
    switch (status) {
    // For a 40-byte first image in 16-byte packets, the start carries bytes 0 to 15. Its status 1
    // moves the position to 16 and packet 0 carries bytes 16 to 31; the next one moves it to 32
    // and packet 1 carries bytes 32 to 39.
    case 1:
        byte_position_ += setup_.packet_size;
        Q_EMIT dfu_bytes_sent(byte_position_);
        _send_packet(n);
        return;
    case 2:
        ++image_;
        if (image_ >= setup_.images.size()) {
            in_progress_ = false;
            PD_LOG_INFO("%s\n", "DFU Status: DFU success, restarting the device");
            const int entity = devio_helper::main_firmware_entity(setup_.device);
            // A restart that fails is only logged, and dfu_done is emitted either way.
            if (!setup_.feature->Restart(static_cast<std::uint8_t>(entity)))
                PD_LOG_ERROR("DFU Status: Failed to restart the device into entity %d (error %d)\n",
                             entity, static_cast<int>(devio::get_last_error().code()));
            Q_EMIT dfu_done();
            return;
        }
        // A later image is a stream of its own: it starts again at its byte 0, and its packets,
        // numbered from 0 again, each have their one resend.
        byte_position_ = 0;
        last_resent_packet_ = -1;
        _set_packet_count();
        _send_packet(0);
        return;
    default:
        // From here until a new start succeeds, late reports and a late resend time-out are
        // ignored.
        in_progress_ = false;
        _handle_dfu_error(status, n);
        return;
    }
}

void feature_00d0_dfu::_send_packet(int n) {
    if (!setup_.feature)
        return;
    const std::vector<std::uint8_t> packet = _get_packet(n + 1);
    if (packet.empty())
        return;
    current_packet_ = n;
    // Packet n is answered under the number n + 1. onDfuStatus hands that number back to
    // _next_dfu, which uses it as the next n, so the numbering rises by one per accepted packet.
    last_number_sent_ = static_cast<std::uint32_t>(n) + 1;
    awaiting_ = true;
    if (setup_.feature->DFUSendPacket(static_cast<std::uint32_t>(n), packet)) {
        resend_timer_.start();
        return;
    }
    awaiting_ = false;
    in_progress_ = false;
    PD_LOG_ERROR("DFU Status: Failed to send command to the device at packet %i\n", n);
    _try_restart_dfu();
}

void feature_00d0_dfu::on_resend_packet() {
    PD_LOG_WARNING("%s\n", "DFU Status: Command timer has timedout");
    write_locker locker(&lock_);
    // The attempt may have ended while this time-out was on its way.
    if (!in_progress_)
        return;
    // A second time-out on the same packet. With the default interval of 3000 ms, a silent device
    // gets the packet again after 3 s and is given up after about 6 s.
    if (current_packet_ == last_resent_packet_) {
        PD_LOG_WARNING("DFU Status: Packet %i was not received by the device\n", current_packet_);
        in_progress_ = false;
        awaiting_ = false;
        _try_restart_dfu();
        return;
    }
    PD_LOG_WARNING("DFU Status: Attempting to resend packet %i\n", current_packet_);
    last_resent_packet_ = current_packet_;
    _send_packet(current_packet_);
}

// Restarts through the timer instead of calling on_start_dfu, which would take the lock the caller
// already holds. With the default limit of 3, the first two failures start the timer; the third
// gives up and clears the count for a later start.
void feature_00d0_dfu::_try_restart_dfu() {
    ++retry_count_;
    if (retry_count_ < setup_.retry_limit) {
        restart_timer_.start();
        return;
    }
    PD_LOG_ERROR("%s\n", "DFU Status: Exceeded maximum amount of retries, aborting");
    retry_count_ = 0;
}

void feature_00d0_dfu::_handle_dfu_error(int status, int n) {
    const std::string text = error_line(status, n);
    PD_LOG_ERROR("%s\n", text.c_str());
    ombi::crash_reporting::breadcrumb(2, "DFU", "%s", text.c_str());
    _try_restart_dfu();
}

} // namespace ombi::devices
