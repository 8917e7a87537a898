// The crash-report kit running in this process: start-up refusals, captured events sent as
// envelopes to a loopback service, and envelopes that wait while the service fails.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "internal.h"
#include "local_unwinder.h"
#include "ombi/platform/crash_kit.h"
#include "ombi/platform/process.h"
#include "ombi/testing/crash_envelope.h"
#include "ombi/testing/files.h"
#include "ombi/testing/log_capture.h"
#include "ombi/testing/loopback_http_server.h"
#include "ombi/testing/test_root.h"

namespace crash = ombi::platform::crash_kit;
namespace crash_detail = ombi::platform::crash_kit::detail;
using namespace std::chrono_literals;

namespace {

const std::string k_run_key = "00112233445566778899aabbccddeeff";

// The database folder `path` held open, as the kit holds it (made when missing).
ombi::platform::open_folder held_database(const std::filesystem::path& path) {
    ombi::platform::open_folder out;
    EXPECT_EQ(ombi::platform::open_root_folder(path, true, out), 0) << path;
    return out;
}

class CrashKitRun : public ::testing::Test {
protected:
    ~CrashKitRun() override { crash::close(); }

    std::string dsn() const {
        return "http://" + k_run_key + "@127.0.0.1:" + std::to_string(server.port()) + "/42";
    }
    crash::options settings() const {
        crash::options out;
        out.dsn = dsn();
        out.database_path = root.local_app_data() / "sentry_db_platform_tests";
        out.handler_path = OMBI_CRASH_HANDLER_PATH;
        out.release = "1.2.3";
        out.environment = "Production";
        out.upload_timeout = 2s;
        return out;
    }
    std::size_t pending() const {
        return crash_detail::list_pending(held_database(database)).size();
    }
    void start(const crash::options& options) {
        const auto started = crash::init(options);
        ASSERT_TRUE(started.ok()) << started.text;
        database = started.database_path;
    }

    ombi::testing::test_root root;
    ombi::testing::loopback_http_server server;
    std::filesystem::path database;
};

__attribute__((noinline)) void crash_kit_run_named_caller(crash::event& target) {
    crash::add_stacktrace(target);
}

// The library the kit walks stacks with defines the C++ runtime's unwinding entry points too;
// where the program took them from it, every exception thrown anywhere in the process cost
// several system calls per frame. The kit walks its stacks all the same.
TEST(CrashKitUnwinder, ExceptionsAreUnwoundByTheCompilersRuntimeAndTheKitStillWalksStacks) {
    for (const char* entry : {"_Unwind_RaiseException", "_Unwind_Resume", "_Unwind_GetIP"}) {
        void* address = ::dlsym(RTLD_DEFAULT, entry);
        ASSERT_NE(address, nullptr) << entry;
        Dl_info info{};
        ASSERT_NE(::dladdr(address, &info), 0) << entry;
        ASSERT_NE(info.dli_fname, nullptr) << entry;
        EXPECT_EQ(std::string(info.dli_fname).find("libunwind"), std::string::npos)
            << entry << " comes from " << info.dli_fname;
    }
    bool caught = false;
    try {
        throw std::runtime_error("thrown");
    } catch (const std::runtime_error& e) {
        caught = std::string(e.what()) == "thrown";
    }
    EXPECT_TRUE(caught);

    const auto& unwind = crash_detail::unwinder();
    ASSERT_TRUE(unwind.usable()) << unwind.error;
    crash::event target;
    crash_kit_run_named_caller(target);
    bool named = false;
    for (const auto& f : target.frames)
        named = named || f.function.find("crash_kit_run_named_caller") != std::string::npos;
    EXPECT_TRUE(named) << target.frames.size() << " frames";
}

TEST_F(CrashKitRun, CapturedEventsGoAsEnvelopesWithTheScope) {
    const auto settings_file = root.local_app_data() / "settings.json";
    std::ofstream(settings_file) << "{\"a\":1}";
    // An attachment's name that is a link (or a second name) of a user's file is not read.
    const auto user_file = root.path() / "notes.txt";
    std::ofstream(user_file) << "the user's own words";
    const auto linked = root.local_app_data() / "current.json";
    std::filesystem::create_symlink(user_file, linked);
    const auto hard_linked = root.local_app_data() / "next.json";
    std::filesystem::create_hard_link(user_file, hard_linked);
    // Nor is one in a folder below the user's data folder that is a link to a user's folder.
    const auto users_folder = root.path() / "users_folder";
    ASSERT_TRUE(ombi::testing::write_file(users_folder / "settings.json", "the user's"));
    std::filesystem::create_directory_symlink(users_folder,
                                              root.local_app_data() / "linked_folder");
    auto options = settings();
    options.attachments = {settings_file, root.local_app_data() / "missing.json", linked,
                           hard_linked, root.local_app_data() / "linked_folder" / "settings.json"};
    start(options);
    crash::set_user({"machine-1", ""});
    crash::set_tag("channel", "beta");
    crash::set_context("os", {{"name", "Linux"}, {"version", "test version"}});
    crash::add_breadcrumb({"default", "first", "cat", "info", 0});
    crash::add_breadcrumb({"default", "second \xff\x00 bytes", "cat", "warning", 0});

    auto message = crash::message_event(1, "sentry_singleton", "hello");
    message.transaction = "module";
    crash_kit_run_named_caller(message);
    const auto sent = crash::capture_event(message);
    ASSERT_TRUE(sent.ok()) << sent.text;
    EXPECT_EQ(sent.event_id.size(), 32u);
    crash::event failure;
    failure.level = 2;
    failure.exception = crash::exception_value{"std::runtime_error", "it broke", "settings"};
    ASSERT_TRUE(crash::capture_event(failure).ok());
    ASSERT_TRUE(crash::flush(10s));

    ASSERT_TRUE(server.wait_for_requests(2));
    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/api/42/envelope/");
        const auto auth = request.header("X-Sentry-Auth");
        ASSERT_TRUE(auth);
        EXPECT_NE(auth->find("sentry_key=" + k_run_key), std::string::npos);
    }
    const auto first = ombi::testing::parse_envelope(requests[0].body);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->header["event_id"], sent.event_id);
    EXPECT_EQ(first->header["dsn"], dsn());
    ASSERT_EQ(first->items.size(), 2u); // the missing and the linked ones are left out
    EXPECT_EQ(first->items[1].header["type"], "attachment");
    EXPECT_EQ(first->items[1].header["filename"], "settings.json");
    EXPECT_EQ(first->items[1].bytes, "{\"a\":1}");

    const auto event = first->event();
    ASSERT_TRUE(event.is_object());
    EXPECT_EQ(event["level"], "warning");
    EXPECT_EQ(event["logger"], "sentry_singleton");
    EXPECT_EQ(event["message"]["formatted"], "hello");
    EXPECT_EQ(event["transaction"], "module");
    EXPECT_EQ(event["release"], "1.2.3");
    EXPECT_EQ(event["environment"], "Production");
    EXPECT_EQ(event["user"]["id"], "machine-1");
    EXPECT_EQ(event["tags"]["channel"], "beta");
    EXPECT_EQ(event["contexts"]["os"]["name"], "Linux");
    EXPECT_EQ(event["contexts"]["os"]["version"], "test version");
    const auto& crumbs = event["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 2u);
    EXPECT_EQ(crumbs[0]["message"], "first");
    EXPECT_EQ(crumbs[1]["level"], "warning");
    EXPECT_EQ(crumbs[1]["message"].get<std::string>().substr(0, 7), "second ");
    bool named = false;
    for (const auto& f : event["threads"]["values"][0]["stacktrace"]["frames"])
        named = named ||
                f.value("function", "").find("crash_kit_run_named_caller") != std::string::npos;
    EXPECT_TRUE(named) << event["threads"].dump();

    const auto second = ombi::testing::parse_envelope(requests[1].body);
    ASSERT_TRUE(second);
    const auto exception = second->event()["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "std::runtime_error");
    EXPECT_EQ(exception["value"], "it broke");
    EXPECT_EQ(exception["module"], "settings");
    EXPECT_EQ(second->event()["level"], "error");
    EXPECT_EQ(pending(), 0u);
}

TEST_F(CrashKitRun, EnvelopesWaitWhileTheServiceFailsAndGoOnceItAnswers) {
    const std::vector<ombi::testing::loopback_answer> faults = {
        ombi::testing::loopback_answer::with_status(500, "down"),
        ombi::testing::loopback_answer::with_status(429),
        ombi::testing::loopback_answer::raw_bytes("garbage\r\n\r\n"),
        ombi::testing::loopback_answer::no_answer()};
    auto options = settings();
    // Long enough for a loaded machine under the sanitizers: the silent service waits it out.
    options.upload_timeout = 2s;
    start(options);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < faults.size(); ++i) {
        SCOPED_TRACE(i);
        // However many tries a capture and a flush make, each meets this fault.
        server.set_default_answer(faults[i]);
        const int before = server.requests();
        const auto sent = crash::capture_event(crash::message_event(3, "test", "try"));
        ASSERT_TRUE(sent.ok());
        ids.push_back(sent.event_id);
        ASSERT_TRUE(crash::flush(10s));
        EXPECT_GT(server.requests(), before);
        EXPECT_EQ(pending(), i + 1);
    }
    server.set_default_answer(ombi::testing::loopback_answer::with_status(200));
    // The service takes everything now, oldest first.
    ASSERT_TRUE(crash::flush(10s));
    EXPECT_EQ(pending(), 0u);
    const auto requests = server.received();
    ASSERT_GE(requests.size(), 8u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto envelope = ombi::testing::parse_envelope(requests[requests.size() - 4 + i].body);
        ASSERT_TRUE(envelope);
        EXPECT_EQ(envelope->header["event_id"], ids[i]);
    }
}

// Closing the kit never waits for the service: with an envelope in a send that the service
// holds (its time-out far longer than the test waits), the handler gives the send up and ends by
// itself, and the envelope stays pending for the next start. (The close waited two seconds for
// the handler and then killed it.)
TEST_F(CrashKitRun, ClosingGivesUpASendTheServiceHoldsAndKeepsTheEnvelope) {
    ombi::testing::log_capture log;
    server.set_default_answer(ombi::testing::loopback_answer::no_answer());
    auto options = settings();
    options.upload_timeout = 120s;
    start(options);
    const auto sent = crash::capture_event(crash::message_event(3, "test", "held"));
    ASSERT_TRUE(sent.ok());
    ASSERT_TRUE(server.wait_for_requests(1));
    auto closing = std::async(std::launch::async, [] { crash::close(); });
    ASSERT_EQ(closing.wait_for(20s), std::future_status::ready) << "the close waited";
    for (const auto& line : log.lines())
        EXPECT_EQ(line.message.find("the handler does not end"), std::string::npos) << line.message;
    EXPECT_EQ(pending(), 1u);
    EXPECT_EQ(server.requests(), 1) << "sent again after it was given up";
}

// An envelope counts as sent when the service answered 2xx after it had gone out whole, and
// then only: one answered 200 after 64 KiB (the service closed on the rest) stays for the
// next try; one answered 200 after the whole of it goes, whatever follows the status (a reset,
// an answer past what the kit reads), so that it is not sent twice.
TEST_F(CrashKitRun, AnEnvelopeIsSentOnlyWhenA2xxCameAfterAllOfIt) {
    using ombi::testing::loopback_answer;
    const auto database = root.temp() / "db";
    const auto folder = database / "pending";
    const auto db = held_database(database);
    const auto entry = folder / "00000000000000000001-e.envelope";
    // Far more than the sockets' buffers hold, so that an early answer comes mid-body.
    const std::string item(8 * 1024 * 1024, 'x');
    const std::string envelope = R"({"event_id":"e1","dsn":")" + dsn() + "\"}\n" +
                                 R"({"type":"attachment","length":)" + std::to_string(item.size()) +
                                 "}\n" + item + "\n";
    const struct {
        const char* name;
        loopback_answer answer;
        bool sent;
        const char* line; // of an envelope that stays
    } rows[] = {
        {"200 after 65,360 bytes, then closed", loopback_answer::early(200, 65360), false,
         "the service answered 200 before it had the whole of"},
        {"200 after the envelope", loopback_answer::with_status(200), true, nullptr},
        {"200 after the envelope, then a reset", loopback_answer::reset_after_status(200), true,
         nullptr},
        {"200 after the envelope with an answer past the limit",
         loopback_answer::with_status(200, std::string(crash_detail::max_answer_bytes + 1, 'a')),
         true, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        ASSERT_TRUE(ombi::testing::write_file(entry, envelope));
        const int before = server.requests();
        server.script(row.answer);
        std::vector<std::string> lines;
        const auto count =
            crash_detail::send_all_pending(db, *crash::parse_dsn(dsn()), 20s,
                                           [&lines](const std::string& l) { lines.push_back(l); });
        EXPECT_TRUE(server.wait_for_requests(static_cast<std::size_t>(before) + 1));
        EXPECT_EQ(count, row.sent ? 1u : 0u);
        EXPECT_EQ(std::filesystem::exists(entry), !row.sent);
        if (row.sent) {
            EXPECT_TRUE(lines.empty()) << (lines.empty() ? "" : lines.front());
        } else {
            EXPECT_EQ(lines.size(), 1u);
            if (!lines.empty()) {
                EXPECT_NE(lines[0].find(row.line), std::string::npos) << lines[0];
            }
        }
    }
}

// The database folder swapped for a link once the kit runs, its run folder moved along: the
// next event is kept and sent from the folder the kit made, an envelope planted in the link's
// target is neither sent nor removed, and nothing is made there.
TEST_F(CrashKitRun, ADatabaseSwappedForALinkAfterTheStartIsNotGoneThrough) {
    namespace fs = std::filesystem;
    start(settings());
    ASSERT_TRUE(crash::flush(10s));
    const auto moved = root.path() / "moved";
    const auto target = root.path() / "target";
    const std::string planted_name = "00000000000000000001-planted.envelope";
    const std::string planted = R"({"event_id":"planted","dsn":")" + dsn() + "\"}\n" +
                                R"({"type":"event","length":2})" + "\n{}\n";
    ASSERT_TRUE(ombi::testing::write_file(target / "pending" / planted_name, planted));
    fs::permissions(target / "pending", fs::perms::owner_all, fs::perm_options::replace);
    const std::string run_name = "run-" + std::to_string(::getpid());
    fs::rename(database, moved);
    fs::create_directory_symlink(target, database);

    const int before = server.requests();
    const auto sent = crash::capture_event(crash::message_event(3, "test", "after the swap"));
    ASSERT_TRUE(sent.ok()) << sent.text;
    ASSERT_TRUE(crash::flush(10s));
    const auto requests = server.received();
    EXPECT_EQ(requests.size(), static_cast<std::size_t>(before) + 1);
    ASSERT_FALSE(requests.empty());
    const auto envelope = ombi::testing::parse_envelope(requests.back().body);
    EXPECT_TRUE(envelope && envelope->header["event_id"] == sent.event_id);
    for (const auto& request : requests)
        EXPECT_EQ(request.body.find("planted"), std::string::npos);
    std::error_code no_pending;
    EXPECT_TRUE(fs::is_empty(moved / "pending", no_pending) && !no_pending); // sent from there
    EXPECT_TRUE(fs::is_directory(moved / run_name));

    crash::close();
    EXPECT_FALSE(fs::exists(moved / run_name));
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(target))
        names.push_back(fs::relative(entry.path(), target).string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"pending", "pending/" + planted_name}));
    EXPECT_EQ(ombi::testing::read_file(target / "pending" / planted_name), planted);
}

TEST_F(CrashKitRun, WhatWaitedIsSentAtTheNextStart) {
    server.set_refusing(true);
    start(settings());
    ASSERT_TRUE(crash::capture_event(crash::message_event(3, "test", "early")).ok());
    ASSERT_TRUE(crash::flush(10s));
    EXPECT_EQ(pending(), 1u);
    crash::close();
    server.set_refusing(false);
    start(settings());
    EXPECT_TRUE(server.wait_for_requests(1));
    ASSERT_TRUE(crash::flush(10s));
    EXPECT_EQ(pending(), 0u);
}

TEST_F(CrashKitRun, AtMostThirtyTwoEnvelopesWaitTheOldestDropped) {
    const auto folder = root.temp() / "db";
    std::filesystem::create_directories(folder);
    std::vector<std::string> lines;
    const auto db = held_database(folder);
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(
            crash_detail::write_pending(db, "id" + std::to_string(100 + i), "x\n",
                                        [&lines](const std::string& l) { lines.push_back(l); }));
    const auto files = crash_detail::list_pending(db);
    ASSERT_EQ(files.size(), crash::max_pending_envelopes);
    EXPECT_NE(files.front().find("id108"), std::string::npos);
    EXPECT_NE(files.back().find("id139"), std::string::npos);
    EXPECT_EQ(lines.size(), 8u);
    // A file that is no envelope is dropped with a line rather than sent or kept for ever.
    lines.clear();
    ombi::platform::open_folder pending;
    ASSERT_EQ(crash_detail::open_pending(db, false, pending), 0);
    const auto outcome =
        crash_detail::send_pending(pending, files.front(), *crash::parse_dsn(dsn()), 1s,
                                   [&lines](const std::string& l) { lines.push_back(l); });
    EXPECT_FALSE(outcome.sent);
    EXPECT_FALSE(std::filesystem::exists(folder / "pending" / files.front()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("the envelope header names no DSN"), std::string::npos);
    EXPECT_EQ(server.requests(), 0);
}

// What waits in the pending folder is read without following a link and goes to the
// configured service only: a planted entry is dropped (its name alone) with a line, and
// nothing of what it points at or names is sent.
TEST_F(CrashKitRun, PlantedPendingEntriesAreDroppedNotFollowedOrSentElsewhere) {
    namespace fs = std::filesystem;
    ombi::testing::loopback_http_server elsewhere;
    const auto database = root.temp() / "db";
    const auto folder = database / "pending";
    const auto db = held_database(database);
    const auto user_file = root.path() / "user" / "notes.txt";
    const std::string header_of_ours = R"({"event_id":"e1","dsn":")" + dsn() + "\"}\n";
    const std::string user_text = header_of_ours + "the user's own words\n";
    const auto other_dsn =
        "http://" + k_run_key + "@127.0.0.1:" + std::to_string(elsewhere.port()) + "/42";
    const auto other_key =
        "http://ffeeddccbbaa99887766554433221100@127.0.0.1:" + std::to_string(server.port()) +
        "/42";
    const auto envelope = [](const std::string& dsn_text) {
        return R"({"event_id":"e2","dsn":")" + dsn_text + "\"}\n" +
               R"({"type":"event","length":2})" + "\n{}\n";
    };
    const auto entry = folder / "00000000000000000001-e.envelope";
    const struct {
        const char* name;
        std::function<void()> plant;
        const char* line; // of the drop, or null for an envelope that is sent
    } rows[] = {
        {"an envelope of the service", [&] { ombi::testing::write_file(entry, envelope(dsn())); },
         nullptr},
        {"a link to a user file", [&] { fs::create_symlink(user_file, entry); },
         "a symbolic link, which is not followed"},
        {"a hard link to a user file", [&] { fs::create_hard_link(user_file, entry); },
         "more than one name"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); }, "not a plain file"},
        {"an envelope naming another host and port",
         [&] { ombi::testing::write_file(entry, envelope(other_dsn)); },
         "another destination than the configured service"},
        {"an envelope with another key",
         [&] { ombi::testing::write_file(entry, envelope(other_key)); },
         "another destination than the configured service"},
        {"a file past an envelope's size",
         [&] {
             ombi::testing::write_file(entry, envelope(dsn()));
             fs::resize_file(entry, crash_detail::max_envelope_file_bytes + 1);
         },
         "longer than an envelope may be"},
        {"no header line", [&] { ombi::testing::write_file(entry, "{}"); },
         "no envelope header line"},
    };
    int sent = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_TRUE(ombi::testing::write_file(user_file, user_text));
        row.plant();
        ASSERT_EQ(crash_detail::list_pending(db).size(), 1u);
        std::vector<std::string> lines;
        const auto count =
            crash_detail::send_all_pending(db, *crash::parse_dsn(dsn()), 2s,
                                           [&lines](const std::string& l) { lines.push_back(l); });
        EXPECT_FALSE(fs::exists(fs::symlink_status(entry))) << "the entry's name is gone";
        EXPECT_EQ(ombi::testing::read_file(user_file), user_text);
        EXPECT_EQ(elsewhere.requests(), 0);
        if (row.line == nullptr) {
            ++sent;
            EXPECT_EQ(count, 1u);
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(lines.size(), 1u);
            if (!lines.empty()) {
                EXPECT_NE(lines[0].find(row.line), std::string::npos) << lines[0];
            }
        }
        EXPECT_EQ(server.requests(), sent);
    }
    const auto requests = server.received();
    EXPECT_EQ(requests.size(), 1u);
    if (!requests.empty()) {
        EXPECT_EQ(requests[0].body, envelope(dsn()));
    }

    // A pending folder that is itself a link is neither read nor written.
    fs::remove_all(folder);
    const auto target = root.path() / "user" / "folder";
    fs::create_directories(target);
    ASSERT_TRUE(
        ombi::testing::write_file(target / "00000000000000000001-e.envelope", envelope(dsn())));
    fs::create_directory_symlink(target, folder);
    std::vector<std::string> lines;
    const auto log = [&lines](const std::string& l) { lines.push_back(l); };
    EXPECT_TRUE(crash_detail::list_pending(db).empty());
    EXPECT_EQ(crash_detail::send_all_pending(db, *crash::parse_dsn(dsn()), 2s, log), 0u);
    EXPECT_FALSE(crash_detail::write_pending(db, "e3", envelope(dsn()), log));
    EXPECT_EQ(lines.size(), 2u);
    for (const auto& line : lines)
        EXPECT_NE(line.find("is a symbolic link, which is not followed"), std::string::npos)
            << line;
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
}

TEST_F(CrashKitRun, AMalformedDsnLeavesTheKitOffWithOneLine) {
    for (const std::string bad :
         std::vector<std::string>{"http://127.0.0.1:9/42", "http://abc@127.0.0.1:9/42",
                                  "http://" + k_run_key + "@127.0.0.1:9/", "just text"}) {
        SCOPED_TRACE(bad);
        ombi::testing::log_capture log;
        auto options = settings();
        options.dsn = bad;
        const auto started = crash::init(options);
        EXPECT_EQ(started.code, crash::status::bad_dsn);
        EXPECT_FALSE(crash::is_started());
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].channel, "platform");
        EXPECT_NE(lines[0].message.find("the DSN is malformed"), std::string::npos);
        EXPECT_EQ(lines[0].message.find(k_run_key), std::string::npos);
    }
    EXPECT_EQ(crash::capture_event(crash::message_event(3, "t", "x")).code,
              crash::status::not_started);
    EXPECT_EQ(server.requests(), 0);
}

// A database whose folder above is a symbolic link (the program's data folder below the user's
// data folder replaced by one) is not made where it points: the kit falls back to the private
// temporary folder. (A link at the user's data folder itself is the user's choice, followed.)
TEST_F(CrashKitRun, ADatabaseInALinkedFolderFallsBackToTheTemporaryFolder) {
    const auto users = root.path() / "users";
    const auto linked = root.local_app_data() / "linked";
    std::filesystem::create_directories(users);
    std::filesystem::create_directory_symlink(users, linked);
    auto options = settings();
    options.database_path = linked / "sentry_db_platform_tests";
    const auto started = crash::init(options);
    ASSERT_TRUE(started.ok()) << started.text;
    EXPECT_TRUE(started.database_fallback);
    EXPECT_EQ(started.database_path, root.temp() / "sentry_db_platform_tests");
    crash::close();
    EXPECT_TRUE(std::filesystem::is_empty(users));
}

TEST_F(CrashKitRun, TheDatabaseFallsBackToThePrivateTemporaryFolderOrTheKitStaysOff) {
    const auto blocker = root.path() / "not-a-folder";
    std::ofstream(blocker) << "x";
    auto options = settings();
    options.database_path = blocker / "sentry_db_platform_tests";
    const auto started = crash::init(options);
    ASSERT_TRUE(started.ok()) << started.text;
    EXPECT_TRUE(started.database_fallback);
    EXPECT_EQ(started.database_path, root.temp() / "sentry_db_platform_tests");
    EXPECT_EQ(std::filesystem::status(started.database_path).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    crash::close();

    root.set_env("OMBI_TEMP_DIR", (blocker / "temp").string());
    ombi::testing::log_capture log;
    const auto refused = crash::init(options);
    EXPECT_EQ(refused.code, crash::status::no_database);
    EXPECT_FALSE(crash::is_started());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, ombi::platform::kit::LOG_LEVEL_ERROR);
}

TEST_F(CrashKitRun, WithoutADsnNothingIsSentOrKept) {
    auto options = settings();
    options.dsn.clear();
    start(options);
    crash::add_breadcrumb({"default", "x", "c", "info", 0});
    const auto sent = crash::capture_event(crash::message_event(3, "t", "x"));
    EXPECT_TRUE(sent.ok());
    EXPECT_TRUE(crash::flush(1s));
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(CrashKitRun, CloseRestoresTheSignalHandlersAndEndsTheHandler) {
    struct sigaction before {};
    ::sigaction(SIGSEGV, nullptr, &before);
    start(settings());
    struct sigaction during {};
    ::sigaction(SIGSEGV, nullptr, &during);
    EXPECT_NE(during.sa_sigaction, before.sa_sigaction);
    EXPECT_EQ(crash::init(settings()).code, crash::status::already_started);
    crash::close();
    struct sigaction after {};
    ::sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
    EXPECT_FALSE(crash::is_started());
    for (const auto& entry : ombi::platform::process::list_processes())
        EXPECT_FALSE(entry.parent == ::getpid() && entry.exe_name == "ombi_crashpad_handler")
            << entry.pid;
    // The run folder went with the handler.
    for (const auto& entry : std::filesystem::directory_iterator(database))
        EXPECT_NE(entry.path().filename().string().rfind("run-", 0), 0u) << entry.path();
}

} // namespace
