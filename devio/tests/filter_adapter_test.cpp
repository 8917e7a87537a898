/*
 * Wraps a scripted collection in an AdapterDevice and checks that the wrapper is nearly
 * transparent. Questions, opens, closes and writes go down to the wrapped device, while its events
 * come up to whoever listens on the adapter. The adapter subscribes below when it gets a listener,
 * once per event kind, and fans events out from there. Connect events are the exception to plain
 * forwarding: they are renamed to the adapter, and the access ones are held back.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/filter/adapter_device.h"
#include "devio/runtime/immediate_executor.h"
#include "filter_test_support.h"

namespace {

using namespace devio;
using namespace devio::filter_testing;

struct AdapterOverCollection : ::testing::Test {
    // Must be declared before the adapter, whose initialiser uses it.
    std::shared_ptr<fake_collection> below = std::make_shared<fake_collection>(
        collection_shape{"/dev/hidraw3", "usb-parent-7", 1, 3, 7, 0x5c01, ProtocolBrennicPlusPlus});
    std::shared_ptr<AdapterDevice> adapter = std::make_shared<AdapterDevice>(below);
};

TEST_F(AdapterOverCollection, AnswersEveryQuestionAsTheWrappedDevice) {
    struct row {
        const char* what;
        std::function<std::string(IHardwareDevice&)> ask;
    };
    // Each answer is turned into a string so that one table can hold getters of different types.
    const std::vector<row> rows = {
        {"path", [](IHardwareDevice& d) { return d.path(); }},
        {"product_id", [](IHardwareDevice& d) { return std::to_string(d.product_id()); }},
        {"product_name", [](IHardwareDevice& d) { return d.product_name(); }},
        {"product_name_async", [](IHardwareDevice& d) { return d.product_name_async().get(); }},
        {"report_length", [](IHardwareDevice& d) { return std::to_string(d.report_length()); }},
        {"combine_key", [](IHardwareDevice& d) { return d.combine_key(); }},
        {"collection_bit", [](IHardwareDevice& d) { return std::to_string(d.collection_bit()); }},
        {"collection_mask", [](IHardwareDevice& d) { return std::to_string(d.collection_mask()); }},
        {"feature_protocol",
         [](IHardwareDevice& d) { return std::to_string(d.feature_protocol()); }},
        {"activity", [](IHardwareDevice& d) { return std::to_string(d.activity()); }},
        {"bus_type", [](IHardwareDevice& d) { return std::to_string(d.bus_type()); }},
        {"device_index", [](IHardwareDevice& d) { return std::to_string(d.device_index()); }},
        {"command_timeout", [](IHardwareDevice& d) { return std::to_string(d.command_timeout()); }},
        {"context", [](IHardwareDevice& d) { return std::to_string(d.context()); }},
        {"connected", [](IHardwareDevice& d) { return std::to_string(d.connected()); }},
        {"paths",
         [](IHardwareDevice& d) {
             // paths() fills a vector supplied by the caller. Joining with a semicolon makes the
             // order and the boundaries of the entries count in the comparison.
             std::vector<std::string> out;
             d.paths(out);
             std::string joined;
             for (const auto& p : out)
                 joined += p + ";";
             return joined;
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Asks both devices rather than comparing with literals, so the fake's values can change
        // without touching this table.
        EXPECT_EQ(r.ask(*adapter), r.ask(*below));
    }
    // The one answer that differs. The second check shows the wrapped device's value is not zero,
    // so the zero here cannot have been passed through.
    EXPECT_EQ(adapter->reserved_value(), 0u) << "not forwarded, whatever the device answers";
    EXPECT_NE(below->reserved_value(), 0u);
}

TEST_F(AdapterOverCollection, OpensClosesAndWritesThroughTheWrappedDevice) {
    EXPECT_TRUE(adapter->open());
    below->open_ok = false;
    EXPECT_FALSE(adapter->open());
    // open() itself returns just false; the reason is left in the last error.
    EXPECT_EQ(get_last_error().code(), ErrorCode::FailedToOpenDevice);
    adapter->close();
    EXPECT_EQ(below->close_calls, 1);

    adapter->write({0x10, 0xff, 0x01}, true).get();
    ASSERT_EQ(below->writes().size(), 1u);
    EXPECT_EQ(below->writes()[0], std::vector<Byte>({0x10, 0xff, 0x01}));
    // The reply flag has to travel down with the bytes, not just the bytes.
    EXPECT_EQ(below->reply_flags()[0], true);

    // With fail_after at 0 the next write fails below, and the error must come out through the
    // adapter with its exception type intact.
    below->fail_after = 0;
    EXPECT_THROW(adapter->write({0x10}, false).get(), DevioExceptionWriteError);

    below->verify_ok = false;
    EXPECT_FALSE(adapter->verify_connection_following_timeout());
}

TEST_F(AdapterOverCollection, SubscribesBelowOncePerEventKindWhateverTheNumberAbove) {
    EXPECT_EQ(below->subscribers_of_read(), 0) << "nothing below before anyone listens";
    device_recorder first;
    device_recorder second;
    first.listen_all(adapter, immediate_executor());
    second.listen_all(adapter, immediate_executor());
    // Two recorders listen above, yet each count is 1. A second subscription below would deliver
    // every event twice to each recorder.
    EXPECT_EQ(below->subscribers_of_read(), 1);
    EXPECT_EQ(below->subscribers_of_write(), 1);
    EXPECT_EQ(below->subscribers_of_fast_disconnect(), 1);
    EXPECT_EQ(below->subscribers_of_connect(), 1);

    below->read({0x11, 0xff, 0x02}, 0);
    below->fast_disconnect();
    below->write_event({0x10, 0x01}, false);
    // The flag of write_event selects the kind: false is recorded as "write", true as "traffic".
    // In the read entry, e0 is the error passed in and n3 the number of bytes.
    below->write_event({0x11, 0x02}, true);
    const std::vector<std::string> expected = {"read 11 ff 02 e0 n3", "fast", "write 10 01",
                                               "traffic 11 02"};
    EXPECT_EQ(first.events(), expected);
    EXPECT_EQ(second.events(), expected);
}

TEST_F(AdapterOverCollection, ConnectEventsNameTheAdapterAndAccessEventsStayBelow) {
    device_recorder above;
    above.listen_all(adapter, immediate_executor());
    // All four events carry the wrapped device as their subject, and two of them should come out
    // above.
    below->connect_event(&ConnectEvent::onConnect, below);
    below->connect_event(&ConnectEvent::onDisconnect, below);
    below->connect_event(&ConnectEvent::onAccessDenied, below);
    below->connect_event(&ConnectEvent::onAccessRestored, below);
    EXPECT_EQ(above.events(), std::vector<std::string>({"connect", "disconnect"}));
    // Listeners must be handed the adapter, the device they subscribed to, and not the one beneath
    // it. The cast makes both sides the same interface pointer.
    for (const auto& d : above.named())
        EXPECT_EQ(d.get(), static_cast<IHardwareDevice*>(adapter.get()));
}

TEST_F(AdapterOverCollection, EventsForAnAdapterThatHasGoneAreDropped) {
    device_recorder above;
    above.listen_all(adapter, immediate_executor());
    std::weak_ptr<AdapterDevice> weak = adapter;
    // The fixture's pointer has to be the last owner: neither the recorder above nor the
    // subscription below may keep the adapter alive, which the weak pointer confirms.
    adapter.reset();
    EXPECT_TRUE(weak.expired());
    // The wrapped device still exists and still produces events, so a late one has to find the
    // adapter gone and do nothing.
    EXPECT_NO_THROW(below->read({0x11}, 0));
    EXPECT_TRUE(above.events().empty());
}

} // namespace
