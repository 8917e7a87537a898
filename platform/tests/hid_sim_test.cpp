#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ombi/platform/hid_sim.h"
#include "ombi/testing/eventually.h"

// What only the simulator's backend does: plugging with the collections it is given, routing
// input, and holding unplug back while a sink runs.

namespace {

using namespace ombi::platform::hid;
using ombi::testing::eventually;

interface_info long_collection() {
    interface_info c;
    c.vendor_id = 0x7A50;
    c.product_id = 0x5A01;
    c.usage_page = 0xFF00;
    c.usage = 2;
    c.input_report_length = c.output_report_length = 20;
    c.input_report_ids = c.output_report_ids = {0x11};
    c.input_capabilities = c.output_capabilities = 1;
    return c;
}

bool ignore(const interface_info&, const bytes&) {
    return true;
}

TEST(HidSimBackend, PlugFillsInPathsAndRefusesWhatCannotBePlugged) {
    sim_backend sim;
    std::vector<interface_info> plugged;
    ASSERT_TRUE(sim.plug("sim:a", {long_collection(), long_collection()}, ignore, &plugged));
    ASSERT_EQ(plugged.size(), 2u);
    EXPECT_EQ(plugged[0].path, "sim:a#col01");
    EXPECT_EQ(plugged[1].path, "sim:a#col02");
    EXPECT_EQ(plugged[0].parent_id, "sim:a");
    EXPECT_EQ(plugged[0].bus_type, BUS_TYPE_VIRTUAL);

    interface_info named = long_collection();
    named.path = "sim:a#col01";
    const struct {
        const char* name;
        std::string device;
        std::vector<interface_info> collections;
    } refused[] = {
        {"no path", "", {long_collection()}},
        {"no collection", "sim:b", {}},
        {"device already plugged", "sim:a", {long_collection()}},
        {"collection path taken", "sim:c", {named}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(sim.plug(c.device, c.collections, ignore));
    }
    EXPECT_FALSE(sim.plugged("sim:c")) << "a refused plug leaves nothing behind";
    EXPECT_EQ(sim.enumerate().interfaces.size(), 2u);
    EXPECT_FALSE(sim.unplug("sim:b"));
}

TEST(HidSimBackend, InputThatNoCollectionTakesIsNotDelivered) {
    sim_backend sim;
    ASSERT_TRUE(sim.plug("sim:a", {long_collection()}, ignore));
    EXPECT_FALSE(sim.input("sim:none", bytes(20, 0x11)));
    EXPECT_FALSE(sim.input("sim:a", bytes(7, 0x10))) << "no collection declares id 0x10";
    EXPECT_FALSE(sim.input("sim:a", {}));

    open_result opened = sim.open("sim:a#col01");
    ASSERT_TRUE(opened.outcome.ok());
    // Sent straight to the collection, a wrong id is the device's fault and refused.
    EXPECT_TRUE(sim.input("sim:a#col01", bytes(7, 0x10)));
    stop_event stop;
    bytes got;
    EXPECT_EQ(opened.opened->read(got, stop).code, status::refused);
}

// The simulator destroys its model right after unplug returns; a write still inside the sink
// must have left it by then.
TEST(HidSimBackend, UnplugWaitsForASinkCallInFlight) {
    sim_backend sim;
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    std::atomic<bool> sink_done{false};
    ASSERT_TRUE(sim.plug("sim:a", {long_collection()}, [&](const interface_info&, const bytes&) {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        sink_done = true;
        return true;
    }));
    open_result opened = sim.open("sim:a#col01");
    ASSERT_TRUE(opened.outcome.ok());
    auto writing = std::async(std::launch::async, [&] {
        return opened.opened->write(bytes(20, 0x11), std::chrono::seconds(10));
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return entered; });
    }
    std::atomic<bool> sink_done_at_return{false};
    std::thread unplugging([&] {
        sim.unplug("sim:a");
        sink_done_at_return = sink_done.load();
    });
    // Unplug has ended the handle, so it is at its wait (or past it, were it not to wait);
    // only then is the sink let go.
    ASSERT_TRUE(eventually([&] { return !opened.opened->is_open(); }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    cv.notify_all();
    unplugging.join();
    EXPECT_TRUE(sink_done_at_return.load());
    EXPECT_TRUE(writing.get().ok());
}

TEST(HidSimBackend, ASinkMayUnplugItsOwnDevice) {
    sim_backend sim;
    ASSERT_TRUE(sim.plug("sim:a", {long_collection()},
                         [&](const interface_info&, const bytes&) { return sim.unplug("sim:a"); }));
    open_result opened = sim.open("sim:a#col01");
    ASSERT_TRUE(opened.outcome.ok());
    EXPECT_TRUE(opened.opened->write(bytes(20, 0x11), std::chrono::seconds(10)).ok());
    EXPECT_FALSE(sim.plugged("sim:a"));
    EXPECT_FALSE(opened.opened->is_open());
}

} // namespace
