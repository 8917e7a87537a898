#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <utility>

#include <nlohmann/json.hpp>

#include <ombi/platform/http.h>
#include <ombi/settings/app_languages.h>
#include <ombi/settings/app_settings.h>
#include <ombi/testing/child_process.h>
#include <ombi/testing/eventually.h>
#include <ombi/testing/loopback_http_server.h>
#include <ombi/util/app_config.h>

#include "settings_fixture.h"

using namespace settings_test;
using namespace std::chrono_literals;
namespace cfg = ombi::app_config;
using list = std::vector<std::string>;

namespace {

// Answers every request with one fixed response and counts them.
class fixed_http_server : public ombi::testing::loopback_http_server {
public:
    using loopback_http_server::loopback_http_server;
    std::string url() const { return loopback_http_server::url("/brand"); }
};

class AppSettings : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        ombi::settings::options opts;
        opts.flush_delay = 50ms;
        ombi::settings::install(std::make_unique<ombi::settings>(opts));
        root_.set_env("LC_ALL", "");
        root_.set_env("LC_MESSAGES", "");
        root_.set_env("LANG", "de_DE.UTF-8");
    }
    void TearDown() override {
        ombi::settings::destroy();
        SettingsTest::TearDown();
    }
    ombi::settings& store() { return *ombi::settings::instance(); }

    void use_brand_service(const std::string& url) {
        put(root_.deployment_file(), nlohmann::json{{"brand", {{"service_url", url}}}}.dump());
        ombi::platform::deployment_config::reset();
    }
    // Whether the fetch beside the callers stores `brand` (within a generous limit).
    bool arrives(const std::string& brand) {
        return ombi::testing::eventually(
            [&] { return store().get_string(ombi::app_config::keys::brand, "") == brand; }, 20s);
    }
};

std::string as_text(bool b) {
    return b ? "true" : "false";
}
std::string as_text(const list& l) {
    std::string s;
    for (const auto& e : l)
        s += e + ",";
    return s;
}

} // namespace

TEST_F(AppSettings, EmptyStoreGivesTheDefaults) {
    const std::pair<std::string, std::string> rows[] = {
        {as_text(cfg::get_auto_update_enabled()), "true"},
        {std::to_string(cfg::get_auto_update_check_interval().count()), "604800000"},
        {std::to_string(cfg::get_auto_update_initial_check_interval().count()), "600000"},
        {cfg::get_auto_update_reminder_version(), ""},
        {cfg::get_app_uid(), ""},
        {as_text(cfg::get_app_update_first_run_sent()), "false"},
        {as_text(cfg::get_autostart()), "true"},
        {as_text(cfg::get_check_api_client_signature()), "false"},
        {as_text(cfg::get_known_device_unitids()), ""},
        {as_text(cfg::get_lock_notifications_enabled()), "true"},
        {as_text(cfg::get_low_battery_notifications_enabled()), "true"},
        {as_text(cfg::get_notifications_enabled()), "true"},
        {as_text(cfg::get_migration_shown()), "false"},
        {as_text(cfg::get_onboarding_shown()), "false"},
        {as_text(cfg::get_seen_coach_marks()), ""},
        {as_text(cfg::get_use_system_language()), "true"},
        {cfg::get_agent_server(), "ombrisk_wemb_agent-" + cfg::user_name_hash()},
        {cfg::get_corvel_host(), "http://127.0.0.1:19082"},
        {cfg::get_app_language(), "de-DE"},
        {as_text(cfg::get_settings_loaded_from_backup()), "false"},
    };
    int n = 0;
    for (const auto& [got, expected] : rows)
        EXPECT_EQ(got, expected) << "row " << n++;
    EXPECT_FALSE(store().get_bool(cfg::keys::autostart, false))
        << "the agent's own default for the log-on entry";
}

TEST_F(AppSettings, SettersStoreUnderTheirKeys) {
    cfg::set_auto_update_enabled(false);
    cfg::set_auto_update_reminder_version("1.3");
    cfg::set_app_uid("uid-1");
    cfg::set_app_update_first_run_sent(true);
    cfg::set_autostart(false);
    cfg::set_known_device_unitids({"u1", "u2"});
    cfg::set_app_language("fr-FR");
    cfg::set_lock_notifications_enabled(false);
    cfg::set_low_battery_notifications_enabled(false);
    cfg::set_migration_shown(true);
    cfg::set_notifications_enabled(false);
    cfg::set_onboarding_shown(true);
    cfg::set_seen_coach_marks({"m"});
    cfg::set_use_system_language(false);
    cfg::apply_settings_json(nlohmann::json{{"app_auto_update_check_interval", 5},
                                            {"check_api_client_signature", true}});
    ombi::settings::destroy();
    const auto written = nlohmann::json::parse(ombi::testing::read_file(settings_file()));
    const nlohmann::json expected = {
        {"app_auto_update_check_interval", 5},
        {"app_auto_update_enabled", false},
        {"app_auto_update_reminder_version", "1.3"},
        {"app_uid", "uid-1"},
        {"app_update_first_run_sent", true},
        {"autostart", false},
        {"check_api_client_signature", true},
        {"known_device_unitids", {"u1", "u2"}},
        {"language", "fr-FR"},
        {"lock_notifications_enabled", false},
        {"low_battery_notifications_enabled", false},
        {"migration_shown", true},
        {"notifications_enabled", false},
        {"onboarding_shown", true},
        {"seen_coach_marks", {"m"}},
        {"use_system_language", false},
    };
    EXPECT_EQ(written, expected);
    ombi::settings::install(std::make_unique<ombi::settings>());
    EXPECT_EQ(cfg::get_auto_update_check_interval(), 5ms);
    EXPECT_TRUE(cfg::get_check_api_client_signature());
    EXPECT_EQ(cfg::get_app_language(), "fr-FR");
}

// The read keeps only the program's languages; a stored value that is none of them is replaced
// (and the replacement stored) by the listed language that shows the same translation.
TEST_F(AppSettings, LanguageFollowsTheSystemOrAValidStoredValue) {
    struct row {
        std::optional<bool> use_system;
        std::optional<std::string> stored;
        std::string returned;
        std::optional<std::string> stored_after;
        const char* lang = "de_DE.UTF-8"; // the system's
    };
    const row rows[] = {
        {std::nullopt, "fr-FR", "de-DE", "fr-FR"},
        {true, "fr-FR", "de-DE", "fr-FR"},
        {false, "fr-FR", "fr-FR", "fr-FR"},
        {false, "pt-PT", "pt-PT", "pt-PT"},
        // Of the shape an earlier version kept: the same translation, as a listed code.
        {false, "de-de", "de-DE", "de-DE"},
        {false, "FR-be", "fr-FR", "fr-FR"},
        {false, "en-GB", "en-US", "en-US"},
        {false, "pt-AO", "en-US", "en-US"},
        {false, "xx-YY", "en-US", "en-US"},
        // Anything else: the system's language.
        {false, "de", "de-DE", "de-DE"},
        {false, "English", "de-DE", "de-DE"},
        {false, "en-US ", "de-DE", "de-DE"},
        {false, std::nullopt, "de-DE", std::nullopt},
        {false, "fr_FR", "de-DE", "de-DE"},
        {false, "fr-FR\n", "de-DE", "de-DE"},
        {false, "fr-F", "de-DE", "de-DE"},
        {false, "f1-FR", "de-DE", "de-DE"},
        // A system language that is not listed stands as the listed one of its translation.
        {false, "da", "sv-SE", "sv-SE", "sv_FI.UTF-8"},
        {false, std::nullopt, "de-DE", std::nullopt, "de_AT.UTF-8"},
        {false, std::nullopt, "en-US", std::nullopt, "zh_HK.UTF-8"},
        {true, std::nullopt, "de-AT", std::nullopt, "de_AT.UTF-8"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.lang);
        root_.set_env("LANG", r.lang);
        store().reset();
        if (r.use_system)
            cfg::set_use_system_language(*r.use_system);
        if (r.stored)
            cfg::set_app_language(*r.stored);
        EXPECT_EQ(cfg::get_app_language(), r.returned) << r.stored.value_or("(none)");
        const auto after = store().get_json(cfg::keys::language);
        EXPECT_EQ(after.is_null() ? std::nullopt
                                  : std::optional<std::string>(after.get<std::string>()),
                  r.stored_after)
            << r.stored.value_or("(none)");
    }
}

TEST(AppLanguages, ACodeStandsAsTheListedLanguageOfItsTranslation) {
    const std::pair<const char*, const char*> rows[] = {
        {"de-DE", "de-DE"}, {"pt-BR", "pt-BR"}, {"zh-TW", "zh-TW"}, {"en-US", "en-US"},
        {"de-AT", "de-DE"}, {"DE-at", "de-DE"}, {"no-NO", "no-NO"}, {"nb-NO", "en-US"},
        {"pt-AO", "en-US"}, {"zh-HK", "en-US"}, {"en-GB", "en-US"}, {"", "en-US"},
        {"d", "en-US"},     {"ja-XX", "ja-JP"},
    };
    for (const auto& [code, listed] : rows)
        EXPECT_EQ(cfg::app_language_for(code), listed) << code;
    // Every listed code is of the form ll-CC, once.
    for (const std::string_view code : cfg::app_languages) {
        EXPECT_EQ(code.size(), 5u) << code;
        EXPECT_EQ(code[2], '-') << code;
        EXPECT_EQ(std::count(cfg::app_languages.begin(), cfg::app_languages.end(), code), 1)
            << code;
    }
}

TEST_F(AppSettings, SystemLanguageFromTheLocaleEnvironment) {
    struct row {
        const char* lc_all;
        const char* lang;
        const char* language;
    };
    const row rows[] = {
        {"", "de_DE.UTF-8", "de-DE"},
        {"", "en_us", "en-US"},
        {"", "pt_BR@latin", "pt-BR"},
        {"", "C", "en-US"},
        {"", "", "en-US"},
        {"fr_CA.UTF-8", "de_DE.UTF-8", "fr-CA"},
        {"C.UTF-8", "de_DE", "en-US"},
        // The shape's edges: a hyphen, an empty "." or "@" part, case folded both ways.
        {"", "de-DE", "de-DE"},
        {"", "de_DE.", "de-DE"},
        {"", "DE_de.utf8@euro", "de-DE"},
        {"", "de_DE\n", "en-US"},
        {"", "de_DE.UTF-8\n", "en-US"},
        {"", "de_DE.a\rb", "en-US"},
        {"", "deu_DE", "en-US"},
        {"", "de_DE_x", "en-US"},
        {"", "de_DEx", "en-US"},
        {"", "d1_DE", "en-US"},
        {"", "de_D", "en-US"},
        {"", "de__DE", "en-US"},
        {"", "\xc3\xa9_DE", "en-US"},
    };
    for (const auto& r : rows) {
        root_.set_env("LC_ALL", r.lc_all);
        root_.set_env("LANG", r.lang);
        EXPECT_EQ(cfg::system_language(), r.language) << r.lc_all << " / " << r.lang;
    }
}

// A caller never waits for the brand service: with no brand stored, the maker's name stands in
// at once while the service is asked beside it, once; its answer is kept and given from then on.
TEST_F(AppSettings, BrandIsFetchedBesideTheCallerOnceAndKept) {
    fixed_http_server server(
        "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nAcme");
    use_brand_service(server.url());
    EXPECT_EQ(cfg::get_brand(), "Ombrisk");
    EXPECT_TRUE(arrives("Acme"));
    EXPECT_EQ(cfg::get_brand(), "Acme");
    EXPECT_EQ(cfg::get_brand(), "Acme");
    EXPECT_EQ(server.requests(), 1);
}

// A service that accepts and holds its answer holds no caller: each call answers the maker's
// name while the one fetch waits, nothing is stored meanwhile, and the store's end gives the
// fetch up (at once) and keeps nothing from it. (The first call waited the fetch's 5 s and
// stored the stand-in.)
TEST_F(AppSettings, ACallerDoesNotWaitForAServiceThatHoldsItsAnswer) {
    fixed_http_server silent("");
    use_brand_service(silent.url());
    EXPECT_EQ(cfg::get_brand(), "Ombrisk");
    ASSERT_TRUE(silent.wait_for_requests(1));
    EXPECT_EQ(store().get_string(cfg::keys::brand, ""), "") << "the call waited for the fetch";
    EXPECT_EQ(cfg::get_brand(), "Ombrisk");
    EXPECT_EQ(silent.connections(), 1) << "a second fetch beside the first";
    ombi::settings::destroy();
    ombi::settings::install(std::make_unique<ombi::settings>());
    EXPECT_EQ(store().get_string(cfg::keys::brand, ""), "") << "kept from a fetch given up";
}

TEST_F(AppSettings, BrandFallsBackToTheMakerAndNeverAsksAgain) {
    struct row {
        const char* what;
        std::string response;
    };
    const row rows[] = {
        {"not found",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\nConnection: close\r\n\r\nno!"},
        {"server error", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
    };
    for (const auto& r : rows) {
        store().reset();
        fixed_http_server server(r.response);
        use_brand_service(server.url());
        EXPECT_EQ(cfg::get_brand(), "Ombrisk") << r.what;
        EXPECT_TRUE(arrives("Ombrisk")) << r.what;
        EXPECT_EQ(cfg::get_brand(), "Ombrisk") << r.what;
        EXPECT_EQ(server.requests(), 1) << r.what;
    }
    store().reset();
    std::string unreachable;
    {
        fixed_http_server gone("");
        unreachable = gone.url();
    }
    use_brand_service(unreachable);
    EXPECT_EQ(cfg::get_brand(), "Ombrisk");
    EXPECT_TRUE(arrives("Ombrisk"));
}

// A brand is a name: an answer past what a brand may be (announced or not) is not read past
// the limit, nor stored; neither is one that is no line of text. The maker's name stands in,
// and the service is not asked again.
TEST_F(AppSettings, AnAnswerThatIsNoBrandIsRefusedAndNotStored) {
    const std::string limit(256, 'b');
    const std::string past(1 << 20, 'b');
    const auto answer = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    };
    const struct {
        const char* what;
        std::string response;
        std::string brand;
        const char* line; // in the warning, or null for none
    } rows[] = {
        {"at the limit", answer(limit), limit, nullptr},
        {"a byte past", answer(limit + "b"), "Ombrisk", "more than the 256 bytes"},
        {"1 MiB announced", answer(past), "Ombrisk", "more than the 256 bytes"},
        {"1 MiB unannounced", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + past, "Ombrisk",
         "more than the 256 bytes"},
        {"empty", answer(""), "Ombrisk", "it is empty"},
        {"two lines", answer("Acme\nEvil"), "Ombrisk", "a control character"},
        {"not UTF-8", answer("Acm\xe9"), "Ombrisk", "not UTF-8"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        store().reset();
        log_->clear();
        fixed_http_server server(r.response);
        use_brand_service(server.url());
        EXPECT_EQ(cfg::get_brand(), "Ombrisk");
        EXPECT_TRUE(arrives(r.brand));
        EXPECT_EQ(cfg::get_brand(), r.brand);
        EXPECT_EQ(cfg::get_brand(), r.brand);
        EXPECT_EQ(server.requests(), 1);
        bool warned = false;
        for (const auto& line : log_->lines())
            warned = warned || (r.line && line.message.find(r.line) != std::string::npos);
        EXPECT_EQ(warned, r.line != nullptr);
    }
}

// In a child, since the quit cannot be undone: a fetch that the program's quit gives up while
// the service holds its answer ends at once and stores nothing, so that the next start asks
// again; the callers had the maker's name all along. (The fallback was stored, and the service
// never asked again.)
TEST_F(AppSettings, ChildQuitGivesUpTheBrandFetchAndKeepsNothing) {
    if (!ombi::testing::is_child())
        GTEST_SKIP() << "run by AppSettings.TheQuitGivesUpTheBrandFetchAndKeepsNothing";
    fixed_http_server silent("");
    use_brand_service(silent.url());
    EXPECT_EQ(cfg::get_brand(), "Ombrisk");
    ASSERT_TRUE(silent.wait_for_requests(1));
    ombi::platform::http::give_up_all();
    const auto told = [&] {
        for (const auto& line : log_->lines())
            if (line.message.find("was not waited for: the program quits") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(ombi::testing::eventually(told, 20s)) << "not given up";
    EXPECT_EQ(cfg::get_brand(), "Ombrisk");
    ombi::settings::destroy();
    ombi::settings::install(std::make_unique<ombi::settings>());
    EXPECT_EQ(store().get_string(cfg::keys::brand, ""), "") << "the stand-in was kept";
}

TEST_F(AppSettings, TheQuitGivesUpTheBrandFetchAndKeepsNothing) {
    const auto run =
        ombi::testing::run_self("AppSettings.ChildQuitGivesUpTheBrandFetchAndKeepsNothing");
    EXPECT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

// An earlier version stored whatever the service answered: such a stored text is no brand,
// and the service is asked again.
TEST_F(AppSettings, AStoredTextThatIsNoBrandIsAskedForAgain) {
    fixed_http_server server(
        "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nAcme");
    use_brand_service(server.url());
    ombi::settings::destroy();
    put(settings_file(), nlohmann::json{{"brand", std::string(3000, 'b')}}.dump());
    ombi::settings::install(std::make_unique<ombi::settings>());
    EXPECT_EQ(cfg::get_brand(), "Ombrisk");
    EXPECT_TRUE(arrives("Acme"));
    EXPECT_EQ(cfg::get_brand(), "Acme");
    EXPECT_EQ(cfg::get_brand(), "Acme");
    EXPECT_EQ(server.requests(), 1);
}

TEST_F(AppSettings, LoadedFromBackupCanOnlyBeAcknowledged) {
    ombi::settings::destroy();
    put(settings_file(), "{broken");
    put(backup_file(), "{}");
    ombi::settings::install(std::make_unique<ombi::settings>());
    EXPECT_TRUE(cfg::get_settings_loaded_from_backup());
    cfg::set_settings_loaded_from_backup(true);
    EXPECT_TRUE(cfg::get_settings_loaded_from_backup());
    cfg::set_settings_loaded_from_backup(false);
    EXPECT_FALSE(cfg::get_settings_loaded_from_backup());
    cfg::set_settings_loaded_from_backup(true);
    EXPECT_FALSE(cfg::get_settings_loaded_from_backup());
}

TEST(AppSettingsWithoutStore, CallingWithoutAStoreIsAnError) {
    ASSERT_EQ(ombi::settings::instance(), nullptr);
    EXPECT_THROW(cfg::get_autostart(), std::logic_error);
}
