// Device classification over records as the router delivers them, odd ones included.
#include "device_classification.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <ombi/protocol/devices.pb.h>

namespace {

using classification_record = ombi::protocol::devices::Device_Info;
using ombi::devices::Device_Info_Ptr;
namespace cf = ombi::frontend;

// SetUp installs this pid as the one that marks a varrow receiver, so the rows that use it do not
// depend on the product ids of the deployment the tests run under.
constexpr std::uint16_t classification_test_varrow_pid = 0x5a01;

// The rows fill this struct by position, so the order of the fields is part of every row: {3, 0,
// 0, "ready", 1, "Unknown name"} is connection 3, method 0, pid 0, receiver "ready", port 1 and
// that name. A field added anywhere but at the end shifts the values of the rows that already
// exist.
struct classification_fields {
    int connection = 0; // Device.Interface.Connection, possibly out of range
    int method = 0;     // Receiver.PairingMethod, possibly out of range
    std::uint32_t pid = 0;
    std::string receiver;
    std::uint32_t bus_port = 0;
    std::string display_name;
};

// The connection and method are plain ints cast to the protobuf enums, so a row can carry a number
// that the enum does not name.
Device_Info_Ptr classification_make(const std::string& id, const classification_fields& f) {
    auto r = std::make_shared<classification_record>();
    r->set_id(id);
    r->set_connection_type(
        static_cast<ombi::protocol::devices::Device_Interface_Connection>(f.connection));
    r->set_pairing_method(static_cast<ombi::protocol::devices::Receiver_PairingMethod>(f.method));
    r->set_pid(f.pid);
    r->set_receiver(f.receiver);
    r->set_bus_port(f.bus_port);
    r->set_display_name(f.display_name);
    return r;
}

class DeviceClassification : public ::testing::Test {
protected:
    void SetUp() override {
        // The id is held outside the fixture and outlasts each test. It is saved before the change
        // and put back in TearDown, because the DeviceClassificationDeployed test expects to find
        // the deployment's own id there.
        saved_pid_ = cf::get_varrow_receiver_product_id();
        cf::set_varrow_receiver_product_id(classification_test_varrow_pid);
        // All four records have connection 2, the usb one. Method 3 makes "halcyn" a halcyn
        // receiver and method 2 makes "ready" a non-varrow one, while "varrow" is known by its pid
        // alone. "odd" is usb but belongs to no family.
        receivers["halcyn"] = classification_make("halcyn", {2, 3, 0x5a02});
        receivers["varrow"] = classification_make("varrow", {2, 1, classification_test_varrow_pid});
        receivers["ready"] = classification_make("ready", {2, 2, 0x5a03});
        receivers["odd"] = classification_make("odd", {2, 99, 0x5a09});
        // The key exists but holds no record, so a lookup by receiver name succeeds and still
        // yields a null pointer. The filters have to pass over it too.
        receivers["empty"] = nullptr;
    }
    void TearDown() override { cf::set_varrow_receiver_product_id(saved_pid_); }

    cf::device_info_map receivers;
    std::uint16_t saved_pid_ = 0;
};

// One record's answers, in the order of the columns below.
struct classification_row {
    const char* name;
    Device_Info_Ptr device;
    // usb halcyn varrow non-varrow ble classic bt | on-halcyn on-varrow on-ready paired-halcyn
    // supported-receiver supported unknown-ready
    const char* answers;
};

// Turns fourteen yes or no answers into one string, so a failing row shows its whole pattern at
// once. The calls must stay in the order of the columns listed in classification_row. For example,
// "0000000 1001110" reads as on-halcyn, paired-halcyn, supported-receiver and supported.
std::string classification_answers(const Device_Info_Ptr& d, const cf::device_info_map& rs) {
    const bool a[] = {cf::is_usb_device(d),
                      cf::is_halcyn_receiver(d),
                      cf::is_varrow_receiver(d),
                      cf::is_non_varrow_receiver(d),
                      cf::is_ble_device(d),
                      cf::is_classic_bluetooth_device(d),
                      cf::is_bluetooth_device(d),
                      cf::is_on_halcyn_receiver(d, rs),
                      cf::is_on_varrow_receiver(d, rs),
                      cf::is_on_non_varrow_receiver(d, rs),
                      cf::is_paired_on_halcyn_receiver(d, rs),
                      cf::is_on_supported_receiver(d, rs),
                      cf::is_supported_device(d, rs),
                      cf::is_unknown_non_varrow_device(d, rs)};
    std::string text;
    // The blank goes in before answer 7, which parts the seven questions about the record itself
    // from the seven that also need the receivers map.
    for (std::size_t i = 0; i < sizeof a / sizeof a[0]; ++i)
        text += std::string(i == 7 ? " " : "") + (a[i] ? "1" : "0");
    return text;
}

TEST_F(DeviceClassification, each_record_gets_the_answers_of_its_kind) {
    // Pid and method are judged separately: the varrow pid with method 3 is halcyn and varrow at
    // once, and with method 2 varrow and non-varrow. Port 255 is the last that counts as paired on
    // halcyn; at 256 the device is still on the receiver but no longer supported. A receiver name
    // also stops connection 4 from counting as bluetooth, and "Unknown name" has to match exactly,
    // on a varrow-ready receiver only.
    const classification_row rows[] = {
        {"halcyn receiver", receivers["halcyn"], "1100000 0000000"},
        {"varrow receiver by pid, whatever its method",
         classification_make("v", {2, 3, classification_test_varrow_pid}), "1110000 0000000"},
        {"varrow pid with varrow-ready method is both",
         classification_make("v", {2, 2, classification_test_varrow_pid}), "1011000 0000000"},
        {"non-varrow receiver", receivers["ready"], "1001000 0000000"},
        {"halcyn method but not usb", classification_make("w", {3, 3}), "0000000 0000000"},
        {"usb of no family", receivers["odd"], "1000000 0000000"},
        {"ble device", classification_make("b", {5}), "0000101 0000010"},
        {"classic bluetooth device", classification_make("c", {4}), "0000011 0000010"},
        {"bluetooth connection but on a receiver", classification_make("c", {4, 0, 0, "halcyn"}),
         "0000000 1001110"},
        {"paired on halcyn at port 255", classification_make("d", {3, 3, 0, "halcyn", 255}),
         "0000000 1001110"},
        {"on halcyn at port 256", classification_make("d", {3, 3, 0, "halcyn", 256}),
         "0000000 1000000"},
        {"on varrow", classification_make("d", {3, 0, 0, "varrow"}), "0000000 0100110"},
        {"on varrow-ready", classification_make("d", {3, 0, 0, "ready", 1, "Unknown"}),
         "0000000 0010110"},
        {"unknown on varrow-ready", classification_make("d", {3, 0, 0, "ready", 1, "Unknown name"}),
         "0000000 0010111"},
        {"trailing blank is not unknown",
         classification_make("d", {3, 0, 0, "ready", 1, "Unknown name "}), "0000000 0010110"},
        {"letter case is not unknown",
         classification_make("d", {3, 0, 0, "ready", 1, "unknown name"}), "0000000 0010110"},
        {"unknown name on varrow is not",
         classification_make("d", {3, 0, 0, "varrow", 1, "Unknown name"}), "0000000 0100110"},
        {"receiver not in the map", classification_make("d", {3, 3, 0, "gone"}), "0000000 0000000"},
        {"receiver entry without a record", classification_make("d", {3, 3, 0, "empty"}),
         "0000000 0000000"},
        {"on a receiver of no family", classification_make("d", {3, 3, 0, "odd"}),
         "0000000 0000000"},
        {"record of defaults", std::make_shared<classification_record>(), "0000000 0000000"},
        {"connection from a newer build", classification_make("n", {42, 42}), "0000000 0000000"},
        {"empty pointer", nullptr, "0000000 0000000"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(classification_answers(row.device, receivers), row.answers);
    }
}

TEST_F(DeviceClassification, without_a_varrow_product_id_no_record_is_a_varrow_receiver) {
    // An id of 0 means that none is set. The first record has pid 0 and would match by plain
    // comparison, so the zero has to be ruled out before pids are compared; the second shows that
    // the earlier id no longer counts.
    cf::set_varrow_receiver_product_id(0);
    EXPECT_FALSE(cf::is_varrow_receiver(classification_make("p", {2, 1, 0})));
    EXPECT_FALSE(cf::is_varrow_receiver(receivers["varrow"]));
}

TEST_F(DeviceClassification, the_varrow_product_id_is_the_first_varrow_model_of_the_deployment) {
    using dc = ombi::platform::deployment_config;
    dc::hardware_ids hw;
    // Without any receivers the result is 0, the same value that stands for no id.
    EXPECT_EQ(cf::varrow_receiver_product_id_of(hw), 0);
    // The first two entries are of other kinds and are passed over. Both 0x5a01 and 0x5a04 are
    // varrow, and the earlier one in the list wins.
    hw.receivers = {{0x5a02, dc::receiver_kind::halcyn, 6},
                    {0x5a03, dc::receiver_kind::varrow_ready, 6},
                    {0x5a01, dc::receiver_kind::varrow, 6},
                    {0x5a04, dc::receiver_kind::varrow, 1}};
    EXPECT_EQ(cf::varrow_receiver_product_id_of(hw), 0x5a01);
}

// The program never sets the id itself: a Varrow receiver is known by the deployment's id.
TEST(DeviceClassificationDeployed, the_varrow_product_id_starts_as_the_deployments) {
    const auto hardware = ombi::platform::deployment_config::instance().hardware();
    // Without this check a deployment that lists no varrow receiver would let the next comparison
    // pass as 0 against 0.
    ASSERT_NE(cf::varrow_receiver_product_id_of(hardware), 0);
    EXPECT_EQ(cf::get_varrow_receiver_product_id(), cf::varrow_receiver_product_id_of(hardware));
}

TEST_F(DeviceClassification, filters_keep_keys_and_share_the_records) {
    const auto halcyn = cf::halcyn_receivers(receivers);
    ASSERT_EQ(halcyn.size(), 1u);
    // Comparing raw pointers shows that the filtered map holds the same record and not an equal
    // copy.
    EXPECT_EQ(halcyn.at("halcyn").get(), receivers["halcyn"].get());
    const auto varrow = cf::varrow_receivers(receivers);
    ASSERT_EQ(varrow.size(), 1u);
    EXPECT_EQ(varrow.at("varrow").get(), receivers["varrow"].get());
    const auto ready = cf::non_varrow_receivers(receivers);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready.at("ready").get(), receivers["ready"].get());

    // Only "b" and "c" pass: "r" has a bluetooth connection but sits on a receiver, "u" has
    // connection 3, and "n" has no record.
    cf::device_info_map devices{{"b", classification_make("b", {5})},
                                {"c", classification_make("c", {4})},
                                {"r", classification_make("r", {4, 0, 0, "halcyn"})},
                                {"u", classification_make("u", {3, 0, 0, "halcyn"})},
                                {"n", nullptr}};
    const auto bt = cf::bluetooth_devices(devices);
    EXPECT_EQ(bt.size(), 2u);
    // The result is a plain sequence of records without keys, and its order is left open here.
    for (const auto& d : bt)
        EXPECT_TRUE(d == devices["b"] || d == devices["c"]);

    const cf::device_info_map none;
    EXPECT_TRUE(cf::halcyn_receivers(none).empty());
    EXPECT_TRUE(cf::varrow_receivers(none).empty());
    EXPECT_TRUE(cf::non_varrow_receivers(none).empty());
    EXPECT_TRUE(cf::bluetooth_devices(none).empty());
}

TEST_F(DeviceClassification, receiver_devices_come_in_id_order_and_skip_unknown_ids) {
    cf::device_info_map devices{{"b-2", classification_make("b-2", {3})},
                                {"a-1", classification_make("a-1", {3})},
                                {"c-3", classification_make("c-3", {3})},
                                {"z", nullptr}};
    // The ids are listed out of order, with two that yield nothing: "missing" has no entry in
    // devices, and "z" has an entry without a record. That leaves three of the five.
    cf::receiver_device_ids_map ids{{"halcyn", {"c-3", "missing", "a-1", "b-2", "z"}},
                                    {"varrow", {}}};
    const auto found = cf::receiver_devices("halcyn", ids, devices);
    // An assertion that ends the test, since the lines below index three elements.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0]->id(), "a-1");
    EXPECT_EQ(found[1]->id(), "b-2");
    EXPECT_EQ(found[2]->id(), "c-3");
    // A receiver with an empty id list and a receiver with no entry at all give the same empty
    // result.
    EXPECT_TRUE(cf::receiver_devices("varrow", ids, devices).empty());
    EXPECT_TRUE(cf::receiver_devices("nobody", ids, devices).empty());
}

} // namespace
