/*
 * Checks the two flag stores, option_flags and status_flags, and the rules that the set functions
 * lay over them. set_option_flag refuses a protected flag and masks a secure value in the log;
 * set_status_flag runs the change handlers when a value really changes. The getters return whether
 * the flag holds a value of the asked kind and pass it out through their second argument.
 * apply_settings turns a Settings message into such flags. Values would carry over from test to
 * test, so the stores are destroyed around each one.
 */
#include "flag_rules.h"
#include "support/corvel_logs.h"

#include <ombi/platform/kit/host_id.h>
#include <ombi/protocol/corvel.pb.h>

#include <gtest/gtest.h>

namespace {

using namespace ombi::corvel;

class CorvelFlags : public ::testing::Test {
protected:
    void SetUp() override { destroy_flag_stores(); }
    void TearDown() override { destroy_flag_stores(); }
    corvel_test::corvel_logs logs_;
};

TEST_F(CorvelFlags, HostIdIsProtected) {
    std::string host;
    ASSERT_TRUE(option_flags().get_text(option_flag::host_id, host));
    EXPECT_EQ(host, ombi::platform::host_id());
    // A text and a boolean are refused with the same message, and the value read afterwards is
    // still the host's own. The whole error list is compared, so one more error line would fail
    // the test.
    EXPECT_FALSE(set_option_flag(option_flag::host_id, std::string("forged")));
    EXPECT_FALSE(set_option_flag(option_flag::host_id, true));
    ASSERT_TRUE(option_flags().get_text(option_flag::host_id, host));
    EXPECT_EQ(host, ombi::platform::host_id());
    EXPECT_EQ(logs_.at("error"),
              (std::vector<std::string>{"Cannot modify value of a protected flag (8)",
                                        "Cannot modify value of a protected flag (8)"}));
}

TEST_F(CorvelFlags, SecurePasswordIsMaskedAndReadToItsFirstZero) {
    // The zero at index 10 ends the stored password there: 2048 characters go in, 10 come out. The
    // length also keeps the text out of the small buffer inside a std::string. `buffer` and `size`
    // are taken before the move because the emptied string no longer reports its old length, and
    // the check of the wiped bytes reads through that address.
    std::string password(2048, 'k');
    password[10] = '\0';
    const char* buffer = password.data();
    const std::size_t size = password.size();
    EXPECT_TRUE(set_option_flag(option_flag::password, std::move(password)));
    // The taken-over text is emptied and its bytes overwritten.
    EXPECT_TRUE(password.empty());
    EXPECT_TRUE(std::all_of(buffer, buffer + size, [](char c) { return c == 0; }));
    std::string read;
    ASSERT_TRUE(option_flags().get_text(option_flag::password, read));
    EXPECT_EQ(read, std::string(10, 'k'));
    ombi::platform::secure_string secure;
    ASSERT_TRUE(option_flags().get_secure_text(option_flag::password, secure));
    EXPECT_EQ(secure.size(), 10u);
    EXPECT_TRUE(logs_.has("info", "24 to \"" + std::string(secure_flag_mask) + "\" (secure: 1)"));
    EXPECT_FALSE(logs_.has("info", "kkkk"));

    // A plain flag taken over is moved and logged as it stands.
    std::string name = "job";
    EXPECT_TRUE(set_option_flag(option_flag::job_name, std::move(name)));
    EXPECT_TRUE(name.empty());
    EXPECT_TRUE(logs_.has("info", "19 to \"job\" (secure: 0)"));
}

TEST_F(CorvelFlags, KindsDoNotConvert) {
    set_option_flag(option_flag::consent, true);
    // Width is not a kind: the 16-bit 64 is read back as a 32-bit number. A getter that returns
    // false, for a wrong kind or for user_agent, which was not set, leaves its output alone, so n
    // stays 7 and t stays untouched.
    set_option_flag(option_flag::os_bit, std::uint16_t{64});
    set_option_flag(option_flag::app_id, std::string("wemb"));
    std::uint32_t n = 7;
    bool b = false;
    std::string t = "untouched";
    EXPECT_FALSE(option_flags().get_number(option_flag::consent, n));
    EXPECT_EQ(n, 7u);
    EXPECT_TRUE(option_flags().get_boolean(option_flag::consent, b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(option_flags().get_text(option_flag::os_bit, t));
    EXPECT_EQ(t, "untouched");
    EXPECT_TRUE(option_flags().get_number(option_flag::os_bit, n));
    EXPECT_EQ(n, 64u);
    EXPECT_FALSE(option_flags().get_boolean(option_flag::app_id, b));
    EXPECT_FALSE(option_flags().get_text(option_flag::user_agent, t));
    set_status_flag(status_flag::json_indent, std::int32_t{-1});
    std::int32_t indent = 0;
    EXPECT_TRUE(status_flags().get_number(status_flag::json_indent, indent));
    EXPECT_EQ(indent, -1);
}

TEST_F(CorvelFlags, StatusHandlersRunOncePerChange) {
    std::vector<std::string> calls;
    status_flags().add_change_handler(
        status_flag::submission_interval_minutes, [&](status_flag) { calls.push_back("interval"); },
        "a");
    // This handler changes the flag it watches. Setting 9 runs it once, it stores 5, and the inner
    // set does not call it again. So 5 is the value that remains, "size" is recorded once, and
    // debug lines with the handler's name tell of the inner call.
    status_flags().add_change_handler(
        status_flag::maximum_request_size_bytes,
        [&](status_flag f) {
            calls.push_back("size");
            // Setting its own flag again on this thread does not call the handlers again.
            set_status_flag(f, std::uint32_t{5});
        },
        "b");
    set_status_flag(status_flag::submission_interval_minutes, std::uint32_t{2880});
    const auto lines = logs_.at("info").size();
    set_status_flag(status_flag::submission_interval_minutes, std::uint32_t{2880});
    EXPECT_EQ(logs_.at("info").size(), lines); // unchanged: no log, no handler
    set_status_flag(status_flag::maximum_request_size_bytes, std::uint32_t{9});
    EXPECT_EQ(calls, (std::vector<std::string>{"interval", "size"}));
    std::uint32_t size = 0;
    ASSERT_TRUE(status_flags().get_number(status_flag::maximum_request_size_bytes, size));
    EXPECT_EQ(size, 5u);
    EXPECT_TRUE(logs_.has("debug", "Crisis averted!"));
    EXPECT_TRUE(logs_.has("debug", "handler name: b."));

    status_flags().clear_change_handlers();
    set_status_flag(status_flag::submission_interval_minutes, std::uint32_t{1});
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(CorvelFlags, ApplySettingsSetsOnlyWhatIsPresent) {
    namespace pb = ombi::protocol::corvel;
    // Values that none of the settings below carry. If apply_settings wrote a default for an
    // absent limit, one of them would change.
    set_status_flag(status_flag::maximum_request_size_bytes, std::uint32_t{111});
    set_status_flag(status_flag::submission_interval_minutes, std::uint32_t{222});
    set_status_flag(status_flag::maximum_events_per_request, std::uint32_t{333});

    pb::Settings plain;
    plain.set_enabled(true);
    apply_settings(plain);
    bool consent = false;
    EXPECT_TRUE(option_flags().get_boolean(option_flag::consent, consent));
    EXPECT_TRUE(consent);
    EXPECT_FALSE(option_flags().has(option_flag::job_name));
    EXPECT_FALSE(status_flags().has(status_flag::json_indent));

    // `enabled` is not set here, and protobuf reads it as false, so consent goes from true back to
    // false even though the message does not mention it. The testing values reach both stores: the
    // indent is a status flag, the other three are option flags.
    pb::Settings testing_only;
    auto* t = testing_only.mutable_config()->mutable_testing();
    t->set_indent_json(4);
    t->set_delay_requests_msecs(250);
    t->set_job_name("nightly");
    t->set_archive_successful_requests(true);
    apply_settings(testing_only);
    std::int32_t indent = 0;
    std::uint32_t delay = 0, size = 0, interval = 0, count = 0;
    std::string job;
    bool archive = false;
    EXPECT_TRUE(status_flags().get_number(status_flag::json_indent, indent));
    EXPECT_EQ(indent, 4);
    EXPECT_TRUE(option_flags().get_number(option_flag::delay_requests_msecs, delay));
    EXPECT_EQ(delay, 250u);
    EXPECT_TRUE(option_flags().get_text(option_flag::job_name, job));
    EXPECT_EQ(job, "nightly");
    EXPECT_TRUE(option_flags().get_boolean(option_flag::archive_successful_requests, archive));
    EXPECT_TRUE(archive);
    EXPECT_TRUE(option_flags().get_boolean(option_flag::consent, consent));
    EXPECT_FALSE(consent);
    status_flags().get_number(status_flag::maximum_request_size_bytes, size);
    status_flags().get_number(status_flag::submission_interval_minutes, interval);
    status_flags().get_number(status_flag::maximum_events_per_request, count);
    EXPECT_EQ(size, 111u);
    EXPECT_EQ(interval, 222u);
    EXPECT_EQ(count, 333u);

    pb::Settings limits;
    auto* r = limits.mutable_config()->mutable_event_request();
    r->set_maximum_request_size_bytes(1000);
    r->set_submission_interval_minutes(60);
    r->set_maximum_events_per_request(10);
    apply_settings(limits);
    status_flags().get_number(status_flag::maximum_request_size_bytes, size);
    status_flags().get_number(status_flag::submission_interval_minutes, interval);
    status_flags().get_number(status_flag::maximum_events_per_request, count);
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(interval, 60u);
    EXPECT_EQ(count, 10u);
}

} // namespace
