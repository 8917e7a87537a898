// Every text the screens show comes from a translation: in the test pseudo-locale each one is
// marked, except the data the devices and the language list carry.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "connection_list_widget.h"
#include "controls/focus_navigation.h"
#include "device_list_widget.h"
#include "frontend_values.h"
#include "ombi/protocol/application.pb.h"
#include "ombi/protocol/updates.pb.h"
#include "pairing_widget.h"
#include "settings_widget.h"
#include "support/pseudo_locale.h"
#include "support/screens_records.h"
#include "two_button_pairing_widget.h"

namespace ombi::frontend {
namespace {

namespace pb = ombi::protocol::devices;

// A backend that refuses or returns nothing: each bool is false, the configuration is null and
// there are no devices. The settings page under test therefore gets no data from here that could
// show up as an unmarked text.
class screens_pseudo_backend : public settings_backend {
public:
    bool check_pending_updates(ombi::protocol::updates::DownloadResult&) override { return false; }
    bool check_for_update(const ombi::protocol::updates::UpdateRequest&) override { return false; }
    std::shared_ptr<ombi::protocol::application::Configuration> get_configuration() override {
        return nullptr;
    }
    bool
    set_configuration(const std::shared_ptr<ombi::protocol::application::Configuration>&) override {
        return false;
    }
    bool post_event(int, const std::string&, const std::string&) override { return false; }
    device_info_map devices() const override { return {}; }
};

// Device names, passkey digits, battery levels and the language list's native names are data.
bool screens_pseudo_data(const QString& text) {
    // The pattern is anchored at both ends, so "50%" passes as data while "50% charged" would
    // still have to be marked.
    if (QRegularExpression(QStringLiteral("^[0-9]+%$")).match(text).hasMatch())
        return true;
    static const QStringList data = {
        "Quen receiver", "Mouse 1", "Keys", "1", "2", "3", "4", "5", "6"};
    if (data.contains(text))
        return true;
    // Row 0 is passed over: its entry stands for the system's language and is a translated text,
    // so it has to carry the mark. The other rows hold names that stay the same in each
    // translation.
    for (const auto& [index, entry] : settings_widget::language_table())
        if (index > 0 && entry.native_name == text)
            return true;
    return false;
}

// The predicate exempts data from the search. A finding is an EXPECT failure, not an ASSERT, so
// the screens after a failing one are still checked.
void screens_pseudo_expect_marked(const QWidget& root) {
    const auto findings = testing::find_unmarked_texts(
        &root, [](const QWidget*, const QString& text) { return screens_pseudo_data(text); });
    EXPECT_TRUE(findings.empty()) << testing::describe(findings).toStdString();
}

TEST(ScreensPseudoLocale, EveryScreenShowsOnlyTranslatedTexts) {
    // The pseudo-locale comes before the first widget, so texts are marked from the start. Without
    // it no text would be marked and each screen would fail for the wrong reason, hence the
    // ASSERT.
    testing::pseudo_locale pseudo;
    ASSERT_TRUE(pseudo.loaded());
    testing::screens_varrow_pid varrow_pid;
    focus_navigation navigation;

    device_info_map receivers{{"h1", testing::screens_halcyn_receiver("h1", "Quen receiver")}};
    testing::screens_record mouse{"m1", "Mouse 1"};
    mouse.receiver = "h1";
    device_info_map paired{{"m1", testing::screens_device(mouse)}};
    // The three maps have to agree: m1 names h1 as its receiver, and h1 lists m1 here.
    receiver_device_ids_map ids{{"h1", {"m1"}}};
    {
        connection_list_widget list;
        std::pair<unsigned, int> result;
        list.update_connections(result, receivers, ids, paired, navigation);
        SCOPED_TRACE("connection list");
        screens_pseudo_expect_marked(list);
    }
    {
        discovered_device_list_widget discovered;
        testing::screens_record keys{"k1", "Keys"};
        keys.type = pb::Device_Type_KEYBOARD;
        discovered.add_devices({{"k1", testing::screens_device(keys)}}, navigation);
        SCOPED_TRACE("discovered devices");
        screens_pseudo_expect_marked(discovered);

        paired_device_list_widget list;
        // The model holds the receiver as well as the mouse, while add_devices below gets just the
        // mouse to list.
        device_info_map model = receivers;
        model["m1"] = paired["m1"];
        list.set_devices(model);
        list.add_devices(paired, navigation);
        // Both traces of this block stay alive to its end, so a failure here prints "discovered
        // devices" as well as this line.
        SCOPED_TRACE("paired devices");
        screens_pseudo_expect_marked(list);
    }
    {
        passkey_pairing_widget passkey;
        passkey.set_passkey({'1', '2', '3', '4', '5', '6'});
        SCOPED_TRACE("passkey");
        screens_pseudo_expect_marked(passkey);

        two_button_pairing_widget two_button;
        two_button.set_passkey({'1', '2', '3', '4', '5', '6'});
        const PassKeyCode start = pb::Receiver_PassKeyEntry_PassKeyCode_START;
        two_button.on_device_pairing_passkey_entry(start);
        // The timer's slot is called directly, so the test need not wait for a real timer.
        two_button.on_pass_key_clicked_timer_elapsed();
        SCOPED_TRACE("two buttons");
        screens_pseudo_expect_marked(two_button);
    }
    {
        screens_pseudo_backend backend;
        QWidget window;
        // The page is declared after its parent and its backend, so it is destroyed first and the
        // window never deletes an object on the stack.
        settings_widget page(backend, &window);
        page.create_layout();
        page.show_page(navigation);
        SCOPED_TRACE("settings");
        screens_pseudo_expect_marked(page);
    }
}

} // namespace
} // namespace ombi::frontend
