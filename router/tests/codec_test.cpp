// The local API's two envelope encodings. Payloads are typed by the route they are sent
// to, whatever the sender says their type is.
#include <gmock/gmock.h>
#include <google/protobuf/any.pb.h>
#include <google/protobuf/struct.pb.h>

#include <ombi/protocol/devices.pb.h>
#include <ombi/router/message_protocol.h>
#include <ombi/util/protobuf_utils.h>

#include "json_depth.h"
#include "log_support.h"
#include "support/codec_fixture.h"

namespace ombi::router::testing {
namespace {

using ombi::protocol::Message;
using ombi::protocol::Result;
namespace kit = ombi::platform::kit;

// Checks how the JSON and binary codecs turn an envelope into a Message and back, and what reaches
// the log when they refuse one. The parse tests run tables of inputs with their expected outcome;
// where the log is checked row by row it is cleared before each parse, so that a line belongs to
// its own row. The route in the path decides the payload's type, so a payload kept on /typed is
// dropped or refused on /untyped. The json_depth and log_support tests call those helpers directly
// and need no fixture.
TEST_F(codecs, json_parse) {
    struct row {
        const char* name;
        std::string text;
        bool ok;
        std::function<void(const Message&)> check;
        std::uint32_t log_level;
        // Null means more than no check: the row must then leave no error line at all.
        const char* log_text;
    };
    auto no_payload = [](const Message& m) { EXPECT_FALSE(m.has_payload()); };
    // The NUL row is joined from std::string pieces because a plain literal would already end at
    // the NUL when the string is built from it, and the garbage after it would not reach the
    // codec.
    const std::vector<row> rows = {
        {"lower-case verb", R"({"verb":"get","path":"/routes"})", true,
         [](const Message& m) {
             EXPECT_EQ(m.verb(), Message::GET);
             EXPECT_EQ(m.path(), "/routes");
             EXPECT_FALSE(m.has_payload());
         },
         0, nullptr},
        {"schema field names", R"({"verb":"SET","path":"/untyped","msg_id":"7","origin":"o"})",
         true,
         [](const Message& m) {
             // The schema spelling msg_id is read here, while serialize writes msgId, so both
             // spellings have to be understood.
             EXPECT_EQ(m.msg_id(), "7");
             EXPECT_EQ(m.origin(), "o");
         },
         0, nullptr},
        {"payload on a route without a type is dropped",
         R"({"verb":"SET","path":"/untyped","payload":{"@type":"x","a":1}})", true, no_payload, 0,
         nullptr},
        {"payload typed by the route, not by @type",
         R"({"verb":"SET","path":"/typed","payload":{"@type":"type.googleapis.com/ombi.protocol.Routes","code":"NOT_FOUND","what":"w"}})",
         true,
         [](const Message& m) {
             EXPECT_EQ(m.payload().type_url(), "type.googleapis.com/ombi.protocol.Result");
             Result r;
             ASSERT_TRUE(m.payload().UnpackTo(&r));
             EXPECT_EQ(r.code(), Result::NOT_FOUND);
             EXPECT_EQ(r.what(), "w");
         },
         0, nullptr},
        {"@type naming no type at all",
         R"({"verb":"SET","path":"/typed","payload":{"@type":"nonsense"}})", true,
         [](const Message& m) { EXPECT_TRUE(m.payload().Is<Result>()); }, 0, nullptr},
        {"text ends at its first NUL",
         std::string(R"({"verb":"GET","path":"/routes"})") + '\0' + "garbage", true, no_payload, 0,
         nullptr},
        {"payload member unknown to the route's type",
         R"({"verb":"SET","path":"/typed","payload":{"nope":1}})", false, nullptr,
         kit::LOG_LEVEL_ERROR, "JsonStringToMessage payload failure ("},
        {"payload enum names are exact",
         R"({"verb":"SET","path":"/typed","payload":{"code":"not_found"}})", false, nullptr,
         kit::LOG_LEVEL_ERROR, "JsonStringToMessage payload failure ("},
        {"unknown envelope member", R"({"verb":"GET","path":"/routes","extra":1})", false, nullptr,
         kit::LOG_LEVEL_ERROR, "JsonStringToMessage failure ("},
        {"array", R"([1,2])", false, nullptr, kit::LOG_LEVEL_ERROR,
         "JsonStringToMessage failure ("},
        {"syntax error", R"({"verb":)", false, nullptr, kit::LOG_LEVEL_ERROR, "invalid json ("},
        {"text that is not UTF-8", "{\"verb\":\"GET\",\"path\":\"/\xff\"}", false, nullptr,
         kit::LOG_LEVEL_ERROR, "invalid json ("},
        {"payload text that is not UTF-8",
         "{\"verb\":\"SET\",\"path\":\"/typed\",\"payload\":{\"what\":\"\xc0\xaf\"}}", false,
         nullptr, kit::LOG_LEVEL_ERROR, "invalid json ("},
        {"lone surrogate escape", R"({"verb":"GET","path":"/\ud800"})", false, nullptr,
         kit::LOG_LEVEL_ERROR, "invalid json ("},
        {"no verb", R"({"path":"/routes"})", false, nullptr, kit::LOG_LEVEL_ERROR,
         "invalid message\n"},
        {"verb INVALID", R"({"verb":"INVALID","path":"/routes"})", false, nullptr,
         kit::LOG_LEVEL_ERROR, "invalid message\n"},
        {"no path", R"({"verb":"GET"})", false, nullptr, kit::LOG_LEVEL_ERROR, "invalid message\n"},
    };
    auto json = message_protocol::create("json");
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        log_->clear();
        Message m;
        EXPECT_EQ(json->parse(c.text, m), c.ok);
        if (c.ok && c.check)
            c.check(m);
        // A payload dropped on a route without a type is no error, so that row too demands a log
        // without error lines.
        if (c.log_text)
            EXPECT_TRUE(log_->contains(c.log_level, c.log_text));
        else
            EXPECT_FALSE(log_->contains(kit::LOG_LEVEL_ERROR, ""));
    }
}

// The unknown member bogus is what gets the payload refused. The passkey beside it is well-formed,
// so the log line has a value to hide.
TEST_F(codecs, a_refused_payload_is_logged_without_its_passkey) {
    auto json = message_protocol::create("json");
    Message m;
    EXPECT_FALSE(json->parse(
        R"({"verb":"SET","path":"/pair","payload":{"passkey":"MTIzNDU2","bogus":1}})", m));
    // Without this the search below would pass on a log that holds no line about the payload.
    ASSERT_TRUE(log_->contains(kit::LOG_LEVEL_ERROR, "JsonStringToMessage payload failure"));
    for (const auto& line : log_->lines())
        EXPECT_THAT(line.message, ::testing::Not(::testing::HasSubstr("MTIzNDU2")));
    // The input has no space after the colon, so this matches the indented reprint: the other
    // member stays readable while the passkey is hidden.
    EXPECT_TRUE(log_->contains(kit::LOG_LEVEL_ERROR, "\"bogus\": 1"));
}

// The depth is the number of brackets open at once, objects and arrays alike: {"a":[{}]} reaches
// 3, so it fails a limit of 2 and passes one of 3. Siblings close before the next one opens and do
// not add up. In the escaped backslash row the string ends right after the backslash pair, so the
// arrays of b count and reach 3; taking that quote for an escaped one would hide them inside a
// string. Closers without an opener must not wrap the count into a huge number.
TEST(json_depth, counts_brackets_outside_strings_only) {
    const struct {
        const char* name;
        std::string text;
        std::size_t limit;
        bool within;
    } rows[] = {
        {"flat", R"({"a":1,"b":[1,2]})", 2, true},
        {"one too deep", R"({"a":[{}]})", 2, false},
        {"at the limit", R"({"a":[{}]})", 3, true},
        {"siblings do not add up", "[[],[],[],[]]", 2, true},
        {"brackets in a string", R"({"a":"[[[[{{{{"})", 1, true},
        {"escaped quote keeps the string open", R"({"a":"\"[[[["})", 1, true},
        {"escaped backslash closes the string", R"({"a":"\\","b":[[]]})", 2, false},
        {"unbalanced closers", "]]]]{[", 2, true},
        {"unterminated string", R"({"a":"[[[[)", 1, true},
        {"deep beyond any stack", std::string(100000, '['), MAX_JSON_DEPTH, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(json_depth_within(row.text, row.limit), row.within);
    }
}

// Writes depth openers, then inner, then as many closers: nested(2, "[", "1", "]") is [[1]].
// Whatever the caller wraps around it adds levels of its own.
std::string nested(std::size_t depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

// Nesting far beyond the schema once overflowed the stack of the copy and the dumps, and the
// indented dump of a refused payload took memory with the square of the depth.
TEST_F(codecs, deep_nesting_is_refused_before_the_tree_is_walked) {
    // The last row sits right on the edge: MAX_JSON_DEPTH objects in the payload plus the
    // envelope's own object make 41 levels where the log text names 40.
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"deep payload arrays", R"({"verb":"SET","path":"/typed","payload":{"what":)" +
                                    nested(100000, "[", "1", "]") + "}}"},
        {"deep payload objects",
         R"({"verb":"SET","path":"/typed","payload":)" + nested(50000, R"({"a":)", "1", "}") + "}"},
        {"deep envelope", nested(100000, R"({"a":)", "1", "}")},
        {"one level past the limit", R"({"verb":"SET","path":"/typed","payload":)" +
                                         nested(MAX_JSON_DEPTH, R"({"a":)", "1", "}") + "}"},
    };
    auto json = message_protocol::create("json");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        log_->clear();
        Message m;
        EXPECT_FALSE(json->parse(row.text, m));
        EXPECT_TRUE(
            log_->contains(kit::LOG_LEVEL_ERROR, "invalid json (nested deeper than 40 levels)\n"));
        // Both conversion steps log under this name, so its absence shows that the refusal came
        // before them.
        EXPECT_FALSE(log_->contains(kit::LOG_LEVEL_ERROR, "JsonStringToMessage"));
    }

    // Brackets inside a string are no nesting.
    Message m;
    // In the JSON text this is an escaped quote followed by 100000 brackets. If the depth count
    // took the quote for the end of the string, it would start counting the brackets and refuse
    // the message.
    const std::string brackets = "\\\"" + std::string(100000, '[');
    ASSERT_TRUE(json->parse(
        R"({"verb":"SET","path":"/typed","payload":{"what":")" + brackets + R"("}})", m));
    Result r;
    ASSERT_TRUE(m.payload().UnpackTo(&r));
    EXPECT_EQ(r.what(), "\"" + std::string(100000, '['));
}

// Each payload is valid JSON that the route's type refuses for its unknown member, so it passes
// the depth check and reaches the line that prints it. The second row has MAX_JSON_DEPTH - 2
// levels and one more from the envelope. Its input is short; the indentation, growing with each
// level, is what makes the print long.
TEST_F(codecs, a_refused_payload_is_logged_cut_to_a_bounded_length) {
    const struct {
        const char* name;
        std::string payload;
    } rows[] = {
        {"long member", R"({"bogus":")" + std::string(1 << 20, 'x') + R"("})"},
        {"deep within the limit", nested(MAX_JSON_DEPTH - 2, R"({"bogus":)", "1", "}")},
        {"long text of non-ASCII characters", R"({"bogus":")" +
                                                  [] {
                                                      std::string s;
                                                      for (int i = 0; i < 5000; ++i)
                                                          s += "\xc3\xa9";
                                                      return s;
                                                  }() +
                                                  R"("})"},
    };
    auto json = message_protocol::create("json");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        log_->clear();
        Message m;
        EXPECT_FALSE(
            json->parse(R"({"verb":"SET","path":"/typed","payload":)" + row.payload + "}", m));
        // Set only by a matching line: without it a log that lacks the line would pass the loop
        // untested.
        bool found = false;
        for (const auto& line : log_->lines()) {
            if (line.message.find("JsonStringToMessage payload failure") == std::string::npos)
                continue;
            found = true;
            EXPECT_LT(line.message.size(), log_support::MAX_LOGGED_JSON_LENGTH + 400);
            EXPECT_THAT(line.message, ::testing::HasSubstr("bytes in all)"));
        }
        EXPECT_TRUE(found);
    }
}

// The number in the marker counts the whole input, not what was kept. The last cut_for_log case
// has four bytes and a limit of 2, which falls inside the two-byte character, so the cut moves
// back and keeps only the a. Its literal is written in two pieces because \xa9b would be read as
// one longer hex escape.
TEST(log_support, cut_for_log_keeps_short_text_and_whole_characters) {
    EXPECT_EQ(log_support::cut_for_log("abc", 3), "abc");
    EXPECT_EQ(log_support::cut_for_log("abcd", 3), "abc\n... (cut, 4 bytes in all)");
    // "\xc3\xa9" would be split after its first byte.
    EXPECT_EQ(log_support::cut_for_log("a\xc3\xa9"
                                       "b",
                                       2),
              "a\n... (cut, 4 bytes in all)");
    // A text nested too deep is replaced by a note as a whole; not even its head is printed.
    EXPECT_EQ(log_support::masked_json_text(nested(100000, "[", "", "]")),
              "(JSON nested deeper than 40 levels)");
}

// A large message's line is printed from a copy with its long texts cut: it reads as the
// whole message's line does, to the same character, without printing the whole message.
TEST(log_support, a_large_message_is_logged_with_the_head_of_its_whole_print) {
    struct row {
        const char* name;
        std::string id;   // the text that makes the message large
        std::string path; // a text after it
    };
    const row rows[] = {
        {"one-byte characters", std::string(1 << 20, 'm'), "/p"},
        // Two bytes each: a cut must not split one.
        {"two-byte characters",
         [] {
             std::string s;
             for (int i = 0; i < (1 << 19); ++i)
                 s += "\xc3\xa9";
             return s;
         }(),
         "/p"},
        {"an odd head before them", "x" + std::string(1 << 18, 'y'), std::string(1 << 18, 'z')},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Message m;
        m.set_msg_id(r.id);
        m.set_path(r.path);
        m.set_verb(Message::GET);
        const std::string whole =
            log_support::masked_json_text(ombi::util::protobuf::to_string(m, true, true));
        const std::string line = log_support::masked_json(m);
        // Takes the text before the cut marker. With no marker, find gives npos and the whole text
        // is returned.
        const auto head = [](const std::string& text) {
            return text.substr(0, text.find("\n..."));
        };
        EXPECT_EQ(head(line), head(whole));
        // The marker differs from that of cut_for_log: it gives the serialized size of the
        // message, not the length of a full print, which was not made.
        EXPECT_EQ(line.substr(head(line).size()),
                  "\n... (cut, a message of " + std::to_string(m.ByteSizeLong()) + " bytes)");
    }
    // A message under the bound prints as before.
    Message small;
    small.set_msg_id(std::string(4000, 'm'));
    EXPECT_EQ(log_support::masked_json(small),
              log_support::masked_json_text(ombi::util::protobuf::to_string(small, true, true)));
}

// A passkey's value never reaches a line, however large the message that holds it: over the
// large message's bound the line is made from a cut copy, which is masked as the whole one is.
// (A list keeps its order: the passkey comes before the long text, within the line's head.)
TEST(log_support, a_passkey_is_masked_in_the_line_of_a_message_of_any_size) {
    const std::string secret = "MTIzNDU2-secret";
    // The pairing entries and their framing take under 100 bytes, so the 200 taken off in the
    // second row keep that message below the bound.
    const struct {
        const char* name;
        std::size_t text_bytes;
    } rows[] = {
        {"a small message", 100},
        {"just under the large message's bound", log_support::LARGE_LOGGED_MESSAGE_BYTES - 200},
        {"over the bound", log_support::LARGE_LOGGED_MESSAGE_BYTES + 1},
        {"far over it", 1 << 20},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        google::protobuf::ListValue message;
        auto& pairing = *message.add_values()->mutable_struct_value()->mutable_fields();
        pairing["passkey"].set_string_value(secret);
        pairing["devicePasskey"].set_string_value(secret);
        message.add_values()->set_string_value(std::string(r.text_bytes, 'm'));
        const std::string line = log_support::masked_json(message);
        EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr(secret)));
        // Finding the masked entries proves that the keys were printed, so the secret is missing
        // because of the mask and not because of the cut.
        EXPECT_THAT(line, ::testing::HasSubstr("\"passkey\": \"***\""));
        EXPECT_THAT(line, ::testing::HasSubstr("\"devicePasskey\": \"***\""));
        EXPECT_LE(line.size(), log_support::MAX_LOGGED_JSON_LENGTH + 64);
    }
}

TEST_F(codecs, binary_parse) {
    // Writes type_url and value by hand, because PackFrom would put in the right URL by itself and
    // the rows need others.
    auto typed_with_url = [](const std::string& url) {
        Message m;
        m.set_verb(Message::SET);
        m.set_path("/typed");
        Result r;
        r.set_what("w");
        m.mutable_payload()->set_type_url(url);
        m.mutable_payload()->set_value(r.SerializeAsString());
        return m.SerializeAsString();
    };
    struct row {
        const char* name;
        std::string bytes;
        bool ok;
        std::function<void(const Message&)> check;
    };
    // The binary codec refuses this payload, where the JSON codec drops it and accepts the
    // envelope.
    Message untyped;
    untyped.set_verb(Message::SET);
    untyped.set_path("/untyped");
    untyped.mutable_payload()->PackFrom(Result());
    Message plain;
    plain.set_verb(Message::GET);
    plain.set_path("/routes");
    const std::vector<row> rows = {
        {"no payload", plain.SerializeAsString(), true,
         [](const Message& m) { EXPECT_EQ(m.path(), "/routes"); }},
        {"payload on a route without a type", untyped.SerializeAsString(), false, nullptr},
        {"any prefix before the type name", typed_with_url("x/ombi.protocol.Result"), true,
         [](const Message& m) {
             EXPECT_EQ(m.payload().type_url(), "type.googleapis.com/ombi.protocol.Result");
         }},
        {"payload of another type", typed_with_url("type.googleapis.com/ombi.protocol.Routes"),
         false, nullptr},
        {"bytes that do not parse", std::string("\x12\xff\xff", 3), false, nullptr},
    };
    auto binary = message_protocol::create("protobuf");
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        Message m;
        EXPECT_EQ(binary->parse(c.bytes, m), c.ok);
        if (c.ok && c.check)
            c.check(m);
    }
    // The log is not cleared between the rows, so this covers the whole table: the binary codec
    // refuses without an error line.
    EXPECT_FALSE(log_->contains(kit::LOG_LEVEL_ERROR, ""));
}

TEST_F(codecs, serialize_and_choice_by_name) {
    struct row {
        const char* name;
        bool json;
    };
    // The name is compared exactly: Protobuf with a capital letter does not give the binary codec,
    // and a name that matches nothing gives JSON.
    for (const row& c :
         {row{"protobuf", false}, row{"Protobuf", true}, row{"json", true}, row{"", true}}) {
        SCOPED_TRACE(c.name);
        auto codec = message_protocol::create(c.name);
        EXPECT_EQ(codec->is_json(), c.json);
        EXPECT_EQ(codec->is_binary(), !c.json);
    }

    Message invalid;
    invalid.set_path("/x");
    // The JSON codec answers a message without a verb with empty text and an error line, while the
    // binary one below writes it out unchecked.
    EXPECT_EQ(message_protocol::create("json")->serialize(invalid), "");
    EXPECT_TRUE(log_->contains(kit::LOG_LEVEL_ERROR, "invalid message\n"));
    EXPECT_EQ(message_protocol::create("protobuf")->serialize(invalid),
              invalid.SerializeAsString());

    Message m;
    m.set_verb(Message::GET);
    m.set_path("/routes");
    const std::string text = message_protocol::create("json")->serialize(m);
    // Empty strings are written out, but result and payload, which are messages, are left out
    // while unset.
    EXPECT_THAT(text, ::testing::HasSubstr("\"msgId\": \"\""));
    EXPECT_THAT(text, ::testing::HasSubstr("\"origin\": \"\""));
    EXPECT_THAT(text, ::testing::HasSubstr("\"verb\": \"GET\""));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("result")));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("payload")));

    // What the JSON codec writes, it reads back.
    m.mutable_payload()->PackFrom(Result());
    // The path changes along with the payload: the reader takes the type from the route, and on a
    // route without one the payload would be dropped and the last check would fail.
    m.set_path("/typed");
    m.set_verb(Message::SET);
    Message back;
    ASSERT_TRUE(message_protocol::create("json")->parse(
        message_protocol::create("json")->serialize(m), back));
    EXPECT_TRUE(back.payload().Is<Result>());
}

} // namespace
} // namespace ombi::router::testing
