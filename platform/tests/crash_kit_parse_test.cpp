// The crash-report kit's readers of what comes from outside or from a dying process: the DSN,
// the crash record and the scope file.

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal.h"
#include "ombi/platform/crash_kit.h"
#include "ombi/platform/crash_record.h"

namespace crash = ombi::platform::crash_kit;
namespace crash_detail = ombi::platform::crash_kit::detail;

namespace {

const std::string k_parse_key = "0123456789abcdef0123456789ABCDEF";

TEST(CrashKitDsn, MalformedOnesAreRefusedWithAReason) {
    struct row {
        std::string text;
        std::string why;
    };
    const std::vector<row> rows = {
        {"", "not a URL (no \"://\")"},
        {"127.0.0.1:9000/42", "not a URL (no \"://\")"},
        {"ftp://" + k_parse_key + "@127.0.0.1/42", "the scheme is neither http nor https"},
        {"http://127.0.0.1:9000/42", "no public key"},
        {"http://@127.0.0.1:9000/42", "no public key"},
        {"http://:secret@127.0.0.1:9000/42", "no public key"},
        {"http://0123456789abcdef@127.0.0.1/42", "the public key is not 32 hexadecimal digits"},
        {"http://" + k_parse_key + "0@127.0.0.1/42", "the public key is not 32 hexadecimal digits"},
        {"http://0123456789abcdef0123456789abcdeg@127.0.0.1/42",
         "the public key is not 32 hexadecimal digits"},
        {"http://" + k_parse_key + "@127.0.0.1:9000", "no project id"},
        {"http://" + k_parse_key + "@127.0.0.1:9000/", "no project id"},
        {"http://" + k_parse_key + "@127.0.0.1:9000/abc", "the project id is not a number"},
        {"http://" + k_parse_key + "@127.0.0.1:9000/prefix/42", "the project id is not a number"},
        {"http://" + k_parse_key + "@127.0.0.1:9000/42?x=1", "the project id is not a number"},
        {"http://" + k_parse_key + "@127.0.0.1:0/42", "the port is not a number from 1 to 65535"},
        {"http://" + k_parse_key + "@127.0.0.1:65536/42",
         "the port is not a number from 1 to 65535"},
        {"http://" + k_parse_key + "@127.0.0.1:/42", "the port is not a number from 1 to 65535"},
        {"http://" + k_parse_key + "@/42", "no valid host"},
        {"http://" + k_parse_key + "@exa mple/42", "no valid host"},
        {"http://" + k_parse_key + "@host\r\nX/42", "no valid host"},
        {"http://" + k_parse_key + "@[zz::1]/42", "no valid host"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        std::string why;
        EXPECT_FALSE(crash::parse_dsn(r.text, &why));
        EXPECT_EQ(why, r.why);
    }
}

TEST(CrashKitDsn, WellFormedOnesGiveTheEnvelopeRouteAndKey) {
    struct row {
        std::string text;
        std::string url;
    };
    const std::vector<row> rows = {
        {"http://" + k_parse_key + "@127.0.0.1:8123/42", "http://127.0.0.1:8123/api/42/envelope/"},
        {"https://" + k_parse_key + "@reports.example/7",
         "https://reports.example/api/7/envelope/"},
        {"https://" + k_parse_key + ":secret@reports.example/7/",
         "https://reports.example/api/7/envelope/"},
        {"http://" + k_parse_key + "@[::1]:99/1", "http://[::1]:99/api/1/envelope/"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        std::string why;
        const auto parsed = crash::parse_dsn(r.text, &why);
        ASSERT_TRUE(parsed) << why;
        EXPECT_EQ(parsed->envelope_url(), r.url);
        EXPECT_EQ(parsed->public_key, k_parse_key);
        EXPECT_NE(parsed->auth_header("c/1").find("sentry_key=" + k_parse_key), std::string::npos);
    }
}

crash::crash_record sealed_record() {
    crash::crash_record record;
    std::memset(&record, 0, sizeof(record));
    record.signal = SIGSEGV;
    record.code = 1;
    record.pid = 1234;
    record.tid = 1235;
    record.time_seconds = 1700000000;
    record.frame_count = 3;
    record.frames[0] = 0x1000;
    record.register_count = 2;
    crash::seal_record(record);
    return record;
}

TEST(CrashKitRecord, ShortCorruptAndOutOfRangeRecordsAreRefused) {
    struct row {
        const char* name;
        void (*spoil)(crash::crash_record&);
        bool reseal;
        std::string why;
    };
    const std::vector<row> rows = {
        {"mark", [](crash::crash_record& r) { r.magic[0] = 'X'; }, true,
         "the crash record has no record mark"},
        {"version", [](crash::crash_record& r) { r.version = 2; }, false,
         "the crash record is of another version"},
        {"torn", [](crash::crash_record& r) { r.frames[5] = 77; }, false,
         "the crash record's checksum does not match (a torn write)"},
        {"signal", [](crash::crash_record& r) { r.signal = SIGTERM; }, true,
         "the crash record names a signal that is not caught"},
        {"pid", [](crash::crash_record& r) { r.pid = 0; }, true,
         "the crash record names no process or thread"},
        {"frames", [](crash::crash_record& r) { r.frame_count = 65; }, true,
         "the crash record counts more frames or registers than it holds"},
        {"registers", [](crash::crash_record& r) { r.register_count = 1000; }, true,
         "the crash record counts more frames or registers than it holds"},
        {"time", [](crash::crash_record& r) { r.time_nanoseconds = 1000000000; }, true,
         "the crash record's time is out of range"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto record = sealed_record();
        r.spoil(record);
        if (r.reseal)
            record.checksum = crash::record_checksum(record); // whole, but wrong inside
        std::string why;
        EXPECT_FALSE(crash::parse_crash_record(reinterpret_cast<const std::uint8_t*>(&record),
                                               sizeof(record), &why));
        EXPECT_EQ(why, r.why);
    }

    const auto good = sealed_record();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&good);
    std::string why;
    EXPECT_FALSE(crash::parse_crash_record(bytes, sizeof(good) - 1, &why));
    EXPECT_EQ(why, "the crash record is short");
    EXPECT_FALSE(crash::parse_crash_record(nullptr, 0, &why));
    std::vector<std::uint8_t> longer(bytes, bytes + sizeof(good));
    longer.push_back(0);
    EXPECT_FALSE(crash::parse_crash_record(longer.data(), longer.size(), &why));
    EXPECT_EQ(why, "the crash record is longer than a record");

    const auto read = crash::parse_crash_record(bytes, sizeof(good), &why);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->signal, SIGSEGV);
    EXPECT_EQ(read->frame_count, 3u);
    EXPECT_EQ(read->frames[0], 0x1000u);
}

std::unique_ptr<crash_detail::scope_layout> fresh_scope(std::uint32_t limit) {
    auto scope = std::make_unique<crash_detail::scope_layout>();
    std::memset(scope.get(), 0, sizeof(*scope));
    crash_detail::scope_format(*scope, limit);
    return scope;
}

std::optional<crash_detail::scope_snapshot> read_back(const crash_detail::scope_layout& scope,
                                                      std::string* why = nullptr) {
    return crash_detail::read_scope(reinterpret_cast<const std::uint8_t*>(&scope), sizeof(scope),
                                    why);
}

TEST(CrashKitScope, KeepsTheLatestBreadcrumbsInOrderAndSkipsATornOne) {
    auto scope = fresh_scope(100);
    for (int i = 0; i < 150; ++i) {
        crash::breadcrumb crumb;
        crumb.message = "crumb " + std::to_string(i);
        crumb.category = "test";
        crumb.timestamp = i;
        crash_detail::scope_write_breadcrumb(*scope, crumb);
    }
    auto read = read_back(*scope);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->breadcrumbs.size(), 100u);
    EXPECT_EQ(read->breadcrumbs.front().message, "crumb 50");
    EXPECT_EQ(read->breadcrumbs.back().message, "crumb 149");
    for (std::size_t i = 1; i < read->breadcrumbs.size(); ++i)
        EXPECT_LT(read->breadcrumbs[i - 1].timestamp, read->breadcrumbs[i].timestamp);

    // A crash in the middle of writing breadcrumb 149 leaves its sequence odd.
    scope->crumbs[149 % 100].sequence = 2 * 149 + 1;
    // A slot whose lengths were spoilt is left out too.
    scope->crumbs[60].message_length = 1u << 30;
    read = read_back(*scope);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->breadcrumbs.size(), 98u);
    EXPECT_EQ(read->breadcrumbs.back().message, "crumb 148");
}

TEST(CrashKitScope, LongTextsAreCutAndTheScopeTextRoundTrips) {
    auto scope = fresh_scope(3);
    crash::breadcrumb crumb;
    crumb.message = std::string(5000, 'x');
    crumb.category = std::string(300, 'c');
    crash_detail::scope_write_breadcrumb(*scope, crumb);
    EXPECT_TRUE(crash_detail::scope_write_text(*scope, R"({"release":"1.2"})"));
    EXPECT_FALSE(crash_detail::scope_write_text(*scope, std::string(70000, ' ')));
    auto read = read_back(*scope);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->breadcrumbs.size(), 1u);
    EXPECT_EQ(read->breadcrumbs[0].message.size(), crash_detail::crumb_message_size);
    EXPECT_EQ(read->breadcrumbs[0].category.size(), crash_detail::crumb_category_size);
    EXPECT_EQ(read->scope.value("release", ""), "1.2");
}

TEST(CrashKitScope, WhatIsNoScopeFileIsRefused) {
    auto scope = fresh_scope(10);
    std::string why;
    EXPECT_FALSE(crash_detail::read_scope(reinterpret_cast<const std::uint8_t*>(scope.get()),
                                          sizeof(*scope) - 1, &why));
    EXPECT_EQ(why, "the scope file has the wrong size");
    scope->magic[0] = 0;
    EXPECT_FALSE(read_back(*scope, &why));
    EXPECT_EQ(why, "the scope file has no scope mark");
    scope = fresh_scope(10);
    scope->max_breadcrumbs = 101;
    EXPECT_FALSE(read_back(*scope, &why));
    EXPECT_EQ(why, "the scope file's breadcrumb limit is out of range");
    // A scope text that is not JSON leaves an empty scope, not a refusal.
    scope = fresh_scope(10);
    EXPECT_TRUE(crash_detail::scope_write_text(*scope, "{not json"));
    const auto read = read_back(*scope);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->scope.empty());
}

TEST(CrashKitScope, HomeFoldersInModulePathsAreMasked) {
    EXPECT_EQ(crash_detail::mask_home_folder("/home/alice/bin/app"), "/home/<name>/bin/app");
    EXPECT_EQ(crash_detail::mask_home_folder("/Users/alice/x"), "/Users/<name>/x");
    EXPECT_EQ(crash_detail::mask_home_folder("/home/alice"), "/home/<name>");
    EXPECT_EQ(crash_detail::mask_home_folder("/usr/lib/libc.so.6"), "/usr/lib/libc.so.6");
}

} // namespace
