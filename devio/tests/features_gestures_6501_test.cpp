// Feature 0x6501 on the feature rig over the simulator's gesture model: the descriptor read in
// chunks as far as a caller needs, the gesture table it builds, enable, divert and parameters
// directly and through settings groups, the bit-packed gesture reports, other programs'
// writes, and the device's response cache answering the descriptor on the next connect.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/device.h"
#include "devio/core/feature_cache_file.h"
#include "devio/features/gestures_6501_codec.h"
#include "devio/features/ifeature_6501_gestures.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/test_root.h"
#include "support/feature_rig.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::ErrorCode;
using devio::IFeature6501Gestures;
using devio::IIFeature6501Gestures;
using devio::testing::feature_rig;
using devio::testing::rig_bytes;
using devio::testing::rig_hex;
using devio::testing::sync_text;
using Gestures6501Report = IIFeature6501Gestures::GestureReport;
using Gestures6501Bytes = std::vector<Byte>;

// Chunk 0: prefixes and gesture 0 (neither bit); specs 0 (id 1, the divert index width) and 1
// (id 2, value widths) pushed as a scope; gestures 1 (id 20, dx/dy) and 2 (id 1, x/y).
// Chunk 1 (offset 8): gesture 3 (id 80), parameter 0, gesture 4 (id 87, with the parameter),
// the scope popped, gesture 5 (divert only, unknown type), then a continuation mid-chunk.
// Chunk 2 (offset 13): gesture 6 (id 90, finger, no specs), the end.
ombi::sim::device_description gestures6501_description(const char* widths = "0808") {
    ombi::sim::device_description d = devio::testing::sim_description();
    d.gestures.descriptor = {0x0212, 0x0234, 0x8056, 0x4101, 0x4202, 0x0402, 0x8314, 0x8301,
                             0x8350, 0x2203, 0x8357, 0x0403, 0x8200, 0x0000, 0x835A, 0x0100};
    d.gestures.specs = {{0x04}, rig_bytes(widths)};
    d.gestures.param_defaults = {{0x00, 0x10}};
    d.gestures.params = d.gestures.param_defaults;
    return d;
}

class gestures6501_listener : public devio::Subscriber<Gestures6501Report> {
public:
    using GestureId = IIFeature6501Gestures::GestureId;
    using EventType = IIFeature6501Gestures::EventType;

    void OnGesture(std::uint32_t g, GestureId id, EventType e) override {
        line("gesture", g, id, e, {});
    }
    void OnGestureTriggerXY(std::uint32_t g, GestureId id, EventType e, std::int32_t x,
                            std::int32_t y) override {
        line("xy", g, id, e, {x, y});
    }
    void OnGestureDxDy(std::uint32_t g, GestureId id, EventType e, std::int32_t c, std::int32_t a,
                       std::int32_t b, std::int32_t d, std::int32_t f) override {
        line("dxdy", g, id, e, {c, a, b, d, f});
    }
    void OnGestureFingerStart(std::uint32_t g, GestureId id, EventType e, std::int32_t a,
                              std::int32_t b, std::int32_t c, std::int32_t d) override {
        line("start", g, id, e, {a, b, c, d});
    }
    void OnGestureFingerProgress(std::uint32_t g, GestureId id, EventType e, std::int32_t n,
                                 std::int32_t a, std::int32_t b, std::int32_t c,
                                 std::int32_t d) override {
        line("progress", g, id, e, {n, a, b, c, d});
    }
    void OnGestureUnknown(std::uint32_t g, GestureId id, EventType e,
                          const std::vector<Byte>& data) override {
        heard_.add("unknown g=" + std::to_string(g) + " id=" + std::to_string(id) +
                   " e=" + std::to_string(e) + " " + rig_hex(data));
    }
    void OnGestureEnabled(std::uint32_t swid, std::uint32_t g, bool on) override {
        heard_.add("enabled swid=" + std::to_string(swid) + " g=" + std::to_string(g) +
                   " on=" + std::to_string(on));
    }
    void OnGestureDiverted(std::uint32_t swid, std::uint32_t g, bool on) override {
        heard_.add("diverted swid=" + std::to_string(swid) + " g=" + std::to_string(g) +
                   " on=" + std::to_string(on));
    }
    void OnParamChange(std::uint32_t swid, std::uint32_t p,
                       const std::vector<Byte>& value) override {
        heard_.add("param swid=" + std::to_string(swid) + " p=" + std::to_string(p) + " " +
                   rig_hex(value));
    }
    std::string take() { return heard_.take(); }
    std::atomic<int> events{0};

private:
    void line(const char* what, std::uint32_t g, GestureId id, EventType e,
              std::vector<std::int32_t> values) {
        ++events;
        std::string text = std::string(what) + " g=" + std::to_string(g) +
                           " id=" + std::to_string(id) + " e=" + std::to_string(e);
        for (std::int32_t v : values)
            text += " " + std::to_string(v);
        heard_.add(text);
    }
    devio::testing::rig_heard heard_;
};

struct Gestures6501Rig : ::testing::Test {
    // The requests the feature made since the last call, one "fn=F params" each, "; "-joined.
    std::string wire() {
        std::string text;
        const Byte index = rig.index_of(0x6501);
        for (const auto& r : rig.model().requests()) {
            if (r.size() < 4 || r[2] != index)
                continue;
            std::vector<Byte> params(r.begin() + 4, r.end());
            while (!params.empty() && params.back() == 0)
                params.pop_back();
            text += (text.empty() ? "" : "; ") + std::string("fn=") + std::to_string(r[3] >> 4) +
                    (params.empty() ? "" : " " + rig_hex(params));
        }
        rig.model().clear_requests();
        return text;
    }
    // Diverts every divertable gesture, so that reports decode.
    void divert_all() {
        const int g = gestures->CreateGroup();
        for (int i : {1, 2, 3, 4, 5, 6})
            ASSERT_TRUE(gestures->Divert(i, true, g)) << i;
        ASSERT_TRUE(gestures->CommitGroup(g));
        wire();
    }

    devio::testing::xlog_line_capture log;
    feature_rig rig{{0x6501}, ombi::platform::real_clock(), gestures6501_description()};
    std::shared_ptr<IFeature6501Gestures> gestures = rig.get<IFeature6501Gestures>();
};

TEST_F(Gestures6501Rig, TheDescriptorIsReadAsFarAsAGestureNeeds) {
    ASSERT_TRUE(gestures);
    IIFeature6501Gestures::GestureInfo info;
    ASSERT_TRUE(gestures->GetGestureInfo(0, &info));
    EXPECT_EQ(wire(), "fn=0");
    EXPECT_EQ(info.gesture_id, 0x123456u);
    EXPECT_EQ(info.prefix, 0u);
    EXPECT_FALSE(info.can_enable || info.can_divert);
    // Chunk 0 gave gestures 0 to 2: no further request for them.
    ASSERT_TRUE(gestures->GetGestureInfo(2, &info));
    EXPECT_EQ(wire(), "");
    EXPECT_EQ(info.gesture_id, 1u);
    EXPECT_EQ(info.decode_type, 2u);
    EXPECT_EQ(info.enable_bit, 1u);
    EXPECT_EQ(info.divert_bit, 1u);
    ASSERT_EQ(info.specs.size(), 2u) << "the pushed scope's specs";
    EXPECT_EQ(info.specs[1].spec_id, 2u);
    EXPECT_EQ(info.specs[1].size, 2u);
    EXPECT_EQ(info.specs[1].spec_index, 1u);

    // The continuation ends chunk 1 after five fields: the next asks for offset 13.
    ASSERT_TRUE(gestures->GetGestureInfo(4, &info));
    EXPECT_EQ(wire(), "fn=0 00 08");
    ASSERT_EQ(info.params.size(), 1u);
    EXPECT_EQ(info.specs.size(), 2u);
    EXPECT_EQ(info.params[0].param_id, 3u);
    EXPECT_EQ(info.decode_type, 6u);
    ASSERT_TRUE(gestures->GetGestureInfo(5, &info));
    EXPECT_TRUE(info.specs.empty()) << "the scope was popped";
    EXPECT_TRUE(info.can_divert && !info.can_enable);
    EXPECT_EQ(info.decode_type, 7u);
    ASSERT_TRUE(gestures->GetGestureInfo(6, &info));
    EXPECT_EQ(wire(), "fn=0 00 0D");
    EXPECT_EQ(info.decode_type, 3u);

    EXPECT_FALSE(gestures->GetGestureInfo(7, &info));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::NoMoreItems);
    EXPECT_EQ(wire(), "") << "a complete descriptor is not read again";
    int raw = 0;
    ASSERT_TRUE(gestures->GetRawDescriptor(0, &raw));
    EXPECT_EQ(raw, 0x0212);
    ASSERT_TRUE(gestures->GetRawDescriptor(13, &raw));
    EXPECT_EQ(raw, 0x835A) << "the continuation is not kept";
    EXPECT_FALSE(gestures->GetRawDescriptor(14, &raw));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::NoMoreItems);
}

TEST_F(Gestures6501Rig, EnableDivertAndParametersNow) {
    ASSERT_TRUE(gestures);
    rig.run_calls(0x6501,
                  {
                      {"neither bit",
                       {{0, "00 00", "02 12 02 34 80 56 41 01 42 02 04 02 83 14 83 01"}},
                       [&] { return sync_text(gestures->IsEnabled(0, nullptr, 0)); },
                       "fail err=58"},
                      {"is enabled reads its bit",
                       {{1, "00 01 02", "02"}},
                       [&] {
                           bool on = false;
                           const bool ok = gestures->IsEnabled(2, &on, 0);
                           return sync_text(ok, {{"on", on}});
                       },
                       "ok on=1"},
                      {"enable writes its bit",
                       {{2, "00 01 01 01", "00 01 01 01"}},
                       [&] { return sync_text(gestures->Enable(1, true, 0)); },
                       "ok"},
                      {"a closed group",
                       {},
                       [&] { return sync_text(gestures->Enable(1, true, 9)); },
                       "fail err=60"},
                      {"a parameter the descriptor has not given yet",
                       {},
                       [&] { return sync_text(gestures->GetParam(0, nullptr, 0)); },
                       "fail err=58"},
                      {"a spec cut to its size",
                       {{5, "01 FF", "08 08 09 09 09"}},
                       [&] {
                           std::vector<Byte> v;
                           const bool ok = gestures->GetSpec(1, &v, 0);
                           return sync_text(ok, {{"size", static_cast<long long>(v.size())}});
                       },
                       "ok size=2"},
                  });
    EXPECT_FALSE(gestures->Enable(1, true, 9));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::InvalidGroupHandle);

    // Through the model from here on.
    ASSERT_TRUE(gestures->GetGestureInfo(4, nullptr));
    wire();
    std::vector<Byte> value;
    ASSERT_TRUE(gestures->GetParam(0, &value, 0));
    EXPECT_EQ(rig_hex(value), "00 10");
    EXPECT_FALSE(gestures->SetParam(0, {0x01}, 0));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::WrongSize);
    EXPECT_EQ(wire(), "fn=7 00 FF") << "a value of the wrong size sends nothing";
    ASSERT_TRUE(gestures->SetParam(0, {0x12, 0x34}, 0));
    EXPECT_EQ(wire(), "fn=8 00 12 34 FF");
    EXPECT_EQ(rig_hex(rig.model().gestures().params[0]), "12 34");
    ASSERT_TRUE(gestures->Divert(4, true, 0));
    EXPECT_EQ(wire(), "fn=5 00 FF; fn=4 00 01 08 08") << "spec 1 came from the response cache";
    EXPECT_EQ(rig.model().gestures().diverted[0], 0x08);
    bool on = false;
    ASSERT_TRUE(gestures->IsDiverted(4, &on, 0));
    EXPECT_TRUE(on);
}

TEST_F(Gestures6501Rig, AGroupStagesCachesAndCommitsOnce) {
    ASSERT_TRUE(gestures);
    const int g = gestures->CreateGroup();
    EXPECT_EQ(g, 1);
    ASSERT_TRUE(gestures->Enable(1, true, g));
    ASSERT_TRUE(gestures->Divert(2, true, g));
    ASSERT_TRUE(gestures->SetParam(0, {0xAB, 0xCD}, g));
    EXPECT_EQ(wire(), "") << "staging sends nothing";
    bool on = false;
    ASSERT_TRUE(gestures->IsEnabled(1, &on, g));
    EXPECT_TRUE(on);
    EXPECT_EQ(wire(), "fn=0") << "only the descriptor";
    EXPECT_EQ(log.lines_containing("IsEnabled(gesture_index=1, enabled_value=1) cached").size(),
              1u);
    ASSERT_TRUE(gestures->GetGestureInfo(4, nullptr));
    wire();
    ASSERT_TRUE(gestures->LoadParamDefaults(g, {0}));
    ASSERT_TRUE(gestures->LoadParamDefaults(g, {0}));
    ASSERT_TRUE(gestures->LoadEnabled(g, {3, 3}));
    EXPECT_EQ(wire(), "fn=6 00 FF; fn=1 00 01 04") << "each read once";
    std::vector<Byte> staged;
    ASSERT_TRUE(gestures->GetParam(0, &staged, g));
    EXPECT_EQ(rig_hex(staged), "AB CD");

    ASSERT_TRUE(gestures->CommitGroup(g));
    EXPECT_EQ(wire(),
              "fn=2 00 01 01 01; fn=5 00 FF; fn=5 01 FF; fn=4 00 01 02 02; fn=8 00 AB CD FF");
    EXPECT_EQ(rig.model().gestures().enabled[0], 0x01);
    EXPECT_FALSE(gestures->CommitGroup(g));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::InvalidGroupHandle);
    EXPECT_FALSE(gestures->LoadEnabled(0, {1}));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::InvalidGroupHandle);
    EXPECT_EQ(gestures->CreateGroup(), 2) << "handles are not reused";
}

// A divert staged for a gesture the descriptor lacks: before, the commit handed it to the
// divert preparation, which read the gesture's record past the end of the table.
TEST_F(Gestures6501Rig, ACommitOfAGestureTheDescriptorLacksFails) {
    ASSERT_TRUE(gestures);
    const int g = gestures->CreateGroup();
    ASSERT_TRUE(gestures->Enable(1, true, g));
    ASSERT_TRUE(gestures->Divert(9, true, g));
    EXPECT_FALSE(gestures->CommitGroup(g));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::NoMoreItems);
    EXPECT_EQ(wire(), "fn=0; fn=2 00 01 01 01; fn=0 00 08; fn=0 00 0D");
    // The enable step was done; the failing step stays staged and fails again.
    EXPECT_FALSE(gestures->CommitGroup(g));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::NoMoreItems);
    EXPECT_EQ(wire(), "");
}

TEST_F(Gestures6501Rig, GestureReports) {
    ASSERT_TRUE(gestures);
    gestures6501_listener listener;
    listener.subscribe(gestures, devio::immediate_executor());
    // Before any divert the divert index's width is unknown: items are dropped.
    rig.run_events(0x6501, {{"not yet decodable", 0, "13 12 34 50", ""}},
                   [&] { return listener.take(); });
    divert_all();
    rig.run_events(
        0x6501,
        {
            // dvi 0001, x and y of 8 bits each from bit 4 on.
            {"x and y", 0, "13 12 34 50", "xy g=2 id=1 e=1 35 69"},
            {"dx and dy", 0, "23 0F F0 10", "dxdy g=1 id=20 e=2 1 -1 1 0 0"},
            {"type 5 puts b third", 0, "13 2F F0 10", "dxdy g=3 id=80 e=1 1 -1 0 1 0"},
            {"type 6 puts b fourth", 0, "13 3F F0 10", "dxdy g=4 id=87 e=1 1 -1 0 0 1"},
            // No widths: four variable-length values, zigzag-signed (1, then 1 | 2 << 3).
            {"a finger starts", 0, "13 51 92 00", "start g=6 id=90 e=1 -1 -9 0 0"},
            {"a finger moves", 0, "23 51 92 00", "progress g=6 id=90 e=2 1 -1 -9 0 0"},
            {"an unknown type keeps its bytes", 0, "31 40", "unknown g=5 id=0 e=3 40"},
            {"a divert index without a gesture", 0, "11 70", ""},
            // 1000 is -8 as a signed 4-bit value: past the table as an unsigned one.
            {"a divert index with its top bit set", 0, "11 80", ""},
            {"a first byte 0", 0, "00 13 12 34 50", ""},
            // The second header stands after twice the first item's length.
            {"two items", 0, "21 10 FF 13 12 34 50", "xy g=2 id=1 e=2 0 0; xy g=2 id=1 e=1 35 69"},
            {"an item past the report", 0, "13 12 34 50 00 00 00 2F", "xy g=2 id=1 e=1 35 69"},
        },
        [&] { return listener.take(); });
    EXPECT_EQ(log.lines_containing("device sent 6501 packet with bad length 15 (8 bytes left in "
                                   "report)")
                  .size(),
              1u);
    EXPECT_EQ(log.lines_containing("device sent dvi 7 which doesn't exist").size(), 1u);
    // The knob builds the same report from its items.
    const int before = listener.events.load();
    ASSERT_TRUE(rig.model().send_gesture_report({{1, {0x12, 0x34, 0x50}}, {2, {0x10}}}));
    EXPECT_TRUE(ombi::testing::eventually([&] { return listener.events.load() >= before + 2; }));
    EXPECT_EQ(listener.take(), "xy g=2 id=1 e=1 35 69; xy g=2 id=1 e=2 0 0");
}

TEST_F(Gestures6501Rig, AnotherProgramsWrites) {
    ASSERT_TRUE(gestures);
    ASSERT_TRUE(gestures->GetGestureInfo(6, nullptr));
    gestures6501_listener listener;
    listener.subscribe(gestures, devio::immediate_executor());
    rig.run_foreign(
        0x6501,
        {
            {"enable bits 0 and 1", 2, 3, "00 01 03 02",
             "enabled swid=3 g=1 on=0; enabled swid=3 g=2 on=1"},
            {"a bit past the table", 2, 3, "00 01 20 20", ""},
            {"a pair count beyond the payload", 2, 3, "00 09 01 01", "enabled swid=3 g=1 on=1"},
            {"divert bit 5", 4, 4, "00 01 20 20", "diverted swid=4 g=6 on=1"},
            {"a parameter", 8, 5, "00 12 34 FF", "param swid=5 p=0 12 34"},
            {"a chain that ends at once", 8, 5, "FF 00 12 34", ""},
            {"an index the descriptor has not given", 8, 5, "03 12 34 FF", ""},
            {"a read is no write", 1, 5, "01", ""},
        },
        [&] { return listener.take(); });
    // Through the model: the write takes effect and the host hears it.
    rig.model().answer_foreign_request(5, rig.index_of(0x6501), 4, {0x00, 0x01, 0x01, 0x01});
    std::string heard;
    EXPECT_TRUE(ombi::testing::eventually([&] {
        heard += listener.take();
        return heard == "diverted swid=5 g=1 on=1";
    })) << heard;
    EXPECT_EQ(rig.model().gestures().diverted[0], 0x01);
}

TEST(Gestures6501Descriptor, EmptyChunksUnknownSpecsAndTheFieldLimit) {
    feature_rig fresh{{0x6501}, ombi::platform::real_clock(), gestures6501_description()};
    auto gestures = fresh.get<IFeature6501Gestures>();
    ASSERT_TRUE(gestures);
    fresh.run_calls(0x6501, {
                                {"a spec the descriptor has not given yet",
                                 {},
                                 [&] { return sync_text(gestures->GetSpec(0, nullptr, 0)); },
                                 "fail err=58"},
                                {"a chunk that starts with 0x00",
                                 {{0, "00 00", "00 83 01"}},
                                 [&] { return sync_text(gestures->GetGestureInfo(0, nullptr)); },
                                 "fail err=2"},
                            });
    // 999 fields stored (a continuation after them): one more chunk is asked for. 1000: the
    // reader gives up without asking.
    for (const std::size_t prefixes : {std::size_t{999}, std::size_t{1000}}) {
        SCOPED_TRACE(prefixes);
        ombi::sim::device_description d = gestures6501_description();
        d.gestures.descriptor.assign(prefixes, 0x0201);
        if (prefixes == 999)
            d.gestures.descriptor.push_back(0x0000);
        d.gestures.descriptor.push_back(0x8300);
        d.gestures.descriptor.push_back(0x0100);
        feature_rig rig{{0x6501}, ombi::platform::real_clock(), d};
        auto long_one = rig.get<IFeature6501Gestures>();
        ASSERT_TRUE(long_one);
        rig.model().clear_requests();
        const bool ok = long_one->GetGestureInfo(0, nullptr);
        std::size_t chunks = 0;
        for (const auto& r : rig.model().requests())
            chunks += r.size() >= 4 && r[2] == rig.index_of(0x6501);
        if (prefixes == 999) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(chunks, 126u);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseInvalid);
            EXPECT_EQ(chunks, 125u);
        }
    }
}

// Widths from the device above 32 bits: before, the reader shifted a 32-bit value past its
// width (undefined); now the item is dropped with a line.
TEST(Gestures6501Widths, AValueWiderThan32BitsDropsItsItem) {
    devio::testing::xlog_line_capture log;
    feature_rig rig{{0x6501}, ombi::platform::real_clock(), gestures6501_description("2108")};
    auto gestures = rig.get<IFeature6501Gestures>();
    ASSERT_TRUE(gestures);
    gestures6501_listener listener;
    listener.subscribe(gestures, devio::immediate_executor());
    ASSERT_TRUE(gestures->Divert(2, true, 0));
    rig.run_events(0x6501, {{"33 bits", 0, "13 12 34 50 60 70", ""}},
                   [&] { return listener.take(); });
    EXPECT_EQ(log.lines_containing("has a value of 33 bits, more than 32").size(), 1u);
}

// Reports decoded on the delivery thread while a request thread reads the rest of the
// descriptor into the tables the decoder reads: clean under ThreadSanitizer.
TEST(Gestures6501Threads, ReportsWhileTheDescriptorIsRead) {
    for (int round = 0; round < 5; ++round) {
        // Before the rig: the device goes first and waits for the reports it is delivering,
        // which would otherwise reach a listener already being destroyed.
        gestures6501_listener listener;
        feature_rig rig{{0x6501}, ombi::platform::real_clock(), gestures6501_description()};
        auto gestures = rig.get<IFeature6501Gestures>();
        ASSERT_TRUE(gestures);
        listener.subscribe(gestures, devio::immediate_executor());
        ASSERT_TRUE(gestures->Divert(2, true, 0)); // chunk 0 and the divert index's width
        std::thread reader([&] {
            IIFeature6501Gestures::GestureInfo info;
            EXPECT_TRUE(gestures->GetGestureInfo(6, &info));
            EXPECT_TRUE(gestures->Divert(6, true, 0));
        });
        // A bounded number, so that the reader's answers are not kept waiting behind them.
        const int sent = 200;
        for (int i = 0; i < sent; ++i)
            EXPECT_TRUE(rig.model().send_gesture_report(
                {{1, {0x12, 0x34, 0x50}}, {1, {0x60}}, {1, {0x50}}}));
        reader.join();
        EXPECT_TRUE(ombi::testing::eventually([&] { return listener.events.load() >= sent; }));
    }
}

// The descriptor's chunks come with Cached::Yes: a second device object on the same cache
// folder has them from the cache file and asks the device for none. The file is named by the
// firmware, so the device has its firmware feature.
TEST(Gestures6501Cache, ASecondDeviceReadsNoChunkFromTheWire) {
    devio::testing::xlog_line_capture log;
    ombi::testing::test_root root;
    const std::string folder = devio::defaultCacheFolder();
    ASSERT_FALSE(folder.empty());
    const auto read_all = [&](feature_rig& rig) {
        rig.device().persistent_data_directory(folder);
        auto gestures = rig.get<IFeature6501Gestures>();
        ASSERT_TRUE(gestures);
        rig.model().clear_requests();
        IIFeature6501Gestures::GestureInfo info;
        ASSERT_TRUE(gestures->GetGestureInfo(6, &info));
        EXPECT_EQ(info.gesture_id, 90u);
    };
    const auto chunks = [](feature_rig& rig) {
        int n = 0;
        for (const auto& r : rig.model().requests())
            n += r.size() >= 4 && r[2] == rig.index_of(0x6501) && (r[3] >> 4) == 0;
        return n;
    };
    {
        auto first =
            std::make_unique<feature_rig>(std::vector<std::uint16_t>{0x0003, 0x6501},
                                          ombi::platform::real_clock(), gestures6501_description());
        read_all(*first);
        EXPECT_EQ(chunks(*first), 3);
        const std::size_t before = log.lines_containing("Device::~Device() exit").size();
        first.reset();
        ASSERT_TRUE(ombi::testing::eventually(
            [&] { return log.lines_containing("Device::~Device() exit").size() > before; }));
    }
    feature_rig second{{0x0003, 0x6501}, ombi::platform::real_clock(), gestures6501_description()};
    read_all(second);
    EXPECT_EQ(chunks(second), 0);
}

TEST(Gestures6501Codec, TheDescriptorsFieldsAndLimits) {
    namespace c = devio::gestures_6501;
    c::Descriptor d;
    // Prefixes 0x12 and 0x34 before gesture 0x8356; 0x8300 gets both bits, 0x8000 neither.
    EXPECT_EQ(c::takeChunk(d, rig_bytes("02 12 02 34 83 56 80 00 83 00")), c::ChunkEnd::ReportEnd);
    ASSERT_EQ(d.gestures.size(), 3u);
    EXPECT_EQ(d.gestures[0].gesture_id, 0x123456u);
    EXPECT_EQ(d.enable_bit_gestures, (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(d.divert_bit_gestures, (std::vector<std::uint32_t>{0, 2}));
    // A pop with only the base scope left changes nothing; the end field ends at once.
    EXPECT_EQ(c::takeChunk(d, rig_bytes("04 03 01 00 83 01")), c::ChunkEnd::Complete);
    EXPECT_TRUE(d.descriptor_complete);
    EXPECT_EQ(d.raw_fields.size(), 6u);
    c::Descriptor odd;
    Byte bad = 0;
    EXPECT_EQ(c::takeChunk(odd, rig_bytes("83 01 45"), &bad), c::ChunkEnd::Incomplete);
    EXPECT_EQ(bad, 0x45);
    // Eight gesture fields, then nothing more is read of the chunk.
    c::Descriptor eight;
    EXPECT_EQ(
        c::takeChunk(eight, rig_bytes("80 01 80 02 80 03 80 04 80 05 80 06 80 07 80 08 80 09")),
        c::ChunkEnd::ReportEnd);
    EXPECT_EQ(eight.gestures.size(), 8u);
    EXPECT_EQ(c::decodeTypeOf(10196), 4u);
    EXPECT_EQ(c::decodeTypeOf(2), 7u);
}

TEST(Gestures6501Codec, TheItemChainAndOtherProgramsWrites) {
    namespace c = devio::gestures_6501;
    const c::ItemChain bad =
        c::decodeItems(rig_bytes("11 10 00 2F 00 00 00 00 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(bad.items.size(), 1u);
    EXPECT_TRUE(bad.bad);
    EXPECT_EQ(bad.badLength, 15);
    EXPECT_EQ(bad.bytesLeft, 12);
    EXPECT_TRUE(c::decodeItems(rig_bytes("10 55")).bad) << "length 0";
    // Bits 8 and 10 written, 8 off and 10 on.
    const auto writes = c::decodeBitWrites(rig_bytes("01 01 05 04"));
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bit, 8u);
    EXPECT_FALSE(writes[0].on);
    EXPECT_EQ(writes[1].bit, 10u);
    EXPECT_TRUE(writes[1].on);
    EXPECT_TRUE(c::decodeBitWrites(rig_bytes("01")).empty());
    EXPECT_EQ(c::decodeParamWrites(rig_bytes("00 01 02 01 03"), {2, 2}).size(), 1u)
        << "the second entry does not fit";
    EXPECT_FALSE(c::bitReadParams(8 * 256));
}

// The bit reader against a writer of the same layout: every width 1..32, signed and not, and
// the variable-length code with its zigzag.
void gestures6501_write_bits(std::vector<Byte>& out, std::uint32_t& pos, std::uint64_t value,
                             std::uint32_t width) {
    for (std::uint32_t i = 0; i < width; ++i, ++pos) {
        if (pos / 8 >= out.size())
            out.push_back(0);
        if ((value >> (width - 1 - i)) & 1u)
            out[pos / 8] = static_cast<Byte>(out[pos / 8] | (0x80 >> (pos % 8)));
    }
}

void gestures6501_write_varlen(std::vector<Byte>& out, std::uint32_t& pos, std::uint32_t value) {
    do {
        const std::uint32_t low = value & 7u;
        value >>= 3;
        gestures6501_write_bits(out, pos, low | (value != 0 ? 8u : 0u), 4);
    } while (value != 0);
}

TEST(Gestures6501Codec, TheBitReaderAgainstAWriter) {
    namespace c = devio::gestures_6501;
    const std::int64_t samples[] = {0, 1, -1, 5, -6, 127, -128, 0x7FFFFFFF, -0x7FFFFFFF - 1, 300};
    for (std::uint32_t width = 1; width <= 32; ++width) {
        for (std::uint32_t offset : {0u, 3u, 8u}) {
            for (std::int64_t s : samples) {
                SCOPED_TRACE("width " + std::to_string(width) + " offset " +
                             std::to_string(offset) + " value " + std::to_string(s));
                const std::uint64_t mask = width == 64 ? ~0ull : (1ull << width) - 1;
                std::vector<Byte> data;
                std::uint32_t w = 0;
                gestures6501_write_bits(data, w, 0, offset);
                gestures6501_write_bits(data, w, static_cast<std::uint64_t>(s) & mask, width);
                std::uint32_t r = offset;
                const std::int32_t u = c::readBits(data, r, width, false);
                EXPECT_EQ(static_cast<std::uint32_t>(u), static_cast<std::uint64_t>(s) & mask);
                EXPECT_EQ(r, offset + width);
                r = offset;
                const std::int64_t shift = 64 - width;
                const std::int64_t expected =
                    static_cast<std::int64_t>(static_cast<std::uint64_t>(s) << shift) >> shift;
                EXPECT_EQ(c::readBits(data, r, width, true), static_cast<std::int32_t>(expected));
            }
        }
    }
    for (std::int64_t s : samples) {
        const auto v = static_cast<std::int32_t>(s);
        const std::uint32_t zig =
            (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
        std::vector<Byte> data;
        std::uint32_t w = 0;
        gestures6501_write_varlen(data, w, zig);
        std::uint32_t r = 0;
        EXPECT_EQ(c::readBits(data, r, 0, true), v) << s;
        r = 0;
        EXPECT_EQ(static_cast<std::uint32_t>(c::readBits(data, r, 0, false)), zig) << s;
    }
    // A report's first bytes: dvi 0001 in four bits, then 0x23 and 0x45 in eight each.
    const std::vector<Byte> bytes = rig_bytes("12 34 50");
    std::uint32_t pos = 0;
    EXPECT_EQ(c::readBits(bytes, pos, 4, true), 1);
    EXPECT_EQ(c::readBits(bytes, pos, 8, false), 0x23);
    EXPECT_EQ(c::readBits(bytes, pos, 8, false), 0x45);
    // Past the data: zeros; a code of groups that all say "more" stops at the data's end, its
    // bits past bit 31 dropped.
    EXPECT_EQ(c::readBits(bytes, pos, 16, false), 0);
    const std::vector<Byte> endless(15, 0xFF);
    pos = 0;
    EXPECT_EQ(static_cast<std::uint32_t>(c::readBits(endless, pos, 0, false)), 0xFFFFFFFFu);
    EXPECT_EQ(pos, 15u * 8 + 4);
    pos = 0;
    EXPECT_EQ(c::readBits(bytes, pos, 33, false), 0);
    EXPECT_EQ(pos, 0u);
}

} // namespace
