// What the analytics client keeps of the events it is handed: the store's total on disk, what the
// upload queues hold in memory while the service does not answer, and the uploads once it does.

#include "../src/client_config.h"
#include "../src/client_core.h"
#include "../src/event_store.h"
#include "../src/flag_rules.h"
#include "../src/store_limits.h"

#include "support/corvel_logs.h"

#include <ombi/corvel/flags.h>
#include <ombi/corvel/global_events.h>
#include <ombi/platform/clock.h>
#include <ombi/platform/network_adapters.h>
#include <ombi/platform/wall_clock.h>
#include <ombi/testing/eventually.h>
#include <ombi/testing/loopback_http_server.h>
#include <ombi/testing/test_root.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

using namespace ombi::corvel;
namespace ge = ombi::corvel::global_events;
using ombi::testing::eventually;
using ombi::testing::loopback_answer;

// An event whose id and data are `bytes` long.
analytic_event bounds_event(const std::string& id, std::size_t bytes) {
    analytic_event e;
    e.category = "app";
    e.id = id;
    e.timestamp = "2021-12-14T08:28:19Z";
    const std::size_t frame = id.size() + 8; // {"s":""}
    e.data = R"({"s":")" + std::string(bytes > frame ? bytes - frame : 0, 'x') + R"("})";
    return e;
}

// The program's bounds scaled down, so that a store fills in a few dozen events of tens of KiB:
// what they show of the bounds does not depend on their size.
store_bounds small_bounds() {
    store_bounds b;
    b.total = 2 * 1024 * 1024;
    b.intake_held = 256 * 1024;
    b.batch_part = 64 * 1024;
    b.upload_bodies = 256 * 1024;
    return b;
}

struct bounds_disk {
    std::uint64_t files = 0, bytes = 0, blocks = 0;
};

// The client core over a store in a test root and the scripted server, on the test's clocks.
class CorvelStoreBounds : public ::testing::Test {
protected:
    void SetUp() override {
        server_.set_default_answer(loopback_answer::with_status(200));
        client_environment env;
        env.clock = &clock_;
        env.wall = &wall_;
        env.adapters = &adapters_;
        env.timeout = std::chrono::milliseconds(5000);
        core_ = std::make_unique<corvel_client_impl>(env, bounds_);
        set_option_flag(option_flag::ingester_url, server_.url(""));
        set_option_flag(option_flag::storage_root_folder, folder_.string());
        set_option_flag(option_flag::default_client_config,
                        std::string(client_config::default_client_config_text()));
        set_option_flag(option_flag::app_id, std::string("wemb"));
        set_option_flag(option_flag::consent, true);
        core_->set_global_events_callback([this](std::shared_ptr<ge::global_corvel_event> e) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (auto a = std::dynamic_pointer_cast<ge::analytic_event_added>(e))
                added_ += a->saved();
        });
    }
    void TearDown() override { core_.reset(); }

    // Adds the event once the events handed over before are stored.
    event_admission add(const analytic_event& e) {
        if (auto agg = core_->aggregator())
            EXPECT_TRUE(eventually([&] { return agg->intake_bytes() == 0; }));
        return core_->add_event(e);
    }
    // Adds events of `bytes` until the store refuses one; the number taken.
    int fill(std::size_t bytes) {
        const int before = stored();
        int taken = 0;
        for (int i = 0; i < 300; ++i) {
            const auto r = add(bounds_event("junk", bytes));
            if (r.code == event_admission::STORE_FULL) {
                EXPECT_NE(r.why.find("the analytics store is full"), std::string::npos) << r.why;
                break;
            }
            EXPECT_TRUE(r.accepted()) << r.why;
            ++taken;
        }
        EXPECT_TRUE(eventually([&] { return stored() == before + taken; }));
        return taken;
    }
    int stored() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return added_;
    }
    bounds_disk disk() const {
        bounds_disk d;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(folder_ / "batch", ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code gone; // a temporary of a write may go while it is looked at
            const auto size = it->file_size(gone);
            if (!it->is_regular_file(gone) || gone ||
                it->path().filename().string().find(".tmp") != std::string::npos)
                continue;
            ++d.files;
            d.bytes += size;
            d.blocks += stored_cost(size);
        }
        return d;
    }
    std::vector<nlohmann::json> ingests() const {
        std::vector<nlohmann::json> out;
        for (const auto& r : server_.received())
            if (r.target == "/ingest")
                out.push_back(nlohmann::json::parse(r.body));
        return out;
    }
    void network_changed() {
        adapters_.inject({ombi::platform::adapter_event::kind::changed, "eth0"});
    }

    const store_bounds bounds_ = small_bounds();
    corvel_test::corvel_logs logs_;
    ombi::testing::test_root root_;
    std::filesystem::path folder_ = root_.program_data() / "analytics";
    ombi::platform::manual_clock clock_;
    ombi::platform::manual_wall_clock wall_{1700000000};
    ombi::platform::injected_adapter_events adapters_;
    ombi::testing::loopback_http_server server_{clock_};
    std::unique_ptr<corvel_client_impl> core_;
    mutable std::mutex mutex_;
    int added_ = 0;
};

// A service that cannot be reached: the store takes events up to its total and refuses the next
// with a reason, its refusals logged within their budget of lines; and the batches waiting for
// the service hold their events' ids, not the events. (Every event was kept, and each batch
// kept its whole body in memory: 4 times its event.)
TEST_F(CorvelStoreBounds, AnUnreachableServiceFillsTheStoreToItsTotalAndTheQueueHoldsNoEvents) {
    // Each event past the size of a job makes one, as events at the limit do.
    const std::size_t large_bytes = bounds_.total / 32;
    set_status_flag(status_flag::maximum_request_size_bytes,
                    static_cast<std::uint32_t>(large_bytes / 2));
    server_.set_refusing(true);
    core_->start();
    const int large = fill(large_bytes);
    EXPECT_GE(large, 24);
    // Its id and data, its category and its time.
    EXPECT_TRUE(logs_.has("error", "Refused the analytic event \"junk\" of " +
                                       std::to_string(large_bytes + 23) +
                                       " bytes: the analytics store is full"))
        << logs_.all();

    // Each batch is a part of one event (each is past a part's size), waiting in the queue.
    auto requests = core_->requests();
    ASSERT_TRUE(requests);
    ASSERT_TRUE(eventually(
        [&] { return requests->unfinished_count() == static_cast<std::size_t>(large); }));
    const std::uint64_t held = requests->unfinished_held_bytes();
    const auto stored_bytes = disk().bytes;
    EXPECT_LT(held, 64u * 1024) << "the upload queue holds " << held << " bytes for " << large
                                << " batches of " << stored_bytes << " stored bytes";
    std::printf("[ held     ] %llu bytes in the upload queue for %d batches of %llu stored bytes\n",
                static_cast<unsigned long long>(held), large,
                static_cast<unsigned long long>(stored_bytes));

    // What is left takes small events, a block each.
    const int taken = large + fill(100);
    const auto d = disk();
    EXPECT_EQ(d.files, static_cast<std::uint64_t>(taken));
    EXPECT_LE(d.blocks, bounds_.total);
    EXPECT_GT(d.blocks, bounds_.total - large_bytes - 16 * 1024);
    // The program's own event too, until the store has room again.
    EXPECT_EQ(add(bounds_event("run", 40)).code, event_admission::STORE_FULL);

    // Refusals without end log a budget of lines, then one line for those held back.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(core_->add_event(bounds_event("junk", 100)).code, event_admission::STORE_FULL);
    const auto refused = [&] {
        int n = 0;
        for (const auto& l : logs_.at("error"))
            n += l.rfind("Refused the analytic event", 0) == 0;
        return n;
    };
    EXPECT_EQ(refused(), 16);
    clock_.advance(std::chrono::seconds(11));
    EXPECT_EQ(core_->add_event(bounds_event("junk", 100)).code, event_admission::STORE_FULL);
    EXPECT_TRUE(logs_.has("warning", "more lines on refused or dropped analytic events were not "
                                     "logged"))
        << logs_.all();
    EXPECT_EQ(refused(), 17);
    EXPECT_LE(disk().blocks, bounds_.total);
}

// The store full of a client's events while the service is away: when it comes back the stored
// events go, in requests of at most a part's size, the store has room again, and the program's
// own events are taken and reach the service.
TEST_F(CorvelStoreBounds, AServiceThatComesBackGetsTheStoreAndThenTheProgramsOwnEvents) {
    // Jobs of 8 MB: each goes in parts of at most a part's size.
    set_status_flag(status_flag::maximum_request_size_bytes, std::uint32_t(8000000));
    set_status_flag(status_flag::maximum_events_per_request, std::uint32_t(100000));
    server_.set_refusing(true);
    core_->start();
    const int large = fill(bounds_.batch_part * 2 / 5);
    const int taken = large + fill(100);
    EXPECT_EQ(add(bounds_event("run", 40)).code, event_admission::STORE_FULL);

    server_.set_refusing(false);
    auto agg = core_->aggregator();
    agg->on_batch_criteria_met(agg->session(), "the rest");
    network_changed();
    ASSERT_TRUE(eventually([&] { return disk().files == 0; }, std::chrono::seconds(60)));
    std::size_t sent = 0, sent_large = 0, parts_of_two = 0;
    for (const auto& body : ingests()) {
        std::size_t in_body = 0;
        for (const auto& e : body.at("evts"))
            in_body += e.at("s").get_ref<const std::string&>().size() > 1000;
        sent += body.at("evts").size();
        sent_large += in_body;
        parts_of_two += in_body == 2;
        EXPECT_LE(in_body, 2u); // two of 2/5 of a part fill it
        EXPECT_LE(body.dump().size(), bounds_.batch_part + 4 * 1024);
    }
    EXPECT_EQ(sent, static_cast<std::size_t>(taken));
    EXPECT_EQ(sent_large, static_cast<std::size_t>(large));
    EXPECT_GT(parts_of_two, 10u);
    ASSERT_TRUE(eventually([&] { return agg->stored_cost() == 0; }));

    set_status_flag(status_flag::maximum_events_per_request, std::uint32_t(2));
    EXPECT_TRUE(add(bounds_event("run", 40)).accepted());
    EXPECT_TRUE(add(bounds_event("start", 40)).accepted());
    ASSERT_TRUE(eventually([&] {
        for (const auto& body : ingests())
            if (body.at("evts").size() == 2 && body.at("evts")[0].at("id") != "junk")
                return true;
        return false;
    }));
    EXPECT_TRUE(eventually([&] { return disk().files == 0; }));
}

// A store an older build left: larger than the total, with events larger than the limit (and so
// than a part), plain files and "session.json" as it wrote them. It is read and sent whole,
// an event alone in its request, and new events are refused until it has gone.
TEST_F(CorvelStoreBounds, AnOlderBuildsStorePastTheTotalIsSentAndNewEventsWaitForIt) {
    const std::string group(64, 'a');
    const std::string job = aggregator::random_uuid();
    nlohmann::json items = nlohmann::json::array();
    std::uint64_t total = 0;
    const int old_events = static_cast<int>(bounds_.total / max_event_bytes) + 3;
    for (int i = 0; i < old_events; ++i) {
        const std::string id = aggregator::random_uuid();
        aggregator::serialized_analytic_event_data file(folder_ / "batch", group, id);
        aggregator::analytic_event_data data(bounds_event("old", max_event_bytes + 1024), true);
        data.set_properties(nlohmann::json{{"app", "wemb"}});
        file = data;
        ASSERT_TRUE(file.save_result().first);
        items.push_back({{"id", id}, {"size", file.save_result().second}});
        total += file.save_result().second;
    }
    EXPECT_GT(total, bounds_.total);
    EXPECT_GT(max_event_bytes, bounds_.batch_part);
    const nlohmann::json session = {
        {"active", nlohmann::json::object()},
        {"last_reset", 1700000000},
        {"pending",
         {{job,
           {{"groups", {{group, {{"count", items.size()}, {"items", items}, {"size", total}}}}},
            {"reason", "Reached the number of bytes threshold"}}}}}};
    std::ofstream(folder_ / "session.json") << session.dump();

    server_.set_refusing(true);
    core_->start();
    EXPECT_EQ(add(bounds_event("run", 40)).code, event_admission::STORE_FULL);
    server_.set_refusing(false);
    network_changed();
    ASSERT_TRUE(eventually([&] { return disk().files == 0; }, std::chrono::seconds(60)));
    const auto bodies = ingests();
    ASSERT_EQ(bodies.size(), static_cast<std::size_t>(old_events));
    for (const auto& body : bodies) {
        ASSERT_EQ(body.at("evts").size(), 1u);
        EXPECT_EQ(body.at("evts")[0].at("id"), "old");
        EXPECT_EQ(body.at("app"), "wemb");
    }
    ASSERT_TRUE(eventually([&] { return core_->aggregator()->stored_cost() == 0; }));
    EXPECT_TRUE(add(bounds_event("run", 40)).accepted());
}

} // namespace
