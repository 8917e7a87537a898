/*
 * Runs the real window, endpoints and device library over simulated HID hardware described by a
 * scenario file, and works it as a person would, by mouse or by keyboard. start() builds from the
 * bottom up: backend and plugs, device facade, settings, router with its endpoints, and last the
 * window; TearDown() takes the window down first and the hardware after the router. Presses go
 * through press(), which picks the mouse or the keyboard. An overlay is answered from a timer, so
 * the answer has to be armed before the step that opens it. walk_every_screen() joins these into
 * one tour and hands each screen to a visitor.
 */
#include "support/window_sim.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QSignalMapper>
#include <QTest>
#include <QTimer>

#include <devio/facade/cdevio.h>
#include <devio/manager/device_manager.h>
#include <ombi/configuration/configuration_endpoint.h>
#include <ombi/devices/dp_endpoint.h>
#include <ombi/platform/clock.h>
#include <ombi/platform/hid_sim.h>
#include <ombi/protocol/devices.pb.h>
#include <ombi/router/router.h>
#include <ombi/settings/app_settings.h>
#include <ombi/settings/settings.h>
#include <ombi/sim/hid_plug.h>
#include <ombi/sim/scenario.h>
#include <ombi/testing/log_capture.h>
#include <ombi/util/app_config.h>

#include "app_states.h"
#include "controls/brand_font.h"
#include "controls/focus_navigation.h"
#include "controls/ombi_controls.h"
#include "device_classification.h"
#include "device_list_widget.h"
#include "main_widget.h"
#include "notifications/notification_provider.h"
#include "notifications/notification_widget.h"
#include "overlays/generic_overlay.h"
#include "overlays/header_app_widget.h"
#include "pairing_widget.h"
#include "settings_widget.h"
#include "support/qt_app.h"
#include "two_button_pairing_widget.h"
#include "ui_endpoint.h"

namespace ombi::frontend::testing {

namespace {

// The vendor id the deployment's defaults give the simulated hardware.
constexpr std::uint16_t window_sim_vendor_id = 0x7A50;

// Without OMBI_TEST_SOURCE_DIR, or with it empty, the path is relative to the working directory:
// "frontend/tests/data/" and the file.
std::filesystem::path window_sim_data(const std::string& file) {
    const char* source = std::getenv("OMBI_TEST_SOURCE_DIR");
    const std::filesystem::path folder =
        source && *source ? std::filesystem::path(source) : std::filesystem::path("frontend");
    return folder / "tests" / "data" / file;
}

std::string describe_target(const QWidget* w) {
    return w ? w->metaObject()->className() : "no widget";
}

bool window_sim_shown(const QWidget* w) {
    return w && w->isVisible() && w->isEnabled();
}

// The widget a list's signal mapper gives for `id`.
QWidget* window_sim_mapped(const QWidget* list, const std::string& id) {
    if (!list)
        return nullptr;
    // A list may own several mappers, so each direct one is asked; a mapper without this id gives
    // null and the search goes on.
    for (auto* mapper : list->findChildren<QSignalMapper*>(QString(), Qt::FindDirectChildrenOnly))
        if (auto* w = qobject_cast<QWidget*>(mapper->mapping(QString::fromStdString(id))))
            return w;
    return nullptr;
}

// A shown button below `list` that holds a label reading `name` (a list rebuilt keeps its old
// rows until they are deleted, hidden).
QAbstractButton* window_sim_labelled_button(const QWidget* list, const QString& name) {
    if (!list)
        return nullptr;
    for (auto* button : list->findChildren<QAbstractButton*>()) {
        if (!button->isVisible())
            continue;
        // Only labels directly inside the button count, while the button itself may sit at any
        // depth below the list. When two rows bear the same name, the first one found is returned.
        for (auto* label : button->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            if (label->text() == name)
                return button;
    }
    return nullptr;
}

} // namespace

// What the window stands on. TearDown() resets these members one by one, because they refer to
// each other: the plugs to the backend, the device endpoint to the facade, the window to the
// notifications.
struct window_sim_fixture::parts {
    std::unique_ptr<ombi::testing::log_capture> log;
    std::shared_ptr<ombi::platform::hid::sim_backend> backend;
    std::unique_ptr<ombi::sim::simulation> simulation;
    std::vector<std::unique_ptr<ombi::sim::hid_plug>> plugs;
    std::shared_ptr<devio::CDevio> facade;
    std::unique_ptr<notification_provider> notifications;
    // Tells a router that was started from one only created when start() failed halfway.
    bool router_started = false;
};

// Constructor and destructor are defined here, after `parts`, because the smart pointer that owns
// it needs the complete type to delete it.
window_sim_fixture::window_sim_fixture() = default;
window_sim_fixture::~window_sim_fixture() = default;

void window_sim_fixture::SetUp() {
    root_ = std::make_unique<ombi::testing::test_root>();
    parts_ = std::make_unique<parts>();
    parts_->log = std::make_unique<ombi::testing::log_capture>();
    // Static, so the font is installed by the first test and kept for the rest of the process.
    static std::unique_ptr<QFont> font = install_brand_font();
    // The flag is shared by the whole process; a test that quit the window would otherwise leave
    // it set for the next one.
    main_widget::is_quitting.store(false);
}

void window_sim_fixture::TearDown() {
    // A failed road's log, for the person who looks into it.
    if (const char* dump = std::getenv("OMBI_WINDOW_SIM_LOG"); dump && *dump && HasFailure()) {
        // Appends, so that several failed tests of one run can share the file.
        std::ofstream out(dump, std::ios::app);
        for (const auto& l : parts_->log->lines())
            out << l.channel << " " << l.level << " " << l.message
                << (l.message.empty() || l.message.back() != '\n' ? "\n" : "");
    }
    // The timers go first: their callbacks use window_, and a tick during the pumps below would
    // find it gone. Going through the members' addresses lets one loop set both to null.
    for (QTimer** timer : {&answerer_, &stray_guard_}) {
        if (*timer) {
            (*timer)->stop();
            delete *timer;
            *timer = nullptr;
        }
    }
    // The window holds plain pointers to the endpoint and to the notifications, so it goes before
    // the router and before they are reset.
    window_.reset();
    // A toast lives on its own until it times out: none outlives the test that made it.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<notification_widget*>(top))
            delete top;
    pump();
    // There is no router when start() failed before creating one, for example on a bad scenario
    // file.
    if (auto* r = ombi::router::router::instance()) {
        if (parts_->router_started)
            r->stop();
        // Delivers what was queued up to the stop while the endpoints still exist.
        pump();
        ombi::router::router::destroy();
    }
    // The device endpoint was made with a reference to the facade, so the facade is shut down only
    // after the router, and the endpoint with it, is gone.
    if (parts_->facade)
        parts_->facade->shutdown();
    parts_->plugs.clear();
    parts_->facade.reset();
    parts_->simulation.reset();
    parts_->backend.reset();
    ombi::settings::destroy();
    parts_->notifications.reset();
    parts_->log.reset();
    main_widget::is_quitting.store(false);
    parts_.reset();
    root_.reset();
}

// `paired` is the exact number of paired devices the home page must show before this returns. A
// failed assertion ends this function only, so a caller that must not go on has to check for it.
void window_sim_fixture::start(const std::string& scenario_file, std::size_t paired) {
    ombi::sim::scenario scenario;
    try {
        scenario = ombi::sim::load_scenario(window_sim_data(scenario_file));
    } catch (const std::exception& e) {
        FAIL() << scenario_file << ": " << e.what();
    }
    auto& p = *parts_;
    p.backend = std::make_shared<ombi::platform::hid::sim_backend>();
    // A test's own clock drives the simulation alone; the device endpoint below runs on the real
    // clock in either case.
    p.simulation = std::make_unique<ombi::sim::simulation>(
        scenario, sim_clock ? *sim_clock : ombi::platform::real_clock());
    for (const auto& endpoint : p.simulation->endpoints()) {
        auto plug = ombi::sim::hid_plug::attach(*p.backend, endpoint, window_sim_vendor_id);
        ASSERT_TRUE(plug);
        p.plugs.push_back(std::move(plug));
    }
    // The factory below captures this shared copy rather than the fixture's parts, so the backend
    // lives as long as the facade may need it.
    auto backend = p.backend;
    p.facade = std::make_shared<devio::CDevio>([backend] {
        devio::DeviceManager::Options o;
        // A fixed seed makes what is drawn from it repeat from run to run.
        o.seed = 1;
        o.hid_backend = backend;
        return std::shared_ptr<devio::IDeviceManager>(devio::DeviceManager::create(o));
    });

    // The program's first start: its settings file, the store and the endpoints in the
    // agent's order, then the window's own endpoint.
    const auto settings_file = ombi::app_config::settings_json_path();
    std::filesystem::create_directories(settings_file.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // settings store is created.
    std::ofstream(settings_file) << "{}";
    ombi::router::router_options options;
    options.shutdown_deadline = std::chrono::milliseconds(5000);
    ombi::router::router::create("OmbiQuen", options);
    ombi::settings::create();
    // The test's language decides the texts, not the system's. Both values are set before the
    // window is built, so its first texts are already in that language.
    ombi::app_config::set_use_system_language(false);
    ombi::app_config::set_app_language(language);
    ombi::router::register_endpoint(ombi::configuration::make_endpoint());
    ombi::router::register_endpoint(
        ombi::dp_endpoint::make_endpoint(*p.facade, ombi::platform::real_clock()));
    auto ui = std::make_unique<ombi::ui_endpoint::UIEndPoint>();
    // Kept for the window, since the router takes over ownership below.
    auto* endpoint = ui.get();
    ombi::router::register_endpoint(std::move(ui));
    ombi::router::router::instance()->start();
    p.router_started = true;

    p.notifications = std::make_unique<notification_provider>();
    window_ = std::make_unique<main_widget>(endpoint, start_options{}, p.notifications.get());
    stray_guard_ = new QTimer;
    stray_guard_->setInterval(100);
    // Looks for an overlay that is up while no answer is armed. Left alone, it would hold the test
    // up in its own event loop; here it becomes a failure and is closed with No.
    QObject::connect(stray_guard_, &QTimer::timeout, [this] {
        auto overlay = window_ ? window_->current_overlay() : nullptr;
        if (!answered_ || !overlay || !overlay->isVisible()) {
            stray_ticks_ = 0;
            return;
        }
        // Fifty ticks of 100 ms in a row, about five seconds. A tick without such an overlay
        // starts the count again.
        if (++stray_ticks_ < 50)
            return;
        stray_ticks_ = 0;
        ADD_FAILURE() << "an overlay nobody answers: \""
                      << overlay->title_label()->text().toStdString() << "\" on " << page();
        overlay->no_button()->click();
    });
    stray_guard_->start();
    window_->show_ui_based_on_flags();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // No window manager gives a window the keyboard on this display: the test does, as a
    // person's first click would.
    if (activate_at_start) {
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }

    // Either page may come first, depending on whether the consent question is asked.
    ASSERT_TRUE(wait_for([&] {
        return page() == page_names::ANALYTICS_OPT_IN || page() == page_names::HOME;
    })) << page();
    if (page() == page_names::ANALYTICS_OPT_IN) {
        if (visit) {
            visit("consent", *window_, nullptr);
            // The gear's menu over the question: Quit App alone.
            click(window_->m_header->more_settings_button());
            ASSERT_TRUE(wait_for([&] { return window_->m_more_settings_overlay->isVisible(); }));
            visit("consent_menu", *window_, nullptr);
            window_->m_more_settings_overlay->hide();
        }
        // The test wants the question left open: start() ends on the consent page, and `paired` is
        // not checked.
        if (!answer_consent)
            return;
        press(window_->m_share_analytics_button);
    }
    // The page alone is not enough, since the device cards can appear after it.
    ASSERT_TRUE(wait_for([&] {
        return page() == page_names::HOME && paired_names().size() == paired;
    })) << page()
        << ": " << describe_devices();
}

const std::string& window_sim_fixture::page() const {
    return window_->page_name();
}

bool window_sim_fixture::wait_for(const std::function<bool()>& condition,
                                  std::chrono::milliseconds limit) {
    return pump_until(condition, limit);
}

bool window_sim_fixture::wait_for_page(const std::string& wanted) {
    return wait_for([&] { return page() == wanted; });
}

std::string window_sim_fixture::top_state() const {
    auto& machine = window_->state_machine();
    // With an empty stack the index below would be one less than zero.
    if (machine.StackSize() == 0)
        return {};
    const std::string name =
        hsm::StateTypeName(machine.StateAt(machine.StackSize() - 1)->m_state_type);
    const auto cut = name.rfind("::");
    return cut == std::string::npos ? name : name.substr(cut + 2);
}

void window_sim_fixture::click(QWidget* widget) {
    // A hidden, disabled or absent widget fails here with its class and the page, instead of
    // getting a click no person could make.
    ASSERT_TRUE(window_sim_shown(widget)) << describe_target(widget) << " on " << page();
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

void window_sim_fixture::key(int k) {
    // Keys go to the overlay while one is visible, otherwise to the window.
    QWidget* target = window_.get();
    if (auto overlay = window_->current_overlay(); overlay && overlay->isVisible())
        target = overlay.data();
    // A toast that came up may have taken the keyboard (no window manager here hands it
    // back): keys go where the person looks, as a click there would give them.
    if (QApplication::activeWindow() != target) {
        target->activateWindow();
        // Only an expectation: the failure is noted and the key is sent all the same.
        EXPECT_TRUE(pump_until([&] { return QApplication::activeWindow() == target; },
                               std::chrono::seconds(5)))
            << "the window does not take the keyboard";
    }
    QTest::keyClick(target, static_cast<Qt::Key>(k));
}

// Moves the cursor with Tab until it stands on the widget, waits for the keyboard focus to follow,
// then sends Return. `find` may be called many times and may return null in between.
void window_sim_fixture::activate_by_keyboard(const widget_finder& find) {
    ASSERT_TRUE(window_sim_shown(find())) << describe_target(find()) << " on " << page();
    // A screen just entered lays itself out on the next turn of the loop; Return clicks the
    // middle of the widget as it stands then.
    pump();
    auto& navigation = window_->m_focus_navigation;
    // The screen may be built again while the keys go in (a device that settles changes its
    // card), so the widget is looked up afresh each time rather than held.
    const auto on_widget = [&] {
        QWidget* widget = find();
        // The ring is looked up each time too, as the current menu can change with the screen. No
        // widget, no ring or no valid cursor counts as not there yet, and another Tab follows.
        menu_behavior* ring = navigation.menu(navigation.current_menu());
        return widget && ring && ring->current().valid() &&
               (*ring->current()).widget.data() == widget;
    };
    // Each ring is short: twice round the longest is plenty.
    for (int i = 0; i < 40 && !on_widget(); ++i)
        key(Qt::Key_Tab);
    ASSERT_TRUE(on_widget()) << describe_target(find()) << " is out of reach of Tab on " << page();
    // Return clicks the widget that has the keyboard focus, which the cursor gave it.
    ASSERT_TRUE(wait_for([&] { return find() && QApplication::focusWidget() == find(); },
                         std::chrono::seconds(5)))
        << describe_target(find()) << " has the cursor but not the focus on " << page()
        << "; the focus is on " << describe_target(QApplication::focusWidget());
    key(Qt::Key_Return);
}

// Steps that use this run by mouse or by keyboard, as by_keyboard says. Give a finder for a widget
// that may be rebuilt: the mouse looks it up once, the keyboard before each key.
void window_sim_fixture::press(const widget_finder& find) {
    if (by_keyboard)
        activate_by_keyboard(find);
    else
        click(find());
}

void window_sim_fixture::press(QWidget* widget) {
    // The window's own buttons live as long as it does; a guard turns one that went into a
    // failed lookup rather than a dangling pointer.
    const QPointer<QWidget> guard(widget);
    press([guard] { return guard.data(); });
}

// Arms one answer and returns at once; call it before the step that opens the overlay, which may
// not return until the overlay is closed. `on_shown` runs while the overlay is still up.
void window_sim_fixture::answer_next_overlay(bool yes,
                                             std::function<void(generic_overlay&)> on_shown) {
    if (!answerer_) {
        answerer_ = new QTimer;
        answerer_->setInterval(10);
    }
    // The timer is reused, and dropping its old connection means a new call replaces an answer
    // that was never used.
    answerer_->disconnect();
    // Also keeps the stray guard quiet until this answer has been given.
    answered_ = false;
    QObject::connect(answerer_, &QTimer::timeout, [this, yes, on_shown] {
        auto overlay = window_->current_overlay();
        if (answered_ || !overlay || !overlay->isVisible())
            return;
        // Set before anything that runs the event loop, such as the visitor or a press by
        // keyboard. A tick in there would otherwise record and answer the same overlay twice.
        answered_ = true;
        answerer_->stop();
        overlays.push_back({overlay->title_label()->text(), overlay->description_label()->text(),
                            overlay->yes_button()->text(), overlay->no_button()->text()});
        if (on_shown)
            on_shown(*overlay);
        if (by_keyboard) {
            // The press below sends its keys to the overlay, so the overlay has to be the active
            // window first.
            overlay->activateWindow();
            EXPECT_TRUE(pump_until([&] { return QApplication::activeWindow() == overlay; },
                                   std::chrono::seconds(5)));
        }
        QWidget* button = yes ? static_cast<QWidget*>(overlay->yes_button())
                              : static_cast<QWidget*>(overlay->no_button());
        press(button);
    });
    answerer_->start();
}

bool window_sim_fixture::wait_for_overlay_answered() {
    return wait_for([&] {
        auto overlay = window_->current_overlay();
        // answered_ turns true before the button is pressed, so the overlay must also have gone.
        return answered_ && (!overlay || !overlay->isVisible());
    });
}

QWidget* window_sim_fixture::connection_row(ConnectionType type) {
    // Bluetooth has no receiver behind it, so its row is mapped under a fixed id.
    if (type == BLUETOOTH)
        return window_sim_mapped(window_->m_connection_list, "dummy_bluetooth_id");
    // Takes the first receiver of the type, in the order of m_receivers. Null means there is no
    // such receiver or the list has no row for it yet.
    for (const auto& [id, receiver] : window_->m_receivers) {
        const bool of_type = (type == HALCYN_RECEIVER && is_halcyn_receiver(receiver)) ||
                             (type == VARROW_RECEIVER && is_varrow_receiver(receiver)) ||
                             (type == NON_VARROW_RECEIVER && is_non_varrow_receiver(receiver));
        if (of_type)
            return window_sim_mapped(window_->m_connection_list, id);
    }
    return nullptr;
}

QAbstractButton* window_sim_fixture::found_device_row(const QString& name) {
    return window_sim_labelled_button(window_->m_discovered_device_list, name);
}

QWidget* window_sim_fixture::paired_card(const QString& name) {
    return window_sim_labelled_button(window_->m_paired_device_list, name);
}

QAbstractButton* window_sim_fixture::unpair_button(const QString& name) {
    QWidget* card = paired_card(name);
    if (!card)
        return nullptr;
    // The card's own visible button is the one to press; a hidden one gives null, so that a press
    // fails instead of reaching it.
    for (auto* button : card->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (button->isVisible())
            return button;
    return nullptr;
}

std::vector<std::string> window_sim_fixture::paired_names() {
    std::vector<std::string> names;
    if (!window_->m_paired_device_list->isVisible())
        return names;
    // A device counts only when the window knows it and a visible card bears its name, so the
    // result shows what a person sees. While the list is hidden the result is empty.
    for (const auto& [id, device] : window_->m_paired_devices)
        if (device && paired_card(QString::fromStdString(device->display_name())))
            names.push_back(device->display_name());
    return names;
}

// For failure messages, in the form "receivers: [r1 Name]; devices: [d1 Mouse on r1]".
std::string window_sim_fixture::describe_devices() const {
    std::string out = "receivers:";
    for (const auto& [id, r] : window_->m_receivers)
        out += " [" + id + " " + r->display_name() + "]";
    out += "; devices:";
    for (const auto& [id, d] : window_->m_paired_devices)
        out += " [" + id + " " + d->display_name() + " on " + d->receiver() + "]";
    return out;
}

std::vector<std::string> window_sim_fixture::log_lines() const {
    std::vector<std::string> out;
    for (const auto& l : parts_->log->lines())
        out.push_back(l.message);
    return out;
}

// Searches everything captured since SetUp(), at any level and on any channel, for the text as
// part of a line.
bool window_sim_fixture::logged(const std::string& text) const {
    for (const auto& l : log_lines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// Needs a scenario with a Halcyn and a Varrow receiver, a paired "Home Mouse", and "Wave Keys",
// "Glide Mouse", "Wrong Keys" and "Idle Keys" to be found. The steps build on each other: each
// part begins and ends on the home page. An assertion inside one of the lambdas leaves that lambda
// only, so the walk goes on and fails again at a later step.
void window_sim_fixture::walk_every_screen(const screen_visit& visit_screen) {
    auto& w = *window_;
    const auto seen = [&](const std::string& name) { visit_screen(name, w, nullptr); };
    const auto overlay_seen = [&](const std::string& name) {
        // The name and the visitor are captured by value, because the timer calls this after
        // overlay_seen has returned.
        return [this, name, visit_screen](generic_overlay& overlay) {
            visit_screen(name, *window_, &overlay);
        };
    };
    const auto back_home = [&] { ASSERT_TRUE(wait_for_page(page_names::HOME)) << page(); };

    ASSERT_TRUE(wait_for_page(page_names::HOME));
    seen("home");
    // The toast of a device the window did not know yet, when one is up.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* toast = qobject_cast<notification_widget*>(top); toast && toast->isVisible()) {
            // The toast is a window of its own, so it is passed as the widget to look at instead
            // of the main window.
            visit_screen("toast", *toast, nullptr);
            break;
        }

    press(w.m_header->more_settings_button());
    ASSERT_TRUE(wait_for([&] { return w.m_more_settings_overlay->isVisible(); }));
    seen("more_settings_menu");
    press(w.m_more_settings_overlay->settings_row());
    ASSERT_TRUE(wait_for_page(page_names::APP_SETTINGS)) << page();
    seen("settings");
    // The language list, open.
    QComboBox* languages = w.m_settings_page->language_list();
    languages->showPopup();
    ASSERT_TRUE(wait_for([&] { return languages->view()->isVisible(); }));
    seen("language_list");
    // An open popup takes the input, so it is closed, and seen to be closed, before the back
    // button is pressed.
    languages->hidePopup();
    ASSERT_TRUE(wait_for([&] { return !languages->view()->isVisible(); }));
    press(w.m_back_button);
    back_home();

    // Bluetooth, with no settings program in this test's deployment: the window says so.
    press(w.m_add_new_device_button);
    ASSERT_TRUE(wait_for_page(page_names::SELECT_CONNECTION_TYPE)) << page();
    // Armed before the press, since the overlay opens while the press is being handled.
    answer_next_overlay(true, overlay_seen("no_bluetooth_settings_popup"));
    press([&] { return connection_row(BLUETOOTH); });
    ASSERT_TRUE(wait_for_overlay_answered()) << page();
    press(w.m_back_button);
    back_home();

    // A device paired on the way no longer advertises: the search waits for the one wanted.
    const auto to_halcyn_search = [&](const QString& wanted, bool shoot) {
        // `shoot` is true for the first search only, so the screens on the way are visited once,
        // not four times.
        press(w.m_add_new_device_button);
        ASSERT_TRUE(wait_for_page(page_names::SELECT_CONNECTION_TYPE)) << page();
        if (shoot)
            seen("connection_list");
        press([&] { return connection_row(HALCYN_RECEIVER); });
        ASSERT_TRUE(wait_for_page(page_names::DEVICE_SEARCH)) << page();
        if (shoot)
            seen("device_search");
        // Devices can turn up one after another, so the result page alone does not mean that the
        // wanted row is there.
        ASSERT_TRUE(wait_for([&] {
            return page() == page_names::DEVICE_SEARCH_RESULT && found_device_row(wanted);
        })) << page();
        if (shoot)
            seen("device_search_result");
    };
    const auto connected = [&](const std::string& name, bool shoot) {
        ASSERT_TRUE(wait_for_page(page_names::DEVICE_CONFIRM_SUCCESS)) << page();
        if (shoot)
            seen(name);
        press(w.m_continue_button);
        back_home();
    };

    // The passkey, two or three digits typed.
    to_halcyn_search("Wave Keys", true);
    press([&] { return found_device_row("Wave Keys"); });
    // The success page is accepted as well: the simulated typing may finish between two looks, and
    // then the passkey page is not visited.
    ASSERT_TRUE(wait_for([&] {
        return page() == page_names::DEVICE_CONFIRM_SUCCESS ||
               (w.m_passkey_pairing_widget->isVisible() &&
                w.m_passkey_pairing_widget->typed_position() >= 2);
    })) << page();
    if (page() == page_names::PAIRING_STEPS)
        seen("passkey");
    connected("device_connected", true);

    // Two buttons, a few dots on.
    const auto lit_dots = [&] {
        const auto dots = w.m_two_button_pairing_widget->dot_images();
        // A dot that is on is known by its image, so this path has to stay the one the pairing
        // widget uses.
        return std::count(dots.begin(), dots.end(),
                          QStringLiteral(":/img/pairing_progress_done_2x.png"));
    };
    to_halcyn_search("Glide Mouse", false);
    press([&] { return found_device_row("Glide Mouse"); });
    ASSERT_TRUE(wait_for([&] {
        return page() == page_names::DEVICE_CONFIRM_SUCCESS ||
               (w.m_two_button_pairing_widget->isVisible() && lit_dots() >= 2);
    })) << page();
    if (page() == page_names::PAIRING_STEPS)
        seen("two_button");
    // No name is needed, as nothing is visited here.
    connected("", false);

    // A wrong entry, then a pairing aborted and one that times out.
    to_halcyn_search("Wrong Keys", false);
    answer_next_overlay(false, overlay_seen("failed_popup"));
    press([&] { return found_device_row("Wrong Keys"); });
    ASSERT_TRUE(wait_for_overlay_answered()) << page();
    ASSERT_TRUE(wait_for([&] { return page() != page_names::PAIRING_STEPS; })) << page();
    // The window may land on the home page or on an earlier step; only from the latter is there a
    // way back to press.
    if (page() != page_names::HOME) {
        press(w.m_back_button);
        back_home();
    }
    to_halcyn_search("Idle Keys", false);
    press([&] { return found_device_row("Idle Keys"); });
    ASSERT_TRUE(wait_for_page(page_names::PAIRING_STEPS)) << page();
    // Answered with No, the pairing goes on, and the same attempt is then left to run into its
    // timeout.
    answer_next_overlay(false, overlay_seen("abort_pairing_popup"));
    press(w.m_cancel_pairing_button);
    ASSERT_TRUE(wait_for_overlay_answered()) << page();
    // Nothing is pressed for this one: the overlay comes by itself, so the pairing has to time out
    // within the default limit of wait_for().
    answer_next_overlay(false, overlay_seen("timeout_popup"));
    ASSERT_TRUE(wait_for_overlay_answered()) << page();
    ASSERT_TRUE(wait_for([&] { return page() != page_names::PAIRING_STEPS; })) << page();
    if (page() != page_names::HOME) {
        press(w.m_back_button);
        back_home();
    }

    // The Varrow lock open, then its question.
    press(w.m_add_new_device_button);
    ASSERT_TRUE(wait_for_page(page_names::SELECT_CONNECTION_TYPE)) << page();
    press([&] { return connection_row(VARROW_RECEIVER); });
    ASSERT_TRUE(wait_for_page(page_names::DEVICE_SEARCH)) << page();
    seen("varrow_lock_open");
    // No row is chosen for this receiver; the window moves on when the scenario's device connects.
    ASSERT_TRUE(wait_for_page(page_names::DEVICE_CONFIRM)) << page();
    seen("varrow_confirmation");
    press(w.m_confirmation_yes_button);
    connected("varrow_connected", true);

    // Unpairing asks first; cancelled here.
    answer_next_overlay(false, overlay_seen("unpair_popup"));
    press([&] { return unpair_button("Home Mouse"); });
    ASSERT_TRUE(wait_for_overlay_answered()) << page();
    back_home();
}

} // namespace ombi::frontend::testing
