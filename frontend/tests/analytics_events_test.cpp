// Front-end analytics: the payloads against their keys, the words, and the posting.
#include "analytics/event_sender.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <ombi/protocol/corvel.pb.h>
#include <ombi/protocol/devices.pb.h>
#include <ombi/router/router.h>
#include <ombi/testing/log_capture.h>

namespace {

namespace an = ombi::frontend::analytics;
namespace cf = ombi::frontend;
using analytics_record = ombi::protocol::devices::Device_Info;
using ombi::devices::Device_Info_Ptr;

// The digest expected for unit id 12345, which SetUp gives to receiver "h".
const std::string analytics_sha_12345 =
    "5994471abb01112afcc18159f6cc74b4f511b99806da59b3caf5a9c173cacfc5";
const std::string analytics_sha_777 =
    "eaf89db7108470dc3f6b23ea90618264b3e8f8b6145371667c4055e9c5ce9f52";
// The digest expected for unit id 4000000000. That number is above 2147483647, so a conversion
// through a signed 32-bit integer would hash other digits and fail the payload rows.
const std::string analytics_sha_4e9 =
    "cf675426c68e83bf53867a965d3c7373f2c54a720c5d443f5193e6b7269ddd0b";

// Filled by position, so the order of the fields is part of every row that uses it: {"b", 4} sets
// the id and the connection and leaves the rest at zero or empty. A field added in the middle
// would shift the values of the longer rows.
struct analytics_fields {
    std::string id;
    int connection = 0;
    int method = 0;
    std::uint32_t pid = 0;
    std::string receiver;
    std::string model;
    std::uint32_t unit_id = 0;
    std::uint32_t ext = 0;
    int state = 0;
    std::string path;
};

// The enums are plain integers in analytics_fields and cast here, so that a row can hold a value
// without an enumerator of its own, such as state 99.
Device_Info_Ptr analytics_make(const analytics_fields& f) {
    auto r = std::make_shared<analytics_record>();
    r->set_id(f.id);
    r->set_connection_type(
        static_cast<ombi::protocol::devices::Device_Interface_Connection>(f.connection));
    r->set_pairing_method(static_cast<ombi::protocol::devices::Receiver_PairingMethod>(f.method));
    r->set_pid(f.pid);
    r->set_receiver(f.receiver);
    r->set_device_model(f.model);
    r->set_unit_id(f.unit_id);
    r->set_extended_model_id(f.ext);
    r->set_state(static_cast<ombi::protocol::devices::Device_State>(f.state));
    r->set_path(f.path);
    return r;
}

// Provides three receivers, keyed by id, which differ in pairing method and product id. The Varrow
// product id is state outside the fixture: SetUp saves and replaces it, and TearDown puts it back,
// which gtest also does after a failed assertion in the test body.
class AnalyticsEvents : public ::testing::Test {
protected:
    void SetUp() override {
        saved_pid_ = cf::get_varrow_receiver_product_id();
        // Must equal the product id of receiver "v" below, so that the tests do not depend on the
        // value set before them.
        cf::set_varrow_receiver_product_id(0x5a01);
        // The only receiver with unit id 12345, whose digest the payload tests expect as its
        // receiver_id. Positions two to four are connection 2, pairing method 3 and the product
        // id; the 10 near the end is the state expected as "active".
        receivers["h"] = analytics_make({"h", 2, 3, 0x5a02, "", "rcv", 12345, 0, 10, "/dev/h"});
        receivers["v"] = analytics_make({"v", 2, 1, 0x5a01, "", "rcv", 777, 0, 10, "/dev/v"});
        receivers["r"] = analytics_make({"r", 2, 2, 0x5a03, "", "rcv", 0, 0, 10, "/dev/r"});
    }
    void TearDown() override { cf::set_varrow_receiver_product_id(saved_pid_); }

    cf::device_info_map receivers;
    std::uint16_t saved_pid_ = 0;
};

struct analytics_word_row {
    const char* name;
    Device_Info_Ptr device;
    const char* conntype;
    const char* state;
};

// Covers both word functions with one table. State 10 gives "active" and 7 "inactive"; the other
// values tried (0, 2, 3, 99) and a null device give "sleep". A connection type that cannot be told
// gives an empty word, not an error.
TEST_F(AnalyticsEvents, words_for_connection_and_state) {
    // Connection 3 takes its word from the receiver the device names: "h" gives "Halcyn", while
    // "gone" is not in the map and gives "". Connections 4 and 5 need no receiver. The row "u" has
    // connection 2 and names "h", yet stays empty: for that type the receiver field does not
    // count.
    const analytics_word_row rows[] = {
        {"halcyn receiver", receivers["h"], "Halcyn", "active"},
        {"varrow receiver", receivers["v"], "Varrow", "active"},
        {"varrow-ready receiver", receivers["r"], "Varrow Ready", "active"},
        {"usb of no family naming a receiver", analytics_make({"u", 2, 0, 1, "h"}), "", "sleep"},
        {"on halcyn", analytics_make({"d", 3, 0, 0, "h", "", 0, 0, 7}), "Halcyn", "inactive"},
        {"on varrow", analytics_make({"d", 3, 0, 0, "v", "", 0, 0, 3}), "Varrow", "sleep"},
        {"on varrow-ready", analytics_make({"d", 3, 0, 0, "r", "", 0, 0, 2}), "Varrow Ready",
         "sleep"},
        {"classic bluetooth", analytics_make({"b", 4}), "Bluetooth", "sleep"},
        {"ble", analytics_make({"b", 5}), "Ble", "sleep"},
        {"on an unknown receiver", analytics_make({"d", 3, 0, 0, "gone"}), "", "sleep"},
        {"state from a newer build", analytics_make({"d", 3, 0, 0, "", "", 0, 0, 99}), "", "sleep"},
        {"empty pointer", nullptr, "", "sleep"},
    };
    for (const auto& row : rows) {
        // Adds the row's name to a failure message, since the expectations share their source
        // lines across rows.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(an::connection_type_word(row.device, receivers), row.conntype);
        EXPECT_EQ(an::device_state_word(row.device), row.state);
    }
}

struct analytics_payload_row {
    const char* name;
    nlohmann::json payload;
    std::string text;
};

// Compares the serialised text, not the JSON values, so key order, spacing and the difference
// between an absent key, null and an empty string are all part of what is checked.
TEST_F(AnalyticsEvents, payloads_carry_the_keys_in_ascending_order_as_compact_text) {
    // m1 hangs on receiver "h" and has a serial; k1 names no receiver and has unit id 0. Between
    // them they cover the optional keys and the filter by receiver.
    cf::device_info_map paired{
        {"m1", analytics_make({"m1", 3, 0, 0, "h", "mouse", 4000000000u, 9, 10})},
        {"k1", analytics_make({"k1", 4, 0, 0, "", "keyboard", 0, 0, 7})},
    };
    // Describes the same device as m1, so the pairing rows can expect the same serial and list
    // entry as the unpairing row.
    ombi::protocol::devices::Receiver_PairingState finished;
    finished.set_receiver_id("h");
    finished.mutable_paired_device()->set_device_model("mouse");
    finished.mutable_paired_device()->set_extended_model_id(9);
    finished.mutable_paired_device()->set_unit_id(4000000000u);
    finished.mutable_paired_device()->set_connection_type(
        ombi::protocol::devices::Device_Interface_Connection_WIRELESS);
    ombi::protocol::devices::Receiver_PairingState bare; // no paired device, no receiver id

    // An entry in a "devices" list has only the model and the serial; the connection word and
    // extid belong to the outer payload.
    const std::string m1_entry = R"({"pid":"mouse","serial":")" + analytics_sha_4e9 + R"("})";
    // Rules the rows fix: "serial" is left out for unit id 0, "receiver_id" is left out when the
    // receiver is unknown or null, "extid" is text even when 0, and a list without devices is
    // null, not []. The unpaired m1 is still in the map here, so it appears in its own event's
    // list. With a null receiver the pairing payload still lists m1, though its connection word is
    // empty.
    const analytics_payload_row rows[] = {
        {"device with serial", an::build_device_event_payload(paired["m1"], receivers),
         R"({"conntype":"Halcyn","extid":"9","pid":"mouse","serial":")" + analytics_sha_4e9 +
             R"(","state":"active"})"},
        {"device with unit id 0", an::build_device_event_payload(paired["k1"], receivers),
         R"({"conntype":"Bluetooth","extid":"0","pid":"keyboard","state":"inactive"})"},
        {"devices of a halcyn receiver", an::receiver_devices_payload("h", paired),
         "[" + m1_entry + "]"},
        {"devices of a receiver with none", an::receiver_devices_payload("v", paired), "null"},
        {"unpair on a known receiver",
         an::build_unpair_event_payload(paired["m1"], paired, receivers),
         R"({"conntype":"Halcyn","devices":[)" + m1_entry + R"(],"extid":"9","pid":"mouse",)" +
             R"("receiver_id":")" + analytics_sha_12345 + R"(","serial":")" + analytics_sha_4e9 +
             R"("})"},
        {"unpair on an unknown receiver",
         an::build_unpair_event_payload(analytics_make({"x", 3, 0, 0, "gone", "pen"}), paired,
                                        receivers),
         R"({"conntype":"","devices":null,"extid":"0","pid":"pen"})"},
        {"pair on a halcyn receiver",
         an::build_pair_event_payload(finished, paired, receivers, receivers["h"]),
         R"({"conntype":"Halcyn","devices":[)" + m1_entry + R"(],"extid":"9","pid":"mouse",)" +
             R"("receiver_id":")" + analytics_sha_12345 + R"(","serial":")" + analytics_sha_4e9 +
             R"("})"},
        {"pair without a receiver",
         an::build_pair_event_payload(finished, paired, receivers, nullptr),
         R"({"conntype":"","devices":[)" + m1_entry + R"(],"extid":"9","pid":"mouse","serial":")" +
             analytics_sha_4e9 + R"("})"},
        {"pair with nothing in the record",
         an::build_pair_event_payload(bare, {}, receivers, nullptr),
         R"({"conntype":"","devices":null,"extid":"0","pid":""})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(an::payload_text(row.payload), row.text);
    }
}

// Receiver "v" has a unit id as well (777) and still yields its path, so the kind of receiver
// decides, not whether there is a number to hash. A null receiver gives an empty string.
TEST_F(AnalyticsEvents, receiver_ids_are_hashed_for_halcyn_and_paths_otherwise) {
    EXPECT_EQ(an::receiver_id_value(receivers["h"]), analytics_sha_12345);
    EXPECT_EQ(an::receiver_id_value(receivers["v"]), "/dev/v");
    EXPECT_EQ(an::receiver_id_value(receivers["r"]), "/dev/r");
    EXPECT_EQ(an::receiver_id_value(nullptr), "");
}

TEST_F(AnalyticsEvents, the_host_payload_lists_receivers_cpu_and_gpu) {
    // Fifteen different values, so that two swapped fields would show up in the expected text.
    an::host_information host{"1", "2",  "3",  "4",  "5",  "6",  "7", "8",
                              "9", "10", "11", "12", "13", "14", "15"};
    const std::string cpu_gpu =
        R"("cpu":{"currentclockspeed":"1","family":"2","loadpercentage":"3","manufacturer":"4",)"
        R"("maxclockspeed":"5","name":"6","numberofcores":"7"},)"
        R"("gpu":{"vidbits":"8","vidcompat":"9","vidhorz":"10","vidname":"11","vidproc":"12",)"
        R"("vidram":"13","vidref":"14","vidvert":"15"})";
    EXPECT_EQ(an::payload_text(an::build_host_info_payload({}, {}, host)),
              "{" + cpu_gpu + R"(,"ombireceivers":null})");
    // Device "d" has unit id 0, so its entry is just the model, and the Varrow receiver is
    // identified by its path.
    cf::device_info_map one{{"v", receivers["v"]}};
    cf::device_info_map paired{{"d", analytics_make({"d", 3, 0, 0, "v", "mouse"})}};
    EXPECT_EQ(an::payload_text(an::build_host_info_payload(one, paired, host)),
              "{" + cpu_gpu +
                  R"(,"ombireceivers":[{"conntype":"Varrow","devices":[{"pid":"mouse"}],)"
                  R"("receiver_id":"/dev/v"}]})");
}

// nlohmann's dump() throws on invalid UTF-8 by default, so payload_text() has to handle such names
// itself: a device's name must not cost the event.
TEST_F(AnalyticsEvents, texts_that_are_not_utf8_do_not_fail_the_payload) {
    // The bytes 0xff and 0xfe never occur in UTF-8. Only the part up to the "m" is checked, which
    // leaves open what stands in for the bad bytes.
    const auto odd = analytics_make({"d", 4, 0, 0, "", std::string("m\xff\xfe", 3)});
    const std::string text = an::payload_text(an::build_device_event_payload(odd, receivers));
    EXPECT_NE(text.find(R"("pid":"m)"), std::string::npos);
    const auto named = analytics_make({"d", 4, 0, 0, "", "Maus \xc3\xa4"});
    EXPECT_NE(
        an::payload_text(an::build_device_event_payload(named, receivers)).find("Maus \xc3\xa4"),
        std::string::npos);
}

// ---- posting ----

struct analytics_posted {
    int category;
    std::string id;
    std::string data;
    bool synchronous;
};

// Runs a real event_sender against a poster that records the event and answers with `accept`, so
// no router is needed.
class AnalyticsSender : public AnalyticsEvents {
protected:
    // The lambda uses `posted` and `accept`, which are declared after the sender. It touches them
    // only when an event is posted, after the fixture has been built.
    an::event_sender sender{[this](const ombi::protocol::corvel::Event& e) {
        posted.push_back({e.category(), e.id(), e.data(), e.synchronous()});
        return accept;
    }};
    std::vector<analytics_posted> posted;
    bool accept = true;
    ombi::testing::log_capture logs;
};

// One operation with the event and log lines it should cause. An empty success_line or
// failure_line means that the line is not checked.
struct analytics_post_row {
    const char* name;
    std::function<bool(an::event_sender&)> post;
    int category;
    std::string id;
    std::string data;
    std::string success_line; // (level Info)
    std::string failure_line;
    std::uint32_t failure_level;
};

// Runs the table twice, with the poster accepting and then refusing. The event handed over must be
// the same both times; only the returned value and the log lines differ.
TEST_F(AnalyticsSender, each_operation_posts_its_category_id_and_payload_and_logs_the_outcome) {
    const auto rec = analytics_make({"b", 4, 0, 0, "", "kb", 0, 3, 10});
    const std::string dev = R"({"conntype":"Bluetooth","extid":"3","pid":"kb","state":"active"})";
    const analytics_post_row rows[] = {
        {"event",
         [](auto& s) {
             // The nested braces make a JSON object with one key, {"enabled":1}. This row has no
             // lines of its own to expect, only the general ones checked for every row.
             return s.post_event(an::category::APP, "auto_update", {{"enabled", 1}});
         },
         1, "auto_update", R"({"enabled":1})", "", "", 1},
        {"click", [](auto& s) { return s.post_click_event("home_pg", "add-new-device"); }, 5,
         "click", R"({"elemid":"add-new-device","pgname":"home_pg","typinter":"mouse click"})",
         R"(Click event is posted with payload: {"elemid":"add-new-device","pgname":"home_pg","typinter":"mouse click"}.)"
         "\n",
         R"(Failed to post click event with payload: {"elemid":"add-new-device","pgname":"home_pg","typinter":"mouse click"})"
         "\n",
         1},
        {"page enter", [](auto& s) { return s.post_page_enter_event("NA"); }, 5, "pg_enter",
         R"({"pgname":"NA"})", "Page enter event is posted with payload: {\"pgname\":\"NA\"}.\n",
         "Failed to post page enter event with payload: {\"pgname\":\"NA\"}\n", 1},
        {"window",
         [](auto& s) { return s.post_window_event("resize", QRect(-5, 7, 516, 600), "home_pg"); },
         5, "wnd",
         R"({"appx":-5,"appy":7,"hght":600,"pgname":"home_pg","wdth":516,"wndaction":"resize"})",
         "Window analytic event is posted\n",
         R"(Failed to post window event with payload: {"appx":-5,"appy":7,"hght":600,"pgname":"home_pg","wdth":516,"wndaction":"resize"})"
         "\n",
         1},
        {"device", [&](auto& s) { return s.post_device_event("connect", rec, receivers); }, 3,
         "connect", dev, "Device 'connect' event is posted.\n",
         "Failed to post device 'connect' event with payload: " + dev + "\n", 1},
        {"config payload",
         [](auto& s) {
             return s.post_config_event("unpair", nlohmann::json{{"pid", "x"}});
         },
         2, "unpair", R"({"pid":"x"})", "Config 'unpair' event is posted.\n",
         "Failed to post config 'unpair' event with payload: {\"pid\":\"x\"}\n", 1},
        {"config device", [&](auto& s) { return s.post_config_event("pair", rec, receivers); }, 2,
         "pair", dev, "Config 'pair' event is posted.\n",
         "Failed to post config 'pair' event with payload: " + dev + "\n", 1},
        {"app run", [](auto& s) { return s.post_app_run_event("StandardUser", "standalone"); }, 1,
         "run", R"({"role":"StandardUser","trigger":"standalone"})",
         "App run event is posted with data: "
         "{\"role\":\"StandardUser\",\"trigger\":\"standalone\"}\n",
         "Failed to post app run event with data: "
         "{\"role\":\"StandardUser\",\"trigger\":\"standalone\"}\n",
         3},
    };
    for (bool accepted : {true, false}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (accepted ? " accepted" : " refused"));
            // Set and cleared before the call, so that events and lines of the row before cannot
            // satisfy this one's expectations.
            accept = accepted;
            posted.clear();
            logs.clear();
            EXPECT_EQ(row.post(sender), accepted);
            // An ASSERT, because the lines below index posted[0], which does not exist if nothing
            // was posted.
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].category, row.category);
            EXPECT_EQ(posted[0].id, row.id);
            EXPECT_EQ(posted[0].data, row.data);
            EXPECT_FALSE(posted[0].synchronous);
            if (accepted) {
                // The general line for the event comes at level 4, in addition to the operation's
                // own line at level 3.
                EXPECT_TRUE(logs.has("frontend", 4,
                                     "Posted corvel event '" + row.id +
                                         "' with payload: " + row.data + ".\n"));
                if (!row.success_line.empty())
                    EXPECT_TRUE(logs.has("frontend", 3, row.success_line));
            } else {
                EXPECT_TRUE(logs.has("frontend", 1,
                                     "Error in posting corvel event '" + row.id +
                                         "' with payload: " + row.data));
                // The level is taken from the row because it varies: a refused app run is logged
                // at 3, the other operations here at 1.
                if (!row.failure_line.empty())
                    EXPECT_TRUE(logs.has("frontend", row.failure_level, row.failure_line));
            }
        }
    }
}

// Kept apart from the table because the payload is not spelled out: the expected line is built
// from the data that was actually posted.
TEST_F(AnalyticsSender, a_host_info_post_that_fails_logs_at_info) {
    accept = false;
    EXPECT_FALSE(sender.post_host_info_event({}, {}, {}));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].category, 6);
    EXPECT_EQ(posted[0].id, "host_info");
    EXPECT_TRUE(
        logs.has("frontend", 3,
                 "Failed to post host info event is posted with data: " + posted[0].data + "\n"));
}

// The exception must end inside the sender and come out as false; if it escaped, gtest would
// report the test as failed.
TEST_F(AnalyticsSender, a_poster_that_throws_counts_as_a_failed_post) {
    // The return type has to be written out: a body that only throws would be deduced as void,
    // which does not fit a poster returning bool.
    an::event_sender throwing{[](const ombi::protocol::corvel::Event&) -> bool {
        throw std::runtime_error("endpoint gone");
    }};
    EXPECT_FALSE(throwing.post_page_enter_event("home_pg"));
}

// Uses the process-wide router, so it needs none to exist at the start and removes its own at the
// end.
TEST_F(AnalyticsSender, without_analytics_the_router_answers_no_such_path_and_posting_goes_on) {
    // No router at all: refused with a line, nothing thrown.
    ASSERT_EQ(ombi::router::router::instance(), nullptr);
    // Built without a poster, and before the router exists. The same object later gets an answer
    // from the router, so the instance is looked up when posting, not at construction.
    an::event_sender through_router;
    EXPECT_FALSE(through_router.post_page_enter_event("home_pg"));

    ombi::router::router::create("OmbiQuen");
    ombi::router::router::instance()->start();
    // Drops the lines from the refused first post and the router's start, so that only the next
    // post can supply the one looked for.
    logs.clear();
    EXPECT_FALSE(through_router.post_click_event("home_pg", "back"));
    bool no_such_path = false;
    // Looks for a single level 1 line with both the path and the code -3; the two in separate
    // lines would not do.
    for (const auto& l : logs.lines())
        no_such_path |= l.level == 1 && l.message.find("/corvel/event") != std::string::npos &&
                        l.message.find("-3") != std::string::npos;
    EXPECT_TRUE(no_such_path);
    // A second post after the router's refusal is refused in the same way, without an exception.
    EXPECT_FALSE(through_router.post_page_enter_event("home_pg"));
    // The checks since create() are EXPECTs, so a failure there still reaches this clean-up and
    // leaves no router behind for other tests.
    ombi::router::router::instance()->stop();
    ombi::router::router::destroy();
}

} // namespace
