#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QReadWriteLock>
#include <QTimer>

#include "devio/core/device_interface.h"
#include "devio/event/producer.h"
#include "devio/features/ifeature_00d0_dfu.h"
#include "devio/runtime/qt_executor.h"

namespace ombi::devices {

// Carries firmware images to a device over its update feature 0x00D0, one packet at a time:
// the start carries the first packet, each status 1 sends the next, status 2 ends an image
// (the next one starts again at its byte 0) and after the last restarts the device into its
// main firmware entity. A packet left unanswered is resent once by a timer; a failure starts
// the whole transfer again after the restart timer, up to the retry limit. Failures are told
// only by log lines and crash-report breadcrumbs.
//
// It works under the lock of the feature handlers, held for writing, and runs on the thread
// that made it: the device's status reports reach it there. Its signals may be emitted while
// it holds the lock, so a slot connected to them must not take that lock (nor call the state
// getters below). Nothing in the program makes one yet; its creator supplies what `setup`
// holds and calls on_start_dfu.
class feature_00d0_dfu : public QObject, public devio::Subscriber<devio::IIFeature00d0DFU::Report> {
    Q_OBJECT

public:
    struct setup {
        std::shared_ptr<devio::IDevice> device;
        // Without it nothing is sent.
        std::shared_ptr<devio::IFeature00d0DFU> feature;
        // Opaque byte strings, sent one after the other.
        std::vector<std::vector<std::uint8_t>> images;
        int packet_size = 16;
        // Restarts allowed before the transfer is abandoned.
        int retry_limit = 3;
        std::chrono::milliseconds resend_interval{3000};
        std::chrono::milliseconds restart_interval{1000};
    };

    feature_00d0_dfu(QReadWriteLock& lock, setup s, QObject* parent = nullptr);
    ~feature_00d0_dfu() override;

    // "The device's voltage is too low" and the like, for a DFU status byte.
    static const char* error_text(int status);
    // The line logged for a failing status at packet number `packet`.
    static std::string error_line(int status, int packet);

    // What a creator or a test may watch.
    int byte_position() const;
    bool in_progress() const;
    int retry_count() const;
    bool resend_timer_active() const;
    bool restart_timer_active() const;

Q_SIGNALS:
    void dfu_done();
    void dfu_bytes_sent(int num);

public Q_SLOTS:
    void on_start_dfu();
    void on_resend_packet();

private:
    // devio::IIFeature00d0DFU::Report: a packet's answer or a status notification.
    void onDfuStatus(std::uint32_t packet, std::vector<devio::Byte> payload) override;

    // The bytes of packet ordinal k (from 1) of the current image, from the byte position on;
    // the last packet of an image carries what remains. Empty past the image.
    std::vector<std::uint8_t> _get_packet(int k) const;
    void _next_dfu(int n, const std::vector<devio::Byte>& reply);
    void _send_packet(int n);
    void _try_restart_dfu();
    void _handle_dfu_error(int status, int n);
    void _set_packet_count();

    QReadWriteLock& lock_;
    setup setup_;
    std::size_t image_ = 0;
    int packet_count_ = 0;
    int byte_position_ = 0;
    int current_packet_ = 0;
    // -1: no packet of this attempt was resent yet.
    int last_resent_packet_ = -1;
    int retry_count_ = 0;
    bool in_progress_ = false;
    // The number of the command last sent (0 for the start) and whether its status is still
    // awaited: an answer carries that number, a notification the number that follows it (1
    // when it ends an image), and anything else (the answer to a resent packet that was
    // answered already) is stale.
    std::uint32_t last_number_sent_ = 0;
    bool awaiting_ = false;
    QTimer resend_timer_;
    QTimer restart_timer_;
    devio::qt_executor executor_;
};

} // namespace ombi::devices
