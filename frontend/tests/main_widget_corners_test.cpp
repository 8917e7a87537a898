// The window's remaining roads over a real router: how an available update is offered, the
// cannot-run overlay at activation, the focus keys at window level and the host description
// posted a while after the first showing.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>

#include <ombi/protocol/application.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/util/app_config.h>

#include "app_states.h"
#include "controls/ombi_controls.h"
#include "overlays/header_app_widget.h"
#include "support/qt_app.h"
#include "support/screens_records.h"
#include "support/window_script.h"

namespace ombi::frontend::testing {
namespace {

using ombi::protocol::Message;

// Drives a scripted main window over a router and checks what it sends, shows, stores and logs.
// The tests call the window's own slots or send it keys, pump the event loop, then read back the
// recorded requests, notifications, overlays and log lines. Those records grow for the whole life
// of a test, so table rows compare counts taken before and after the action. The quitting flag
// belongs to the program and not to one window, so the fixture clears it around each test. Two
// derived fixtures cover the delayed host description and the start of device enumeration.
class MainWidgetCorners : public window_script_fixture {
protected:
    void SetUp() override {
        window_script_fixture::SetUp();
        // The flag is static and outlives the window, so a value left by an earlier test in the
        // same process would make this one start as if the program were already quitting.
        main_widget::is_quitting.store(false);
        // The file is in place by default; only the cannot-run test takes it away, and the next
        // SetUp writes it again.
        settings_file(true);
    }
    void TearDown() override {
        window_script_fixture::TearDown();
        // Cleared after the base teardown, so that nothing done while the window goes down carries
        // the flag into the next test.
        main_widget::is_quitting.store(false);
    }

    // The per-user settings file the activation check looks for.
    void settings_file(bool present) {
        const auto file = ombi::app_config::settings_json_path();
        std::error_code ignored;
        if (present) {
            // An ofstream does not create directories, so the parent has to exist before the file
            // is opened.
            std::filesystem::create_directories(file.parent_path());
            // The stream is a temporary that closes at the end of this statement, so the text is
            // in the file before a check can look for it.
            std::ofstream(file) << "{}";
        } else {
            // The overload with an error code does not throw when the removal fails, and a file
            // that is already gone counts as no error.
            std::filesystem::remove(file, ignored);
        }
    }

    // Shown and active, so that Qt gives focus to its controls, or hidden.
    void foreground(bool wanted) {
        if (wanted) {
            window_->show_and_activate();
            // A fatal assertion leaves only the function it stands in, which must return void;
            // that is why this helper and remind_of return nothing.
            ASSERT_TRUE(pump_until([&] {
                // Both have to agree: the window's own active flag and the application state are
                // separate values, and activation is delivered through the event loop.
                return window_->isActiveWindow() &&
                       QGuiApplication::applicationState() == Qt::ApplicationActive;
            }));
        } else {
            window_->hide();
        }
        pump();
        // Checks the window's own view of the matter, since the offer of an update takes a
        // different road for a hidden window.
        ASSERT_EQ(window_->is_not_in_foreground(), !wanted);
    }

    // Counts exact path matches over the whole test so far. Callers that need the effect of one
    // action subtract an earlier count.
    std::size_t requests_to(const std::string& path) const {
        // Kept in one local so that begin and end belong to the same container; two calls to
        // seen() could give two different ones.
        const auto all = seen();
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](const ui_seen_request& r) { return r.path == path; }));
    }
    // Searches the text form of the posted events: the event must be a click and must name the
    // element somewhere in its payload. The element is matched as a substring, so a name that is
    // part of a longer one would count for both.
    std::size_t clicks_on(const std::string& element) const {
        std::size_t n = 0;
        for (const auto& r : seen())
            if (r.path == "/corvel/event" && r.payload.find("id: \"click\"") != std::string::npos &&
                r.payload.find(element) != std::string::npos)
                ++n;
        return n;
    }
    // Without a configuration it returns a marker text, so that a comparison fails with a readable
    // message and no null pointer is followed.
    std::string reminded_version() {
        const auto configuration = ui().get_configuration();
        return configuration ? configuration->auto_update_reminder_version().value()
                             : "no configuration";
    }
    // Reads the configuration, changes the one field and writes the whole back, so the other
    // settings keep their values.
    void remind_of(const std::string& version) {
        auto configuration = ui().get_configuration();
        ASSERT_TRUE(configuration);
        configuration->mutable_auto_update_reminder_version()->set_value(version);
        ui().set_configuration(configuration);
    }
    // Compares whole lines, so an expected text must include its closing newline.
    bool logged(const std::string& line) const {
        const auto lines = all_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(MainWidgetCorners, AnUpdateIsOfferedOncePerVersionWhereTheUserIs) {
    serve(Message::SET, "/updates/install");
    start_window();
    arrive(screens_halcyn_receiver("h1", "Halcyn receiver"));
    arrive(script_device("d1", "h1", 0));
    ASSERT_EQ(top(), "SOME_DEVICE_PAIRED");

    // The window is shown first, then hidden: the off-screen platform activates a window once.
    enum where { HOME, SETTINGS, HIDDEN };
    // One offer and its expected effects. The last five counts are increases during the row, while
    // reminded_after is the stored value itself. An answer of 1 presses INSTALL AND RELAUNCH and 0
    // presses NOT YET; it has no effect in rows that raise no overlay.
    struct row {
        const char* what;
        bool confirm;
        where at;
        const char* reminded_before;
        const char* version;
        int answer;
        // What the offer did.
        std::size_t installs, notifications, overlays, yes_clicks, no_clicks;
        const char* reminded_after;
    };
    // The version decides by comparison with the stored reminder. With "2.0" stored, an offer of
    // "2.0" shows nothing, while "2.1" raises the overlay; accepting it sends one install and
    // leaves "2.0" stored. Only NOT YET or a notification moves the reminder to the offered
    // version.
    const row rows[] = {
        {"no confirmation asked: installs at once", false, HOME, "", "", 0, 1, 0, 0, 0, 0, ""},
        {"in the settings screen: nothing", true, SETTINGS, "", "2.0", 0, 0, 0, 0, 0, 0, ""},
        {"at home, NOT YET: remembered", true, HOME, "", "2.0", 0, 0, 0, 1, 0, 1, "2.0"},
        {"at home, the dismissed version: nothing", true, HOME, "2.0", "2.0", 1, 0, 0, 0, 0, 0,
         "2.0"},
        {"at home, INSTALL AND RELAUNCH: installs", true, HOME, "2.0", "2.1", 1, 1, 0, 1, 1, 0,
         "2.0"},
        {"window hidden: a notification, remembered", true, HIDDEN, "", "2.2", 0, 0, 1, 0, 0, 0,
         "2.2"},
        {"the same version again: nothing", true, HIDDEN, "2.2", "2.2", 0, 0, 0, 0, 0, 0, "2.2"},
        {"a newer version: a notification again", true, HIDDEN, "2.2", "2.3", 0, 0, 1, 0, 0, 0,
         "2.3"},
    };
    bool activated = false;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Sets the reminder anew for each row, so a row does not depend on what the one before it
        // stored.
        remind_of(r.reminded_before);
        // The first row activates the window, the other visible rows leave it as it is, and each
        // hidden row hides it. The hidden rows must therefore stay last: a visible row after them
        // would find the window still hidden.
        if (r.at == HIDDEN || !activated)
            foreground(r.at != HIDDEN);
        activated = true;
        if (r.at == SETTINGS) {
            // Entry 0 of the more-settings menu leads to the settings screen, as the next check
            // confirms.
            window_->on_more_settings_overlay_clicked(0);
            ASSERT_EQ(top(), "SETTINGS");
        }
        // All counts are taken after the row's own navigation, so only the offer itself shows up
        // in the differences.
        const auto installs = requests_to("/updates/install");
        const auto notifications = notifications_.updates_shown.size();
        const auto overlays = window_->overlays.size();
        const auto entries = page_entries("sw_update_popup");
        const auto yes = clicks_on("install-confirm-yes");
        const auto no = clicks_on("install-confirm-no");
        // Has to be set before the offer, because the scripted overlay is answered while the offer
        // is being handled.
        window_->overlay_answer = r.answer;

        window_->on_install_update(r.confirm, r.version);
        pump();

        EXPECT_EQ(requests_to("/updates/install") - installs, r.installs);
        EXPECT_EQ(notifications_.updates_shown.size() - notifications, r.notifications);
        if (r.notifications != 0)
            EXPECT_EQ(notifications_.updates_shown.back(), "New software update available");
        // Fatal, because the block below reads the last overlay and must not do so when none was
        // recorded.
        ASSERT_EQ(window_->overlays.size() - overlays, r.overlays);
        // The popup's page entry is posted once for each overlay, so the two counts must rise
        // together.
        EXPECT_EQ(page_entries("sw_update_popup") - entries, r.overlays);
        if (r.overlays != 0) {
            const auto& shown = window_->overlays.back();
            EXPECT_EQ(shown.title.toStdString(),
                      "A new software update is available.<br/> Do you want to install it?");
            EXPECT_TRUE(shown.description.isEmpty());
            EXPECT_EQ(shown.yes.toStdString(), "INSTALL AND RELAUNCH");
            EXPECT_EQ(shown.no.toStdString(), "NOT YET");
        }
        EXPECT_EQ(clicks_on("install-confirm-yes") - yes, r.yes_clicks);
        EXPECT_EQ(clicks_on("install-confirm-no") - no, r.no_clicks);
        // Installing does not count as a reminder: after the row that accepts "2.1" this is still
        // "2.0".
        EXPECT_EQ(reminded_version(), r.reminded_after);
        if (r.at == SETTINGS) {
            // Returns to the home screen, from which the next row starts.
            window_->on_back_button_clicked();
            ASSERT_EQ(top(), "SOME_DEVICE_PAIRED");
        }
    }
}

TEST_F(MainWidgetCorners, AnUpdateOfferWithoutAConfigurationShowsNothing) {
    serve(Message::SET, "/updates/install");
    start_window(/*with_configuration=*/false);
    // Hidden, so with a configuration this offer would have become a notification; the missing
    // reminder field stops it before that.
    foreground(false);
    // Emptied here so that the expected line can only come from the offer below.
    clear_log();
    window_->on_install_update(true, "2.0");
    pump();
    EXPECT_TRUE(logged("Failed to retrieve application configuration. Won't be able to show "
                       "software update popup.\n"));
    EXPECT_TRUE(notifications_.updates_shown.empty());
    EXPECT_TRUE(window_->overlays.empty());
    EXPECT_EQ(requests_to("/updates/install"), 0u);
}

// The overlay is the last thing the program shows: it quits once the overlay is closed, out of
// the running event loop.
TEST_F(MainWidgetCorners, ActivationWithoutTheSettingsFileSaysSoAndQuits) {
    start_window();
    struct row {
        const char* what;
        Qt::ApplicationState state;
        bool file;
        bool shows;
    };
    // Only the last row has both conditions, an active application and a missing file. It also has
    // to come last, because it sets the quitting flag that the other rows expect to be false.
    const row rows[] = {
        {"active, file there", Qt::ApplicationActive, true, false},
        {"inactive, file missing", Qt::ApplicationInactive, false, false},
        {"hidden, file missing", Qt::ApplicationHidden, false, false},
        {"active, file missing", Qt::ApplicationActive, false, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        settings_file(r.file);
        clear_log();
        const auto overlays = window_->overlays.size();
        // Three exit codes tell the outcomes apart: 0 when the window quits the program, 5 when
        // the slot returned without quitting, and 9 when neither ended the loop within twenty
        // seconds.
        int exit_code = -1;
        // The slot runs inside the program's own loop, which a quit must end.
        QTimer::singleShot(0, window_.get(), [&] {
            window_->on_app_state_changed(r.state);
            // Rows that show nothing would leave the loop running, so the test ends it itself with
            // a code the program's own quit does not use.
            if (!r.shows)
                QCoreApplication::exit(5);
        });
        QTimer guard;
        guard.setSingleShot(true);
        // Turns a quit that never arrives into a failed comparison instead of a test that hangs.
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(9); });
        guard.start(20000);
        exit_code = QCoreApplication::exec();
        guard.stop();

        EXPECT_EQ(exit_code, r.shows ? 0 : 5);
        EXPECT_EQ(main_widget::is_quitting.load(), r.shows);
        // Fatal for the sake of the block below, which reads the last recorded overlay.
        ASSERT_EQ(window_->overlays.size() - overlays, r.shows ? 1u : 0u);
        if (r.shows) {
            const auto& shown = window_->overlays.back();
            EXPECT_EQ(shown.title.toStdString(), "App can't be used!");
            EXPECT_EQ(shown.description.toStdString(),
                      "Some required components missing. Please reinstall the application.");
            EXPECT_EQ(shown.yes.toStdString(), "Quit");
            // An empty second label means the overlay offers Quit and no way to go on.
            EXPECT_TRUE(shown.no.isEmpty());
            EXPECT_TRUE(logged("Showing App cannot run overlay since Settings file does't exist "
                               "under user directory.\n"));
            EXPECT_TRUE(logged("User pressed Quit.\n"));
        } else if (r.state == Qt::ApplicationActive) {
            // Of the rows that show nothing, only the active one looks for the file and logs what
            // it found; the inactive and hidden rows have no line to expect.
            EXPECT_TRUE(logged("Settings file exists and app is continuing as it is.\n"));
        }
    }
}

// Keys reach the focus rings through the window; a key goes to the focused control first, as a
// person's does, and the rings take it at its press.
TEST_F(MainWidgetCorners, TheFocusKeysWalkTheHomeScreenAndItsMenus) {
    start_window();
    arrive(screens_halcyn_receiver("h1", "Halcyn receiver"));
    arrive(script_device("d1", "h1", 0));
    ASSERT_EQ(top(), "SOME_DEVICE_PAIRED");
    foreground(true);

    QWidget* more = window_->m_header->more_settings_button();
    QWidget* add = window_->m_add_new_device_button;
    // The ring lists the controls in Tab order, each entry holding its widget first. With one
    // paired device there are three stops, and the middle one belongs to the device's row.
    const auto ring = screens_ring(window_->m_focus_navigation);
    ASSERT_EQ(ring.size(), 3u) << "more settings, the row's unpair button, add device";
    QWidget* unpair = ring[1].first;
    ASSERT_EQ(ring[0].first, more);
    ASSERT_EQ(ring[2].first, add);

    // A press and its release, each to the control that has the focus then.
    const auto type = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        for (const QEvent::Type what : {QEvent::KeyPress, QEvent::KeyRelease}) {
            // With no focused control the key goes to the window itself, so a step never sends to
            // a null receiver.
            QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : window_.get();
            QKeyEvent event(what, key, modifiers);
            // Delivered before the call returns, and ownership stays here, so an event on the
            // stack is fine.
            QCoreApplication::sendEvent(to, &event);
        }
        pump();
    };
    struct step {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        QWidget* focused;
        MENU_IDS menu;
    };
    // The screen gives its first control, after the gear, the focus.
    EXPECT_EQ(QApplication::focusWidget(), unpair);
    // Each step starts from the focus the last one left: unpair, add, more, unpair, then back
    // through more to add. Qt reports Shift+Tab as Key_Backtab, hence that key. The final Tab puts
    // the focus on the more-settings button, which the Enter after the loop depends on.
    const step walk[] = {
        {"Tab: add device", Qt::Key_Tab, Qt::NoModifier, add, MAIN_MENU},
        {"Tab wraps", Qt::Key_Tab, Qt::NoModifier, more, MAIN_MENU},
        {"Tab: the row", Qt::Key_Tab, Qt::NoModifier, unpair, MAIN_MENU},
        {"Shift+Tab: the gear", Qt::Key_Backtab, Qt::ShiftModifier, more, MAIN_MENU},
        {"Shift+Tab wraps back", Qt::Key_Backtab, Qt::ShiftModifier, add, MAIN_MENU},
        {"arrows move nothing", Qt::Key_Down, Qt::NoModifier, add, MAIN_MENU},
        {"arrows move nothing", Qt::Key_Up, Qt::NoModifier, add, MAIN_MENU},
        {"arrows move nothing", Qt::Key_Left, Qt::NoModifier, add, MAIN_MENU},
        {"Escape with nothing open keeps the focus", Qt::Key_Escape, Qt::NoModifier, add,
         MAIN_MENU},
        {"Tab moves on from it", Qt::Key_Tab, Qt::NoModifier, more, MAIN_MENU},
    };
    for (const step& s : walk) {
        SCOPED_TRACE(s.what);
        type(s.key, s.modifiers);
        EXPECT_EQ(QApplication::focusWidget(), s.focused);
        // Walking the ring must neither open a menu nor change the screen.
        EXPECT_EQ(window_->m_focus_navigation.current_menu(), s.menu);
        EXPECT_EQ(top(), "SOME_DEVICE_PAIRED");
    }

    // Enter on the more-settings button opens its menu; Escape closes it again.
    type(Qt::Key_Return);
    ASSERT_TRUE(pump_until(
        [&] { return window_->m_focus_navigation.current_menu() == MORE_SETTINGS_MENU; }));
    EXPECT_TRUE(window_->m_more_settings_overlay->isVisible());
    // Closing the menu must also hand the focus back to the more-settings button: the Shift+Tab
    // further down reaches add device only from there.
    type(Qt::Key_Escape);
    EXPECT_FALSE(window_->m_more_settings_overlay->isVisible());
    EXPECT_EQ(window_->m_focus_navigation.current_menu(), MAIN_MENU);

    // Enter on add device takes the road to the connection list.
    type(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), add);
    // Key_Enter is the keypad key, while the menu above was opened with Key_Return, so both are
    // covered.
    type(Qt::Key_Enter);
    EXPECT_TRUE(pump_until([&] { return top() == "SELECT_CONNECTION"; })) << top();
    // Escape there leaves the ring and stays on the screen.
    type(Qt::Key_Escape);
    EXPECT_EQ(top(), "SELECT_CONNECTION");
}

// Holds the helpers for the host description, which a single-shot timer posts some time after the
// window is shown. A test shows the window, lets the timer run early and then counts the host_info
// events.
class MainWidgetHostInfo : public MainWidgetCorners {
protected:
    // The window shown the way the program shows it, with one paired device.
    void show_with_a_device() {
        start_window();
        arrive(screens_halcyn_receiver("h1", "Halcyn receiver"));
        arrive(script_device("d1", "h1", 0));
        window_->show_ui_based_on_flags();
        pump();
    }
    // The timer as it was set, then run at once instead of five seconds later.
    void run_the_timer() {
        QTimer* timer = window_->m_host_info_timer;
        // Fatal, since the lines below use the timer.
        ASSERT_NE(timer, nullptr);
        // The settings are checked before the restart, because start(0) overwrites the interval
        // and would hide a wrong one.
        EXPECT_TRUE(timer->isActive());
        EXPECT_TRUE(timer->isSingleShot());
        EXPECT_EQ(timer->interval(), 5000);
        // An interval of zero fires as soon as the event loop next runs, so nothing happens until
        // the caller pumps.
        timer->start(0);
    }
    // Gives the text of the first host_info event, or an empty string when there is none, in which
    // case the searches in it fail.
    std::string host_payload() const {
        for (const auto& r : seen())
            if (r.path == "/corvel/event" &&
                r.payload.find("id: \"host_info\"") != std::string::npos)
                return r.payload;
        return {};
    }
};

TEST_F(MainWidgetHostInfo, TheDescriptionIsPostedOnceAWhileAfterTheFirstShowing) {
    show_with_a_device();
    run_the_timer();
    ASSERT_TRUE(pump_until([&] { return analytics_events("host_info") == 1; }));
    EXPECT_TRUE(logged("POST_HOST_INFO_TO_CORVEL event received\n"));
    const std::string payload = host_payload();
    EXPECT_NE(payload.find("ombireceivers"), std::string::npos) << payload;
    EXPECT_NE(payload.find("numberofcores"), std::string::npos) << payload;
    // A further turn of the loop gives a second post the chance to appear before the count is
    // checked again.
    pump();
    EXPECT_EQ(analytics_events("host_info"), 1u);
}

TEST_F(MainWidgetHostInfo, QuittingBeforeItIsDuePostsNothing) {
    show_with_a_device();
    // Set after the window is shown but before the timer fires, so it is the timer's handling that
    // has to notice it.
    main_widget::is_quitting.store(true);
    run_the_timer();
    // A single-shot timer turns inactive when it fires, so this shows that it did run; a count of
    // zero would prove nothing otherwise.
    ASSERT_TRUE(pump_until([&] { return !window_->m_host_info_timer->isActive(); }));
    pump();
    EXPECT_EQ(analytics_events("host_info"), 0u);
}

TEST_F(MainWidgetHostInfo, AFailedGatheringIsLoggedAndWhatThereIsStillPosted) {
    show_with_a_device();
    struct row {
        const char* what;
        std::function<host_info()> collect;
        const char* line;
    };
    // The two rows take different handlers: an exception derived from std::exception has its text
    // put in the log line, while a thrown int carries no text and gets the general line.
    const row rows[] = {
        {"a std::exception", []() -> host_info { throw std::runtime_error("no /proc"); },
         "Error: no /proc, while getting host_info\n"},
        {"anything else", []() -> host_info { throw 7; }, "Error getting host_info\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        clear_log();
        const auto before = analytics_events("host_info");
        // Replaces the gathering function on the living window, so the failure comes from inside
        // the window's own handling.
        window_->m_collect_host_info = r.collect;
        // Hands the event straight to the window and leaves the timer out, so each row posts
        // exactly once.
        window_->on_event({worker_thread_result::POST_HOST_INFO_TO_CORVEL, false});
        pump();
        EXPECT_TRUE(logged(r.line));
        // The failure costs only the details: the event itself is still sent.
        EXPECT_EQ(analytics_events("host_info"), before + 1);
    }
}

// What the start-up benchmark reads: one line at the window's first paint on the screen, none
// later.
TEST_F(MainWidgetCorners, TheFirstPaintIsReportedOnceWhereAsked) {
    const auto file = root_->temp() / "first-paint.txt";
    // Set before the window is made, so it is there whether the window reads it when built or when
    // painted.
    root_->set_env("OMBI_FIRST_PAINT_FILE", file.string());
    start_window();
    // Drawn off the screen (as the shadow and the screenshots draw it): no paint of the window.
    (void)window_->grab();
    pump();
    EXPECT_FALSE(std::filesystem::exists(file));
    // The first real paint on the screen is what creates the file, while the grab above must not.
    window_->show();
    ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(file); }));
    std::string line;
    std::getline(std::ifstream(file), line);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    ASSERT_EQ(line.rfind("first paint rss_kb=", 0), 0u) << line;
    // The prefix is 19 characters long, so a line "first paint rss_kb=51200" leaves "51200" to
    // convert. The fatal check above keeps other text away from stol, which throws when it finds
    // no number.
    EXPECT_GT(std::stol(line.substr(19)), 0) << line;

    // With the file gone, a second report would create it again and be seen below.
    std::filesystem::remove(file);
    window_->repaint();
    (void)window_->grab();
    pump();
    EXPECT_FALSE(std::filesystem::exists(file));
}

// The enumeration that SET "/devio/start" queues runs on the window's thread: it waits for the
// window's first paint, and comes at once when the window starts hidden.
class MainWidgetDevicesStart : public MainWidgetCorners {
protected:
    // How many "/devio/start" requests had been sent when the window first painted.
    class paint_probe : public QObject {
    public:
        // Borrows the window and takes the counting as a function, so the count is read at the
        // moment of the paint and not when the probe is made.
        paint_probe(QWidget* window, std::function<std::size_t()> count)
            : window_(window), count_(std::move(count)) {}
        std::size_t at_first_paint = 0;
        bool painted = false;

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            // A filter sees the event before the window does, so the count is the one from before
            // the window handles its first paint. Later paints are passed over, which keeps the
            // first figure.
            if (!painted && watched == window_ && event->type() == QEvent::Paint) {
                painted = true;
                at_first_paint = count_();
            }
            // False lets the event go on to the window; true would swallow the paint that the
            // device start waits for.
            return false;
        }

    private:
        QWidget* window_;
        std::function<std::size_t()> count_;
    };
};

TEST_F(MainWidgetDevicesStart, TheDevicesStartAfterTheFirstPaintAndOnce) {
    start_window();
    pump();
    EXPECT_EQ(requests_to("/devio/start"), 0u) << "not while the window is made";
    paint_probe probe(window_.get(), [this] { return requests_to("/devio/start"); });
    window_->installEventFilter(&probe);
    window_->show_ui_based_on_flags();
    ASSERT_TRUE(pump_until([&] { return requests_to("/devio/start") == 1; }));
    window_->removeEventFilter(&probe);
    // Needed beside the next check: at_first_paint starts at 0, so a probe that saw no paint would
    // pass that one too.
    EXPECT_TRUE(probe.painted);
    EXPECT_EQ(probe.at_first_paint, 0u) << "the first paint waited for the devices";
    // Another paint and a second trip through hiding and showing are the two things that could
    // start the enumeration again.
    window_->repaint();
    window_->hide();
    window_->show_ui_based_on_flags();
    pump();
    EXPECT_EQ(requests_to("/devio/start"), 1u) << "a second showing starts nothing";
}

TEST_F(MainWidgetDevicesStart, AWindowStartedHiddenStartsTheDevicesAtOnce) {
    start_window();
    pump();
    // With this flag set the window stays hidden, so no first paint will come to start the
    // devices.
    window_->m_startup = true;
    window_->show_ui_based_on_flags();
    // Checked without pumping, so the request must already have been sent when the call returns.
    EXPECT_EQ(requests_to("/devio/start"), 1u);
    EXPECT_FALSE(window_->isVisible());
}

} // namespace
} // namespace ombi::frontend::testing
