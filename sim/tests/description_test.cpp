/*
 * Checks how JSON descriptions of simulated devices become device_description values. Good input
 * is compared field by field, including the defaults filled in for what is left out. Bad input
 * must raise description_error with a message that names the offending field, so the message texts
 * are part of what is tested. The tests share no state; some read data files, the others parse
 * JSON written inline.
 */
#include <string>

#include <gtest/gtest.h>

#include "ombi/sim/device_description.h"
#include "sim_test_support.h"

namespace {

using ombi::sim::description_error;
using ombi::sim::parse_description;

// Pins the values of the shared mouse description. Other tests build their devices from the same
// mouse, so a change to its data shows up here first.
TEST(Description, TheMouseLoadsWithEveryField) {
    const auto d = ombi::sim::testing::mouse();
    EXPECT_EQ(d.product_id, 0x6A82);
    EXPECT_EQ(d.name, "Ombrisk Glide Mouse M7");
    EXPECT_EQ(d.device_type, 3);
    EXPECT_EQ(d.protocol, ombi::sim::wire_protocol::vexil20);
    // Sizes are asserted fatally before elements are read, since indexing past the end of a vector
    // is undefined.
    ASSERT_EQ(d.features.size(), 10u);
    EXPECT_EQ(d.features[4].id, 0x0020);
    EXPECT_EQ(d.features[4].flags, 0x20);
    // The lookup goes by feature id and returns a pointer to the entry, whose index is its place
    // in the feature table. An id the device lacks gives null, so the result has to be checked
    // before use.
    ASSERT_NE(d.feature_with_id(0x1D4B), nullptr);
    EXPECT_EQ(d.feature_with_id(0x1D4B)->index, 7);
    EXPECT_EQ(d.feature_with_id(0x2201), nullptr);
    EXPECT_EQ(d.firmware.unit_id, 0x1A2B3C4Du);
    ASSERT_EQ(d.firmware.entities.size(), 3u);
    EXPECT_EQ(d.firmware.entities[0].active, 1);
    EXPECT_EQ(d.firmware.entities[2].active, 3);
    // The extra bytes hold seven zeros here; the table of refusals below shows that a list of two
    // is not accepted.
    EXPECT_EQ(d.firmware.entities[1].extra, std::vector<std::uint8_t>(7, 0));
    ASSERT_TRUE(d.firmware.serial.has_value());
    EXPECT_EQ(d.battery.nominal_life, 300);
    EXPECT_EQ(d.cookie, 0);
}

// Entries may come in any order when they carry an index. The root is listed second here, yet it
// lands at position 0.
TEST(Description, ExplicitIndexesAreSortedIntoPlace) {
    const auto d = parse_description(R"({"product_id": 1, "name": "x", "features": [
        {"index": 1, "id": "0x0001"}, {"index": 0, "id": 0}]})");
    EXPECT_EQ(d.features[0].id, 0x0000);
    EXPECT_EQ(d.features[1].id, 0x0001);
    // A description without firmware data leaves the serial unset, so a reader has to test for it
    // first.
    EXPECT_FALSE(d.firmware.serial.has_value());
}

// Each row is a description with one mistake and a piece of text the error must contain. List
// elements are named by position from 0, as in features[1].index, so the message leads to the
// exact entry.
TEST(Description, BadDescriptionsAreRefusedNamingTheField) {
    struct row {
        const char* json;
        const char* mentions;
    };
    // Many rows sit just past a limit: 0x10000 for a 16-bit id, 256 for a byte, 17 bytes where c1
    // takes 16, and 16 where a gesture spec takes 15. The text 12ab fails because hexadecimal
    // needs its 0x. Indexes 0 and 2 leave a gap at 1, while 255 is refused for its own value.
    // Misspelt names such as nmae are errors too, not ignored. With max_length 4 and no names
    // given, the product name Mouse becomes the default name and is one byte too long.
    const row rows[] = {
        {"not json", "not JSON"},
        {"[]", "expected an object"},
        {R"({"name": "x", "features": [{"id": 0}]})", "product_id"},
        {R"({"product_id": "0x10000", "name": "x", "features": [{"id": 0}]})", "out of range"},
        {R"({"product_id": "12ab", "name": "x", "features": [{"id": 0}]})", "not a number"},
        {R"({"product_id": 1, "features": [{"id": 0}]})", "name"},
        {R"({"product_id": 1, "name": "x"})", "features"},
        {R"({"product_id": 1, "name": "x", "features": []})", "non-empty"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 1}]})", "root feature"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}, {"id": 0}]})", "twice"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}, {"index": 2, "id": 1}]})",
         "gaps"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0, "version": 256}]})",
         "features[0].version"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}, {"index": 255, "id": 1}]})",
         "features[1].index"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
             "protocol": {"vexil": "3.0"}})",
         "protocol.vexil"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
             "firmware": {"serial": "short"}})",
         "firmware.serial"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
             "firmware": {"entities": [{"prefix": "TOOLONG"}]}})",
         "prefix"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
             "firmware": {"entities": [{"extra": [1, 2]}]}})",
         "extra"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
             "battery": {"level": -1}})",
         "battery.level"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}], "cookie": "0x1FFFF"})",
         "cookie"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}], "keyboard_layout": 256})",
         "keyboard_layout"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}], "friendly_name": "Desk"})",
         "friendly_name: expected an object"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
             "friendly_name": {"nmae": "Desk"}})",
         "friendly_name.nmae: unknown field"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
             "friendly_name": {"name": 7}})",
         "friendly_name.name: expected a text"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
             "friendly_name": {"name": "Desk\u0000top"}})",
         "friendly_name.name: a zero byte"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
             "friendly_name": {"name": "Desk", "max_length": 3}})",
         "friendly_name.name: longer than max_length"},
        {R"({"product_id": 1, "name": "Mouse", "features": [{"id": 0}],
             "friendly_name": {"max_length": 4}})",
         "friendly_name.default_name: longer than max_length"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
             "friendly_name": {"max_length": 256}})",
         "friendly_name.max_length"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}], "dfu": []})",
         "dfu: expected an object"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}], "dfu": {"image": []}})",
         "dfu.image: unknown field"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}], "dfu": {"images": "00"}})",
         "dfu.images: expected a list"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}], "dfu": {"images": ["0"]}})",
         "dfu.images[0]: expected at most"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}], "dfu": {"images": ["0g"]}})",
         "dfu.images[0]: not a hexadecimal digit"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}], "dfu": {"images": [""]}})",
         "dfu.images[0]: an image needs at least one byte"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}], "dfu": {"images": [7]}})",
         "dfu.images[0]: expected a text"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
             "dfu": {"start_status": 256}})",
         "dfu.start_status"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
             "dfu_control": {"c4": "00"}})",
         "dfu_control.c4: unknown field"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
             "dfu_control": {"c1": "00112233445566778899aabbccddeeff00"}})",
         "dfu_control.c1: expected at most 16"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}], "gestures": []})",
         "gestures: expected an object"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}], "gestures": {"spec": []}})",
         "gestures.spec: unknown field"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
             "gestures": {"descriptor": ["0x8300", 65536]}})",
         "gestures.descriptor[1]: out of range"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
             "gestures": {"specs": ["00112233445566778899aabbccddeeff"]}})",
         "gestures.specs[0]: expected at most 15"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
             "gestures": {"param_defaults": "0010"}})",
         "gestures.param_defaults: expected a list"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}], "color_led": {"zone": []}})",
         "color_led.zone: unknown field"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
             "color_led": {"zones": [{"id": 65536}]}})",
         "color_led.zones[0].id: out of range"},
        {R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
             "color_led": {"zones": [{"effects": [{"info3": 1}]}]}})",
         "color_led.zones[0].effects[0].info3: unknown field"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.json);
        // Only description_error is caught. An exception of another type leaves the test and fails
        // it, so parser errors must not leak out under their own type.
        try {
            parse_description(r.json);
            // Reached only when parsing did not throw. The failure is not fatal, so the remaining
            // rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const description_error& e) {
            EXPECT_NE(std::string(e.what()).find(r.mentions), std::string::npos) << e.what();
        }
    }
}

// Descriptor entries may be hexadecimal texts or plain numbers, so 256 loads as 0x0100. Specs are
// hex strings with two digits to a byte: 0808 gives the bytes 8 and 8.
TEST(Description, TheGestureDescriptorLoads) {
    const ombi::sim::device_description d = ombi::sim::parse_description(
        R"({"product_id": 1, "name": "x", "features": [{"id": 0}],
            "gestures": {"descriptor": ["0x8300", 256], "specs": ["04", "0808"],
                         "param_defaults": ["0010"]}})");
    EXPECT_EQ(d.gestures.descriptor, (std::vector<std::uint16_t>{0x8300, 0x0100}));
    ASSERT_EQ(d.gestures.specs.size(), 2u);
    EXPECT_EQ(d.gestures.specs[1], (std::vector<std::uint8_t>{8, 8}));
    EXPECT_EQ(d.gestures.params, d.gestures.param_defaults) << "values start at the defaults";
}

// Covers what is filled in when the friendly name is missing or partly given. Name and default
// name each fall back to the product name. The maximum length is 32 unless stated, and grows to
// the length of a longer product name.
TEST(Description, FriendlyNamesFallBackToTheProductName) {
    struct row {
        const char* what;
        std::string json;
        std::string name, default_name;
        int max_length;
    };
    // Ends in a comma, so each row goes on with its own name field and closes the object.
    const std::string head = R"({"product_id": 1, "features": [{"id": 0}], )";
    // Forty bytes is past the usual 32, so the maximum has to become 40 for the name to fit.
    const std::string forty(40, 'n');
    // An empty name that is given stays empty; only a missing one falls back. The zero byte in the
    // last row is a JSON escape inside a raw string, so it appears only once the parser decodes
    // it. A product name is cut there, giving Mo, whereas a friendly name holding one is refused
    // in the table above.
    const row rows[] = {
        {"no friendly name", head + R"("name": "Mouse"})", "Mouse", "Mouse", 32},
        {"a long product name gets the room it needs", head + R"("name": ")" + forty + R"("})",
         forty, forty, 40},
        {"a given name, the default from the product",
         head + R"("name": "Mouse", "friendly_name": {"name": "Desk"}})", "Desk", "Mouse", 32},
        {"both given, room to spare",
         head + R"("name": "Mouse", "friendly_name": {"name": "", "default_name": "M",
                                                     "max_length": 8}})",
         "", "M", 8},
        {"a product name cut at its zero byte", head + R"("name": "Mo\u0000use"})", "Mo", "Mo", 32},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto d = parse_description(r.json);
        EXPECT_EQ(d.friendly_name.name, r.name);
        EXPECT_EQ(d.friendly_name.default_name, r.default_name);
        EXPECT_EQ(d.friendly_name.max_length, r.max_length);
        // None of the rows gives a layout, so 0 is the default. The named keyboard's file below
        // shows a value that was read.
        EXPECT_EQ(d.keyboard_layout, 0);
    }
    EXPECT_EQ(ombi::sim::load_description(ombi::sim::testing::data_file("named_keyboard.json"))
                  .keyboard_layout,
              0x12);
}

TEST(Description, AMissingFileIsADescriptionError) {
    // A file that cannot be read raises the same type as bad content, so one handler covers both.
    EXPECT_THROW(ombi::sim::load_description("/nonexistent/device.json"), description_error);
}

} // namespace
