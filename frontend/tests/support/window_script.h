#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include <google/protobuf/message.h>

#include "main_widget.h"
#include "notifications/notification_provider.h"
#include "support/screens_records.h"
#include "support/ui_endpoint_fixture.h"

namespace ombi::frontend::testing {

// The window with its modal questions answered by the test instead of a nested event loop.
class script_window : public main_widget {
public:
    using main_widget::main_widget;
    int show_overlay(const QString& title, const QString& description, const QString& yes_text,
                     const QString& no_text) override;

    // What each overlay showed: title, description, yes and no texts.
    struct shown_overlay {
        QString title, description, yes, no;
    };
    std::vector<QString> overlay_titles;
    std::vector<shown_overlay> overlays;
    int overlay_answer = 0;
};

// Keeps the in-app notifications the window asks for.
class script_notifications : public notification_provider {
public:
    // The title as it was made when the notification was shown.
    void show_notification(const notification_texts& texts) override;
    void show_update_notification(const notification_texts& texts) override;
    std::vector<std::string> shown;
    std::vector<std::string> updates_shown;
    // Also show them as the program does, as toasts.
    bool toasts = false;
};

// A real router with the UI endpoint, the configuration endpoint and a scripted provider that
// answers every request on the receivers and devices below, and the window over them. The
// broadcasts go through the router as the provider sends them; each helper returns once the
// window has handled what it sent.
class window_script_fixture : public ui_endpoint_fixture {
protected:
    // Receivers: "h1", "h2" Halcyn, "v1" Varrow, "n1" non-Varrow; devices "d1" ... "d4".
    void SetUp() override;
    void TearDown() override;
    // `with_configuration` false: no configuration endpoint, so every read of it fails.
    void start_window(bool with_configuration = true);

    // Sends `record` on `route` ("%s" replaced by `id`) and waits until the window got it;
    // `reaches` false: the route is not followed, so only the queue is run.
    void send(const char* route, const std::string& id, const google::protobuf::Message& record,
              bool reaches = true);
    void arrive(const ombi::devices::Device_Info_Ptr& device);
    void leave(const ombi::devices::Device_Info_Ptr& device);
    void change(const ombi::devices::Device_Info_Ptr& device);
    void advertise(const std::string& receiver, const std::string& address,
                   int method = 1 /* PASSKEY */);
    void discovery_state(const std::string& receiver, int state);
    void pairing_state(const std::string& receiver, int state, int error);
    void locking_state(const std::string& receiver, int state, int error);

    // The state stack, outermost first, by the states' short names.
    std::vector<std::string> stack() const;
    std::string top() const;
    // The device requests the provider got, "path payload", since the last call.
    std::vector<std::string> new_device_requests();
    // Analytics events posted with this id.
    std::size_t analytics_events(const std::string& id) const;
    // Page-enter events of this page.
    std::size_t page_entries(const std::string& page) const;
    // How often the endpoint emitted any of its signals.
    int emitted() const { return emitted_; }

    screens_varrow_pid varrow_pid_;
    script_notifications notifications_;
    std::unique_ptr<script_window> window_;
    QObject probe_;
    int emitted_ = 0;
    std::size_t requests_read_ = 0;
};

// A paired device record on `receiver` (WIRELESS), or a Bluetooth one without a receiver.
ombi::devices::Device_Info_Ptr script_device(const std::string& id, const std::string& receiver,
                                             unsigned unit_id, const std::string& name = "Mouse");
ombi::devices::Device_Info_Ptr script_bluetooth_device(const std::string& id);

} // namespace ombi::frontend::testing
