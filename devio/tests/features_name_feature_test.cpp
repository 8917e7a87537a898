// Feature 0x0005 against a scripted device: the requests of a name read, where it stops, and
// what it keeps.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/feature_0005_device_name_type.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"
#include "support/feature_test_device.h"

namespace {

using devio::Byte;
using devio::Cached;
using devio::ErrorCode;
using devio::Feature0005DeviceNameType;
using devio::testing::feature_test_device;
using Bytes = std::vector<Byte>;

// The device's side of a name read. It answers from its fields as they are when a request comes
// in, and logs the requests in order so that a test can compare the whole conversation.
struct name_script {
    std::string name;
    // Set apart from the name's length, so a row can announce fewer bytes than the name has (20 of
    // 22) or more (40 for "Mouse").
    Byte count = 0;
    Byte type = 3;
    // The request of function 1 at this offset gets no answer.
    int silent_at = -1;
    // Function 0 answers with the head alone.
    bool empty_count = false;
    // An entry is written before the answer is built, so a request that ends in silence is logged
    // as well.
    std::vector<std::string> log;

    Bytes answer(const Bytes& request) {
        // The function number is the upper half of byte 3: 0x1A >> 4 gives 1, whatever the lower
        // half holds.
        const int function = request.at(3) >> 4;
        Bytes payload;
        if (function == 0) {
            log.push_back("count");
            if (!empty_count)
                payload = {count};
        } else if (function == 1) {
            const int offset = request.at(4);
            log.push_back("chunk" + std::to_string(offset));
            if (offset == silent_at)
                throw devio::DevioExceptionNoResponse();
            // Past the end of the name the chunk is filled with zeros. Offset 16 of the
            // 22-character name gives "use M7" and ten zeros.
            for (int i = offset; i < offset + 16; ++i)
                payload.push_back(i < static_cast<int>(name.size()) ? Byte(name[i]) : 0);
        } else {
            log.push_back("type");
            // The two bytes after the type are there to show that a reader takes byte 0 and
            // nothing else.
            payload = {type, 0x55, 0x66};
        }
        // Input reports come padded to 20 bytes, as the device object pads them.
        if (!(function == 0 && empty_count))
            payload.resize(16, 0);
        return feature_test_device::answer_to(request, payload);
    }
};

class NameFeature : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback looks at the fixture's script when a request arrives, so a test may replace
        // the script or change a field after the feature is made.
        device->answer_with([this](const Bytes& r) { return script.answer(r); });
    }
    // Gives a new feature on the shared device, so a name kept by one feature cannot answer for
    // the next row.
    std::shared_ptr<Feature0005DeviceNameType> make() {
        return std::make_shared<Feature0005DeviceNameType>(0x0005, 3, device,
                                                           devio::ProtocolVexil20);
    }
    std::shared_ptr<feature_test_device> device = std::make_shared<feature_test_device>();
    name_script script;
};

TEST_F(NameFeature, ReadsTheNameInChunks) {
    struct row {
        const char* what;
        std::string name;
        Byte count;
        int silent_at;
        bool ok;
        std::string result;
        std::vector<std::string> requests;
        ErrorCode error;
    };
    // The number of requests follows the count and not the text: 40 takes offsets 0, 16 and 32,
    // although the zero that ends "Mouse" is already in the first chunk. A zero byte only cuts the
    // result afterwards.
    const std::vector<row> rows = {
        {"no name", "", 0, -1, true, "", {"count"}, ErrorCode::Success},
        {"twenty bytes",
         "Ombrisk Glide Mouse M7",
         20,
         -1,
         true,
         "Ombrisk Glide Mouse ",
         {"count", "chunk0", "chunk16"},
         ErrorCode::Success},
        {"NUL inside",
         std::string("Glide\0M7", 8),
         8,
         -1,
         true,
         "Glide",
         {"count", "chunk0"},
         ErrorCode::Success},
        {"first chunk fails", "Mouse", 5, 0, false, "", {"count", "chunk0"}, ErrorCode::NoResponse},
        {"second chunk fails",
         "Ombrisk Glide Mouse M7",
         20,
         16,
         false,
         "",
         {"count", "chunk0", "chunk16"},
         ErrorCode::NoResponse},
        {"count longer than the name",
         "Mouse",
         40,
         -1,
         true,
         "Mouse",
         {"count", "chunk0", "chunk16", "chunk32"},
         ErrorCode::Success},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Rows share one fixture; a fresh script also drops the log and the silent offset of the
        // row before.
        script = name_script{};
        script.name = r.name;
        script.count = r.count;
        script.silent_at = r.silent_at;
        auto feature = make();
        std::string name = "untouched";
        devio::set_last_error(ErrorCode::Success);
        EXPECT_EQ(feature->GetDeviceName(&name), r.ok);
        EXPECT_EQ(name, r.ok ? r.result : "untouched");
        EXPECT_EQ(script.log, r.requests);
        EXPECT_EQ(devio::get_last_error().code(), r.error);
        for (const auto& sent : device->sent_reports())
            EXPECT_EQ(sent.cached, Cached::Yes);

        // A read name is kept; a failed one is read again from the start.
        script.log.clear();
        // With the silence lifted, a row that failed can now succeed. It must repeat its full
        // list, count included, so neither the count nor a first good chunk is kept from the
        // failed try. The empty name of the first row counts as read and is not asked for again.
        script.silent_at = -1;
        EXPECT_TRUE(feature->GetDeviceName(&name));
        EXPECT_EQ(script.log, r.ok ? std::vector<std::string>{} : r.requests);
    }
}

TEST_F(NameFeature, CountAndTypeNeedAByte) {
    auto feature = make();
    script.count = 9;
    std::uint32_t count = 0;
    ASSERT_TRUE(feature->GetCount(&count));
    EXPECT_EQ(count, 9u);
    EXPECT_TRUE(feature->GetCount(nullptr));

    std::int32_t type32 = -1;
    std::uint8_t type8 = 0;
    ASSERT_TRUE(feature->GetDeviceType(&type32));
    EXPECT_EQ(type32, 3) << "byte 0 only";
    script.log.clear();
    // The cast picks the 8-bit overload, which accepts null and still sends its request. The
    // 32-bit overload below returns false for null, so the two are not interchangeable.
    EXPECT_TRUE(feature->GetDeviceType(static_cast<std::uint8_t*>(nullptr)));
    EXPECT_EQ(script.log, std::vector<std::string>{"type"}) << "sent without a target too";
    ASSERT_TRUE(feature->GetDeviceType(&type8));
    EXPECT_EQ(type8, 3);
    EXPECT_FALSE(feature->GetDeviceType(static_cast<std::int32_t*>(nullptr)));

    // The answer now has no payload at all, not even padding. The count read earlier does not
    // stand in for it: the call has to fail.
    script.empty_count = true;
    devio::set_last_error(ErrorCode::Success);
    EXPECT_FALSE(feature->GetCount(&count));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
}

TEST_F(NameFeature, AChunkCopiesTheWholeAnswer) {
    script.name = "abc";
    auto feature = make();
    // The script's count is still 0 here, so the 16 bytes show that a single chunk is cut neither
    // at the count nor at the first zero. Offset 1 of "abc" gives 'b', 'c' and then zeros.
    Bytes chunk;
    ASSERT_TRUE(feature->GetDeviceNameChunk(1, &chunk));
    ASSERT_EQ(chunk.size(), 16u);
    EXPECT_EQ(chunk[0], 'b');
    EXPECT_EQ(chunk[2], 0);
}

} // namespace
