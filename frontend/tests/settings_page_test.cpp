/*
 * Tests the settings page from its requests and stored values to the labels and timers that follow
 * from them. A fake backend records what the page sends and answers from fields a test sets. The
 * fixture resets the shared frontend values around each test. Values, a pending status and spies
 * meant to catch the layout must be in place before create_layout, which already asks, posts,
 * writes and starts timers. The widgets come later, at the first showing or when a test asks for a
 * label, so checks of the unbuilt page come first. Without a translation, labels show their text
 * keys.
 */
#include <gtest/gtest.h>

#include <climits>
#include <iterator>

#include <QCheckBox>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QStringList>
#include <QTimerEvent>
#include <nlohmann/json.hpp>

#include "controls/focus_navigation.h"
#include "controls/ombi_controls.h"
#include "frontend_values.h"
#include "ombi/protocol/application.pb.h"
#include "ombi/protocol/updates.pb.h"
#include "ombi/testing/log_capture.h"
#include "ombi/util/app_config.h"
#include "settings_widget.h"
#include "support/pseudo_locale.h"
#include "support/screens_records.h"

namespace ombi::frontend {
namespace {

namespace upb = ombi::protocol::updates;
using settings_configuration = ombi::protocol::application::Configuration;

// The window's side as the page sees it. By default the update routes answer NO_SUCH_PATH
// (every request fails), as they do until the update manager exists.
class settings_fake_backend : public settings_backend {
public:
    bool check_pending_updates(upb::DownloadResult& result) override {
        // The question is counted before the answer is decided, so a failed request counts too.
        // Without a pending status the result is left untouched.
        ++pending_asked;
        if (!pending)
            return false;
        result = *pending;
        return true;
    }
    bool check_for_update(const upb::UpdateRequest& request) override {
        // Recorded even when the answer is a refusal, so a test can tell a request that failed
        // from one that was never sent.
        requests.push_back(request);
        return check_answers;
    }
    std::shared_ptr<settings_configuration> get_configuration() override {
        if (!configuration)
            return nullptr;
        // The page gets a copy, so a change it makes to the record does not reach the stored
        // configuration unless it is written.
        return std::make_shared<settings_configuration>(*configuration);
    }
    bool set_configuration(const std::shared_ptr<settings_configuration>& c) override {
        // Writes are collected and not applied: configuration stays as the test set it, and tests
        // look at the list of writes instead.
        written.push_back(*c);
        return true;
    }
    bool post_event(int category, const std::string& id, const std::string& payload) override {
        events.push_back({category, id, payload});
        return events_answer;
    }
    device_info_map devices() const override { return model; }

    struct event {
        int category;
        std::string id;
        std::string payload;
    };
    // While unset, the pending-update route fails; once set, it succeeds with this status.
    std::optional<upb::DownloadResult> pending;
    bool check_answers = false;
    bool events_answer = false;
    // An empty record by default. A test resets it to get null, which stands for a configuration
    // that cannot be read.
    std::optional<settings_configuration> configuration = settings_configuration();
    std::vector<upb::UpdateRequest> requests;
    std::vector<settings_configuration> written;
    std::vector<event> events;
    device_info_map model;
    int pending_asked = 0;
};

// The settings a write names, "key=value;" each in order, as the page sends them: by key
// alone, never as a whole record.
std::string settings_written(const settings_configuration& c) {
    // The key and value entries are removed from a copy; if any bytes are left to serialise, a
    // typed field was set and the result starts with "typed fields too;". A write of one true flag
    // gives "app_auto_update_enabled=true;".
    settings_configuration typed = c;
    typed.clear_key_value();
    std::string out = typed.ByteSizeLong() == 0 ? "" : "typed fields too;";
    for (const auto& entry : c.key_value()) {
        out += entry.key() + "=";
        if (entry.has_bool_value())
            out += entry.bool_value() ? "true" : "false";
        else if (entry.has_string_value())
            out += entry.string_value();
        out += ";";
    }
    return out;
}

upb::DownloadResult settings_status(upb::DownloadResult_FerrinResult result,
                                    const std::string& version = "", unsigned percent = 0) {
    upb::DownloadResult status;
    status.set_result(result);
    // With no version the manifest stays unset, which differs from a manifest holding an empty
    // version.
    if (!version.empty())
        status.mutable_manifest()->set_version(version);
    status.set_download_percentage(percent);
    return status;
}

// Window and backend are members, so they outlive the page, which is a local of the test body.
class SettingsPage : public ::testing::Test {
protected:
    void SetUp() override { settings_reset_values(); }
    void TearDown() override { settings_reset_values(); }
    // The values are shared by the process, so they are reset before a test, against leftovers of
    // others, and after it, for the tests that follow. The intervals are 604800000 ms, which is 7
    // days, and 600000 ms, which is 10 minutes.
    static void settings_reset_values() {
        set_auto_update_enabled(false);
        set_share_analytics(false);
        set_use_system_language(false);
        set_language("");
        set_auto_update_check_interval(604800000);
        set_auto_update_initial_check_interval(600000);
    }
    // The layout is made here, so its events, writes and signals have already happened when the
    // page is returned. A test that wants to catch them builds the page itself. The widgets are
    // still unbuilt at this point.
    std::unique_ptr<settings_widget> make_page() {
        auto page = std::make_unique<settings_widget>(backend, &window);
        page->create_layout();
        return page;
    }

    QWidget window;
    settings_fake_backend backend;
};

// Qt's warnings while the object lives.
class settings_qt_warnings {
public:
    // Installing a handler returns the one before it, which the destructor puts back. In between,
    // messages go to kept() and not to the earlier handler.
    settings_qt_warnings() { previous_ = qInstallMessageHandler(&settings_qt_warnings::keep); }
    ~settings_qt_warnings() { qInstallMessageHandler(previous_); }
    // Static because Qt's handler is a plain function with no object to reach. The lines therefore
    // outlive the guard: a test clears them first and can read them after the guard is gone.
    static QStringList& kept() {
        static QStringList lines;
        return lines;
    }

private:
    // The message type is ignored, so debug messages are kept along with warnings.
    static void keep(QtMsgType, const QMessageLogContext&, const QString& text) { kept() << text; }
    QtMessageHandler previous_ = nullptr;
};

// The window builds the page before it installs its translation: the texts with place markers
// wait for it instead of being formatted from their keys.
TEST_F(SettingsPage, TextsWithArgumentsWaitForTheTranslation) {
    settings_qt_warnings::kept().clear();
    std::unique_ptr<settings_widget> page;
    {
        // The guard covers the construction and three statuses with no translation installed.
        // Filling an argument into a text that has no place marker makes Qt warn, so an empty list
        // shows that none was formatted.
        settings_qt_warnings warnings;
        page = make_page();
        for (auto result : {upb::DownloadResult_FerrinResult_NoUpdateAvailable,
                            upb::DownloadResult_FerrinResult_DownloadSuccess,
                            upb::DownloadResult_FerrinResult_DownloadInProgress})
            page->show_update_status(settings_status(result));
    }
    EXPECT_TRUE(settings_qt_warnings::kept().isEmpty())
        << settings_qt_warnings::kept().join('\n').toStdString();
    // The bare key is shown without a version until there is a translation with a place for it.
    EXPECT_EQ(page->version_label()->text().toStdString(), "ombi-connect");

    testing::pseudo_locale pseudo;
    ASSERT_TRUE(pseudo.loaded());
    // Qt posts the language change to the windows as events, so the page takes the new texts once
    // these are delivered.
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->version_label()->text().contains(
        QString::fromStdString(ombi::app_config::app_version())))
        << page->version_label()->text().toStdString();
}

TEST_F(SettingsPage, UpdateRoutesThatAnswerNoSuchPathLeaveTheIdlePage) {
    auto page = make_page();
    // Making the layout asks for a pending update once; nothing else has asked yet.
    EXPECT_EQ(backend.pending_asked, 1);
    EXPECT_TRUE(page->status_label()->text().contains("have-the-latest-app-version"));
    EXPECT_EQ(page->current_update_action(), page->check_label());
    EXPECT_TRUE(page->check_label()->isEnabled());

    // A manual check whose request fails shows the checking state until the next status, and
    // the next status shows the last one known instead of the checking text.
    page->on_check_for_update_clicked();
    ASSERT_EQ(backend.requests.size(), 1u);
    // A refused request does not count as outstanding, even though the text says a check is
    // running. That is why the next status below is shown at once.
    EXPECT_FALSE(page->checking_for_update());
    EXPECT_TRUE(page->status_label()->text().contains("checking-update"));
    EXPECT_FALSE(page->check_label()->isEnabled());
    page->show_update_status(settings_status(upb::DownloadResult_FerrinResult_NoUpdateAvailable));
    EXPECT_TRUE(page->status_label()->text().contains("have-the-latest-app-version"));
    EXPECT_TRUE(page->check_label()->isEnabled());

    // Analytics that fail to post are only logged.
    page->auto_update_check_box()->setChecked(true);
    // The backend refuses the event, yet the box still takes effect and the value below is stored.
    ASSERT_EQ(backend.events.size(), 1u);
    EXPECT_TRUE(get_auto_update_enabled());
}

TEST_F(SettingsPage, StatusDecidesTextAndAction) {
    // One row: a status, the automatic update setting it arrives under, and the text key, action
    // and spinner the page must show.
    struct status_case {
        upb::DownloadResult_FerrinResult result;
        bool auto_update;
        const char* text;
        const char* action; // "check", "try", "install" or "" (current kept, disabled)
        bool spinner;
    };
    // NoneReadyForInstallation appears twice because it is the one result here whose text depends
    // on the automatic update setting.
    const status_case cases[] = {
        {upb::DownloadResult_FerrinResult_NoUpdateAvailable, false, "have-the-latest-app-version",
         "check", false},
        {upb::DownloadResult_FerrinResult_DownloadSuccess, false, "new-app-version-available",
         "install", false},
        {upb::DownloadResult_FerrinResult_ReadyForInstallation, false, "new-app-version-available",
         "install", false},
        {upb::DownloadResult_FerrinResult_PayloadAlreadyExists, false, "new-app-version-available",
         "install", false},
        {upb::DownloadResult_FerrinResult_DownloadFailure, false, "failed-to-download", "try",
         false},
        {upb::DownloadResult_FerrinResult_CheckFailure, false, "failed-to-download", "try", false},
        {upb::DownloadResult_FerrinResult_DownloadInProgress, false, "downloading-update", "",
         true},
        {upb::DownloadResult_FerrinResult_NoneReadyForInstallation, true,
         "have-the-latest-app-version", "check", false},
        {upb::DownloadResult_FerrinResult_NoneReadyForInstallation, false,
         "automatic-update-turned-off", "check", false},
    };
    // All cases share one page, so each starts from the action the case before it left. The
    // download in progress follows a failed check and so keeps that label, disabled.
    auto page = make_page();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + std::string(" ") + std::to_string(c.result));
        // Set before the status is shown, because the page reads the setting while choosing the
        // text.
        set_auto_update_enabled(c.auto_update);
        page->show_update_status(settings_status(c.result, "1.2.3", 42));
        EXPECT_TRUE(page->status_label()->text().contains(c.text));
        const std::string action = c.action;
        // An empty action takes the current label as the expected one; such a row is tested by the
        // label being disabled, the spinner, and the other two labels being hidden.
        QWidget* expected = action == "check"     ? page->check_label()
                            : action == "try"     ? page->try_again_label()
                            : action == "install" ? page->install_label()
                                                  : page->current_update_action();
        EXPECT_EQ(page->current_update_action(), expected);
        EXPECT_EQ(expected->isEnabled(), !action.empty());
        // The page is never shown in this test, so isVisible would be false throughout.
        // isVisibleTo tells whether the widget would appear if the page did.
        EXPECT_EQ(page->spinner_container()->isVisibleTo(page.get()), c.spinner);
        for (QWidget* label : std::initializer_list<QWidget*>{
                 page->check_label(), page->try_again_label(), page->install_label()})
            EXPECT_EQ(label->isVisibleTo(page.get()), label == expected);
    }
    // Any other result leaves text and action as they were.
    const QString before = page->status_label()->text();
    page->show_update_status(settings_status(upb::DownloadResult_FerrinResult_InstallSuccess));
    EXPECT_EQ(page->status_label()->text(), before);
}

TEST_F(SettingsPage, ReadyUpdateWithAutomaticUpdatesAsksToInstall) {
    set_auto_update_enabled(true);
    backend.pending = settings_status(upb::DownloadResult_FerrinResult_ReadyForInstallation, "2.0");
    window.show();
    // Built by hand and not with make_page, because the signal is emitted while the layout is made
    // and the connection has to exist by then.
    auto page = std::make_unique<settings_widget>(backend, &window);
    std::vector<std::pair<bool, std::string>> install;
    QObject::connect(
        page.get(), &settings_widget::install_update,
        [&](bool confirm, std::string version) { install.emplace_back(confirm, version); });
    page->create_layout();
    // The layout may ask more than once, so the test checks the last request and then counts from
    // there: retranslating adds exactly one.
    ASSERT_GE(install.size(), 1u);
    EXPECT_EQ(install.back(), std::make_pair(true, std::string("2.0")));
    const std::size_t before = install.size();
    page->retranslate();
    EXPECT_EQ(install.size(), before + 1);

    page->on_install_update_clicked();
    // A click on install sends false and no version, where the automatic request sent true and the
    // version of the pending update.
    EXPECT_EQ(install.back(), std::make_pair(false, std::string()));
}

TEST_F(SettingsPage, LayingOutWithAutomaticUpdatesPostsAndWritesOnce) {
    set_auto_update_enabled(true);
    set_share_analytics(true);
    auto page = std::make_unique<settings_widget>(backend, &window);
    // The spy is attached before the layout, so it sees the consent signal the layout itself
    // causes.
    QSignalSpy consent(page.get(), &settings_widget::save_share_usage_data_consent);
    page->create_layout();
    // Ticking the box from the stored value counts as a change, so the layout reports it, but just
    // once: one event, one write and one consent signal.
    ASSERT_EQ(backend.events.size(), 1u);
    EXPECT_EQ(backend.events[0].category, 1);
    EXPECT_EQ(backend.events[0].id, "auto_update");
    EXPECT_EQ(backend.events[0].payload, "{\"enabled\":1}");
    ASSERT_EQ(backend.written.size(), 1u);
    EXPECT_EQ(settings_written(backend.written[0]), "app_auto_update_enabled=true;");
    EXPECT_EQ(consent.count(), 1);

    page->auto_update_check_box()->setChecked(false);
    EXPECT_EQ(backend.events.back().payload, "{\"enabled\":0}");
    EXPECT_FALSE(get_auto_update_enabled());
    // Unticking sends the same key with the new value, and again nothing but that key.
    EXPECT_EQ(settings_written(backend.written.back()), "app_auto_update_enabled=false;");
}

// A choice is written by its own key, with no record read first: a configuration that cannot be
// read neither stops it nor goes back in its place.
TEST_F(SettingsPage, AChoiceIsWrittenWithoutReadingTheConfiguration) {
    // From here on get_configuration returns null, so a write that depended on reading the record
    // first would not take place.
    backend.configuration.reset();
    auto page = make_page();
    page->auto_update_check_box()->setChecked(true);
    // ASSERT and not EXPECT, since calling back() on an empty vector below is undefined.
    ASSERT_EQ(backend.written.size(), 1u);
    EXPECT_EQ(settings_written(backend.written.back()), "app_auto_update_enabled=true;");
    EXPECT_TRUE(get_auto_update_enabled());
    // Row 2 is German; choosing a named language also turns the system language off, so two keys
    // are written in this order.
    page->on_language_combobox_activated(2);
    EXPECT_EQ(settings_written(backend.written.back()),
              "use_system_language=false;language=de-DE;");
}

TEST_F(SettingsPage, LanguageChoices) {
    settings_configuration stored;
    // A typed field in the stored record acts as a tracer: if the page sent the whole record back,
    // settings_written would start with "typed fields too;".
    stored.add_known_device_unitids("1234");
    backend.configuration = stored;
    set_language("pt-BR");
    auto page = make_page();
    // The stored pt-BR is row 14 of the table, so the list opens on it.
    EXPECT_EQ(page->language_list()->currentIndex(), 14);
    QSignalSpy changed(page.get(), &settings_widget::locale_changed);

    page->on_language_combobox_activated(2);
    EXPECT_EQ(get_language(), "de-DE");
    EXPECT_FALSE(get_use_system_language());
    EXPECT_EQ(backend.events.back().id, "app_language");
    // The event names the language in English, "German", and not as the list shows it, "Deutsch".
    EXPECT_EQ(backend.events.back().payload, "{\"language\":\"German\",\"locale\":\"de-DE\"}");
    ASSERT_FALSE(backend.written.empty());
    // The language's two settings alone: nothing else of the stored record goes back.
    EXPECT_EQ(settings_written(backend.written.back()),
              "use_system_language=false;language=de-DE;");

    // Row 0 is the system's language. It sets the flag and leaves the stored de-DE alone.
    page->on_language_combobox_activated(0);
    EXPECT_TRUE(get_use_system_language());
    EXPECT_EQ(get_language(), "de-DE");
    const auto payload = nlohmann::json::parse(backend.events.back().payload);
    EXPECT_EQ(payload["language"], "use system language");
    const std::string locale = payload["locale"];
    // The system's locale is sent in the same form as the table's codes, with a hyphen: "en-US",
    // not "en_US".
    EXPECT_EQ(locale.find('_'), std::string::npos);
    // The system's language: the stored choice stays beside it for a later change back.
    EXPECT_EQ(settings_written(backend.written.back()), "use_system_language=true;");
    // One signal for each of the two choices.
    EXPECT_EQ(changed.count(), 2);

    // A stored language outside the table selects row 0.
    set_use_system_language(false);
    set_language("xx-XX");
    // The temporary navigation lives until the end of this statement, which covers the whole call.
    // Showing the page makes it read the stored language again.
    page->show_page(*std::make_unique<focus_navigation>());
    EXPECT_EQ(page->language_list()->currentIndex(), 0);
    EXPECT_EQ(settings_widget::language_table().size(), 20u);
    EXPECT_EQ(settings_widget::language_table().at(9).native_name.toStdString(), "日本語");
}

// Each language is listed under its own name for itself (the language, not its people or an
// adjective, with its own letters), and stored as its locale code.
TEST_F(SettingsPage, EachLanguageIsListedInItsOwnName) {
    // The row numbers are part of the test: a stored language is shown by its row, and activating
    // a row stores that row's code.
    const struct {
        int row;
        const char* code;
        const char* name;
    } rows[] = {
        {1, "da-DK", "Dansk"},
        {2, "de-DE", "Deutsch"},
        {3, "el-GR", "Ελληνικά"},
        {4, "en-US", "English"},
        {5, "es-ES", "Español"},
        {6, "fi-FI", "Suomi"},
        {7, "fr-FR", "Français"},
        {8, "it-IT", "Italiano"},
        {9, "ja-JP", "日本語"},
        {10, "ko-KR", "한국어"},
        {11, "nl-NL", "Nederlands"},
        {12, "no-NO", "Norsk"},
        {13, "pl-PL", "Polski"},
        {14, "pt-BR", "Português (Brasil)"},
        {15, "pt-PT", "Português (Portugal)"},
        {16, "ru-RU", "Русский"},
        {17, "sv-SE", "Svenska"},
        {18, "zh-CN", "简体中文"},
        {19, "zh-TW", "繁體中文"},
    };
    // The extra entry is row 0, the system's language. The size is asserted so that the lookups by
    // row below cannot run past the table.
    ASSERT_EQ(settings_widget::language_table().size(), std::size(rows) + 1);
    auto page = make_page();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        const auto& entry = settings_widget::language_table().at(r.row);
        EXPECT_EQ(entry.native_name.toStdString(), r.name);
        EXPECT_EQ(entry.locale_code, r.code);
        EXPECT_EQ(page->language_list()->itemText(r.row).toStdString(), r.name);
        // Goes through the same slot as a choice by hand, so name, stored code and written keys
        // are checked against one row.
        page->on_language_combobox_activated(r.row);
        EXPECT_EQ(get_language(), r.code);
        ASSERT_FALSE(backend.written.empty());
        EXPECT_EQ(settings_written(backend.written.back()),
                  "use_system_language=false;language=" + std::string(r.code) + ";");
    }
}

TEST_F(SettingsPage, UpdateCheckNamesTheWindowsDevices) {
    testing::screens_record with_model{"a", "A"};
    auto a = testing::screens_device(with_model);
    a->set_device_model("model-a");
    testing::screens_record without{"b", "B"};
    // This device has no model name, so the request names it by its product id in decimal: 0x4082
    // is 16514.
    without.pid = 0x4082;
    backend.model = {{"a", a}, {"b", testing::screens_device(without)}};
    // The request must succeed, or no check would be outstanding and the checking text below would
    // give way to the next status.
    backend.check_answers = true;
    auto page = make_page();
    page->check_for_update();
    ASSERT_EQ(backend.requests.size(), 1u);
    std::vector<std::string> ids(backend.requests[0].device_ids().begin(),
                                 backend.requests[0].device_ids().end());
    // The test does not depend on the order of the ids. Once sorted, "16514" comes before
    // "model-a" because digits sort before letters.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"16514", "model-a"}));
    EXPECT_TRUE(page->checking_for_update());
    // While a check is outstanding every status shows the checking text.
    page->show_update_status(settings_status(upb::DownloadResult_FerrinResult_DownloadFailure));
    EXPECT_TRUE(page->status_label()->text().contains("checking-update"));
    // This slot, unlike show_update_status above, ends the outstanding check, so the same failure
    // is now shown as a failure.
    page->on_update_status_changed(std::make_shared<upb::DownloadResult>(
        settings_status(upb::DownloadResult_FerrinResult_DownloadFailure)));
    EXPECT_FALSE(page->checking_for_update());
    EXPECT_TRUE(page->status_label()->text().contains("failed-to-download"));
    // An empty pointer is taken as an empty status.
    page->on_update_status_changed(nullptr);
    EXPECT_TRUE(page->status_label()->text().contains("have-the-latest-app-version"));

    settings_widget orphan(backend, nullptr);
    // A page without a parent still sends its request, but names no devices, although the backend
    // has two.
    orphan.request_update_check();
    EXPECT_EQ(backend.requests.back().device_ids_size(), 0);
}

TEST_F(SettingsPage, TimersFollowTheIntervalsAndTheBox) {
    set_auto_update_check_interval(600000);
    set_auto_update_initial_check_interval(600000);
    // The capture has to exist before the page, because the message is logged while the layout is
    // made.
    ombi::testing::log_capture log;
    auto page = make_page();
    EXPECT_EQ(log.count("Initial and recurring auto update checks have the same interval of "
                        "600000 milliseconds.\n"),
              1);
    ASSERT_TRUE(page->periodic_timer_active());
    ASSERT_TRUE(page->initial_timer_active());

    // Disabled: ticks send nothing.
    QTimerEvent periodic(page->periodic_timer_id());
    QCoreApplication::sendEvent(page.get(), &periodic);
    EXPECT_TRUE(backend.requests.empty());

    // Changed after the timers were started: the setting is looked up at each tick, not when the
    // timer starts.
    set_auto_update_enabled(true);
    backend.check_answers = true;
    QTimerEvent initial(page->initial_timer_id());
    QCoreApplication::sendEvent(page.get(), &initial);
    EXPECT_EQ(backend.requests.size(), 1u);
    // The initial timer stops at its first tick, while the periodic one keeps running, as the last
    // line checks.
    EXPECT_FALSE(page->initial_timer_active());
    // A check is outstanding: the next tick sends nothing.
    QCoreApplication::sendEvent(page.get(), &periodic);
    EXPECT_EQ(backend.requests.size(), 1u);
    // Any status from the backend ends the outstanding check, even an empty one, so the next
    // periodic tick sends the second request.
    page->on_update_status_changed(std::make_shared<upb::DownloadResult>());
    QCoreApplication::sendEvent(page.get(), &periodic);
    EXPECT_EQ(backend.requests.size(), 2u);
    EXPECT_TRUE(page->periodic_timer_active());
}

// Intervals are 64-bit milliseconds; a timer counts 32 bits.
TEST_F(SettingsPage, IntervalsPastThirtyTwoBitsAreClamped) {
    struct interval_case {
        std::int64_t milliseconds;
        int timer;
    };
    // INT_MAX, 2147483647 ms or nearly 25 days, is the largest value that passes unchanged. One
    // more is held at that limit, and a negative value becomes 0.
    const interval_case cases[] = {
        {600000, 600000},
        {INT_MAX, INT_MAX},
        {static_cast<std::int64_t>(INT_MAX) + 1, INT_MAX},
        {std::int64_t(1) << 32, INT_MAX},
        {(std::int64_t(1) << 32) + 5, INT_MAX},
        {std::numeric_limits<std::int64_t>::max(), INT_MAX},
        {-1, 0},
        {0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.milliseconds);
        EXPECT_EQ(settings_widget::timer_interval(c.milliseconds), c.timer);
    }
    // 2^32 + 5 ms would wrap to 5 ms as a 32-bit count: a check every 5 ms.
    set_auto_update_check_interval((std::int64_t(1) << 32) + 5);
    // The lower 32 bits of 2^33 are all zero, so cut to 32 bits this would be a timer of no
    // interval. It must be clamped like the other one.
    set_auto_update_initial_check_interval(std::int64_t(1) << 33);
    ombi::testing::log_capture log;
    auto page = make_page();
    EXPECT_EQ(log.count("Auto update check timer started. Update will be checked after " +
                        std::to_string(INT_MAX) + " milliseconds.\n"),
              1);
    // Clamped intervals are long but valid, so both timers still run.
    EXPECT_TRUE(page->periodic_timer_active());
    EXPECT_TRUE(page->initial_timer_active());
}

// A timer of no interval would fire on every pass of the event loop.
TEST_F(SettingsPage, IntervalsNotAboveZeroScheduleNoCheck) {
    // Zero and a negative value are both tried, since timer_interval turns the negative one into 0
    // and neither may start a timer.
    for (const std::int64_t interval : {std::int64_t(0), std::int64_t(-5)}) {
        SCOPED_TRACE(interval);
        set_auto_update_check_interval(interval);
        set_auto_update_initial_check_interval(interval);
        auto page = make_page();
        EXPECT_FALSE(page->periodic_timer_active());
        EXPECT_FALSE(page->initial_timer_active());
    }
}

TEST_F(SettingsPage, ShareBoxStoresTheConsent) {
    auto page = make_page();
    // Attached after the layout, so the count starts at zero and each change of the box adds one.
    QSignalSpy consent(page.get(), &settings_widget::save_share_usage_data_consent);
    page->share_check_box()->setChecked(true);
    EXPECT_TRUE(get_share_analytics());
    EXPECT_EQ(consent.count(), 1);
    page->share_check_box()->setChecked(false);
    EXPECT_FALSE(get_share_analytics());
    EXPECT_EQ(consent.count(), 2);
}

// The page's widgets wait for its first showing, while its requests, values and timers run
// from construction as ever; built, they show what happened before, and nothing of it again.
TEST_F(SettingsPage, TheWidgetsWaitForTheFirstShowingAndShowWhatCameBefore) {
    set_auto_update_enabled(true);
    set_share_analytics(true);
    set_language("de-DE");
    // The values and the pending download are all set before the page exists, so what the built
    // widgets show later must come from what the page kept.
    backend.pending =
        settings_status(upb::DownloadResult_FerrinResult_DownloadInProgress, "1.2.3", 42);
    window.show();
    auto page = std::make_unique<settings_widget>(backend, &window);
    QSignalSpy consent(page.get(), &settings_widget::save_share_usage_data_consent);
    page->create_layout();
    // Hiding everything must not build the widgets just to hide them.
    page->hide_all();
    EXPECT_FALSE(page->widgets_built());
    // The page has no child widgets at all yet, while the checks that follow show its request,
    // event, write, consent signal and timers already done.
    EXPECT_TRUE(page->findChildren<QWidget*>().isEmpty());
    EXPECT_EQ(backend.pending_asked, 1);
    ASSERT_EQ(backend.events.size(), 1u);
    EXPECT_EQ(backend.events[0].payload, "{\"enabled\":1}");
    EXPECT_EQ(backend.written.size(), 1u);
    EXPECT_EQ(consent.count(), 1);
    EXPECT_TRUE(page->periodic_timer_active());
    EXPECT_TRUE(page->initial_timer_active());
    // Values read again before the showing report only what changed.
    set_share_analytics(false);
    page->retranslate();
    EXPECT_EQ(consent.count(), 1);
    page->show_page(*std::make_unique<focus_navigation>());
    EXPECT_EQ(consent.count(), 2);

    // The first showing builds the widgets. They take their state from the values and from the
    // status received earlier.
    page->show();
    EXPECT_TRUE(page->widgets_built());
    EXPECT_TRUE(page->auto_update_check_box()->isChecked());
    EXPECT_FALSE(page->share_check_box()->isChecked());
    EXPECT_EQ(page->language_list()->currentIndex(), 2);
    EXPECT_EQ(page->language_list()->count(), 20);
    EXPECT_TRUE(page->status_label()->text().contains("downloading-update"))
        << page->status_label()->text().toStdString();
    EXPECT_TRUE(page->spinner_container()->isVisibleTo(page.get()));
    EXPECT_TRUE(page->version_label()->isVisibleTo(page.get()));
    // A download in progress keeps the current action, which is still the initial check label, and
    // disables it.
    EXPECT_EQ(page->current_update_action(), page->check_label());
    EXPECT_TRUE(page->check_label()->isVisibleTo(page.get()));
    EXPECT_FALSE(page->check_label()->isEnabled());
    EXPECT_FALSE(page->install_label()->isVisibleTo(page.get()));
    // The counts are the same as before the build: filling in the boxes and the list must not be
    // taken for choices of the user, and the pending status is not asked for again.
    EXPECT_EQ(backend.events.size(), 1u);
    EXPECT_EQ(backend.written.size(), 1u);
    EXPECT_EQ(consent.count(), 2);
    EXPECT_EQ(backend.pending_asked, 1);

    // From now on the widgets report as they always did.
    page->share_check_box()->setChecked(true);
    EXPECT_TRUE(get_share_analytics());
    EXPECT_EQ(consent.count(), 3);
    page->on_update_status_changed(std::make_shared<upb::DownloadResult>(
        settings_status(upb::DownloadResult_FerrinResult_DownloadFailure)));
    // A failure swaps the check label for the try again label and stops the spinner.
    EXPECT_EQ(page->current_update_action(), page->try_again_label());
    EXPECT_TRUE(page->try_again_label()->isVisibleTo(page.get()));
    EXPECT_FALSE(page->spinner_container()->isVisibleTo(page.get()));
}

// The window's pages stack in one layout that asks each for its size: unbuilt, the page asks for
// what it asks for built with everything hidden, so no screen's size depends on the build.
TEST_F(SettingsPage, UnbuiltThePageAsksForTheSizeOfTheHiddenBuiltPage) {
    auto unbuilt = make_page();
    unbuilt->hide_all();
    // The second page is hidden the same way, then built by asking for its version label, so the
    // build is the one difference between the two.
    auto built = make_page();
    built->hide_all();
    (void)built->version_label();
    ASSERT_TRUE(built->widgets_built());
    ASSERT_FALSE(unbuilt->widgets_built());
    EXPECT_EQ(unbuilt->sizeHint(), built->sizeHint());
    EXPECT_EQ(unbuilt->minimumSizeHint(), built->minimumSizeHint());
    // Guards against both pages agreeing because both ask for nothing.
    EXPECT_GT(unbuilt->sizeHint().height(), 100);
}

// A status that comes while the page is not built is what the page shows when it is.
TEST_F(SettingsPage, AStatusBeforeTheBuildDecidesTheBuiltPage) {
    auto page = make_page();
    page->on_update_status_changed(std::make_shared<upb::DownloadResult>(
        settings_status(upb::DownloadResult_FerrinResult_ReadyForInstallation, "3.1")));
    // Has to come before the first label is asked for, as that builds the widgets.
    ASSERT_FALSE(page->widgets_built());
    EXPECT_TRUE(page->status_label()->text().contains("new-app-version-available"));
    // The label to install replaces the check label although no status has come since the build.
    EXPECT_EQ(page->current_update_action(), page->install_label());
    EXPECT_TRUE(page->install_label()->isVisibleTo(page.get()));
    EXPECT_TRUE(page->install_label()->isEnabled());
    EXPECT_FALSE(page->check_label()->isVisibleTo(page.get()));
}

TEST_F(SettingsPage, HideAllAndShowPage) {
    auto page = make_page();
    // isVisible needs the window and the page to be shown, unlike the isVisibleTo used in the
    // other tests.
    window.show();
    page->show();
    focus_navigation navigation;
    page->show_page(navigation);
    EXPECT_TRUE(page->version_label()->isVisible());
    EXPECT_TRUE(page->check_label()->isVisible());
    EXPECT_FALSE(page->install_label()->isVisible());
    // The status line (whose link comes and goes), check, try again and install, the automatic
    // update box, the language list, the share box and the licence agreement.
    EXPECT_EQ(testing::screens_ring(navigation).size(), 8u);
    // The page itself stays shown here; its widgets are hidden one by one, which is what the
    // checks below see.
    page->hide_all();
    EXPECT_FALSE(page->version_label()->isVisible());
    EXPECT_FALSE(page->check_label()->isVisible());
    EXPECT_FALSE(page->share_check_box()->isVisible());
}

} // namespace
} // namespace ombi::frontend
