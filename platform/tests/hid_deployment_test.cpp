/*
 * Checks how a deployment_config turns the "hardware" object of its JSON into typed device ids.
 * Each test gets a config from load or parse and then calls hardware(), which converts the values
 * and is where a bad one comes to light. The first test ties the shipped file to
 * simulated_hardware(), so a change to one of them has to be made in the other too. The other two
 * feed literal JSON to parse, first with good values and partial settings, then with malformed
 * ones that must end in a deployment_error.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ombi/platform/deployment_config.h"
#include "ombi/platform/hid.h"

// The hardware ids of the deployment file: what ships describes the simulator, what a real
// deployment writes is read strictly.

namespace {

namespace fs = std::filesystem;
using ombi::platform::deployment_config;
using ombi::platform::deployment_error;
using kind = deployment_config::receiver_kind;

TEST(HidDeploymentIds, TheShippedFileDescribesTheSimulatedHardware) {
    const char* source = std::getenv("OMBI_TEST_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    // The path is built from the source directory, so the test reads the file in the source tree
    // whatever directory it is started from.
    const auto config =
        deployment_config::load(fs::path(source) / ".." / "deploy" / "ombiquen-deployment.json");
    // Keys that are not set take the simulator's values, so comparing a config that was not read
    // from the file would prove little.
    ASSERT_TRUE(config.loaded_from_file());
    EXPECT_EQ(config.get_string(ombi::platform::hid::backend_key, ""), "sim");
    const auto shipped = config.hardware();
    const auto simulated = deployment_config::simulated_hardware();
    EXPECT_EQ(shipped.vendor_id, simulated.vendor_id);
    EXPECT_EQ(shipped.receivers, simulated.receivers);
    EXPECT_EQ(shipped.receiver_range_first, simulated.receiver_range_first);
    EXPECT_EQ(shipped.receiver_range_last, simulated.receiver_range_last);
    EXPECT_EQ(shipped.second_collection_only_product_id,
              simulated.second_collection_only_product_id);
    EXPECT_EQ(shipped.brennic_product_ids, simulated.brennic_product_ids);
}

TEST(HidDeploymentIds, ARealDeploymentSetsEachValue) {
    // Ids may be JSON numbers or text, and both spellings are mixed within one list: 49154 is
    // 0xC002 and 45058 is 0xB002.
    const auto ids = deployment_config::parse(R"({"hardware":{
            "vendor_id": "0x1A2B",
            "receivers": [{"product_id": "0xc001", "kind": "halcyn", "slots": 1},
                          {"product_id": 49154, "kind": "varrow_ready", "slots": 7}],
            "receiver_product_id_range": ["0xc000", "0xc0ff"],
            "second_collection_only_product_id": "0100",
            "brennic_product_ids": ["0xb001", 45058]}})",
                                              "test")
                         .hardware();
    EXPECT_EQ(ids.vendor_id, 0x1A2B);
    EXPECT_EQ(ids.receivers, (std::vector<deployment_config::receiver_model>{
                                 {0xC001, kind::halcyn, 1}, {0xC002, kind::varrow_ready, 7}}));
    EXPECT_EQ(ids.receiver_range_first, 0xC000);
    EXPECT_EQ(ids.receiver_range_last, 0xC0FF);
    // Read as octal, "0100" would give 64.
    EXPECT_EQ(ids.second_collection_only_product_id, 100) << "decimal, not octal";
    EXPECT_EQ(ids.brennic_product_ids, (std::vector<std::uint16_t>{0xB001, 0xB002}));

    const auto only_vendor = deployment_config::parse(R"({"hardware":{"vendor_id":7}})", "test");
    EXPECT_EQ(only_vendor.hardware().vendor_id, 7);
    EXPECT_EQ(only_vendor.hardware().receivers, deployment_config::simulated_hardware().receivers)
        << "what is not set stays as the simulator has it";
}

TEST(HidDeploymentIds, MalformedHardwareIsAnErrorNamingTheKey) {
    // The key column is the text the error must contain. Several rows sit right at an edge:
    // 0x10000 is 65536, one more than 16 bits hold, and the duplicate row writes the same product
    // as 1 and as "0x1", so ids have to be compared after conversion and not as text.
    const struct {
        const char* name;
        const char* json;
        const char* key;
    } cases[] = {
        {"not an object", R"({"hardware": 3})", "\"hardware\""},
        {"id over 16 bits", R"({"hardware":{"vendor_id":"0x10000"}})", "hardware.vendor_id"},
        {"negative id", R"({"hardware":{"vendor_id":-1}})", "hardware.vendor_id"},
        {"id with trailing text", R"({"hardware":{"vendor_id":"0x12zz"}})", "hardware.vendor_id"},
        {"empty id", R"({"hardware":{"vendor_id":""}})", "hardware.vendor_id"},
        {"bare 0x", R"({"hardware":{"vendor_id":"0x"}})", "hardware.vendor_id"},
        {"signed text", R"({"hardware":{"vendor_id":"-5"}})", "hardware.vendor_id"},
        {"id of another type", R"({"hardware":{"vendor_id":true}})", "hardware.vendor_id"},
        {"receivers not a list", R"({"hardware":{"receivers":{}}})", "hardware.receivers"},
        {"receiver without slots",
         R"({"hardware":{"receivers":[{"product_id":1,"kind":"varrow"}]}})", "hardware.receivers"},
        {"unknown kind",
         R"({"hardware":{"receivers":[{"product_id":1,"kind":"other","slots":6}]}})",
         "hardware.receivers.kind"},
        {"slot count the hardware has not",
         R"({"hardware":{"receivers":[{"product_id":1,"kind":"varrow","slots":3}]}})",
         "hardware.receivers.slots"},
        {"one product twice",
         R"({"hardware":{"receivers":[{"product_id":1,"kind":"varrow","slots":6},
                                      {"product_id":"0x1","kind":"halcyn","slots":1}]}})",
         "hardware.receivers"},
        {"range of one id", R"({"hardware":{"receiver_product_id_range":["0x1"]}})",
         "hardware.receiver_product_id_range"},
        {"range upside down", R"({"hardware":{"receiver_product_id_range":[9, 8]}})",
         "hardware.receiver_product_id_range"},
        {"brennic ids not a list", R"({"hardware":{"brennic_product_ids":"0x1"}})",
         "hardware.brennic_product_ids"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The parse stays outside the try because these texts are valid JSON: the complaint has to
        // come from hardware(), and an exception thrown here would fail the test.
        const auto config = deployment_config::parse(c.json, "test");
        try {
            (void)config.hardware();
            ADD_FAILURE() << "accepted";
        } catch (const deployment_error& e) {
            // Only the key is looked for, so the rest of the message can be reworded without
            // touching the table.
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
    }
}

} // namespace
