// Every screen, overlay, toast and the settings page in every shipped language, over the
// scripted model: each text has the room it needs and draws with glyphs, not boxes. A failure
// names the language, the screen, the widget and the text, so that the translation is
// shortened rather than the layout changed.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTranslator>

#include <ombi/protocol/updates.pb.h>

#include "app_states.h"
#include "controls/brand_font.h"
#include "main_widget.h"
#include "notifications/notification_widget.h"
#include "overlays/generic_overlay.h"
#include "overlays/header_app_widget.h"
#include "pairing_widget.h"
#include "settings_widget.h"
#include "support/qt_app.h"
#include "support/screens_records.h"
#include "support/text_fit.h"
#include "support/window_script.h"
#include "two_button_pairing_widget.h"

namespace ombi::frontend {
namespace {

namespace pb = ombi::protocol::devices;
namespace updates = ombi::protocol::updates;

// Each code is also the file name of a translation resource, as in ":/translations/pt-BR.qm". The
// lower bound at the end of the test repeats the length of this list, 19, and has to follow when a
// language is added or removed.
const char* const fit_languages[] = {"da",    "de", "el", "en",    "es",   "fi", "fr",
                                     "it",    "ja", "ko", "nl",    "no",   "pl", "pt-BR",
                                     "pt-PT", "ru", "sv", "zh-CN", "zh-TW"};

// Holds the one window that the test redraws for each language. Set-up lambdas and the helpers
// write straight into the window's model, update_ui draws a state from it, and check walks the
// widgets that result. The model is not rebuilt between screens, so each one starts from what the
// screens before it left behind.
class ScreensFit : public testing::window_script_fixture {
protected:
    void SetUp() override {
        window_script_fixture::SetUp();
        // A function-local static: the font is installed on the first SetUp only, and the object
        // then lives until the program ends.
        static std::unique_ptr<QFont> font = install_brand_font();
        // The flag belongs to the class and not to a window, so a value left by one test would
        // reach the next. It is cleared here and again after the base TearDown, which covers
        // whatever closing the window did to it.
        main_widget::is_quitting.store(false);
    }
    void TearDown() override {
        window_script_fixture::TearDown();
        main_widget::is_quitting.store(false);
    }

    // Everything a screen shows is checked: the texts' room and their glyphs.
    void check(const std::string& language, const std::string& screen, const QWidget& root) {
        // The rows a screen dropped go now: outside a running event loop nothing else takes
        // them, and every later walk would go through them again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        testing::pump();
        const QString where = QString::fromStdString(language + " / " + screen);
        // Both walks use EXPECT, so text without room does not hide missing glyphs on the same
        // screen, and the run goes on to the next screen.
        const auto misfits = testing::find_misfits(&root);
        EXPECT_TRUE(misfits.empty()) << testing::describe(where, misfits).toStdString();
        const auto boxes = testing::find_missing_glyphs(&root);
        EXPECT_TRUE(boxes.empty()) << testing::describe(where, boxes).toStdString();
        ++checked;
    }

    // The model every screen is drawn over: two receivers of each family with devices on
    // them (so that the lists show their banners), one Bluetooth device, and found devices.
    void fill_model() {
        // Entries are assigned by key, so calling this again for the next language replaces them
        // instead of adding more. Nothing is cleared: a device stored under another id would stay.
        auto& w = *window_;
        w.m_receivers["h1"] = testing::screens_halcyn_receiver("h1", "Quen receiver");
        w.m_receivers["h2"] = testing::screens_halcyn_receiver("h2", "Quen receiver 2");
        w.m_receivers["v1"] = testing::screens_varrow_receiver("v1", "Varrow receiver");
        w.m_receivers["v2"] = testing::screens_varrow_receiver("v2", "Varrow receiver 2");
        w.m_receivers["n1"] = testing::screens_non_varrow_receiver("n1", "USB receiver");
        for (const auto& device : {testing::script_device("d1", "h1", 1, "Quen Mouse"),
                                   testing::script_device("d2", "v1", 2, "Quen Keys"),
                                   testing::script_device("d3", "n1", 3, "USB Mouse"),
                                   testing::script_bluetooth_device("b1")}) {
            // A device that names no receiver is entered here only. The others are also listed
            // under their receiver, and the two maps have to agree.
            w.m_paired_devices[device->id()] = device;
            if (!device->receiver().empty())
                w.m_receiver_devices[device->receiver()].insert(device->id());
        }
    }
    // Builds an advertisement as if receiver "h1" had sent it. The address also goes into the
    // visible name, so "k1" is shown as "Quen k1".
    std::shared_ptr<pb::Receiver_Advertise> found(const std::string& address,
                                                  pb::Receiver_Pairing_AuthenticationMethod m,
                                                  pb::Device_Type type) {
        auto a = std::make_shared<pb::Receiver_Advertise>();
        a->set_device_address(address);
        a->set_receiver_id("h1");
        a->set_name("Quen " + address);
        a->set_device_type(type);
        a->set_authentication_method(m);
        return a;
    }

    // A search on "h1" that found a keyboard (passkey) and, for two, a mouse (two buttons).
    void find_devices(int count) {
        auto& w = *window_;
        // Needs fill_model to have run, because at() throws when "h1" is not in the map.
        w.m_current_receiver = w.m_receivers.at("h1");
        // Cleared first so that the count is exact: a search for one after a search for two must
        // not keep "m1".
        w.m_discovered_devices.clear();
        w.m_discovered_devices["k1"] = found(
            "k1", pb::Receiver_Pairing_AuthenticationMethod_PASSKEY, pb::Device_Type_KEYBOARD);
        if (count > 1)
            w.m_discovered_devices["m1"] = found(
                "m1", pb::Receiver_Pairing_AuthenticationMethod_TWO_BUTTONS, pb::Device_Type_MOUSE);
    }

    // One row per screen: its name, what to set up before it is drawn, and its state.
    struct fit_screen {
        std::string name;
        // May be empty, which a nullptr in the table makes it; the test then draws the state over
        // the model as it stands.
        std::function<void()> before;
        hsm::StateTypeId state;
    };
    std::vector<fit_screen> screens();

    // Each overlay the window raises, as it raised it, drawn on its own.
    void check_overlays(const std::string& language);
    void check_toasts(const std::string& language);
    void check_settings_statuses(const std::string& language);

    int checked = 0;
};

// The order of the rows matters. "home" fills the model, and the later rows look up receivers with
// at(), which would throw on the first language if they came earlier. The lambdas refer to the
// window and the fixture, so the list must not outlive them.
std::vector<ScreensFit::fit_screen> ScreensFit::screens() {
    using namespace AppStates;
    main_widget& w = *window_;
    const auto receiver = [&w](const char* id) {
        // The id is kept as a bare pointer, which holds because the callers pass string literals.
        return [&w, id] { w.m_current_receiver = w.m_receivers.at(id); };
    };
    const auto found_none = [&w] { w.m_discovered_devices.clear(); };
    const auto found_two = [this] { find_devices(2); };
    const auto varrow_device = [&w](pb::Device_Type type) {
        return [&w, type] {
            w.m_current_receiver = w.m_receivers.at("v1");
            auto device = testing::script_device("d9", "v1", 9, "Quen Varrow");
            device->set_device_type(type);
            w.m_current_varrow_device = device;
        };
    };
    const auto selected = [this](const char* address) {
        // Searches for two devices even when the keyboard is wanted, since "m1" exists only then
        // and at() would throw without it.
        return [this, address] {
            find_devices(2);
            window_->m_selected_device = window_->m_discovered_devices.at(address);
        };
    };
    return {
        {"consent", nullptr, hsm::GetStateType<SHARE_ANALYTICS>()},
        {"home without devices",
         [&w] {
             // From the second language on, the model still holds the devices of the language
             // before, and this state has to be drawn without them. The receivers stay.
             w.m_paired_devices.clear();
             w.m_receiver_devices.clear();
         },
         hsm::GetStateType<NO_DEVICE_PAIRED>()},
        {"home", [this] { fill_model(); }, hsm::GetStateType<SOME_DEVICE_PAIRED>()},
        {"connection list", nullptr, hsm::GetStateType<SELECT_CONNECTION>()},
        {"searching",
         [receiver, found_none] {
             // The inner call is needed: receiver("h1") only returns the set-up function, and the
             // second pair of brackets runs it.
             receiver("h1")();
             found_none();
         },
         hsm::GetStateType<HALCYN_DEVICE_SEARCHING>()},
        {"searching, two found", found_two, hsm::GetStateType<HALCYN_DEVICE_SEARCHING>()},
        {"none found", found_none, hsm::GetStateType<HALCYN_DEVICE_NONE_FOUND>()},
        {"one found", [this] { find_devices(1); }, hsm::GetStateType<HALCYN_DEVICE_SELECT>()},
        {"two found", found_two, hsm::GetStateType<HALCYN_DEVICE_SELECT>()},
        {"passkey", selected("k1"), hsm::GetStateType<HALCYN_DEVICE_PAIRING_PASS_KEY>()},
        {"two buttons", selected("m1"), hsm::GetStateType<HALCYN_DEVICE_PAIRING_TWO_BUTTON>()},
        {"connected", receiver("h1"), hsm::GetStateType<HALCYN_DEVICE_CURRENT_PAIRING_SUCCESS>()},
        {"Varrow lock open", receiver("v1"),
         hsm::GetStateType<VARROW_OR_NON_VARROW_DEVICE_SEARCHING>()},
        {"Varrow mouse question", varrow_device(pb::Device_Type_MOUSE),
         hsm::GetStateType<VARROW_DEVICE_PAIRING_CONFIRMATION>()},
        {"Varrow keyboard question", varrow_device(pb::Device_Type_KEYBOARD),
         hsm::GetStateType<VARROW_DEVICE_PAIRING_CONFIRMATION>()},
        {"Varrow connected", receiver("v1"),
         hsm::GetStateType<VARROW_OR_NON_VARROW_DEVICE_PAIRING_SUCCESS>()},
        {"USB receiver connected", receiver("n1"),
         hsm::GetStateType<VARROW_OR_NON_VARROW_DEVICE_PAIRING_SUCCESS>()},
        {"input monitoring permission", nullptr,
         hsm::GetStateType<MAC_INPUT_MONITORING_PERMISSION_NEEDED>()},
        {"Bluetooth permission", nullptr, hsm::GetStateType<MAC_BLUETOOTH_PERMISSION_NEEDED>()},
        {"settings", nullptr, hsm::GetStateType<SETTINGS>()},
    };
}

void ScreensFit::check_overlays(const std::string& language) {
    using namespace AppStates;
    auto& w = *window_;
    // Drops what was recorded while the screens were drawn, so that the count below covers only
    // the overlays raised here.
    w.overlays.clear();
    w.overlay_answer = 0;
    fill_model();
    w.m_current_receiver = w.m_receivers.at("h1");
    // Two device types by two errors give four failed pairings. A new device is selected each
    // time, so its type is in place before update_ui reads the model.
    for (const auto type : {pb::Device_Type_MOUSE, pb::Device_Type_KEYBOARD}) {
        for (const int error : {1, 2}) {
            w.m_selected_device =
                found("x1", pb::Receiver_Pairing_AuthenticationMethod_PASSKEY, type);
            w.m_pairing_error = error;
            w.update_ui(hsm::GetStateType<HALCYN_DEVICE_CURRENT_PAIRING_FAILED>());
        }
    }
    w.m_current_receiver = w.m_receivers.at("v1");
    // Five more failures, this time on a Varrow receiver and with the error taken from
    // m_locking_error.
    for (const int error : {0, 2, 3, 4, 5}) {
        w.m_locking_error = error;
        w.update_ui(hsm::GetStateType<VARROW_OR_NON_VARROW_DEVICE_PAIRING_FAILED>());
    }
    w.on_cancel_pairing_button_clicked();
    w.on_unpair_device_clicked("d1");
    w.on_unpair_device_clicked("b1");
    // Bluetooth without a settings program: this test's deployment names none.
    w.on_connection_type_selected(BLUETOOTH, QStringLiteral("dummy_bluetooth_id"));
    // Both errors go back to zero so that they do not carry over into the screens drawn after
    // this.
    w.m_pairing_error = 0;
    w.m_locking_error = 0;
    // Raised only by an update offer or a missing settings file: their own texts.
    w.overlays.push_back({main_widget::tr("install-update-title"), QString(),
                          main_widget::tr("install-confirm-yes-button"),
                          main_widget::tr("install-confirm-no-button")});
    w.overlays.push_back({main_widget::tr("app-cannot-run"), main_widget::tr("reinstall-app"),
                          main_widget::tr("quit-button"), QString()});
    // Without this bound, an overlay that was no longer raised would simply go unchecked. Two
    // entries are pushed by hand above, so at least 12 must come from the 13 calls to the window.
    // A failed ASSERT leaves this helper only, and the test goes on with the toasts.
    ASSERT_GE(w.overlays.size(), 14u);
    for (const auto& shown : w.overlays) {
        // The overlay is a child of the window but lives on the stack. It is destroyed at the end
        // of each pass and so leaves the window's children, and later walks over the window do not
        // meet it.
        generic_overlay overlay(&w);
        focus_navigation navigation;
        overlay.set_content(shown.title, shown.description, shown.yes, shown.no, navigation);
        overlay.show();
        check(language, "overlay \"" + shown.title.toStdString() + "\"", overlay);
        overlay.hide();
    }
    w.overlays.clear();

    w.update_ui(hsm::GetStateType<SOME_DEVICE_PAIRED>());
    w.on_more_settings_button_clicked();
    // Waits until the menu is really visible, so that the check does not walk it before it is
    // shown.
    ASSERT_TRUE(testing::pump_until([&] { return w.m_more_settings_overlay->isVisible(); }));
    check(language, "more settings menu", *w.m_more_settings_overlay);
    // Hidden again because the menu belongs to the window and would otherwise still be open when
    // the next language's screens are checked.
    w.m_more_settings_overlay->hide();
}

void ScreensFit::check_toasts(const std::string& language) {
    // The array is not static, so tr() runs on every call and takes the texts from the translator
    // installed at that moment. A static array would keep the first language for all the others.
    const struct {
        notification_type type;
        QString title, description;
    } toasts[] = {
        {notification_type::general,
         main_widget::tr("device-notification-title").arg(QStringLiteral("Quen Mouse")),
         main_widget::tr("device-notification-info")},
        {notification_type::app_update, main_widget::tr("install-update-notification-title"),
         main_widget::tr("install-update-notification-description")},
    };
    for (const auto& t : toasts) {
        notification_widget toast(t.type);
        toast.set_content(t.title.toStdString(), t.description.toStdString());
        toast.show();
        check(language, "toast \"" + t.title.toStdString() + "\"", toast);
    }
}

void ScreensFit::check_settings_statuses(const std::string& language) {
    auto& w = *window_;
    // The page has to be on screen first: show_update_status then changes it in place, and the
    // whole window is checked after each status.
    w.update_ui(hsm::GetStateType<AppStates::SETTINGS>());
    const struct {
        const char* name;
        updates::DownloadResult_FerrinResult result;
    } statuses[] = {
        {"latest", updates::DownloadResult_FerrinResult_NoUpdateAvailable},
        {"new version", updates::DownloadResult_FerrinResult_DownloadSuccess},
        {"failed", updates::DownloadResult_FerrinResult_DownloadFailure},
        {"downloading", updates::DownloadResult_FerrinResult_DownloadInProgress},
        {"automatic update off", updates::DownloadResult_FerrinResult_NoneReadyForInstallation},
    };
    for (const auto& s : statuses) {
        updates::DownloadResult status;
        status.set_result(s.result);
        // Every status gets a three-digit percentage and a nine-character version, so that a text
        // which includes them is measured at a demanding length.
        status.set_download_percentage(100);
        status.mutable_manifest()->set_version("10.20.300");
        w.m_settings_page->show_update_status(status);
        check(language, std::string("settings, update status ") + s.name, w);
    }
}

TEST_F(ScreensFit, EveryTextFitsAndDrawsInEveryLanguage) {
    start_window();
    window_->show();
    testing::pump();
    for (const char* code : fit_languages) {
        SCOPED_TRACE(code);
        QTranslator translator;
        // An ASSERT in the test body ends the whole test, so one translation that fails to load
        // also leaves the languages after it unchecked.
        ASSERT_TRUE(translator.load(QStringLiteral(":/translations/%1.qm").arg(code)));
        // Every widget gets its LanguageChange and re-reads its fixed texts.
        QCoreApplication::installTranslator(&translator);
        testing::pump();
        for (const fit_screen& screen : screens()) {
            if (screen.before)
                screen.before();
            // The set-up runs before this call because update_ui draws from the model as it is
            // now; a change made afterwards would not be on the checked screen.
            window_->update_ui(screen.state);
            check(code, screen.name, *window_);
        }
        check_settings_statuses(code);
        check_overlays(code);
        check_toasts(code);
        // Taken out before the next one is installed, so that a text missing from one language
        // cannot be filled in from the language before.
        QCoreApplication::removeTranslator(&translator);
    }
    // Guards against a run that passes because it checked too little. A full pass makes at least
    // 42 checks per language: 20 screens, 5 update statuses, 14 overlays, the menu and 2 toasts.
    // That is 798 in all, against a bound of 760.
    EXPECT_GT(checked, 19 * 40);
}

} // namespace
} // namespace ombi::frontend
