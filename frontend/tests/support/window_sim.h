#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>

#include <gtest/gtest.h>

#include <ombi/testing/test_root.h>

#include "connection_list_widget.h"

class QAbstractButton;
class QFont;
class QTimer;
class QWidget;

namespace devio {
class CDevio;
}
namespace ombi::platform {
class clock;
}
namespace ombi::platform::hid {
class sim_backend;
}
namespace ombi::sim {
class hid_plug;
class simulation;
} // namespace ombi::sim

namespace ombi::frontend {
class generic_overlay;
class main_widget;
class notification_provider;
} // namespace ombi::frontend

namespace ombi::frontend::testing {

// What an overlay showed before the test answered it.
struct sim_overlay_seen {
    QString title;
    QString description;
    QString yes;
    QString no;
};

// The program's window over everything it runs on: a real router with the configuration
// endpoint, the device provider ("/DPEndPoint") over a device library that finds the
// simulator's receivers (a scenario file of frontend/tests/data) on a HID backend of its own,
// and the UI endpoint; the window is shown as the program shows it. A person's clicks and keys
// reach it through QTest; every wait polls with a generous limit.
class window_sim_fixture : public ::testing::Test {
public:
    window_sim_fixture();
    ~window_sim_fixture() override;

protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs the scenario in, starts the router and the window, answers the consent question
    // when it is asked (after `visit` saw it) and returns on the home screen once `paired`
    // devices are listed.
    void start(const std::string& scenario_file, std::size_t paired);
    // The language the store holds before the window starts.
    std::string language = "en";
    // The clock the simulated receivers and devices run on: the real one unless a test sets
    // its own before start() (a scenario run on it then needs a latency of 0, or nothing
    // answers until the test steps it).
    ombi::platform::clock* sim_clock = nullptr;
    // Whether start() gives the shown window the keyboard, as a person's first click would
    // through a window manager; without, the window is shown but not active.
    bool activate_at_start = true;
    // Whether start() answers the consent question (YES, SHARE) and waits for home; without,
    // it returns once the question is shown.
    bool answer_consent = true;

    // Goes every road of window_roads.json from the home screen and back, and calls `visit` on
    // each screen and overlay it reaches, by name ("home", "passkey", "unpair_popup", ...),
    // with the window and the overlay when one is open.
    using screen_visit =
        std::function<void(const std::string& name, QWidget& window, generic_overlay* overlay)>;
    void walk_every_screen(const screen_visit& visit);
    // Set before start(): called on the consent question too.
    screen_visit visit;

    main_widget& window() { return *window_; }
    const std::string& page() const;
    // Polls the GUI thread's loop until `condition` holds (20 s at most).
    bool wait_for(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool wait_for_page(const std::string& page);
    // The state machine's innermost state, by its short name.
    std::string top_state() const;

    // A mouse click in the middle of `widget`, which must be shown and enabled.
    void click(QWidget* widget);
    // A key press and release on the window, or on the overlay while one is open.
    void key(int key);
    // The keyboard alone: Tab until the widget `find` gives holds the ring's cursor, then
    // Return. `find` is asked again after every key, since a screen can be built anew meanwhile.
    using widget_finder = std::function<QWidget*()>;
    void activate_by_keyboard(const widget_finder& find);
    // `click` or `activate_by_keyboard`, as the test's road goes: the widget of a screen that
    // is built from the model is given by a finder, one of the window's own by itself.
    void press(const widget_finder& find);
    void press(QWidget* widget);
    bool by_keyboard = false;

    // The next overlay is answered, once it shows, with its yes (or no) button, by mouse or
    // keys as `by_keyboard` says; `on_shown` runs first (a picture, a text walk).
    void answer_next_overlay(bool yes, std::function<void(generic_overlay&)> on_shown = {});
    bool wait_for_overlay_answered();
    std::vector<sim_overlay_seen> overlays;

    // The shown widgets of the window: the connection row of a receiver family, the row of a
    // found device by its name, the card of a paired device by its name and its unpair button.
    QWidget* connection_row(ConnectionType type);
    QAbstractButton* found_device_row(const QString& name);
    QWidget* paired_card(const QString& name);
    QAbstractButton* unpair_button(const QString& name);
    // The names on the home screen's cards.
    std::vector<std::string> paired_names();

    // The receivers and paired devices the window knows, for a failure message.
    std::string describe_devices() const;
    // Every line logged on any channel.
    std::vector<std::string> log_lines() const;
    bool logged(const std::string& text) const;

    std::unique_ptr<ombi::testing::test_root> root_;

private:
    struct parts;
    std::unique_ptr<parts> parts_;
    std::unique_ptr<main_widget> window_;
    QTimer* answerer_ = nullptr;
    bool answered_ = true;
    // Closes an overlay nobody armed an answer for, which would otherwise hold the test in its
    // nested loop for good, and fails the test.
    QTimer* stray_guard_ = nullptr;
    int stray_ticks_ = 0;
};

} // namespace ombi::frontend::testing
