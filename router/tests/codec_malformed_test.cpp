// Envelopes as a careless or hostile local client may send them. Every one is refused with
// false (by the JSON codec with a log line), never accepted half-read and never thrown out
// of the codec. The binary codec leaves verb and path to the router and keeps fields of
// the wrong wire type as unknown ones, so only what breaks the wire form is refused there.
#include <string>
#include <vector>

#include <ombi/protocol/devices.pb.h>
#include <ombi/router/message_protocol.h>

#include "support/codec_fixture.h"

namespace ombi::router::testing {
namespace {

using ombi::protocol::Message;
using ombi::protocol::Result;
namespace kit = ombi::platform::kit;

// Hands both codecs broken envelopes and checks that each one is refused. The two tests keep their
// inputs as rows and pass them one by one to expect_refused, which clears the fixture's log,
// parses, and then checks the result and, for JSON, the log. The JSON rows are plain text; the
// binary rows are put together with varint, tag and field, because a protobuf serializer would not
// write such bytes.
class codec_malformed : public codecs {
protected:
    void expect_refused(const message_protocol& codec, const std::string& encoded) {
        // An error line left by the row before would otherwise pass for this row's.
        log_->clear();
        Message m;
        // Starts as true so that a parse that throws, and so never assigns it, fails the refusal
        // check as well.
        bool ok = true;
        EXPECT_NO_THROW(ok = codec.parse(encoded, m));
        EXPECT_FALSE(ok) << m.DebugString();
        if (codec.is_json()) {
            EXPECT_TRUE(log_->contains(kit::LOG_LEVEL_ERROR, "")) << "refused without a log line";
        }
    }
};

// The verb 4294967297 is 2^32 + 1: cut to 32 bits it would become 1, the number the binary rows
// send for GET, so that row catches a codec that narrows the number without checking its range.
TEST_F(codec_malformed, json_text_of_the_wrong_shape) {
    const std::vector<std::string> rows = {
        "",
        "   ",
        "null",
        "true",
        "\"GET /routes\"",
        "42",
        "{}",
        R"({"verb":"GET","path":"/routes")",
        R"({"verb":"GET","path":"/routes"}})",
        R"({"verb":"GET","path":"/routes"} {"verb":"GET","path":"/routes"})",
        R"({"verb":["GET"],"path":"/routes"})",
        R"({"verb":{"GET":1},"path":"/routes"})",
        R"({"verb":true,"path":"/routes"})",
        R"({"verb":1.5,"path":"/routes"})",
        R"({"verb":"GETX","path":"/routes"})",
        R"({"verb":8,"path":"/routes"})",
        R"({"verb":-1,"path":"/routes"})",
        R"({"verb":4294967297,"path":"/routes"})",
        R"({"verb":"GET","path":7})",
        R"({"verb":"GET","path":null})",
        R"({"verb":"GET","path":""})",
        R"({"verb":"GET","path":["/routes"]})",
        R"({"verb":"GET","path":"/routes","msg_id":{"a":1}})",
        R"({"verb":"GET","path":"/routes","result":"SUCCESS"})",
        R"({"verb":"GET","path":"/routes","result":{"code":"NO_SUCH_CODE"}})",
        R"({"verb":"GET","path":"/routes","path":7})",
        "{\"verb\":\"GET\",\"path\":\"/\xff\xfe\"}",
        "{\"verb\":\"GET\",\"path\":\"/\xc0\xaf\"}",
        R"({"verb":"GET","path":"/\ud800"})",
        R"({"verb":"SET","path":"/typed","payload":"text"})",
        R"({"verb":"SET","path":"/typed","payload":[{"code":"SUCCESS"}]})",
        R"({"verb":"SET","path":"/typed","payload":17})",
        R"({"verb":"SET","path":"/typed","payload":{"code":17.5}})",
        R"({"verb":"SET","path":"/typed","payload":{"what":["w"]}})",
        R"({"verb":"SET","path":"/typed","payload":{"code":"SUCCESS","code":"nope"}})",
        R"({"verb":"SET","path":"/pair","payload":{"passkey":"not base64!"}})",
        R"({"verb":"SET","path":"/pair","payload":{"passkey":123}})",
    };
    const auto json = message_protocol::create("json");
    for (const auto& text : rows) {
        // Prints with escapes, so rows holding raw bytes such as \xff stay readable in a failure.
        SCOPED_TRACE(::testing::PrintToString(text));
        expect_refused(*json, text);
    }
}

// Seven bits go into each byte, lowest first, and the high bit marks that more follow: 200 becomes
// c8 01. The loop tests at its end, so zero still gives one byte.
std::string varint(std::uint64_t n) {
    std::string out;
    do {
        const auto b = static_cast<char>(n & 0x7f);
        n >>= 7;
        out.push_back(n ? static_cast<char>(b | 0x80) : b);
    } while (n);
    return out;
}
// The field number sits above the three bits of the wire type: tag(3, 2) is 3 * 8 + 2 = 26, the
// single byte 1a.
std::string tag(int field, int wire_type) {
    return varint(static_cast<std::uint64_t>(field << 3 | wire_type));
}
std::string field(int number, const std::string& bytes) {
    return tag(number, 2) + varint(bytes.size()) + bytes;
}

TEST_F(codec_malformed, binary_bytes_of_the_wrong_shape) {
    // Complete in itself, so a row built around it can only be refused for the bytes added to it.
    const std::string get = tag(2, 0) + varint(1) + field(3, "/routes");
    const std::string typed = tag(2, 0) + varint(2) + field(3, "/typed");
    // The URL has 40 bytes and its field 42, with tag and length. The cut payload announces 40, so
    // it ends two bytes before the URL does.
    const std::string result_url = field(1, "type.googleapis.com/ombi.protocol.Result");
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"a tag and nothing more", tag(3, 2)},
        {"a length past the end", tag(3, 2) + varint(200) + "/routes"},
        {"a length of 2^63", tag(3, 2) + varint(1ull << 63) + "/routes"},
        {"a varint of eleven bytes", tag(2, 0) + std::string(10, '\xff') + '\x01'},
        {"a cut varint", tag(2, 0) + "\xff\xff"},
        {"field number zero", tag(0, 0) + varint(1) + get},
        {"an unknown wire type", get + tag(9, 7)},
        {"a group that never ends", get + tag(9, 3)},
        {"an end of group without a start", get + tag(9, 4)},
        {"a path that is no UTF-8", tag(2, 0) + varint(1) + field(3, "/\xff\xfe")},
        {"a cut payload", typed + tag(6, 2) + varint(40) + result_url},
        {"a payload whose value does not parse",
         typed + field(6, result_url + field(2, std::string("\x12\xff\xff", 3)))},
        {"a payload to an unknown route",
         tag(2, 0) + varint(2) + field(3, "/nowhere") + field(6, result_url + field(2, ""))},
    };
    const auto binary = message_protocol::create("protobuf");
    for (const auto& [what, bytes] : rows) {
        SCOPED_TRACE(what);
        expect_refused(*binary, bytes);
    }
}

} // namespace
} // namespace ombi::router::testing
