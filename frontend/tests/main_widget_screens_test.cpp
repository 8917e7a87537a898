// The main window over a real router and the UI endpoint, with a scripted service in place of
// the configuration, analytics and device endpoints: its start, the screen of each state, the
// overlay's growth and its window behaviour.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTest>
#include <QTimer>

#include <ombi/platform/message_window.h>
#include <ombi/protocol/application.pb.h>
#include <ombi/protocol/corvel.pb.h>
#include <ombi/protocol/devices.pb.h>
#include <ombi/util/app_config.h>

#include "app_states.h"
#include "controls/brand_font.h"
#include "controls/ombi_controls.h"
#include "controls/picture_prefetch.h"
#include "device_list_widget.h"
#include "main_widget.h"
#include "notifications/notification_provider.h"
#include "overlays/generic_overlay.h"
#include "overlays/header_app_widget.h"
#include "pairing_widget.h"
#include "support/qt_app.h"
#include "support/screens_records.h"
#include "support/ui_endpoint_fixture.h"
#include "two_button_pairing_widget.h"
#include "window_utilities.h"

namespace ombi::frontend {
namespace {

namespace pb = ombi::protocol::devices;
using ombi::protocol::Message;
using testing::different_pixels;
using testing::pump_until;
using testing::ui_scripted_reply;

// The window fetches its settings while it is being built, so a test scripts the replies with
// serve_backend, or serve, before it calls make_window. From then on it drives the window through
// clicks, posted messages or update_ui, and checks the widgets, the requests in seen() and the log
// lines.
class MainWidgetWindow : public testing::ui_endpoint_fixture {
protected:
    void SetUp() override {
        ui_endpoint_fixture::SetUp();
        // A function-local static, so the font is installed at the first SetUp of the process and
        // stays for the windows of later tests; the first window is made after it.
        static std::unique_ptr<QFont> font = install_brand_font();
        // The flag is static and outlives a window. A test that ends with it set, such as the one
        // that posts WM_QUIT, would otherwise make the next window drop its worker results.
        main_widget::is_quitting.store(false);
    }
    void TearDown() override {
        // The window holds raw pointers to the provider and to the fixture's ui(), so it goes
        // first, then the provider, and the base class takes down the rest last.
        window_.reset();
        provider_.reset();
        main_widget::is_quitting.store(false);
        ui_endpoint_fixture::TearDown();
    }

    // The stored configuration (English) and the consent as asked before or not.
    void serve_backend(bool analytics_prompted, bool with_configuration = true) {
        // Without a configuration the GET is refused with NOT_READY. The SET is answered in both
        // cases, and tests count it in seen() to find out whether the window wrote anything.
        if (with_configuration) {
            auto configuration = std::make_shared<ombi::protocol::application::Configuration>();
            configuration->mutable_language()->set_value("en");
            // With an id stored, a start has no reason to make a new one, which is why the tests
            // can expect no SET on "/configuration" at all.
            configuration->mutable_app_uid()->set_value("0123456789abcdef0123456789abcdef");
            ui_scripted_reply reply;
            reply.payload = configuration;
            serve(Message::GET, "/configuration", reply);
        } else {
            ui_scripted_reply refused;
            refused.code = ombi::protocol::Result::NOT_READY;
            serve(Message::GET, "/configuration", refused);
        }
        serve(Message::SET, "/configuration");
        // Only user_prompted is filled in, and it decides the first screen: false leads to the
        // consent page, true to the home page. The other fields keep their protobuf defaults, so
        // "enabled" reads as false.
        auto status = std::make_shared<ombi::protocol::corvel::Status>();
        status->set_user_prompted(analytics_prompted);
        ui_scripted_reply reply;
        reply.payload = status;
        serve(Message::GET, "/corvel/status", reply);
        serve(Message::SET, "/corvel/status");
    }

    void make_window(start_options options = {}) {
        // The activation check wants the per-user settings file.
        const auto settings = ombi::app_config::settings_json_path();
        // The folder comes first because an ofstream does not create missing directories. The
        // stream is a temporary, so the file is written and closed before the window is built.
        std::filesystem::create_directories(settings.parent_path());
        std::ofstream(settings) << "{}";
        // Replies have to be scripted by now: the window built below reads them through the
        // started endpoint, and its first page is already settled when this method returns.
        start();
        provider_ = std::make_unique<notification_provider>();
        window_ = std::make_unique<main_widget>(&ui(), options, provider_.get());
    }

    std::size_t seen_count(Message::Verb verb, const std::string& path) const {
        // Each comparison adds 0 or 1. Verb and path must both match exactly, so a GET on the same
        // path does not count as a SET.
        std::size_t n = 0;
        for (const auto& r : seen())
            n += r.verb == verb && r.path == path;
        return n;
    }

    // Asks isHidden and not isVisible, because a child is never visible while its window is
    // unshown, and many tests do not show the window. The answer is therefore about the part's own
    // flag, not its parents'. A null pointer counts as not shown.
    bool shown(QWidget* w) const { return w && !w->isHidden(); }
    bool logged(const std::string& line) const {
        // The whole line has to be equal, with its trailing newline where it was logged with one;
        // that is why some expected texts end in "\n" and others do not.
        const auto lines = all_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Declared before the window, so that even without TearDown the members' reverse destruction
    // order removes the window before the provider it points to.
    std::unique_ptr<notification_provider> provider_;
    std::unique_ptr<main_widget> window_;
};

TEST_F(MainWidgetWindow, AFirstStartAsksForConsent) {
    serve_backend(false);
    make_window();
    EXPECT_EQ(window_->page_name(), "analytics_opt_in_pg");
    EXPECT_EQ(window_->m_title_label->text().toStdString(), "Share diagnostics and usage data");
    EXPECT_TRUE(shown(window_->m_share_analytics_button));
    EXPECT_TRUE(shown(window_->m_cancel_analytics_button));
    EXPECT_FALSE(shown(window_->m_add_new_device_button));
    // The stored app id is reused, not replaced.
    EXPECT_EQ(seen_count(Message::SET, "/configuration"), 0u);
}

TEST_F(MainWidgetWindow, AConsentGivenBeforeLeadsHome) {
    serve_backend(true);
    make_window();
    EXPECT_EQ(window_->page_name(), "home_pg");
    EXPECT_EQ(window_->m_title_label->text().toStdString(), "No devices connected");
    EXPECT_EQ(window_->m_add_new_device_button->text().toStdString(), "ADD DEVICE");
    EXPECT_TRUE(shown(window_->m_add_new_device_button));
    EXPECT_FALSE(shown(window_->m_share_analytics_button));
}

QImage main_widget_picture_from_file(const QString& path) {
    // A picture of its own, with no read-ahead behind it, gives the reference image. It has the
    // logical size of 400 by 200 that the tests also use to ask for the prefetched pictures.
    scalable_image plain{QSize(400, 200)};
    plain.set_image(path);
    return plain.scaled_pixmap().toImage();
}

// The first screen's picture, and in a first start the home screen's after it, come from
// the pictures read while the window was made, as the files themselves would give them.
TEST_F(MainWidgetWindow, AFirstStartsPicturesAreTheOnesReadAhead) {
    const QString consent = QStringLiteral(":/img/share_analytics_2x.png");
    const QString home = QStringLiteral(":/img/no_device_connected_2x.png");
    // The prefetch is asked by path and by size in device pixels, so the logical size is converted
    // first. With another size, a null answer would say nothing about whether the screen took the
    // picture.
    const QSize size = scalable_image::device_size(QSize(400, 200));
    serve_backend(false);
    make_window();
    ASSERT_EQ(window_->m_image->image_path(), consent);
    EXPECT_EQ(window_->m_image->scaled_pixmap().toImage(), main_widget_picture_from_file(consent));
    // Taking a picture removes it from the prefetch. A null here shows that the consent screen
    // used the prefetched one; had it read the file itself, the picture would still be waiting.
    EXPECT_TRUE(window_->m_picture_prefetch->take(consent, size).isNull()) << "the screen took it";
    // The click stores the consent and leads to the home screen at once, so the second prefetched
    // picture is now the one in use.
    window_->m_share_analytics_button->click();
    ASSERT_EQ(window_->m_image->image_path(), home);
    EXPECT_EQ(window_->m_image->scaled_pixmap().toImage(), main_widget_picture_from_file(home));
    EXPECT_TRUE(window_->m_picture_prefetch->take(home, size).isNull());
}

// The counterpart of the first start: the consent page is skipped, so the home picture is needed
// immediately and must already be gone from the prefetch when make_window returns.
TEST_F(MainWidgetWindow, TheHomeScreensPictureIsTheOneReadAheadOnceConsentWasGiven) {
    const QString home = QStringLiteral(":/img/no_device_connected_2x.png");
    serve_backend(true);
    make_window();
    ASSERT_EQ(window_->m_image->image_path(), home);
    EXPECT_EQ(window_->m_image->scaled_pixmap().toImage(), main_widget_picture_from_file(home));
    EXPECT_TRUE(
        window_->m_picture_prefetch->take(home, scalable_image::device_size(QSize(400, 200)))
            .isNull());
}

// Counts the moves of buttons to another parent while it is installed.
class main_widget_parent_moves : public QObject {
public:
    int moves = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A widget gets ParentChange when it is moved to another parent, also when a layout of
        // another widget adopts it, but not when it is built with its final parent. The cast
        // limits the count to ombi_button.
        if (event->type() == QEvent::ParentChange && qobject_cast<ombi_button*>(watched))
            ++moves;
        // False lets the event go on to its receiver, so watching does not change how the window
        // is built.
        return false;
    }
};

// The window's buttons are made in the widget their layout puts them in (moved there, each
// would be polished again), and still report their clicks to the window with their page.
TEST_F(MainWidgetWindow, TheButtonsAreMadeInPlaceAndReportTheirClicksToTheWindow) {
    serve_backend(false);
    serve(Message::SET, "/corvel/event");
    main_widget_parent_moves watch;
    // A filter on the application sees the events of the objects in its thread, which is needed
    // because the buttons do not exist yet. It is installed around make_window alone, so later
    // moves are not counted.
    qApp->installEventFilter(&watch);
    make_window();
    qApp->removeEventFilter(&watch);
    EXPECT_EQ(watch.moves, 0);
    EXPECT_EQ(window_->m_share_analytics_button->parentWidget(), window_->m_main_page);
    EXPECT_EQ(window_->m_back_button->parentWidget(), window_->m_header_bar);
    EXPECT_EQ(window_->m_header->more_settings_button()->parentWidget(), window_->m_header);
    // The frame's buttons stand over the header: stacked above it.
    const QObjectList& children = window_->children();
    // The buttons must be direct children of the window, like the header, because only siblings
    // can be compared in their stacking order.
    for (const char* name : {"CloseButton", "MinimizeButton"}) {
        auto* button = window_->findChild<QPushButton*>(name, Qt::FindDirectChildrenOnly);
        ASSERT_NE(button, nullptr) << name;
        // Qt paints children in list order, later ones on top. A button with a higher index than
        // the header is therefore drawn above it and gets the clicks where they overlap.
        EXPECT_LT(children.indexOf(window_->m_header), children.indexOf(button)) << name;
    }

    // The event is JSON text inside a field of a printed message, so its quotes appear with a
    // backslash. For "share-analytics" the text looked for is \"elemid\":\"share-analytics\", and
    // the closing quote keeps a longer id from matching.
    const auto clicks = [&](const std::string& element) {
        std::size_t n = 0;
        for (const auto& r : seen())
            n += r.verb == Message::SET && r.path == "/corvel/event" &&
                 r.payload.find("\\\"elemid\\\":\\\"" + element + "\\\"") != std::string::npos;
        return n;
    };
    window_->m_header->more_settings_button()->click();
    EXPECT_EQ(clicks("more-settings-button"), 1u);
    window_->m_share_analytics_button->click();
    EXPECT_EQ(clicks("share-analytics"), 1u);
}

TEST_F(MainWidgetWindow, AConfigurationThatCannotBeReadIsNeitherUsedNorWrittenBack) {
    // The consent is readable and given while the configuration is refused, so the home page still
    // comes up. A new app id written after such a failed read would replace the stored one, hence
    // the expected zero SETs.
    serve_backend(true, false);
    make_window();
    EXPECT_EQ(window_->page_name(), "home_pg");
    EXPECT_EQ(seen_count(Message::SET, "/configuration"), 0u);
    EXPECT_TRUE(logged("Error retrieving configuration from configuration endpoint"));
    EXPECT_TRUE(logged("Failed to configure App Updater.\n"));
}

TEST_F(MainWidgetWindow, TheConsentButtonsStoreTheChoiceAndLeadHome) {
    serve_backend(false);
    make_window();
    ASSERT_EQ(window_->page_name(), "analytics_opt_in_pg");
    window_->m_share_analytics_button->click();
    EXPECT_EQ(window_->page_name(), "home_pg");
    EXPECT_TRUE(window_->m_analytics_prompted);
    // Kept as one local list, so that the iterator found below and the rend() it is compared with
    // belong to the same container.
    const auto requests = seen();
    // Searching backwards finds the latest SET, which is the one the click caused even if the
    // start had sent one before.
    auto stored = std::find_if(requests.rbegin(), requests.rend(), [](const auto& r) {
        return r.verb == Message::SET && r.path == "/corvel/status";
    });
    // Asserted and not merely expected, because the lines below read through the iterator.
    ASSERT_NE(stored, requests.rend());
    // The two fields the window changes, as entries: the record's others stay as stored.
    EXPECT_NE(stored->payload.find(R"(key: "enabled" bool_value: true)"), std::string::npos)
        << stored->payload;
    EXPECT_NE(stored->payload.find(R"(key: "user_prompted" bool_value: true)"), std::string::npos)
        << stored->payload;
}

// One screen per state: its page name and which of the window's parts it shows.
TEST_F(MainWidgetWindow, EachStateShowsItsScreen) {
    serve_backend(true);
    make_window();
    testing::screens_varrow_pid varrow_pid;
    auto receiver = testing::screens_halcyn_receiver("rcv-1", "Quen receiver");
    // The paired device and the advertisements below name "rcv-1" as their receiver, so it has to
    // be known to the window before the first row runs.
    window_->m_receivers["rcv-1"] = receiver;
    window_->m_current_receiver = receiver;

    // The authentication method is what sets the two found devices apart: "a1" pairs by passkey
    // and "a2" by two buttons, and the two pairing rows select them for that reason.
    auto advertise = [](const std::string& address, pb::Receiver_Pairing_AuthenticationMethod m) {
        auto a = std::make_shared<pb::Receiver_Advertise>();
        a->set_device_address(address);
        a->set_receiver_id("rcv-1");
        a->set_name("Mouse " + address);
        a->set_device_type(pb::Device_Type_MOUSE);
        a->set_authentication_method(m);
        return a;
    };

    // "before" prepares the model right before its screen is built and may be null. The rows share
    // one window and run in order, so what one row stores is still there for the next.
    struct row {
        const char* name;
        hsm::StateTypeId state;
        std::function<void()> before;
        std::string page;
        std::vector<QWidget*> shown;
        std::vector<QWidget*> hidden;
        std::string header;
    };
    auto& w = *window_;
    // Assigns by key, so running it again leaves two entries and not four.
    const auto two_found = [&] {
        w.m_discovered_devices["a1"] =
            advertise("a1", pb::Receiver_Pairing_AuthenticationMethod_PASSKEY);
        w.m_discovered_devices["a2"] =
            advertise("a2", pb::Receiver_Pairing_AuthenticationMethod_TWO_BUTTONS);
    };
    // The order matters: "two found" fills in "a1" and "a2", and the passkey and two-button rows
    // fetch them with at(), which throws if they are missing. The widget pointers are copied while
    // the table is built, so the window has to exist by then.
    const std::vector<row> rows = {
        {"consent",
         hsm::GetStateType<AppStates::SHARE_ANALYTICS>(),
         nullptr,
         "analytics_opt_in_pg",
         {w.m_image, w.m_title_label, w.m_description_label, w.m_share_analytics_button,
          w.m_cancel_analytics_button},
         {w.m_header_bar, w.m_add_new_device_button, w.m_scroll_area},
         ""},
        {"home without devices",
         hsm::GetStateType<AppStates::NO_DEVICE_PAIRED>(),
         nullptr,
         "home_pg",
         {w.m_image, w.m_title_label, w.m_add_new_device_button},
         {w.m_header_bar, w.m_paired_device_list, w.m_share_analytics_button},
         ""},
        {"home with devices",
         hsm::GetStateType<AppStates::SOME_DEVICE_PAIRED>(),
         [&] {
             // The device remains paired in the later rows. "home without devices" comes earlier
             // in the table, while the model is still empty.
             w.m_paired_devices["d1"] = testing::screens_device(
                 {"d1", "Mouse", pb::Device_Interface_Connection_USB,
                  pb::Receiver_PairingMethod_UNKNOWN_PAIRING_METHOD, "rcv-1"});
         },
         "home_pg",
         {w.m_paired_device_list, w.m_scroll_area, w.m_scroll_gutter, w.m_add_new_device_button},
         {w.m_image, w.m_header_bar},
         ""},
        {"connection choice",
         hsm::GetStateType<AppStates::SELECT_CONNECTION>(),
         nullptr,
         "select_connection_type_pg",
         {w.m_header_bar, w.m_back_button, w.m_connection_list, w.m_scroll_area, w.m_footer_label},
         {w.m_image, w.m_add_new_device_button, w.m_bottom_spacer},
         "Select connection type"},
        {"searching, nothing found yet",
         hsm::GetStateType<AppStates::HALCYN_DEVICE_SEARCHING>(),
         [&] { w.m_discovered_devices.clear(); },
         "device_search_pg",
         {w.m_header_bar, w.m_back_button, w.m_spinner, w.m_image, w.m_stop_search_button},
         {w.m_discovered_device_list, w.m_scroll_area},
         "Searching devices..."},
        {"searching, two found",
         hsm::GetStateType<AppStates::HALCYN_DEVICE_SEARCHING>(),
         two_found,
         "device_search_pg",
         {w.m_discovered_device_list, w.m_scroll_area, w.m_stop_search_button},
         {w.m_image},
         "Searching devices..."},
        {"none found",
         hsm::GetStateType<AppStates::HALCYN_DEVICE_NONE_FOUND>(),
         [&] { w.m_discovered_devices.clear(); },
         "no_device_found_pg",
         {w.m_image, w.m_search_again_button, w.m_title_label},
         {w.m_stop_search_button, w.m_spinner},
         "No device found"},
        {"one found",
         hsm::GetStateType<AppStates::HALCYN_DEVICE_SELECT>(),
         [&] {
             // Two devices are left over from the "searching, two found" row only until the next
             // row cleared them; clearing here too makes the count exactly one whatever ran
             // before. One entry gives "1 device found", and the next row's two give "2 devices
             // found".
             w.m_discovered_devices.clear();
             w.m_discovered_devices["a1"] =
                 advertise("a1", pb::Receiver_Pairing_AuthenticationMethod_PASSKEY);
         },
         "device_search_result_pg",
         {w.m_discovered_device_list, w.m_search_again_button, w.m_description_label},
         {w.m_image},
         "1 device found"},
        {"two found",
         hsm::GetStateType<AppStates::HALCYN_DEVICE_SELECT>(),
         two_found,
         "device_search_result_pg",
         {w.m_discovered_device_list, w.m_search_again_button},
         {w.m_image},
         "2 devices found"},
        {"passkey",
         hsm::GetStateType<AppStates::HALCYN_DEVICE_PAIRING_PASS_KEY>(),
         [&] { w.m_selected_device = w.m_discovered_devices.at("a1"); },
         "pairing_steps_pg",
         {w.m_passkey_pairing_widget, w.m_cancel_pairing_button, w.m_header_bar},
         {w.m_two_button_pairing_widget, w.m_back_button},
         "Verify your device"},
        {"two buttons",
         hsm::GetStateType<AppStates::HALCYN_DEVICE_PAIRING_TWO_BUTTON>(),
         [&] { w.m_selected_device = w.m_discovered_devices.at("a2"); },
         "pairing_steps_pg",
         {w.m_two_button_pairing_widget, w.m_cancel_pairing_button},
         {w.m_passkey_pairing_widget},
         "Verify your device"},
        {"connected",
         hsm::GetStateType<AppStates::HALCYN_DEVICE_CURRENT_PAIRING_SUCCESS>(),
         nullptr,
         "device_confirm_success_pg",
         {w.m_image, w.m_title_label, w.m_continue_button},
         {w.m_header_bar, w.m_cancel_pairing_button},
         ""},
        {"restart the device",
         hsm::GetStateType<AppStates::VARROW_OR_NON_VARROW_DEVICE_SEARCHING>(),
         nullptr,
         "device_search_pg",
         {w.m_image, w.m_spinner, w.m_stop_search_button, w.m_back_button},
         {w.m_scroll_area},
         "Searching devices..."},
        {"settings",
         hsm::GetStateType<AppStates::SETTINGS>(),
         nullptr,
         "app_settings_pg",
         {w.m_header_bar, w.m_back_button},
         {w.m_image, w.m_add_new_device_button},
         "Settings"},
        {"a state without a screen",
         hsm::GetStateType<AppStates::ROOT>(),
         nullptr,
         "NA",
         {w.m_bottom_spacer},
         {w.m_header_bar, w.m_image, w.m_title_label, w.m_scroll_area},
         ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.before)
            r.before();
        // The state goes straight to update_ui, so a row needs no chain of events that would lead
        // the program there.
        w.update_ui(r.state);
        EXPECT_EQ(w.page_name(), r.page);
        // The failure text gives class and object name, because the row's name alone does not tell
        // which of its widgets is wrong.
        for (QWidget* part : r.shown)
            EXPECT_TRUE(shown(part))
                << part->metaObject()->className() << " " << part->objectName().toStdString();
        for (QWidget* part : r.hidden)
            EXPECT_FALSE(shown(part))
                << part->metaObject()->className() << " " << part->objectName().toStdString();
        // Checked also where the header bar is hidden: "connected" follows "Verify your device"
        // and expects an empty text, so a title must not linger from the screen before.
        EXPECT_EQ(w.m_header_title_label->text().toStdString(), r.header);
        // The stack holds two pages: index 1 is the settings page, and index 0 is the main page
        // that the other screens share, the state without a screen included.
        EXPECT_EQ(w.m_pages->currentIndex(), r.page == "app_settings_pg" ? 1 : 0);
    }
}

// Counts the style changes that reach the widgets of one window.
class main_widget_style_changes : public QObject {
public:
    // Counting lasts as long as the object lives: the constructor installs the filter and the
    // destructor removes it, so a test limits the count by where it declares the object.
    explicit main_widget_style_changes(QWidget* window) : window_(window) {
        qApp->installEventFilter(this);
    }
    ~main_widget_style_changes() override { qApp->removeEventFilter(this); }
    int count() const { return count_; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        // The application filter also sees events for objects that are not widgets, so the type is
        // checked before the cast. Comparing window() leaves out widgets of other top-level
        // windows.
        if (event->type() == QEvent::StyleChange && object->isWidgetType() &&
            static_cast<QWidget*>(object)->window() == window_)
            ++count_;
        return false;
    }

private:
    QWidget* window_;
    int count_ = 0;
};

// A screen built again from the same model keeps its style sheets: setting each one again, as
// every rebuild did, polished the whole window once more before it could be painted.
// The settings screen, with a background of its own, was reset to the usual one and back.
TEST_F(MainWidgetWindow, ARebuiltScreenPolishesNoWidgetAgain) {
    serve_backend(true);
    make_window();
    ASSERT_EQ(window_->page_name(), "home_pg");
    // The first polish has to happen anyway and sends style changes of its own; it is done here so
    // that it cannot fall into the counted part.
    window_->ensurePolished();
    const struct {
        hsm::StateTypeId state;
        const char* page;
    } rows[] = {
        {hsm::GetStateType<AppStates::NO_DEVICE_PAIRED>(), "home_pg"},
        {hsm::GetStateType<AppStates::SETTINGS>(), "app_settings_pg"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.page);
        // The first call moves to the screen and may change styles. The counter is made after it,
        // so only the second call, a rebuild from an unchanged model, is measured.
        window_->update_ui(row.state);
        main_widget_style_changes changes(window_.get());
        window_->update_ui(row.state);
        EXPECT_EQ(window_->page_name(), row.page);
        EXPECT_EQ(changes.count(), 0);
    }
}

// The window's shadow comes from its card's corners alone; it must be what the whole window
// rendered and blurred gives, on screens of both backgrounds, at other heights, and after a
// shadow has been drawn under the corners once.
TEST_F(MainWidgetWindow, TheShadowFromTheCardsCornersIsTheShadowOfTheWholeWindow) {
    serve_backend(false);
    make_window();
    window_->show_ui_based_on_flags();
    const QColor shade(0, 0, 0, 128);
    const struct {
        const char* name;
        hsm::StateTypeId state;
        int height; // 0: as the screen sets it
    } rows[] = {
        {"consent", hsm::GetStateType<AppStates::SHARE_ANALYTICS>(), 0},
        {"home", hsm::GetStateType<AppStates::NO_DEVICE_PAIRED>(), 0},
        {"settings", hsm::GetStateType<AppStates::SETTINGS>(), 0},
        {"home, taller", hsm::GetStateType<AppStates::NO_DEVICE_PAIRED>(), 700},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        window_->update_ui(row.state);
        // Resized after update_ui because the screen sets its own height there; the other way
        // round, the 700 pixels could be lost.
        if (row.height > 0)
            window_->resize(window_->width(), row.height);
        // Lets the pending layout work finish, so that the rectangle and both pictures are taken
        // from the same settled window.
        testing::pump();
        const QRect rect = window_->rect();
        const QImage whole = make_shadow_image(window_.get(), rect, 20, 8.0, shade, 15);
        const QImage corners = make_card_shadow_image(window_.get(), rect, 20, 8.0, shade, 10);
        // A pixel by pixel comparison needs two images of one size, so a difference in size ends
        // the test before the count.
        ASSERT_EQ(corners.size(), whole.size());
        EXPECT_EQ(different_pixels(corners, whole), 0);
    }
}

TEST_F(MainWidgetWindow, AMarkedDeviceIsNotListedAtHome) {
    auto plain = std::make_shared<pb::Device_Info>();
    plain->set_friendly_name("Mouse");
    auto marked = std::make_shared<pb::Device_Info>();
    marked->set_friendly_name("Mouse*");
    // Its name is never set and reads as an empty string, which has no last character to look at.
    // Such a device is kept, so three go in and two, "plain" and "unnamed", come out.
    auto unnamed = std::make_shared<pb::Device_Info>();
    const device_info_map kept =
        without_marked_devices({{"plain", plain}, {"marked", marked}, {"unnamed", unnamed}});
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.count("marked"), 0u);
}

TEST_F(MainWidgetWindow, AShortWindowGrowsForAnOverlayAndReturnsToItsHeight) {
    serve_backend(true);
    make_window();
    window_->show();
    // A state without a screen leaves the window shorter than an overlay needs.
    window_->update_ui(hsm::GetStateType<AppStates::ROOT>());
    // The layout settles once its queued requests have run.
    testing::pump();
    const int old_height = window_->height();
    // The test needs a window shorter than the overlay; with a taller one nothing would grow, and
    // the height checks below would prove nothing.
    ASSERT_LT(old_height, overlay_window_growth::OVERLAY_WINDOW_HEIGHT);

    // The second round starts from what the first one left behind, so it also shows that the
    // window can grow and shrink again.
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        int height_while_shown = 0;
        // show_overlay does not return until it is answered, so the answer is queued beforehand
        // and runs in the event loop that turns while the overlay is open.
        QTimer::singleShot(0, window_.get(), [&] {
            ASSERT_TRUE(pump_until([&] { return !window_->current_overlay().isNull(); }));
            // Read before the click, since the window goes back to its old height when the overlay
            // closes.
            height_while_shown = window_->height();
            generic_overlay* overlay = window_->current_overlay();
            (yes ? overlay->yes_button() : overlay->no_button())->click();
        });
        const int result = window_->show_overlay("Title", "Description", "YES", "NO");
        EXPECT_EQ(result, yes ? 1 : 0);
        EXPECT_EQ(height_while_shown, overlay_window_growth::OVERLAY_WINDOW_HEIGHT);
        EXPECT_EQ(window_->height(), old_height);
        // An effect put on the window for the overlay must not stay on it afterwards.
        EXPECT_EQ(window_->graphicsEffect(), nullptr);
    }
}

// The two failure popups: their texts by the error, and which buttons they offer.
TEST_F(MainWidgetWindow, TheFailurePopupsSayWhatFailedAndOfferARetryOnlyWhereOneCanHelp) {
    serve_backend(true);
    make_window();
    window_->show();
    auto selected = std::make_shared<pb::Receiver_Advertise>();
    // The window and the test share this object, so changing the device type in a row is seen by
    // the window without selecting the device again.
    window_->m_selected_device = selected;
    struct row {
        const char* name;
        bool halcyn;
        int error;
        pb::Device_Type type;
        std::string title;
        std::string description_start;
        bool retry;
    };
    // The same number means different things in the two flows: 4 is a timeout for Halcyn but a
    // full receiver for Varrow. "halcyn" therefore selects both the error field that is filled and
    // the state that is entered.
    const row rows[] = {
        {"Halcyn timeout", true, 2, pb::Device_Type_MOUSE, "Timeout", "Your session has expired",
         true},
        {"Halcyn disconnected", true, 4, pb::Device_Type_KEYBOARD, "Timeout",
         "Your session has expired", true},
        {"Halcyn mouse", true, 1, pb::Device_Type_MOUSE, "Failed to verify device",
         "Looks like you misclicked", true},
        {"Halcyn keyboard", true, 1, pb::Device_Type_KEYBOARD, "Failed to verify device",
         "Looks like you mistyped", true},
        {"Varrow timeout", false, 2, pb::Device_Type_MOUSE, "Timeout", "Your session has expired",
         true},
        {"Varrow unsupported", false, 3, pb::Device_Type_MOUSE, "Unsupported device",
         "The device you are trying pair", false},
        {"Varrow full", false, 4, pb::Device_Type_MOUSE, "No space available in the receiver",
         "The receiver is at its limit", false},
        {"Varrow worn out", false, 5, pb::Device_Type_MOUSE, "Lifespan exhausted",
         "Receiver cannot be used", false},
        {"Varrow other", false, 7, pb::Device_Type_MOUSE, "Pairing error",
         "We could not pair your device", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        selected->set_device_type(r.type);
        (r.halcyn ? window_->m_pairing_error : window_->m_locking_error) = r.error;
        // Reset in each row, so that an answer given to the previous popup cannot influence the
        // next.
        window_->m_pairing_cancelled = false;
        std::string title;
        std::string description;
        bool yes_shown = false;
        // update_ui opens the popup and waits for its answer, so the reading and the click have to
        // be queued before it is called.
        QTimer::singleShot(0, window_.get(), [&] {
            ASSERT_TRUE(pump_until([&] { return !window_->current_overlay().isNull(); }));
            generic_overlay* overlay = window_->current_overlay();
            // Texts and button state are copied out while the popup is open, because it may no
            // longer exist once update_ui has returned.
            title = overlay->title_label()->text().toStdString();
            description = overlay->description_label()->text().toStdString();
            yes_shown = !overlay->yes_button()->isHidden();
            // "No" is the answer in every row since it is there even when no retry is offered; the
            // yes button is hidden in those rows.
            overlay->no_button()->click();
        });
        window_->update_ui(
            r.halcyn ? hsm::GetStateType<AppStates::HALCYN_DEVICE_CURRENT_PAIRING_FAILED>()
                     : hsm::GetStateType<AppStates::VARROW_OR_NON_VARROW_DEVICE_PAIRING_FAILED>());
        EXPECT_EQ(title, r.title);
        // With start position 0, rfind can match only at the beginning, so 0 means that the
        // description starts with the expected words.
        EXPECT_EQ(description.rfind(r.description_start, 0), 0u) << description;
        EXPECT_EQ(yes_shown, r.retry);
    }
}

TEST_F(MainWidgetWindow, ClosingHidesTheWindowAndTheProgramRunsOn) {
    serve_backend(true);
    make_window();
    window_->show_ui_based_on_flags();
    ASSERT_TRUE(window_->isVisible());
    // close() returns false because the window refuses the close event and hides itself instead;
    // the quit flag stays untouched.
    EXPECT_FALSE(window_->close());
    EXPECT_FALSE(window_->isVisible());
    EXPECT_FALSE(main_widget::is_quitting.load());
}

// The frameless window's own buttons are what a click at them reaches, on the home screen and
// on the settings page made later; close hides the window, minimise minimises it, and each
// posts its window event.
TEST_F(MainWidgetWindow, TheFramesButtonsTakeTheirClicksAndCloseOrMinimise) {
    serve_backend(true);
    serve(Message::SET, "/corvel/event");
    make_window();
    // Matches the escaped JSON in the printed payload: for "close" it looks for
    // \"wndaction\":\"close\".
    const auto window_events = [&](const std::string& action) {
        std::size_t n = 0;
        for (const auto& r : seen())
            n += r.verb == Message::SET && r.path == "/corvel/event" &&
                 r.payload.find("\\\"wndaction\\\":\\\"" + action + "\\\"") != std::string::npos;
        return n;
    };
    struct row {
        const char* button;
        const char* action;
        bool settings_page;
    };
    for (const row& r :
         {row{"CloseButton", "close", false}, row{"MinimizeButton", "minimize", false},
          row{"CloseButton", "close", true}, row{"MinimizeButton", "minimize", true}}) {
        SCOPED_TRACE(std::string(r.button) + (r.settings_page ? " on the settings page" : ""));
        // Brings the window back after the previous row has hidden or minimised it; the rows all
        // use the same window.
        window_->show_and_activate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // The third row goes to the settings page by way of the overlay. The page is still open in
        // the fourth row, which skips these steps.
        if (r.settings_page && window_->page_name() != page_names::APP_SETTINGS) {
            window_->m_header->more_settings_button()->click();
            window_->m_more_settings_overlay->settings_row()->click();
            ASSERT_TRUE(pump_until([&] {
                return window_->page_name() == page_names::APP_SETTINGS;
            })) << window_->page_name();
        }
        testing::pump();
        auto* button = window_->findChild<QPushButton*>(r.button, Qt::FindDirectChildrenOnly);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        const QPoint centre = button->geometry().center();
        // The two lookups differ: childAt searches inside this window, while widgetAt starts from
        // a point on the screen and would also find another window lying on top.
        EXPECT_EQ(window_->childAt(centre), button);
        EXPECT_EQ(QApplication::widgetAt(window_->mapToGlobal(centre)), button);

        // Taken anew in each row because seen() keeps the earlier events: by the third row a
        // "close" from the first is already in it.
        const std::size_t before = window_events(r.action);
        // The click goes to the native window and not to the button, so Qt has to find the widget
        // under the point itself. A widget covering the button would swallow it, and a direct
        // click() would not notice.
        QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
        const bool closing = std::string(r.action) == "close";
        EXPECT_TRUE(
            pump_until([&] { return closing ? !window_->isVisible() : window_->isMinimized(); }));
        EXPECT_FALSE(main_widget::is_quitting.load());
        EXPECT_TRUE(pump_until([&] { return window_events(r.action) == before + 1; }))
            << window_events(r.action) - before;
    }
}

TEST_F(MainWidgetWindow, ASecondStartRaisesTheWindowAndTheMessagesHideAndQuit) {
    serve_backend(true);
    make_window();
    // The messages below are addressed by window name, so the window must have registered under it
    // before anything is posted.
    ASSERT_TRUE(window_->reachable());
    const std::string name = ombi::app_config::main_window_name();
    ASSERT_TRUE(ombi::platform::message_window_present(name));
    EXPECT_FALSE(window_->isVisible());

    (void)ombi::platform::post_window_message(name, ombi::platform::WM_USER);
    // Posted messages are handled in the event loop, hence the waiting. WM_USER shows the window,
    // WM_CLOSE merely hides it, and WM_QUIT sets the quit flag that TearDown clears again.
    EXPECT_TRUE(pump_until([&] { return window_->isVisible(); }));
    (void)ombi::platform::post_window_message(name, ombi::platform::WM_CLOSE);
    EXPECT_TRUE(pump_until([&] { return !window_->isVisible(); }));
    (void)ombi::platform::post_window_message(name, ombi::platform::WM_QUIT);
    EXPECT_TRUE(pump_until([&] { return main_widget::is_quitting.load(); }));
}

// A program that floods the window with requests to come to the front gets the window in
// front, but not a line and a raise for each request: they are taken together.
TEST_F(MainWidgetWindow, AFloodOfRequestsToComeToTheFrontIsTakenTogether) {
    serve_backend(true);
    make_window();
    ASSERT_TRUE(window_->reachable());
    const std::string name = ombi::app_config::main_window_name();
    // Fewer than the window lets in at once before it paces its peers.
    constexpr unsigned long long sent = 90;
    // Counts the delivered posts alone, since a request that was not delivered cannot show up in
    // the log.
    unsigned long long requests = 0;
    const auto began = std::chrono::steady_clock::now();
    for (unsigned long long i = 0; i < sent; ++i) {
        requests += ombi::platform::post_window_message(name, ombi::platform::WM_USER).delivered;
        // Runs the event loop after every eighth post, at i = 7, 15 and so on up to 87, which
        // makes 11 times in 90 posts. The window thus handles requests while more are still
        // coming.
        if (i % 8 == 7)
            testing::pump();
    }
    // More than 45 of the 90 must have arrived, otherwise there was no flood to take together.
    ASSERT_GT(requests, sent / 2);
    // Every request is accounted for by the lines, each saying how many it stands for.
    std::vector<std::string> lines;
    auto accounted = [&] {
        // pump_until calls this again and again, so the list starts empty each time; after the
        // last call it holds the lines that the limit below is checked against.
        lines.clear();
        unsigned long long sum = 0;
        for (const auto& line : all_lines()) {
            if (line.find("WM_USER_BRING_APP_TO_FRONT") == std::string::npos)
                continue;
            lines.push_back(line);
            // strtoull reads a number at the start of the line and gives 0 if there is none. A
            // line starting with "12" stands for 12 requests, one starting with a word for a
            // single request.
            const unsigned long long n = std::strtoull(line.c_str(), nullptr, 10);
            sum += n == 0 ? 1 : n;
        }
        return sum;
    };
    EXPECT_TRUE(pump_until([&] { return accounted() == requests; }, std::chrono::seconds(30)))
        << accounted() << " of " << requests << " requests logged";
    EXPECT_TRUE(window_->isVisible());
    // One line at once and at most four a second after it, for as long as the requests came
    // (and the last quiet time after them): never a line for each.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
            .count();
    // The division cuts off the started second, so one is added. Under a second this allows 2 + 4
    // * 1 = 6 lines, after three seconds 2 + 4 * 4 = 18; the check below caps it at 45, half of
    // the posts.
    const std::size_t allowed = 2 + 4 * static_cast<std::size_t>(seconds + 1);
    EXPECT_LE(lines.size(), std::min<std::size_t>(allowed, sent / 2))
        << lines.size() << " lines, the last: " << lines.back();
}

TEST_F(MainWidgetWindow, AStartBySystemNeverMapsTheWindow) {
    serve_backend(true);
    start_options options;
    options.startup = true;
    make_window(options);
    // The start options take effect here: with "startup" set, this call leaves the window hidden
    // and logs the reason. The pump after it gives a delayed show the chance to appear.
    window_->show_ui_based_on_flags();
    testing::pump();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(logged("App made to run in background because App was launched by system\n"));
}

TEST_F(MainWidgetWindow, ASilentStartNeverMapsTheWindow) {
    serve_backend(true);
    start_options options;
    options.silent = true;
    make_window(options);
    // Takes the same path as a start by the system but logs a different reason, so the line shows
    // which option was followed.
    window_->show_ui_based_on_flags();
    testing::pump();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(logged("App made to run in background because it is a silent launch\n"));
}

TEST_F(MainWidgetWindow, OnlyAPressInTheHeaderDragsAndAForeignMoveIsUndone) {
    serve_backend(true);
    make_window();
    window_->show_ui_based_on_flags();
    testing::pump();
    const QPoint start = window_->pos();
    struct row {
        const char* name;
        int y;
        bool drags;
    };
    // Taken from the window and not written as a number, so the rows stay at the boundary if the
    // height changes. The boundary itself still drags: y equal to the height does, one pixel more
    // does not.
    const int header = window_->m_drag_area_height;
    for (const row& r :
         {row{"in the header", header / 2, true}, row{"on its lower edge", header, true},
          row{"below it", header + 1, false}}) {
        SCOPED_TRACE(r.name);
        const QPoint before = window_->pos();
        QTest::mousePress(window_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, r.y));
        EXPECT_EQ(window_->m_dragging, r.drags);
        EXPECT_EQ(QGuiApplication::overrideCursor() != nullptr, r.drags);
        // Built by hand so that it carries the left button as held down. From the press at x = 100
        // to x = 130 and 20 pixels lower, a drag must move the window by exactly (30, 20).
        QMouseEvent move(QEvent::MouseMove, QPointF(130, r.y + 20),
                         QPointF(window_->mapToGlobal(QPoint(130, r.y + 20))), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window_.get(), &move);
        EXPECT_EQ(window_->pos(), r.drags ? before + QPoint(30, 20) : before);
        QTest::mouseRelease(window_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(130, r.y + 20));
        EXPECT_FALSE(window_->m_dragging);
        // The drag cursor is set for the whole application, so the release has to take it back or
        // it would stay after the drag.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
    // Two of the three rows drag by (30, 20) each, so the window should now be (60, 40) away from
    // its start.
    EXPECT_NE(window_->pos(), start);

    // A move the window did not make goes back; the echo of that undo does not bounce.
    const QPoint kept = window_->pos();
    // No drag is going on, so the window treats this move as coming from outside and returns to
    // its position once the events have run.
    window_->move(kept + QPoint(50, 50));
    testing::pump();
    EXPECT_EQ(window_->pos(), kept);
    testing::pump();
    EXPECT_EQ(window_->pos(), kept);
}

TEST_F(MainWidgetWindow, WorkerResultsReachTheWindowOnlyUntilItQuits) {
    serve_backend(true);
    make_window();
    testing::pump();
    // Removes what the start logged, so that a line found below can only come from the results
    // handed in here.
    clear_log();
    main_widget::worker_callback(window_.get(),
                                 {worker_thread_result::BLUETOOTH_POWER_STATUS, true});
    // The result reaches the window through the event loop, so the line is waited for and not
    // expected right after the call.
    EXPECT_TRUE(pump_until([&] {
        const auto lines = frontend_lines();
        return std::find(lines.begin(), lines.end(),
                         "BLUETOOTH_POWER_STATUS event received. Bluetooth is On\n") != lines.end();
    }));
    // Set before the second result is handed in. That result differs in its value, so its line
    // would read "Off" and could not be confused with the first.
    main_widget::is_quitting.store(true);
    clear_log();
    main_widget::worker_callback(window_.get(),
                                 {worker_thread_result::BLUETOOTH_POWER_STATUS, false});
    // Gives a wrongly queued result the time to arrive; without it the missing line would prove
    // nothing.
    testing::pump();
    const auto lines = frontend_lines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(),
                        "BLUETOOTH_POWER_STATUS event received. Bluetooth is Off\n"),
              lines.end());
}

} // namespace
} // namespace ombi::frontend

namespace ombi::frontend {
namespace {

// Pictures of the window's screens for a person to look at: run with OMBI_SHOTS_DIR set.
class MainWidgetShots : public MainWidgetWindow {};

TEST_F(MainWidgetShots, ConsentHomeAndSearch) {
    // Without the variable the test is reported as skipped, so ordinary runs write no pictures.
    if (!testing::screens_shots_wanted())
        GTEST_SKIP() << "OMBI_SHOTS_DIR not set";
    serve_backend(false);
    make_window();
    window_->show();
    // Pumped before each picture, as the layout and the painting of a new screen finish in the
    // event loop.
    testing::pump();
    testing::screens_shot(*window_, "main_widget_consent");
    window_->update_ui(hsm::GetStateType<AppStates::NO_DEVICE_PAIRED>());
    testing::pump();
    testing::screens_shot(*window_, "main_widget_home");
    auto receiver = testing::screens_halcyn_receiver("rcv-1", "Quen receiver");
    window_->m_receivers["rcv-1"] = receiver;
    window_->m_current_receiver = receiver;
    window_->m_paired_devices["d1"] =
        testing::screens_device({"d1", "Office mouse", pb::Device_Interface_Connection_USB,
                                 pb::Receiver_PairingMethod_UNKNOWN_PAIRING_METHOD, "rcv-1"});
    // Links the device to its receiver in the window's model, in addition to the receiver id that
    // the device record carries.
    window_->m_receiver_devices["rcv-1"] = {"d1"};
    window_->update_ui(hsm::GetStateType<AppStates::SOME_DEVICE_PAIRED>());
    testing::pump();
    testing::screens_shot(*window_, "main_widget_home_devices");
    window_->update_ui(hsm::GetStateType<AppStates::SELECT_CONNECTION>());
    testing::pump();
    testing::screens_shot(*window_, "main_widget_connection");
    // No device has been discovered in this test, so the picture shows the search screen with its
    // image and spinner and without a device list.
    window_->update_ui(hsm::GetStateType<AppStates::HALCYN_DEVICE_SEARCHING>());
    testing::pump();
    testing::screens_shot(*window_, "main_widget_searching");
}

} // namespace
} // namespace ombi::frontend
