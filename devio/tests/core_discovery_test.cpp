// Feature discovery against simulated devices: protocol detection, lookups by id, index and
// type, the count, the whole list, absent features remembered, and lookups that race.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <typeindex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/device.h"
#include "devio/core/feature.h"
#include "devio/features/feature_0000_root.h"
#include "devio/features/feature_0001_feature_set.h"
#include "devio/features/feature_brennic_roots.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/sync_call.h"
#include "devio/testing/sim_hardware_device.h"
#include "ombi/platform/clock.h"
#include "ombi/sim/device_description.h"
#include "ombi/sim/simulated_device.h"
#include "ombi/testing/eventually.h"
#include "support/fake_device_manager.h"
#include "support/reshaped_hardware_device.h"
#include "support/sim_device.h"

namespace {

using devio::Byte;
using devio::Device;
using devio::ErrorCode;
using devio::IFeature;
using devio::testing::reshaped_hardware_device;
using Bytes = std::vector<Byte>;

// A mouse with the features a discovery test needs: hidden, engineering and obsolete ones,
// one the library has no class for (0x1EE0: no row of the start-up table, so no feature
// issue makes it a class), and wireless status.
constexpr const char* k_mouse = R"({
  "product_id": "0x6A82", "name": "Discovery Mouse",
  "features": [
    { "id": "0x0000" },
    { "id": "0x0001", "version": 1 },
    { "id": "0x0003", "version": 3 },
    { "id": "0x0005" },
    { "id": "0x0020", "flags": "0x20" },
    { "id": "0x1000" },
    { "id": "0x1D4B" },
    { "id": "0x1B04", "version": 5, "flags": "0x40" },
    { "id": "0x1EE0", "flags": "0xE0" }
  ]
})";

// Lacks 0x1D4B, so the question for wireless status gets a proper "not present" answer instead of
// an error.
constexpr const char* k_mouse_without_wireless_status = R"({
  "product_id": "0x6A83", "name": "Wired Mouse",
  "features": [ { "id": "0x0000" }, { "id": "0x0001" }, { "id": "0x0005" } ]
})";

// Reports protocol 1.0, for which feature lookups end with NotVxl20.
constexpr const char* k_register_device = R"({
  "product_id": "0x5A01", "name": "Old Receiver", "protocol": { "vexil": "1.0" },
  "features": [ { "id": "0x0000" } ]
})";

// Everything one test needs for a device, handed out by place(). The manager is declared first and
// so released last, after the device and hardware that were built with it.
struct placed_device {
    std::shared_ptr<devio::testing::fake_device_manager> manager;
    std::shared_ptr<ombi::sim::simulated_device> model;
    std::shared_ptr<reshaped_hardware_device> hardware;
    std::shared_ptr<Device> device;
    std::shared_ptr<devio::testing::device_end_latch> device_ended;

    placed_device() = default;
    // Moving leaves the source's pointers null, so its destructor skips every step and only the
    // final holder waits for the device. Declaring this also rules out copies, whose extra device
    // reference would keep the destructor's wait from ending.
    placed_device(placed_device&&) = default;
    // An assignment would drop the old members one by one, without the ordered teardown of the
    // destructor.
    placed_device& operator=(placed_device&&) = delete;
    // The device goes first: the job that completed the last lookup may still hold it for a
    // moment on the manager's queue, or the simulator's delivery thread. The thread that lets
    // go of it last runs its destructor (whose timers wait on the test's clock), so the wait
    // is for the destructor's end, not for the last reference.
    ~placed_device() {
        // Null in a default-made or moved-from object, which has no device to wait for.
        if (device_ended)
            devio::testing::release_and_wait(device, *device_ended);
        // Then whatever the simulator's delivery thread and the manager's queue run now.
        if (model)
            model->set_input_sink(nullptr);
        // Two rounds through the queue: the second also covers a job that was queued by one the
        // first round waited for. The sink is removed before this, so the model's answers no
        // longer add new work.
        if (manager)
            for (int i = 0; i < 2; ++i)
                manager->jobs.async([] {}, "settle").get();
    }
};

// The clock belongs to the fixture and each placed_device is local to a test body, so the device
// and model are gone before the clock they refer to.
class DiscoveryTest : public ::testing::Test {
protected:
    // A device on a simulated one, connected and reading; no feature asked yet.
    placed_device place(const char* description, int busType = devio::BusTypeUsbHid,
                        devio::ProtocolType protocol = devio::ProtocolVexil20) {
        // Builds from the inside out: the model from its description, the simulated hardware on
        // the model, a wrapper on that, and the device on the wrapper. No feature question is sent
        // on purpose here, so the request counts in the tests start from the first lookup.
        placed_device p;
        p.manager = std::make_shared<devio::testing::fake_device_manager>();
        p.model = std::make_shared<ombi::sim::simulated_device>(
            ombi::sim::parse_description(description), "sim:discovery", clock);
        // The wrapper lets a test choose bus type and protocol apart from the description, records
        // what is written, and can rewrite reports on their way in.
        p.hardware = reshaped_hardware_device::create(
            ombi::sim::sim_hardware_device::create(p.model), busType, protocol);
        // Besides the device this returns a latch for the end of its destructor, which
        // ~placed_device waits on.
        std::tie(p.device, p.device_ended) = devio::testing::create_watched_device(
            p.manager, p.hardware, p.manager->configuration, clock);
        p.device->initDevice(p.manager);
        EXPECT_TRUE(p.device->connected());
        return p;
    }

    // Nothing here waits for time: a lost answer shows as a hung test, not a time-out.
    ombi::platform::manual_clock clock;

    // Requests the device wrote: get-feature questions for an id, and all of them.
    static std::size_t get_feature_requests(const placed_device& p, int id) {
        // Matches by the bytes of the report: feature index 0 in byte 2, function 0 in the high
        // half of byte 3, and the id with its high byte first. For 0x1B04, bytes 4 and 5 are 0x1B
        // and 0x04. The low half of byte 3 is left out of the comparison, since it is not part of
        // the function number.
        std::size_t n = 0;
        for (const Bytes& w : p.hardware->writes())
            if (w.size() >= 6 && w[2] == 0x00 && (w[3] >> 4) == 0 && w[4] == (id >> 8) &&
                w[5] == (id & 0xFF))
                ++n;
        return n;
    }
    // Counts function 1 of the feature at index 0, told from get-feature by the high half of byte
    // 3, and asks for three zero bytes after it. The size test comes first, so a shorter report is
    // passed over and never read beyond its end.
    static std::size_t target_sw_requests(const placed_device& p) {
        std::size_t n = 0;
        for (const Bytes& w : p.hardware->writes())
            if (w.size() >= 7 && w[2] == 0x00 && (w[3] >> 4) == 1 && w[4] == 0 && w[5] == 0 &&
                w[6] == 0)
                ++n;
        return n;
    }

    // Blocks until the lookup ends. Success means that no exception came out, whatever pointer was
    // returned; an exception of another type is not caught and fails the test.
    static ErrorCode error_of(devio::future<std::shared_ptr<IFeature>> lookup) {
        try {
            lookup.get();
            return ErrorCode::Success;
        } catch (const devio::DevioException& e) {
            return e.info().code();
        }
    }
};

// The expected index is the position in k_mouse: 0x1B04 is the eighth entry, so 7. The flags
// follow from the description as well: 0x20 shows as engineering, 0x40 as hidden, and 0xE0 sets
// these two and obsolete.
TEST_F(DiscoveryTest, LooksFeaturesUpByIdWithTheirRecordFlags) {
    placed_device p = place(k_mouse);
    struct row {
        const char* what;
        int id;
        unsigned index;
        bool obsolete, hidden, engineering;
        int version;
    } rows[] = {
        {"the root is at 0", 0x0000, 0, false, false, false, 0},
        {"the feature set", 0x0001, 1, false, false, false, 1},
        {"engineering hidden", 0x0020, 4, false, false, true, 0},
        {"software hidden", 0x1B04, 7, false, true, false, 5},
        {"every flag", 0x1EE0, 8, true, true, true, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::shared_ptr<IFeature> feature = p.device->feature_by_id(r.id);
        // The blocking lookup returns null on failure and leaves the reason in the last error, so
        // that is what the message prints.
        ASSERT_TRUE(feature) << devio::get_last_error().to_string();
        EXPECT_EQ(feature->feature_id(), r.id);
        EXPECT_EQ(feature->feature_index(), r.index);
        // The root is left out: no get-feature question is sent for it, as the end of this test
        // checks, so there is no answer to compare flags and version with.
        if (r.id != 0) {
            EXPECT_EQ(feature->obsolete(), r.obsolete);
            EXPECT_EQ(feature->hidden(), r.hidden);
            EXPECT_EQ(feature->engineering(), r.engineering);
            EXPECT_EQ(feature->version(), r.version);
        }
        EXPECT_EQ(feature->protocol(), devio::ProtocolVexil20);
        // Found again without asking the device.
        const std::size_t written = p.hardware->writes().size();
        // Compares pointers: the second lookup must give the same object, not an equal one made
        // again.
        EXPECT_EQ(p.device->feature_by_id(r.id), feature);
        EXPECT_EQ(p.hardware->writes().size(), written);
    }
    EXPECT_EQ(p.device->feature_protocol(), devio::ProtocolVexil20);
    // Five different ids were looked up and each twice, yet the protocol was settled by a single
    // question in the first lookup.
    EXPECT_EQ(target_sw_requests(p), 1u);
    // The root is the one TargetSw asked, not a second one made by a get-feature question.
    EXPECT_EQ(get_feature_requests(p, 0x0000), 0u);
}

// An absence is an answer worth keeping: the second lookup of 0x1234 fails in the same way but
// writes nothing. The memory is by id, so it must not hide an id that was never asked.
TEST_F(DiscoveryTest, AbsentFeaturesAreRememberedPerId) {
    placed_device p = place(k_mouse);
    EXPECT_EQ(error_of(p.device->feature_by_id_async(0x1234)), ErrorCode::FeatureNotPresent);
    EXPECT_EQ(error_of(p.device->feature_by_id_async(0x1234)), ErrorCode::FeatureNotPresent);
    EXPECT_EQ(get_feature_requests(p, 0x1234), 1u);
    // Another absent id is still asked.
    EXPECT_EQ(error_of(p.device->feature_by_id_async(0x4321)), ErrorCode::FeatureNotPresent);
    EXPECT_EQ(get_feature_requests(p, 0x4321), 1u);
}

TEST_F(DiscoveryTest, CountIncludesTheRootAndBoundsTheIndexes) {
    placed_device p = place(k_mouse);
    // k_mouse lists nine features with the root, so the valid indexes are 0 to 8.
    EXPECT_EQ(p.device->feature_count(), 9u);
    struct row {
        // Index 9 is the first one past the end and 200 lies far beyond it; both must fail alike.
        // An id of -1 marks a row that expects no feature.
        unsigned index;
        int id;
        ErrorCode error;
    } rows[] = {
        {0, 0x0000, ErrorCode::Success},         {5, 0x1000, ErrorCode::Success},
        {8, 0x1EE0, ErrorCode::Success},         {9, -1, ErrorCode::FeatureNotPresent},
        {200, -1, ErrorCode::FeatureNotPresent},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.index);
        std::shared_ptr<IFeature> feature = p.device->feature_by_index(r.index);
        // Checked in the good rows too: a lookup that works must leave Success behind, not the
        // error of an earlier call.
        EXPECT_EQ(devio::get_last_error().code(), r.error);
        if (r.id < 0) {
            EXPECT_FALSE(feature);
            continue;
        }
        ASSERT_TRUE(feature);
        EXPECT_EQ(feature->feature_id(), r.id);
        // One object per index, whichever way it was found.
        EXPECT_EQ(p.device->feature_by_id(r.id), feature);
    }
}

// Once the whole list is read the device knows that nothing else exists. Before that an unknown id
// costs one question, as AbsentFeaturesAreRememberedPerId shows; afterwards it costs none.
TEST_F(DiscoveryTest, ListsEveryFeatureInIndexOrderAndThenAnswersFromTheTable) {
    placed_device p = place(k_mouse);
    const std::vector<std::shared_ptr<IFeature>> all = p.device->features();
    const std::vector<int> ids = {0x0000, 0x0001, 0x0003, 0x0005, 0x0020,
                                  0x1000, 0x1D4B, 0x1B04, 0x1EE0};
    ASSERT_EQ(all.size(), ids.size());
    // The position in the result equals the feature's index, so callers may rely on the order.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i]->feature_id(), ids[i]);
        EXPECT_EQ(all[i]->feature_index(), i);
    }
    // Reads only what is in the table already, here the full list.
    EXPECT_EQ(p.device->features_found().size(), ids.size());

    // A complete table answers unknown ids and indexes without a request.
    const std::size_t written = p.hardware->writes().size();
    // 0x2201 was never asked before, so its failure cannot come from a remembered absence; the
    // complete table alone decides it.
    EXPECT_EQ(error_of(p.device->feature_by_id_async(0x2201)), ErrorCode::FeatureNotPresent);
    EXPECT_EQ(error_of(p.device->feature_by_index_async(9)), ErrorCode::FeatureNotPresent);
    EXPECT_EQ(p.device->features().size(), ids.size());
    EXPECT_EQ(p.hardware->writes().size(), written);
}

TEST_F(DiscoveryTest, ClassesComeFromTheRegistry) {
    placed_device p = place(k_mouse);
    std::shared_ptr<IFeature> root = p.device->feature_by_id(0x0000);
    std::shared_ptr<IFeature> set = p.device->feature_by_id(0x0001);
    std::shared_ptr<IFeature> generic = p.device->feature_by_id(0x1EE0);
    ASSERT_TRUE(root && set && generic);
    EXPECT_TRUE(std::dynamic_pointer_cast<devio::Feature0000Root>(root));
    EXPECT_TRUE(std::dynamic_pointer_cast<devio::Feature0001FeatureSet>(set));
    // typeid on a reference to a polymorphic object gives its dynamic type. Comparing types proves
    // that the object is exactly the general class; a cast would also accept a class derived from
    // it.
    const IFeature& object = *generic;
    EXPECT_EQ(std::type_index(typeid(object)), std::type_index(typeid(devio::Feature)));

    // The lookup goes by the interface type and must end at the object that the lookup by id has
    // made.
    std::shared_ptr<IFeature> byType =
        devio::get_sync(p.device->feature_by_type_async(typeid(devio::IFeature0001FeatureSet)));
    EXPECT_EQ(byType, set);
    // Local to this test, so no table in the library can have an entry for it. A type without an
    // id ends like a feature the device lacks.
    class IUnserved {
    public:
        virtual ~IUnserved() = default;
    };
    EXPECT_EQ(error_of(p.device->feature_by_type_async(typeid(IUnserved))),
              ErrorCode::FeatureNotPresent);
}

// Sixteen lookups of one feature by two routes, by id and by index, start almost together.
// Whichever finishes first, all must return the object that was stored, or listeners could end up
// on different copies.
TEST_F(DiscoveryTest, ParallelLookupsShareOneObject) {
    placed_device p = place(k_mouse);
    constexpr int k_callers = 8;
    // Sized before the threads start and never resized, and each thread writes just its own two
    // slots, for example 6 and 7 for caller 3. So the slots need no lock.
    std::vector<std::shared_ptr<IFeature>> got(k_callers * 2);
    std::vector<std::thread> callers;
    // Holds the callers back until all of them exist; otherwise the first could finish its lookup
    // before the last has started.
    std::atomic<bool> go{false};
    for (int i = 0; i < k_callers; ++i) {
        callers.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            got[2 * i] = p.device->feature_by_id(0x1B04);
            got[2 * i + 1] = p.device->feature_by_index(7);
        });
    }
    go = true;
    for (std::thread& t : callers)
        t.join();
    // One null check is enough, as the loop then requires all the others to equal this pointer.
    ASSERT_TRUE(got[0]);
    for (const auto& g : got)
        EXPECT_EQ(g, got[0]);
    EXPECT_EQ(got[0]->feature_id(), 0x1B04);
}

// The first lookup finds out the protocol and fails; from then on lookups by id, by index and the
// count fail from what is known, without another write.
TEST_F(DiscoveryTest, AVexil10DeviceIsAskedOnce) {
    placed_device p = place(k_register_device);
    EXPECT_EQ(error_of(p.device->feature_by_id_async(0x0005)), ErrorCode::NotVxl20);
    const std::size_t written = p.hardware->writes().size();
    EXPECT_EQ(error_of(p.device->feature_by_id_async(0x0005)), ErrorCode::NotVxl20);
    EXPECT_EQ(error_of(p.device->feature_by_index_async(1)), ErrorCode::NotVxl20);
    // Zero is how the count reports a failure, so the last error has to be read to learn why.
    EXPECT_EQ(p.device->feature_count(), 0u);
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::NotVxl20);
    EXPECT_EQ(p.hardware->writes().size(), written);
    EXPECT_EQ(p.device->feature_protocol(), devio::ProtocolVexil10);
}

TEST_F(DiscoveryTest, AFailedTargetSwLeavesTheProtocolOpen) {
    placed_device p = place(k_mouse);
    // Index 0 with function 1 is the question that target_sw_requests counts. One failure is
    // prepared, so the next attempt gets a real answer.
    p.model->fail_next(0x00, 1, ombi::sim::error_form::vexil20, ombi::sim::ERR_HW_ERROR);
    // The lookup was for 0x0005, but it ends with the error of the protocol question that had to
    // come first.
    EXPECT_EQ(error_of(p.device->feature_by_id_async(0x0005)), ErrorCode::Vxl20HwError);
    // An error answer says nothing certain about the protocol. Storing a guess here would spoil
    // every later lookup; left unknown, the next one asks again, which makes the two questions
    // counted below.
    EXPECT_EQ(p.device->feature_protocol(), devio::ProtocolUnknown);
    std::shared_ptr<IFeature> name = p.device->feature_by_id(0x0005);
    ASSERT_TRUE(name);
    // 0x0005 is the fourth entry of k_mouse.
    EXPECT_EQ(name->feature_index(), 3);
    EXPECT_EQ(target_sw_requests(p), 2u);
}

TEST_F(DiscoveryTest, ARootIdListedElsewhereDoesNotReplaceTheRoot) {
    placed_device p = place(k_mouse);
    // The device names feature 0x0000 again at index 5.
    p.hardware->set_rewrite([](Bytes& report) {
        // Picks answers from index 1, the feature set, to its function 1 that carry the id 0x1000,
        // which k_mouse has at index 5. Only the two id bytes are changed, so the report stays
        // well formed.
        if (report.size() >= 8 && report[2] == 0x01 && (report[3] >> 4) == 1 && report[4] == 0x10 &&
            report[5] == 0x00) {
            report[4] = 0x00;
            report[5] = 0x00;
        }
    });
    // Found before the list is read, so a real root is in place that the false entry could push
    // out.
    std::shared_ptr<IFeature> root = p.device->feature_by_id(0x0000);
    ASSERT_TRUE(root);
    ASSERT_EQ(p.device->features().size(), 9u);
    // The entry at index 5 keeps the id the device gave it. Only the way from id to object is
    // protected: asking for 0x0000 still leads to the root at index 0.
    EXPECT_EQ(p.device->feature_by_index(5)->feature_id(), 0x0000);
    EXPECT_EQ(p.device->feature_by_id(0x0000), root);
    EXPECT_EQ(root->feature_index(), 0);
}

TEST_F(DiscoveryTest, BehindAReceiverAMissingWirelessStatusIsNoFailure) {
    // On this bus type the first lookup also asks for 0x1D4B, which no caller requested.
    placed_device p = place(k_mouse_without_wireless_status, devio::BusTypeReceiverSlot);
    ASSERT_TRUE(p.device->feature_by_id(0x0005));
    EXPECT_EQ(get_feature_requests(p, 0x1D4B), 1u);
    // Nothing is retried: the device said it lacks the feature.
    ASSERT_TRUE(p.device->feature_by_id(0x0001));
    EXPECT_EQ(get_feature_requests(p, 0x1D4B), 1u);
}

TEST_F(DiscoveryTest, BehindAReceiverAFailedWirelessStatusLookupIsTriedAgain) {
    placed_device p = place(k_mouse, devio::BusTypeReceiverSlot);
    // The first two get-feature questions are those of the side step: for 0x0003 (the
    // firmware information, read first) and for 0x1D4B.
    p.model->fail_next(0x00, 0, ombi::sim::error_form::vexil20, ombi::sim::ERR_HW_ERROR, 2);
    ASSERT_TRUE(p.device->feature_by_id(0x0005)) << "discovery fails with its side step";
    // The failed question was sent and is counted; the next lookup repeats it, which raises the
    // count to 2.
    EXPECT_EQ(get_feature_requests(p, 0x1D4B), 1u);
    ASSERT_TRUE(p.device->feature_by_id(0x0001));
    EXPECT_EQ(get_feature_requests(p, 0x1D4B), 2u);
    // Settled now: a further lookup runs no side step.
    ASSERT_TRUE(p.device->feature_by_id(0x0020));
    EXPECT_EQ(get_feature_requests(p, 0x1D4B), 2u);
}

TEST_F(DiscoveryTest, ABrennicDeviceGetsTheBrennicRootAndFeatureSet) {
    // The protocol comes from the hardware wrapper, with the same description as elsewhere, so the
    // different classes below are due to the protocol alone.
    placed_device p = place(k_mouse, devio::BusTypeUsbHid, devio::ProtocolBrennicPlusPlus);
    std::shared_ptr<IFeature> root = p.device->feature_by_id(0x0000);
    ASSERT_TRUE(root);
    EXPECT_TRUE(std::dynamic_pointer_cast<devio::Feature0000BrennicRoot>(root));
    EXPECT_EQ(root->protocol(), devio::ProtocolBrennicPlusPlus);
    // Callers ask for the same interface on either protocol; the device picks the class behind it.
    std::shared_ptr<IFeature> set =
        devio::get_sync(p.device->feature_by_type_async(typeid(devio::IFeature0001FeatureSet)));
    EXPECT_TRUE(std::dynamic_pointer_cast<devio::Feature0001BrennicFeatureSet>(set));
    EXPECT_EQ(p.device->feature_protocol(), devio::ProtocolBrennicPlusPlus);
}

TEST_F(DiscoveryTest, ForgettingTheTablesStartsDiscoveryAgain) {
    placed_device p = place(k_mouse);
    std::shared_ptr<IFeature> before = p.device->feature_by_id(0x0005);
    ASSERT_TRUE(before);
    // Drops the objects together with the protocol, so the next lookup has to start from the
    // protocol question.
    p.device->reset_feature_tables();
    EXPECT_TRUE(p.device->features_found().empty());
    EXPECT_EQ(p.device->feature_protocol(), devio::ProtocolUnknown);
    std::shared_ptr<IFeature> after = p.device->feature_by_id(0x0005);
    ASSERT_TRUE(after);
    // The test still holds the old object, so its address cannot have been used again and unequal
    // pointers prove a new one.
    EXPECT_NE(after, before);
    // The root was made and asked again (its answer may come from the device's cache).
    EXPECT_EQ(p.device->feature_protocol(), devio::ProtocolVexil20);
    EXPECT_NE(p.device->feature_by_id(0x0000), nullptr);
}

TEST_F(DiscoveryTest, OneFailingIndexFailsTheListButKeepsWhatWasFound) {
    placed_device p = place(k_mouse);
    // Puts some features in the table first, so that the failing list has something to lose.
    ASSERT_TRUE(p.device->feature_by_index(3));
    auto found_indexes = [&] {
        std::vector<unsigned> indexes;
        for (const auto& f : p.device->features_found())
            indexes.push_back(f->feature_index());
        return indexes;
    };
    const std::vector<unsigned> before = found_indexes();
    // The next feature-id question of the list gets an error answer.
    p.model->fail_next(0x01, 1, ombi::sim::error_form::vexil20, ombi::sim::ERR_HW_ERROR);
    // A list with a gap is not returned: the caller gets an empty one and the error.
    EXPECT_TRUE(p.device->features().empty());
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Vxl20HwError);
    const std::vector<unsigned> after = found_indexes();
    // std::includes needs both ranges sorted, which holds while features_found() goes by index. It
    // passes if nothing found before the failure was lost, and allows for more having been added
    // by the list.
    EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));
    // The index whose question failed must not be in the table; a full table would answer the next
    // call without asking for it.
    EXPECT_LT(after.size(), 9u);
    // Asked again, the list completes.
    EXPECT_EQ(p.device->features().size(), 9u);
}

// Keeps the function number and payload of each report. The mutex is needed because the callback
// runs on the delivering thread while the test polls from its own.
class raw_reports : public devio::Subscriber<devio::IIFeature::FeatureReport> {
public:
    void onFeatureReport(int function, const std::vector<Byte>& payload) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back({function, payload});
    }
    std::mutex mutex;
    std::vector<std::pair<int, Bytes>> seen;
};

TEST_F(DiscoveryTest, ANotificationReachesTheFeatureAtItsIndex) {
    placed_device p = place(k_mouse);
    std::shared_ptr<IFeature> wireless = p.device->feature_by_id(0x1D4B);
    ASSERT_TRUE(wireless);
    raw_reports listener;
    // On the immediate executor the callback runs during delivery, without a trip through the
    // manager's queue.
    listener.subscribe(wireless, devio::immediate_executor());
    p.model->send_wireless_status(true, false, true);
    // The lock is taken anew for each look, so the callback can get in between two of them.
    ASSERT_TRUE(ombi::testing::eventually([&] {
        std::lock_guard<std::mutex> lock(listener.mutex);
        return !listener.seen.empty();
    }));
    std::lock_guard<std::mutex> lock(listener.mutex);
    // The notification arrives as function 0 of the feature.
    EXPECT_EQ(listener.seen[0].first, 0);
    ASSERT_GE(listener.seen[0].second.size(), 3u);
    // The three flags sent, true, false and true, are the first three bytes. Only these are
    // compared, because the payload may be longer.
    EXPECT_EQ(Bytes(listener.seen[0].second.begin(), listener.seen[0].second.begin() + 3),
              (Bytes{1, 0, 1}));
}

} // namespace
