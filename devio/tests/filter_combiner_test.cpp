/*
 * Checks how HID collections with a common combine key become one device. In the first half a fake
 * lower bus raises plugs and unplugs, CombinerBus handles them on the owner's queue, and a
 * recorder in the manager's place sees what is announced. A collection whose bit equals its mask
 * goes straight through; others wait in a CombinerDevice until their bits cover the mask. The
 * second half builds a CombinerDevice by hand to check routing, opening and event forwarding, and
 * ends with tests that change its pieces while other threads use it.
 */
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devio/filter/combiner_bus.h"
#include "devio/filter/combiner_device.h"
#include "devio/runtime/immediate_executor.h"
#include "filter_test_support.h"

namespace {

using namespace devio;
using namespace devio::filter_testing;

// bit is the part this collection supplies and mask the parts the whole device needs. Bits 1 and 2
// under mask 3 are two halves, since 1 | 2 = 3, while bit 2 under mask 2 is complete alone.
std::shared_ptr<fake_collection> collection(std::string path, std::string key, int bit, int mask,
                                            int report_length = 20,
                                            ProtocolType protocol = ProtocolVexil20) {
    return std::make_shared<fake_collection>(collection_shape{
        std::move(path), std::move(key), bit, mask, report_length, 0x5a01, protocol});
}

// A combiner over a scripted HID bus, with a listener on top as the device manager would be.
struct CombinerOverBus : ::testing::Test {
    std::shared_ptr<fake_owner> owner = std::make_shared<fake_owner>();
    std::shared_ptr<fake_lower_bus> lower = std::make_shared<fake_lower_bus>();
    std::shared_ptr<CombinerBus> bus = std::make_shared<CombinerBus>(owner, lower);
    plug_recorder manager;

    std::shared_ptr<fake_collection> short_piece = collection("/dev/hidraw1", "usb-1-2", 1, 3, 7);
    std::shared_ptr<fake_collection> long_piece = collection("/dev/hidraw2", "usb-1-2", 2, 3, 20);

    // This subscription is what makes the combiner watch the lower bus, so plugs raised in a test
    // body are already heard.
    void SetUp() override { manager.subscribe(bus, immediate_executor()); }
    // Runs whatever is still queued while the fixture's members exist.
    void TearDown() override { owner->drain(); }

    // Plugs d below and waits until the combiner has handled it.
    void plug(std::shared_ptr<fake_collection> d) {
        // Listed before the plug is raised, because handling a plug runs devices() again and that
        // has to find the new arrival.
        lower->present.push_back(d);
        lower->plug(d);
        owner->drain();
    }
    void unplug(std::shared_ptr<fake_collection> d) {
        // Removed from the list before the unplug is raised, so a listing made while handling it
        // no longer finds the device. The loop must stop after erase, which invalidates the
        // iterator.
        auto& p = lower->present;
        for (auto it = p.begin(); it != p.end(); ++it)
            if (*it == d) {
                p.erase(it);
                break;
            }
        lower->unplug(d);
        owner->drain();
    }
    std::vector<std::shared_ptr<IHardwareDevice>> devices() {
        std::vector<std::shared_ptr<IHardwareDevice>> out;
        // The bus is asked on the owner's queue, where its plug handling runs too. The result is
        // written by reference, so the call has to finish before out is returned.
        owner->on_queue([&] { out = bus->devices(); });
        return out;
    }
};

TEST_F(CombinerOverBus, WatchesTheLowerBusOnceItsFirstSubscriberArrives) {
    // Already 1 because SetUp subscribed the manager; the second recorder must not raise it.
    EXPECT_EQ(lower->subscribers(), 1);
    plug_recorder second;
    second.subscribe(bus, immediate_executor());
    EXPECT_EQ(lower->subscribers(), 1) << "subscribing twice below is a no-op";
    EXPECT_FALSE(bus->wants_combiner());
}

TEST_F(CombinerOverBus, PassesACompleteDeviceStraightThrough) {
    struct row {
        const char* what;
        int bit;
        int mask;
    };
    const std::vector<row> rows = {{"a Brennic collection", 1, 1},
                                   {"a device that is not a HID collection", 2, 2},
                                   {"a page 0xFF43 collection complete by itself", 4, 4}};
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        manager.clear();
        // Each row gets its own path, so no row is taken for a device plugged earlier. The combine
        // key is empty, since nothing is to be joined.
        auto d = collection("/dev/hidraw-whole" + std::to_string(n++), "", r.bit, r.mask);
        plug(d);
        EXPECT_EQ(manager.events(), std::vector<std::string>({"plug " + d->path()}));
        EXPECT_EQ(manager.last_device(), d) << "the device itself, no combined device";
        // Opened exactly once on its way through, not again for the announcement.
        EXPECT_EQ(d->open_calls, 1);
    }
    EXPECT_TRUE(bus->combined().empty());
    EXPECT_EQ(devices().size(), rows.size());
}

TEST_F(CombinerOverBus, JoinsTheShortAndTheLongCollectionIntoOnePlug) {
    // Bit 1 of mask 3 leaves bit 2 missing, so nothing may be announced or listed yet.
    plug(short_piece);
    EXPECT_TRUE(manager.events().empty()) << "half a device is not announced";
    EXPECT_TRUE(devices().empty());

    plug(long_piece);
    ASSERT_EQ(manager.events(), std::vector<std::string>({"plug usb-1-2"}));
    std::shared_ptr<IHardwareDevice> combined = manager.last_device();
    // The combined device takes the shared combine key as its path; the real paths of its pieces
    // come from paths(), in bit order.
    EXPECT_EQ(combined->path(), "usb-1-2");
    std::vector<std::string> paths;
    combined->paths(paths);
    EXPECT_EQ(paths, std::vector<std::string>({"/dev/hidraw1", "/dev/hidraw2"}));
    EXPECT_EQ(combined->product_id(), 0x5a01);
    // It meets the same bit-equals-mask test as a collection that is complete by itself, so code
    // above can treat both alike.
    EXPECT_EQ(combined->collection_bit(), combined->collection_mask()) << "whole by itself";
    EXPECT_EQ(combined->bus().lock(), bus);

    const auto listed = devices();
    ASSERT_EQ(listed.size(), 1u);
    // The same object as was announced: listing must not build a second device for the key.
    EXPECT_EQ(listed[0], combined);
    EXPECT_EQ(manager.events().size(), 1u) << "listing again announces nothing";
}

TEST_F(CombinerOverBus, PluggingTheSamePieceAgainChangesNothing) {
    plug(short_piece);
    plug(long_piece);
    // Has a path of its own but the key and bit of long_piece, so it competes for a place that is
    // already taken.
    auto again = collection("/dev/hidraw9", "usb-1-2", 2, 3);
    plug(again);
    EXPECT_EQ(manager.events(), std::vector<std::string>({"plug usb-1-2"}));
    // The pieces are keyed by bit, so at(2) is the piece with bit 2 and not the third one.
    auto pieces = bus->combined().at(0)->pieces();
    EXPECT_EQ(pieces.at(2), long_piece) << "the first piece for a bit stays";
}

TEST_F(CombinerOverBus, UnplugsThePieceThenTheCombinedDeviceAndForgetsItWithTheLastPiece) {
    plug(short_piece);
    plug(long_piece);
    manager.clear();

    unplug(long_piece);
    // The order matters to a listener: the piece goes first, then the combined device, because bit
    // 1 alone no longer covers mask 3.
    EXPECT_EQ(manager.events(),
              std::vector<std::string>({"unplug /dev/hidraw2", "unplug usb-1-2"}));
    EXPECT_EQ(long_piece->close_calls, 1);
    ASSERT_EQ(bus->combined().size(), 1u) << "kept with its remaining piece";

    manager.clear();
    unplug(short_piece);
    // No second unplug for usb-1-2: it was withdrawn when the long piece left, and only the piece
    // itself is still to be reported.
    EXPECT_EQ(manager.events(), std::vector<std::string>({"unplug /dev/hidraw1"}));
    EXPECT_TRUE(bus->combined().empty());
}

TEST_F(CombinerOverBus, ADeviceThatLostAPieceIsAnnouncedAgainWhenItIsBack) {
    plug(short_piece);
    plug(long_piece);
    unplug(long_piece);
    // Drops the first announcement and the unplugs, so the single plug expected below must come
    // from the piece's return.
    manager.clear();
    plug(long_piece);
    EXPECT_EQ(manager.events(), std::vector<std::string>({"plug usb-1-2"}));
}

TEST_F(CombinerOverBus, IgnoresAPluggedDeviceItCannotOpen) {
    // Bit equals mask, so this device would be announced at once if it could be opened.
    auto d = collection("/dev/hidraw5", "", 2, 2);
    d->open_ok = false;
    plug(d);
    EXPECT_TRUE(manager.events().empty());
}

TEST_F(CombinerOverBus, AnEmptyLowerListIsASuccessWhateverErrorWasLeftOver) {
    owner->on_queue([&] {
        // A leftover error would make an empty result look like a failure, so devices() has to set
        // Success itself when there is simply nothing there.
        set_last_error(ErrorCode::Failure, "left over", 1);
        EXPECT_TRUE(bus->devices().empty());
        EXPECT_EQ(get_last_error().code(), ErrorCode::Success);
    });
}

TEST_F(CombinerOverBus, AFailedLowerEnumerationPropagatesAndIsReportedFromAPlug) {
    lower->failure = ErrorCode::Win32PnPFailure;
    owner->on_queue([&] {
        set_last_error(ErrorCode::Success);
        // The list is empty here just as in the successful case; the last error is what tells the
        // two apart.
        EXPECT_TRUE(bus->devices().empty());
        EXPECT_EQ(get_last_error().code(), ErrorCode::Win32PnPFailure) << "left set";
    });
    // A piece that is plugged but not listed: the re-run of devices() fails.
    lower->plug(short_piece);
    owner->drain();
    // A plug handler has no caller to return an error to, so the failure goes to the owner
    // together with the name of the place it came from.
    const auto reported = owner->reported();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].first, "CombinerBus::onPlug");
    EXPECT_EQ(reported[0].second, ErrorCode::Win32PnPFailure);
}

TEST_F(CombinerOverBus, PassesPowerChangesOnAsResumed) {
    // The bus below passes true and the listener still gets 0, so the flag is not simply handed
    // on.
    lower->power_change(true);
    owner->drain();
    EXPECT_EQ(manager.events(), std::vector<std::string>({"power 0"}));
}

TEST_F(CombinerOverBus, ForwardsTheSecondaryBussesOfTheBusBelow) {
    lower->secondary.push_back(std::make_shared<fake_lower_bus>());
    EXPECT_EQ(bus->secondary_busses(), lower->secondary);
}

TEST_F(CombinerOverBus, HandlesNothingOnceItIsGone) {
    plug(short_piece);
    std::weak_ptr<CombinerBus> weak = bus;
    // The fixture holds the last reference: the manager's subscription and the one on the lower
    // bus must not keep the combiner alive.
    bus.reset();
    EXPECT_TRUE(weak.expired());
    // This piece would complete mask 3 and cause a plug for usb-1-2 if anything were still
    // handling it.
    lower->plug(long_piece);
    owner->drain();
    EXPECT_TRUE(manager.events().empty());
}

// ---- the combined device ---------------------------------------------------------------------

struct CombinedDevice : ::testing::Test {
    std::shared_ptr<fake_owner> owner = std::make_shared<fake_owner>();
    std::shared_ptr<CombinerBus> bus =
        std::make_shared<CombinerBus>(owner, std::make_shared<fake_lower_bus>());
    std::shared_ptr<fake_collection> short_piece = collection("/dev/hidraw1", "usb-1-2", 1, 3, 7);
    std::shared_ptr<fake_collection> long_piece = collection("/dev/hidraw2", "usb-1-2", 2, 3, 20);
    // Starts with the short piece alone; SetUp merges the long one. No plug is involved, so the
    // device can be tested without the bus's announcements.
    std::shared_ptr<CombinerDevice> device = std::make_shared<CombinerDevice>(bus, short_piece);

    void SetUp() override { device->add_piece(long_piece); }
};

TEST_F(CombinedDevice, RoutesEachWriteToTheFirstPieceLongEnough) {
    struct row {
        std::size_t length;
        const char* goes_to; // "short", "long" or "none"
    };
    // The limits are the report lengths of the two pieces, 7 and 20. Seven bytes still fit the
    // short one, 8 need the long one, and 21 fit neither.
    const std::vector<row> rows = {{1, "short"}, {7, "short"}, {8, "long"},
                                   {20, "long"}, {21, "none"}, {64, "none"}};
    for (const row& r : rows) {
        SCOPED_TRACE("a report of " + std::to_string(r.length) + " bytes");
        // The pieces and their recorded writes live on across rows, so each row looks at the
        // increase and not the total.
        const auto short_before = short_piece->writes().size();
        const auto long_before = long_piece->writes().size();
        future<void> f = device->write(std::vector<Byte>(r.length, 0x10), false);
        if (std::string(r.goes_to) == "none") {
            // An oversized write reports itself twice, in the last error as soon as write()
            // returns and as an exception from the future, so both are checked.
            EXPECT_EQ(get_last_error().code(), ErrorCode::WriteExceedsCollectionSize);
            EXPECT_THROW(f.get(), DevioExceptionWriteExceedsCollectionSize);
        } else {
            EXPECT_NO_THROW(f.get());
        }
        EXPECT_EQ(short_piece->writes().size() - short_before,
                  std::string(r.goes_to) == "short" ? 1u : 0u);
        EXPECT_EQ(long_piece->writes().size() - long_before,
                  std::string(r.goes_to) == "long" ? 1u : 0u);
    }
}

TEST_F(CombinedDevice, AWriteThatWantsAReplyOpensFirstAndFailsWithTheOpensError) {
    // Two bytes would go to the short piece, which opens well. The write must still fail, because
    // a reply may come in on another piece and so all are opened first.
    long_piece->open_ok = false;
    EXPECT_THROW(device->write({0x10, 0xff}, true).get(), DevioExceptionFailedToOpenDevice);
    EXPECT_TRUE(short_piece->writes().empty());
    EXPECT_NO_THROW(device->write({0x10, 0xff}, false).get()) << "no reply, no open";
}

TEST_F(CombinedDevice, OpensAndClosesEveryPieceInBitOrder) {
    EXPECT_TRUE(device->open());
    EXPECT_EQ(short_piece->open_calls, 1);
    EXPECT_EQ(long_piece->open_calls, 1);
    // Both counts are 1 at this point. With the short piece failing, the long one stays at 1,
    // which shows that bit 1 is tried before bit 2.
    short_piece->open_ok = false;
    EXPECT_FALSE(device->open());
    EXPECT_EQ(long_piece->open_calls, 1) << "stops at the first that fails";
    // Closing reaches both pieces even though the last open() failed part way.
    device->close();
    EXPECT_EQ(short_piece->close_calls, 1);
    EXPECT_EQ(long_piece->close_calls, 1);
}

TEST_F(CombinedDevice, IsWholeWhenEveryBitOfTheMaskHasItsPiece) {
    struct row {
        int mask;
        std::vector<int> bits;
        bool whole;
    };
    // A count of pieces is not enough. Bits 2 and 1 under mask 6 give 3, and 3 & 6 = 2, so bit 4
    // is missing. Under mask 2 the same two bits are whole, as the extra bit 1 does no harm.
    const std::vector<row> rows = {{3, {1}, false},    {3, {1, 2}, true}, {6, {2, 4}, true},
                                   {6, {2, 1}, false}, {2, {2, 1}, true}, {6, {4}, false}};
    for (const row& r : rows) {
        SCOPED_TRACE("mask " + std::to_string(r.mask));
        std::shared_ptr<CombinerDevice> c;
        for (int bit : r.bits) {
            // The first bit creates the device and the others are merged into it, so {2, 1} also
            // covers a lower bit arriving later.
            auto piece = collection("/dev/p" + std::to_string(bit), "k", bit, r.mask);
            if (!c)
                c = std::make_shared<CombinerDevice>(bus, piece);
            else
                c->add_piece(piece);
        }
        EXPECT_EQ(c->whole(), r.whole);
    }
}

TEST_F(CombinedDevice, ReportsTheProtocolOfItsLowestPiece) {
    auto brennic = collection("/dev/b", "k2", 2, 6, 20, ProtocolBrennicPlusPlus);
    auto vexil = collection("/dev/v", "k2", 4, 6, 20, ProtocolVexil20);
    // Built from the piece with bit 4, and the one with bit 2 is added afterwards. Lowest
    // therefore means the lowest bit, not the first to arrive.
    auto c = std::make_shared<CombinerDevice>(bus, vexil);
    c->add_piece(brennic);
    EXPECT_EQ(c->feature_protocol(), ProtocolBrennicPlusPlus);
    c->remove_piece(brennic);
    c->remove_piece(vexil);
    EXPECT_EQ(c->feature_protocol(), ProtocolVexil20) << "no pieces";
}

TEST_F(CombinedDevice, AsksEveryPieceWhetherTheLinkSurvivedATimeout) {
    EXPECT_TRUE(device->verify_connection_following_timeout());
    // One piece that has lost its link is enough for the whole device to answer false.
    short_piece->verify_ok = false;
    EXPECT_FALSE(device->verify_connection_following_timeout());
}

TEST_F(CombinedDevice, PassesUpTheEventsOfEveryPieceWhileSomeoneListens) {
    device_recorder above;
    // listen_all asks for connect events as well, so their absence from the list below is the
    // device's doing and not a missing subscription.
    above.listen_all(device, immediate_executor());
    short_piece->read({0x10, 0x01}, 0);
    long_piece->read({0x11, 0x02}, 0);
    long_piece->fast_disconnect();
    short_piece->write_event({0x10, 0x03}, false);
    long_piece->write_event({0x11, 0x04}, true);
    long_piece->connect_event(&ConnectEvent::onConnect, long_piece);
    EXPECT_EQ(above.events(), std::vector<std::string>({"read 10 01 e0 n2", "read 11 02 e0 n2",
                                                        "fast", "write 10 03", "traffic 11 04"}))
        << "a combined device produces no Connect events";
}

TEST_F(CombinedDevice, APieceMergedLaterGetsTheSubscriptionsTheDeviceHas) {
    auto lone = collection("/dev/a", "k3", 1, 3);
    auto later = collection("/dev/b", "k3", 2, 3);
    auto c = std::make_shared<CombinerDevice>(bus, lone);
    device_recorder above;
    // Subscribes to reads alone, by naming that base of the recorder, so the checks can tell a
    // kind that has a listener from one that has none.
    above.Subscriber<ReadEvent>::subscribe(IHardwareDevice::read_producer(c), immediate_executor());
    c->add_piece(later);
    EXPECT_EQ(later->subscribers_of_read(), 1);
    EXPECT_EQ(later->subscribers_of_fast_disconnect(), 0) << "nobody listens to that";
    later->read({0x11}, 0);
    EXPECT_EQ(above.events(), std::vector<std::string>({"read 11 e0 n1"}));
}

TEST_F(CombinedDevice, LeavesThePiecesWhenTheLastListenerLeaves) {
    // Held by unique_ptr because destroying a recorder is how this test makes a listener leave.
    auto first = std::make_unique<device_recorder>();
    auto second = std::make_unique<device_recorder>();
    first->listen_all(device, immediate_executor());
    second->listen_all(device, immediate_executor());
    first.reset();
    // The device holds one subscription per piece and kind for all its listeners, so the count
    // stays 1 until the last of them has gone.
    EXPECT_EQ(short_piece->subscribers_of_read(), 1) << "still subscribers remaining";
    second.reset();
    for (const auto& piece : {short_piece, long_piece}) {
        SCOPED_TRACE(piece->path());
        EXPECT_EQ(piece->subscribers_of_read(), 0);
        EXPECT_EQ(piece->subscribers_of_fast_disconnect(), 0);
        EXPECT_EQ(piece->subscribers_of_write(), 0);
    }
}

TEST_F(CombinedDevice, RemovingAPieceThatIsNotThereChangesNothing) {
    // Shares the key and bit of short_piece but is another object. Removal has to match the
    // object; matching by bit would drop and close the real piece.
    EXPECT_FALSE(device->remove_piece(collection("/dev/elsewhere", "usb-1-2", 1, 3)));
    EXPECT_EQ(device->pieces().size(), 2u);
    EXPECT_EQ(short_piece->close_calls, 0);
}

// The device above writes and opens from its own threads while the bus changes the pieces on
// the manager's queue. Run under the sanitizer build too: an unguarded map is torn under it.
TEST_F(CombinedDevice, StaysSoundWhileItsPiecesChangeUnderWritersAndOpeners) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> users;
    for (int t = 0; t < 3; ++t) {
        users.emplace_back([&, t] {
            while (!stop) {
                (void)device->open();
                // Thread 0 writes 7 bytes, which the short piece takes. The others write 20, which
                // need the long piece that the loop below keeps removing, so such a write may fail
                // and its result is ignored.
                device->write(std::vector<Byte>(t == 0 ? 7 : 20, 0x11), false).ignore();
                device->feature_protocol();
                device->verify_connection_following_timeout();
                std::vector<std::string> paths;
                device->paths(paths);
                device->whole();
            }
        });
    }
    for (int round = 0; round < 300; ++round) {
        // The shift gives bits 4, 8, 16, 32 and 64 in turn, none of which collides with bits 1 and
        // 2 of the standing pieces.
        auto extra =
            collection("/dev/x" + std::to_string(round % 5), "usb-1-2", 4 << (round % 5), 3);
        owner->on_queue([&] {
            device->add_piece(extra);
            // The long piece is put back within the same queued task, so each round ends with the
            // two original pieces.
            device->remove_piece(long_piece);
            device->add_piece(long_piece);
            device->remove_piece(extra);
        });
    }
    // The threads use stop and the fixture's device by reference, so they are joined before the
    // final check and before stop goes out of scope.
    stop = true;
    for (auto& t : users)
        t.join();
    EXPECT_EQ(device->pieces().size(), 2u);
}

// A listener that arrives while a piece is being merged in must hear that piece too.
TEST_F(CombinedDevice, APieceMergedWhileSomeoneSubscribesIsNotLeftUnheard) {
    // Which thread gets there first varies from run to run, so many rounds are needed to meet the
    // different interleavings.
    for (int round = 0; round < 500; ++round) {
        SCOPED_TRACE(round);
        auto a = collection("/dev/a", "k", 1, 3);
        auto b = collection("/dev/b", "k", 2, 3);
        auto c = std::make_shared<CombinerDevice>(bus, a);
        device_recorder above;
        // A starting gate: each side counts itself in and spins until both are there, so add_piece
        // and subscribe begin as close together as possible.
        std::atomic<int> ready{0};
        std::thread merger([&] {
            ++ready;
            while (ready < 2)
                std::this_thread::yield();
            c->add_piece(b);
        });
        ++ready;
        while (ready < 2)
            std::this_thread::yield();
        above.Subscriber<ReadEvent>::subscribe(IHardwareDevice::read_producer(c),
                                               immediate_executor());
        // add_piece must have returned before the counts are read; until then b may rightly have
        // no subscriber.
        merger.join();
        ASSERT_EQ(a->subscribers_of_read(), 1);
        // Exactly 1 whichever side won: 0 would mean the merged piece was missed, 2 that both
        // sides subscribed to it.
        ASSERT_EQ(b->subscribers_of_read(), 1);
    }
}

} // namespace
