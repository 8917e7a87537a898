// A real crash: a child test process starts the crash-report kit and writes through a null
// pointer; it must die by SIGSEGV, and its crash must reach the loopback service as a fatal
// event with its stack and breadcrumbs. And the handler program's refusal of a bad record.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal.h"
#include "ombi/platform/crash_kit.h"
#include "ombi/platform/crash_record.h"
#include "ombi/platform/process.h"
#include "ombi/testing/child_process.h"
#include "ombi/testing/crash_envelope.h"
#include "ombi/testing/fifo_guard.h"
#include "ombi/testing/loopback_http_server.h"
#include "ombi/testing/test_root.h"

namespace crash = ombi::platform::crash_kit;
using namespace std::chrono_literals;

namespace {

// Goes into the DSN as its user part and must come back as sentry_key in the request's auth
// header.
const std::string k_crash_key = "ffeeddccbbaa99887766554433221100";

// The sanitizers would report the store themselves; the point is a real fault.
extern "C" __attribute__((noinline, no_sanitize("address", "undefined"))) void
crash_kit_test_write_through_null(volatile int* target) {
    *target = 42;
}

// The store goes through a pointer to volatile, so the compiler may not drop it. The function is
// noinline and extern "C" to have a stack frame of its own, under the plain name the parent test
// looks for.
volatile int* g_crash_target = nullptr;

// The child's half of the tests below, started through run_crashing_child. In an ordinary run it
// must skip, or it would kill the whole test program.
TEST(CrashKitCrashChild, WritesThroughNull) {
    if (!ombi::testing::is_child())
        GTEST_SKIP() << "started by CrashKitCrash";
    crash::options options;
    // This variable and the two others are set by run_crashing_child; the names must stay the same
    // in both places.
    options.dsn = std::getenv("OMBI_CRASH_TEST_DSN");
    options.database_path = std::getenv("OMBI_CRASH_TEST_DB");
    options.handler_path = OMBI_CRASH_HANDLER_PATH;
    options.attachments = {std::getenv("OMBI_CRASH_TEST_ATTACHMENT")};
    // If the kit does not start, the assertion leaves the test and the child exits normally, which
    // the parent sees as a child that no signal ended.
    const auto started = crash::init(options);
    ASSERT_TRUE(started.ok()) << started.text;
    crash::set_user({"machine-7", ""});
    // Added after the start and just before the fault, so the report has to carry the state at the
    // time of the crash. The parent expects them in this order.
    for (const char* text : {"one", "two", "three"})
        crash::add_breadcrumb({"default", text, "test", "info", 0});
    crash_kit_test_write_through_null(g_crash_target);
    FAIL() << "still alive after writing through a null pointer";
}

// `status` is the raw value from waitpid, to be read with WIFSIGNALED and WTERMSIG, not an exit
// code.
struct crash_child {
    int pid = -1;
    int status = 0;
};

// Returns only once the child is dead, so the status is final; the report may still be on its way
// to the server.
crash_child run_crashing_child(const ombi::testing::loopback_http_server& server,
                               const ombi::testing::test_root& root, const std::string& dsn) {
    const auto attachment = root.local_app_data() / "settings.json";
    // The temporary stream is closed at the end of the statement, so the attachment is complete on
    // disk before the child starts.
    std::ofstream(attachment) << "{\"s\":2}";
    crash_child out;
    out.pid = ombi::testing::start_self(
        "CrashKitCrashChild.WritesThroughNull",
        {{"OMBI_CRASH_TEST_DSN", dsn},
         {"OMBI_CRASH_TEST_DB", (root.local_app_data() / "sentry_db_platform_tests").string()},
         {"OMBI_CRASH_TEST_ATTACHMENT", attachment.string()}});
    (void)server;
    ::waitpid(out.pid, &out.status, 0);
    return out;
}

TEST(CrashKitCrash, TheChildDiesBySigsegvAndItsCrashReachesTheService) {
    ombi::testing::test_root root;
    ombi::testing::loopback_http_server server;
    const std::string dsn =
        "http://" + k_crash_key + "@127.0.0.1:" + std::to_string(server.port()) + "/42";
    const auto child = run_crashing_child(server, root, dsn);
    // The kit must let the signal end the process; a fault caught and turned into an exit code
    // would fail here.
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status;
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);

    // The handler is a process of its own and may still be sending after the child has died, hence
    // the wait.
    ASSERT_TRUE(server.wait_for_requests(1, 30s));
    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 1u);
    // The last part of the DSN's path becomes the project in the request's target.
    EXPECT_EQ(requests[0].target, "/api/42/envelope/");
    const auto auth = requests[0].header("X-Sentry-Auth");
    ASSERT_TRUE(auth);
    EXPECT_NE(auth->find("sentry_key=" + k_crash_key), std::string::npos);

    const auto envelope = ombi::testing::parse_envelope(requests[0].body);
    ASSERT_TRUE(envelope);
    const auto event = envelope->event();
    ASSERT_TRUE(event.is_object());
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["user"]["id"], "machine-7");
    EXPECT_EQ(event["contexts"]["os"]["name"], "Linux");
    const auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "SIGSEGV");
    EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"], SIGSEGV);
    bool named = false;
    // Looks through the whole stack first, so that a missing name is told apart from a name in the
    // wrong frame, which the check after it finds.
    for (const auto& f : exception["stacktrace"]["frames"])
        named = named || f.value("function", "") == "crash_kit_test_write_through_null";
    EXPECT_TRUE(named) << exception["stacktrace"].dump();
    // The crashing frame is the last (innermost) one and has the registers beside it.
    EXPECT_EQ(exception["stacktrace"]["frames"].back().value("function", ""),
              "crash_kit_test_write_through_null");
    // Every module of the stack is listed with its build id.
    bool test_program_listed = false;
    for (const auto& image : event["debug_meta"]["images"]) {
        EXPECT_FALSE(image.value("code_id", "").empty()) << image.dump();
        EXPECT_EQ(image.value("debug_id", "").size(), 36u) << image.dump();
        // The two defaults differ on purpose: with an empty text for a missing code_file and "-"
        // for a missing package, two absent fields do not count as a match.
        test_program_listed = test_program_listed ||
                              image.value("code_file", "") ==
                                  exception["stacktrace"]["frames"].back().value("package", "-");
    }
    EXPECT_TRUE(test_program_listed);
    const auto& crumbs = event["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 3u);
    EXPECT_EQ(crumbs[0]["message"], "one");
    EXPECT_EQ(crumbs[1]["message"], "two");
    EXPECT_EQ(crumbs[2]["message"], "three");
    // The event comes first, then the attachment, whose name is the file's own without its folder.
    ASSERT_EQ(envelope->items.size(), 2u);
    EXPECT_EQ(envelope->items[1].header["filename"], "settings.json");
    EXPECT_EQ(envelope->items[1].bytes, "{\"s\":2}");
}

TEST(CrashKitCrash, WithoutADsnTheChildStillDiesByItsSignalAndNothingIsSent) {
    ombi::testing::test_root root;
    ombi::testing::loopback_http_server server;
    const auto child = run_crashing_child(server, root, "");
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status;
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
    // Without a DSN the kit starts no handler: once the child is gone nothing can send.
    EXPECT_EQ(server.requests(), 0);
}

// Starts the handler program by hand over a run folder holding `record` (and what `plant`
// puts there), tells it of a crash and returns what it wrote to its standard error.
std::string
handler_output_for(const ombi::testing::test_root& root, const std::string& record,
                   const std::function<void(const std::filesystem::path&)>& plant = {}) {
    const auto database = root.temp() / "db";
    const auto run = database / "run-1";
    std::filesystem::create_directories(run);
    // Written and closed before `plant` runs, so the run folder is complete by the time the
    // handler starts.
    std::ofstream(run / "crash.record", std::ios::binary) << record;
    if (plant)
        plant(run);
    // In both socket pairs end 0 stays here and end 1 goes to the handler; of the pipe, the
    // handler gets the write end. All are close-on-exec, so the handler has just those ends that
    // options.fds maps for it.
    int crash_pair[2];
    int request_pair[2];
    int errors[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, crash_pair), 0);
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, request_pair), 0);
    EXPECT_EQ(::pipe2(errors, O_CLOEXEC), 0);
    ombi::platform::process::spawn_options options;
    // The handler is given the two folders as open descriptors, not as paths; these objects own
    // them and must live until the spawn.
    ombi::platform::open_folder database_folder;
    ombi::platform::open_folder run_folder;
    EXPECT_EQ(ombi::platform::open_root_folder(database, false, database_folder), 0);
    EXPECT_EQ(ombi::platform::open_root_folder(run, false, run_folder), 0);
    // The pid is this process's own, so a record counts as the watched process's when it holds
    // getpid(). The descriptor numbers must agree with the targets in options.fds.
    options.argv = {OMBI_CRASH_HANDLER_PATH,
                    "--database-fd",
                    "5",
                    "--run-fd",
                    "6",
                    "--run-name",
                    "run-1",
                    "--pid",
                    std::to_string(::getpid()),
                    "--crash-fd",
                    "3",
                    "--request-fd",
                    "4"};
    // Pairs of this process's descriptor and its number in the handler: standard error goes to the
    // pipe, and 3 to 6 are the numbers named in argv.
    options.fds = {{errors[1], 2},
                   {crash_pair[1], 3},
                   {request_pair[1], 4},
                   {database_folder.fd(), 5},
                   {run_folder.fd(), 6}};
    // After the spawn this process closes its copies of the handler's ends. With errors[1] still
    // open here, the read loop below would never see the end of the pipe.
    auto started = ombi::platform::process::spawn(options);
    ::close(errors[1]);
    ::close(crash_pair[1]);
    ::close(request_pair[1]);
    EXPECT_TRUE(started.child) << started.error;
    // If the handler has already gone, MSG_NOSIGNAL makes this a failed send instead of a SIGPIPE
    // that kills the test program.
    EXPECT_EQ(::send(crash_pair[0], "C", 1, MSG_NOSIGNAL), 1);
    pollfd answer{crash_pair[0], POLLIN, 0};
    EXPECT_EQ(::poll(&answer, 1, 20000), 1);
    char reply = 0;
    EXPECT_EQ(::recv(crash_pair[0], &reply, 1, 0), 1);
    // The handler answers even though it refuses what it finds, so a crashing process that waits
    // for the answer gets it in that case too.
    EXPECT_EQ(reply, 'c');
    ::close(crash_pair[0]);
    ::close(request_pair[0]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    // Reads until the handler has closed its standard error, and before waiting for its exit: a
    // handler blocked on a full pipe would never end.
    while ((n = ::read(errors[0], buffer, sizeof(buffer))) > 0)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(errors[0]);
    if (started.child) {
        const auto ended = started.child->wait();
        EXPECT_TRUE(ended.exited);
        // Refusing is an ordinary outcome for the handler, not an error of its own, so it still
        // exits with 0.
        EXPECT_EQ(ended.code, 0);
    }
    // Nothing was stored for the refused record.
    EXPECT_FALSE(std::filesystem::exists(database / "pending") &&
                 !std::filesystem::is_empty(database / "pending"));
    return output;
}

TEST(CrashKitHandler, AShortOrCorruptCrashRecordIsRefusedWithALine) {
    crash::crash_record good{};
    good.signal = SIGSEGV;
    good.pid = ::getpid();
    good.tid = ::getpid();
    // Sealed last, as a field changed after this no longer fits the checksum; the torn record
    // below relies on that.
    crash::seal_record(good);
    const std::string whole(reinterpret_cast<const char*>(&good), sizeof(good));
    std::string torn = whole;
    // Changes one byte inside the frames and keeps the length, so only the checksum can give this
    // record away.
    torn[offsetof(crash::crash_record, frames) + 3] ^= 0x5a;
    crash::crash_record other = good;
    // Sealed again after the change, so length and checksum are both right and only the pid
    // differs from the one given to the handler.
    other.pid = ::getpid() + 100000;
    crash::seal_record(other);
    struct row {
        const char* name;
        std::string record;
        std::string line;
    };
    const std::vector<row> rows = {
        {"empty", "", "refusing the crash record: the crash record is short"},
        {"short", whole.substr(0, 100), "refusing the crash record: the crash record is short"},
        {"torn", torn,
         "refusing the crash record: the crash record's checksum does not match (a torn write)"},
        {"another process", std::string(reinterpret_cast<const char*>(&other), sizeof(other)),
         "refusing the crash record: it names process"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new root for each row, so a record or a stored crash from one row cannot affect the
        // next.
        ombi::testing::test_root root;
        const auto output = handler_output_for(root, r.record);
        // Searches for a part of the output because the last row's line stops before the process
        // number, which changes from run to run.
        EXPECT_NE(output.find("ombi_crashpad_handler: " + r.line), std::string::npos) << output;
    }
}

// The scope file names the service envelopes go to, so what is at its name is not taken on
// trust: a link (to a scope file that names some other service), a second name of such a file
// and a FIFO are not read, the last without waiting for a writer. The handler says why, and
// neither sends nor keeps anything.
TEST(CrashKitHandler, AScopeFileThatIsALinkOrAFifoIsNotRead) {
    namespace fs = std::filesystem;
    // A sound record for the right process, so that the scope file is the only thing left to
    // refuse.
    crash::crash_record good{};
    good.signal = SIGSEGV;
    good.pid = ::getpid();
    good.tid = ::getpid();
    crash::seal_record(good);
    const std::string record(reinterpret_cast<const char*>(&good), sizeof(good));
    ombi::testing::loopback_http_server elsewhere;
    const std::string elsewhere_dsn =
        "http://" + k_crash_key + "@127.0.0.1:" + std::to_string(elsewhere.port()) + "/42";
    // A whole scope file as a watched program writes it, naming `elsewhere`.
    const auto write_scope = [&](const fs::path& file) {
        // The file is the raw memory of the structure, so the test and the handler have to be
        // built with the same layout.
        auto layout = std::make_unique<crash::detail::scope_layout>();
        crash::detail::scope_format(*layout, 4);
        ASSERT_TRUE(crash::detail::scope_write_text(*layout,
                                                    nlohmann::json{{"dsn", elsewhere_dsn}}.dump()));
        // The folder of the link's target does not exist yet; the handler's own run folder already
        // does when this runs.
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(layout.get()), sizeof(*layout));
    };
    const std::string refused = "the scope file cannot be read: it is a link, not a plain file";
    const struct {
        const char* name;
        std::function<void(const fs::path& scope, const fs::path& users)> plant;
    } rows[] = {
        {"a link to a scope file",
         [&](const fs::path& scope, const fs::path& users) {
             // The target is a complete, readable scope file, so the refusal can only come from
             // the link itself and not from bad content.
             write_scope(users);
             fs::create_symlink(users, scope);
         }},
        {"a second name of a scope file",
         [&](const fs::path& scope, const fs::path& users) {
             // A hard link has the type of a plain file, so refusing symbolic links when opening
             // does not catch it; the file's link count tells that it has another name.
             write_scope(users);
             fs::create_hard_link(users, scope);
         }},
        {"a FIFO", [](const fs::path& scope, const fs::path&) { make_fifo(scope); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ombi::testing::test_root root;
        // Has to be the run folder that handler_output_for creates, since the rows plant at this
        // path and ignore the one handed to them.
        const auto scope = root.temp() / "db" / "run-1" / "scope.bin";
        // Outside the database but under the same root, because a hard link cannot cross file
        // systems.
        const auto users = root.path() / "user" / "scope.bin";
        std::string output;
        // Wraps the whole run of the handler, so an open that waits for a writer on the FIFO shows
        // as a failure.
        expect_no_wait_on_fifos({scope}, [&] {
            output =
                handler_output_for(root, record, [&](const fs::path&) { row.plant(scope, users); });
        });
        // The same reason must appear twice, once for not sending and once for not keeping the
        // crash, as without a scope file the handler may do neither.
        EXPECT_NE(output.find("ombi_crashpad_handler: nothing is sent: " + refused),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("ombi_crashpad_handler: the crash is not kept: " + refused),
                  std::string::npos)
            << output;
        // Had the planted file been read, its DSN would have led the handler to this server.
        EXPECT_EQ(elsewhere.requests(), 0);
    }
}

} // namespace
