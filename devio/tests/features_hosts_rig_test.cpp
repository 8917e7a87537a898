// Change host (0x1814) and hosts information (0x1815) on the feature rig: the byte examples as
// call rows, the refusals of host indexes the wire cannot carry, the name assembly and its
// cache, and the simulator's host table.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/change_host_codec.h"
#include "devio/features/hosts_info_codec.h"
#include "devio/features/ifeature_1814_change_host.h"
#include "devio/features/ifeature_1815_hosts_infos.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/testing/eventually.h"
#include "support/feature_rig.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::ErrorCode;
using devio::testing::feature_rig;
using devio::testing::rig_bytes;
using devio::testing::sync_text;

// Records each cookie callback as one line of text, so a test can compare what was heard with a
// plain string. The device pointer is reduced to 1 or 0, which checks that a device came with the
// event without putting an address into the expected text. A test subscribes it, makes a call and
// then takes the text.
class hosts_rig_listener : public devio::Subscriber<devio::IIFeature1814ChangeHost::CookieChange> {
public:
    void onCookieChange(std::shared_ptr<devio::IDevice> device, std::int16_t hostIndex,
                        std::int16_t cookie) override {
        // The longest possible line, "cookie host=-32768 cookie=-32768 device=1", has 41
        // characters, so it fits with its terminator. A longer format needs this checked again:
        // snprintf would cut the line silently and the comparison would fail on the cut text.
        char line[64];
        std::snprintf(line, sizeof line, "cookie host=%d cookie=%d device=%d", hostIndex, cookie,
                      device ? 1 : 0);
        heard_.add(line);
    }
    // Taking also empties the record, so each take covers just what was heard since the one
    // before.
    std::string take() { return heard_.take(); }

private:
    devio::testing::rig_heard heard_;
};

// The last error as a row prints it, for the refusals that must leave it alone.
std::string hosts_untouched_text(bool ok) {
    if (ok)
        return "ok";
    // name() and cookies() set the last error to Success before their call, so "fail err=0" means
    // the call returned false and left the last error alone, while "fail err=49" means the call
    // itself set it. Without that reset, a code left by an earlier row could be printed here.
    return "fail err=" + std::to_string(static_cast<int>(devio::get_last_error().code()));
}

// googletest builds a new fixture for each test, so a name cached or a host switched in one test
// cannot reach the next. Within a test the rows share one rig. The rig has to be declared before
// the two interfaces: members are initialised in declaration order, and both are fetched from it.
struct HostsRig : ::testing::Test {
    feature_rig rig{{0x1814, 0x1815}};
    std::shared_ptr<devio::IFeature1814ChangeHost> change =
        rig.get<devio::IFeature1814ChangeHost>();
    std::shared_ptr<devio::IFeature1815HostsInfos> infos = rig.get<devio::IFeature1815HostsInfos>();

    std::string host_info(bool nulls = false) {
        // A decoded field is an unsigned byte from 0 to 255, so an output that the call failed to
        // write would show up as -1 in the text.
        std::int16_t n = -1, c = -1, f = -1;
        const bool ok = nulls ? change->GetHostInfo(nullptr, nullptr, nullptr)
                              : change->GetHostInfo(&n, &c, &f);
        // No output was passed, so n, c and f still hold -1 and say nothing about the answer; the
        // result alone is printed.
        if (nulls)
            return sync_text(ok);
        return sync_text(ok, {{"nbHost", n}, {"currHost", c}, {"flags", f}});
    }
    std::string cookies(std::int16_t room) {
        devio::set_last_error(ErrorCode::Success);
        // More entries than the 16 cookies asked for, so that the room passed in is the limit
        // under test and not the buffer. The -1 fill tells an unwritten entry from a cookie of 0.
        std::vector<std::int16_t> out(20, -1);
        // Goes in as the room and comes back as the number of cookies. It is printed after a
        // failure too, which shows that a refused call left it as it was: 15 in, 15 out.
        std::int16_t size = room;
        const bool ok = change->GetCookies(&size, out.data());
        if (!ok)
            return hosts_untouched_text(false) + " size=" + std::to_string(size);
        // The index needs a returned size from 1 to 20. For the answer "05 06" and a room of 16,
        // first is out[0] = 5 and last is out[15] = 0: the entries behind the two given bytes are
        // zeros, not the -1 of the fill.
        return sync_text(ok, {{"size", size}, {"first", out[0]}, {"last", out[size - 1]}});
    }
    std::string name(std::int16_t host, bool use_cache) {
        devio::set_last_error(ErrorCode::Success);
        // A success that wrote nothing would print "unset" and not pass for an empty name, which
        // is a valid result with length 0.
        std::string text = "unset";
        const bool ok = infos->GetHostFriendlyName(host, &text, use_cache);
        if (!ok)
            return hosts_untouched_text(false);
        // Zero bytes of a name are kept; print them as '.'.
        for (char& c : text)
            if (c == '\0')
                c = '.';
        return "ok name=" + text + " length=" + std::to_string(text.size());
    }
};

TEST_F(HostsRig, ChangeHostCalls) {
    // Stops the test if the rig gave no interface; the calls in the rows would otherwise go
    // through a null pointer.
    ASSERT_TRUE(change);
    // A row holds a name, the exchanges it expects, the call and the resulting text. An exchange
    // is a function number, the request bytes, the answer bytes and, where given, a device error:
    // 5 comes out as 49 and 2 as 46. A host refused before sending also gives 46, so the empty
    // exchange list is what tells that case from a refusal by the device. In the cookie rows, a
    // room of 15 fails after the request was made and a room of 0 before it.
    rig.run_calls(
        0x1814,
        {
            {"host info",
             {{0, "", "03 01 00"}},
             [&] { return host_info(); },
             "ok nbHost=3 currHost=1 flags=0"},
            {"null outputs still send",
             {{0, "", "03 01 00"}},
             [&] { return host_info(true); },
             "ok"},
            // Unsigned bytes: 0xFF is 255, never -1.
            {"a host byte of 0xFF",
             {{0, "", "FF FF 07"}},
             [&] { return host_info(); },
             "ok nbHost=255 currHost=255 flags=7"},
            {"a device error", {{0, "", "", 5}}, [&] { return host_info(); }, "fail err=49"},
            {"set current host",
             {{1, "02", ""}},
             [&] { return sync_text(change->SetCurrentHost(2, true)); },
             "ok"},
            {"set current host without waiting for the answer",
             {{1, "01", ""}},
             [&] { return sync_text(change->SetCurrentHost(1, false)); },
             "ok"},
            // A host beyond its byte would switch to another host: refused, nothing sent.
            {"host 0x0102 is refused",
             {},
             [&] { return sync_text(change->SetCurrentHost(0x0102, true)); },
             "fail err=46"},
            {"host -1 is refused",
             {},
             [&] { return sync_text(change->SetCurrentHost(-1, false)); },
             "fail err=46"},
            {"cookies fill the room of 16",
             {{2, "", "05 06"}},
             [&] { return cookies(16); },
             "ok size=16 first=5 last=0"},
            {"cookies do not fit a room of 15",
             {{2, "", "05 06"}},
             [&] { return cookies(15); },
             "fail err=0 size=15"},
            {"no room asks nothing", {}, [&] { return cookies(0); }, "fail err=0 size=0"},
            {"set cookie",
             {{3, "01 42", "07 07"}},
             [&] { return sync_text(change->SetCookie(1, 0x42)); },
             "ok"},
            {"set cookie of host 256 is refused",
             {},
             [&] { return sync_text(change->SetCookie(256, 0x42)); },
             "fail err=46"},
            {"set cookie refused by the device",
             {{3, "02 01", "", 2}},
             [&] { return sync_text(change->SetCookie(2, 1)); },
             "fail err=46"},
        });
}

// The device answers "07 07" to the request "01 42". The event is expected to carry host 1 and
// cookie 66, which is 0x42, so an event built from the answer would fail here.
TEST_F(HostsRig, CookieChangeCarriesTheCallersValues) {
    ASSERT_TRUE(change);
    hosts_rig_listener listener;
    // The listener is read straight after the call, with no wait, so the event has to be delivered
    // by the time the call returns; the immediate executor is there for that.
    listener.subscribe(change, devio::immediate_executor());
    rig.run_calls(0x1814, {{"set cookie",
                            {{3, "01 42", "07 07"}},
                            [&] { return sync_text(change->SetCookie(1, 0x42)); },
                            "ok"}});
    EXPECT_EQ(listener.take(), "cookie host=1 cookie=66 device=1");
    rig.run_calls(0x1814, {{"refused",
                            {{3, "01 43", "", 2}},
                            [&] { return sync_text(change->SetCookie(1, 0x43)); },
                            "fail err=46"}});
    // The line of the first call was taken above, so an empty text here shows that the refused
    // cookie 0x43 raised no event: the event depends on the device accepting the cookie, not on
    // the request being sent.
    EXPECT_EQ(listener.take(), "");
    // Notifications of the feature raise nothing.
    rig.run_events(0x1814, {{"a notification", 0, "01 42", ""}}, [&] { return listener.take(); });
}

TEST_F(HostsRig, HostsInfosCalls) {
    ASSERT_TRUE(infos);
    // The rows share these outputs and do not reset them. A row must print just those its own call
    // writes, or it would show a value from an earlier row.
    std::int32_t mask = 0;
    std::int16_t a = -1, b = -1, c = -1, d = -1, e = -1, f = -1;
    std::int32_t major = -1, minor = -1, patch = -1;
    std::vector<devio::Byte> bytes;
    rig.run_calls(
        0x1815,
        {
            {"feature infos with bit 15",
             {{0, "", "80 01 03 01"}},
             [&] {
                 // The mask bytes 80 01 are read as a signed 16-bit number and then widened:
                 // 0x8001 is 32769, and 32769 - 65536 = -32767. An unsigned read would give 32769,
                 // so this row pins the sign extension.
                 const bool ok = infos->GetFeatureInfos(&mask, &a, &b);
                 return sync_text(ok, {{"mask", mask}, {"nbHost", a}, {"currHost", b}});
             },
             "ok mask=-32767 nbHost=3 currHost=1"},
            {"feature infos",
             {{0, "", "00 05 02 00"}},
             [&] {
                 // A null output is skipped while the others are still filled. nbHost is left out
                 // of the text because a still holds 3 from the row before.
                 const bool ok = infos->GetFeatureInfos(&mask, nullptr, &b);
                 return sync_text(ok, {{"mask", mask}, {"currHost", b}});
             },
             "ok mask=5 currHost=0"},
            {"host infos use bytes 0-5 only",
             {{1, "02", "02 01 03 04 14 05 FF FF FF FF FF FF FF FF FF FF"}},
             [&] {
                 // The outputs follow the order of the wire bytes, so 0x14 in byte 4 is the length
                 // 20. A wrong offset would bring one of the FF bytes into a field as 255.
                 const bool ok = infos->GetHostInfos(2, &a, &b, &c, &d, &e, &f);
                 return sync_text(
                     ok, {{"curr", a}, {"status", b}, {"i2", c}, {"i3", d}, {"len", e}, {"i5", f}});
             },
             "ok curr=2 status=1 i2=3 i3=4 len=20 i5=5"},
            // A reader keeps sending the low byte.
            {"a reader's host 0x0101",
             {{7, "01", "01 02 0A 01 02 03 04"}},
             [&] {
                 // 0x0101 goes out as 01, whereas the setters refuse such a host. minor and patch
                 // take two bytes each, high byte first: 01 02 is 258 and 03 04 is 772.
                 const bool ok = infos->GetHostOSVersion(0x0101, &a, &b, &major, &minor, &patch);
                 return sync_text(ok, {{"host", a},
                                       {"type", b},
                                       {"major", major},
                                       {"minor", minor},
                                       {"patch", patch}});
             },
             "ok host=1 type=2 major=10 minor=258 patch=772"},
            {"host block",
             {{2, "01 02", "AA"}},
             [&] {
                 // The answer is given as the single byte AA, yet the block has 16 bytes, so the
                 // padding counts as part of it. bytes is empty before this row, and at(0) throws
                 // on an empty vector, so a call that returned no data fails the test without
                 // reading past the end.
                 const bool ok = infos->GetHostBlock(1, 2, &bytes);
                 return sync_text(ok, {{"size", bytes.size()}, {"first", bytes.at(0)}});
             },
             "ok size=16 first=170"},
            {"a name chunk",
             {{3, "01 0E", "01 0E 41 42"}},
             [&] {
                 // The answer repeats host and offset in its first two bytes. These are dropped,
                 // which leaves 16 - 2 = 14 name bytes, the first being 0x41 = 65.
                 const bool ok = infos->GetHostFriendlyNameChunk(1, 14, &bytes);
                 return sync_text(ok, {{"size", bytes.size()}, {"first", bytes.at(0)}});
             },
             "ok size=14 first=65"},
            {"20 name bytes send the first 14",
             {{4, "01 00 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D", ""}},
             [&] {
                 // A request has 16 bytes: host, offset and 14 name bytes. The bytes from 3E on
                 // are left out and the call still succeeds, so a longer name has to be written by
                 // several calls with rising offsets, as TheModelsHostTable does.
                 return sync_text(infos->SetHostFriendlyNameChunk(
                     1, 0,
                     rig_bytes("30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F 40 41 42 43")));
             },
             "ok"},
            {"3 name bytes, then zeros",
             {{4, "01 05 41 42 43", ""}},
             [&] {
                 return sync_text(infos->SetHostFriendlyNameChunk(1, 5, rig_bytes("41 42 43")));
             },
             "ok"},
            {"an empty chunk is refused",
             {},
             [&] { return sync_text(infos->SetHostFriendlyNameChunk(1, 0, {})); },
             "fail err=46"},
            {"set OS version",
             {{8, "01 02 0A 01 02 03 04", ""}},
             [&] { return sync_text(infos->SetHostOSVersion(1, 2, 10, 0x0102, 0x0304)); },
             "ok"},
            {"function 5",
             {{5, "03 07", ""}},
             [&] { return sync_text(infos->SendFunction5(3, 7)); },
             "ok"},
            {"function 6",
             {{6, "03", ""}},
             [&] { return sync_text(infos->SendFunction6(3)); },
             "ok"},
        });
}

TEST_F(HostsRig, HostsInfosSettersRefuseHostsBeyondTheirByte) {
    ASSERT_TRUE(infos);
    // The low byte of each host here would name a different one: 256 gives 0, -1 gives 255, 300
    // gives 44 and 0x0101 gives 1. A write sent that way would reach the wrong host, so each call
    // has to fail with no exchange.
    rig.run_calls(
        0x1815,
        {
            {"name chunk of host 256",
             {},
             [&] { return sync_text(infos->SetHostFriendlyNameChunk(256, 0, rig_bytes("41"))); },
             "fail err=46"},
            {"function 5 of host -1",
             {},
             [&] { return sync_text(infos->SendFunction5(-1, 0)); },
             "fail err=46"},
            {"function 6 of host 300",
             {},
             [&] { return sync_text(infos->SendFunction6(300)); },
             "fail err=46"},
            {"OS version of host 0x0101",
             {},
             [&] { return sync_text(infos->SetHostOSVersion(0x0101, 1, 1, 1, 1)); },
             "fail err=46"},
        });
}

TEST_F(HostsRig, FriendlyNameAssembly) {
    ASSERT_TRUE(infos);
    // Host and offset, then the 14 characters "Workstation-Of". The rows also use it as the answer
    // for hosts 3 and 6 although its first byte says 02: the assembled name does not depend on
    // that byte.
    const std::string chunk0 = "02 00 57 6F 72 6B 73 74 61 74 69 6F 6E 2D 4F 66";
    // Offset 14, then the six characters "fice20" and eight zeros. A length of 20 ends the name
    // after the six, as 14 + 6 = 20; a length of 32 makes the zeros part of it.
    const std::string chunk14 = "02 0E 66 69 63 65 32 30 00 00 00 00 00 00 00 00";
    // The rows need this order, because later ones rely on what earlier ones cached. Function 1
    // gives the length in byte 4, and function 3 is then asked in steps of 14 until that length is
    // covered: 3 takes one chunk, 0x14 takes two, and 0x20 takes three, as 14 + 14 + 4 = 32. Host
    // 3 shows that a half-read name is not kept. Hosts 20 and -1 fail before sending and leave the
    // last error alone.
    rig.run_calls(
        0x1815, {
                    {"20 bytes from offsets 0 and 14",
                     {{1, "02", "02 01 00 00 14 00"}, {3, "02 00", chunk0}, {3, "02 0E", chunk14}},
                     [&] { return name(2, true); },
                     "ok name=Workstation-Office20 length=20"},
                    {"the cache answers",
                     {},
                     [&] { return name(2, true); },
                     "ok name=Workstation-Office20 length=20"},
                    {"without the cache the name is read again",
                     {{1, "02", "02 01 00 00 03 00"}, {3, "02 00", "02 00 41 42 43"}},
                     [&] { return name(2, false); },
                     "ok name=ABC length=3"},
                    {"a chunk fails half way",
                     {{1, "03", "03 01 00 00 14 00"}, {3, "03 00", chunk0}, {3, "03 0E", "", 5}},
                     [&] { return name(3, true); },
                     "fail err=49"},
                    {"the next call starts again from offset 0",
                     {{1, "03", "03 01 00 00 14 00"}, {3, "03 00", chunk0}, {3, "03 0E", chunk14}},
                     [&] { return name(3, true); },
                     "ok name=Workstation-Office20 length=20"},
                    {"a name of length 0",
                     {{1, "04", "04 00 00 00 00 00"}},
                     [&] { return name(4, true); },
                     "ok name= length=0"},
                    {"and it is kept", {}, [&] { return name(4, true); }, "ok name= length=0"},
                    {"zero bytes of a chunk count",
                     {{1, "05", "05 01 00 00 04 00"}, {3, "05 00", "05 00 41 00 42"}},
                     [&] { return name(5, true); },
                     "ok name=A.B. length=4"},
                    {"the padding of the last chunk fills a long name",
                     {{1, "06", "06 01 00 00 20 00"},
                      {3, "06 00", chunk0},
                      {3, "06 0E", chunk14},
                      {3, "06 1C", "06 1C"}},
                     [&] { return name(6, true); },
                     "ok name=Workstation-Office20............ length=32"},
                    {"host 20 asks nothing", {}, [&] { return name(20, true); }, "fail err=0"},
                    {"host -1 asks nothing", {}, [&] { return name(-1, true); }, "fail err=0"},
                });
}

// The answer describes host 1 while host 0's name was asked for: the chunks would be host
// 1's, kept as host 0's name.
TEST_F(HostsRig, FriendlyNameOfAnotherHostIsRefusedAndNotKept) {
    ASSERT_TRUE(infos);
    // Byte 0 of the function 1 answer is compared with the host asked for: 01 against 00 gives
    // error 56, and no chunk is requested. The second row allows the cache and still expects
    // function 1 to be sent, which shows that the failed call stored nothing for host 0.
    rig.run_calls(0x1815, {
                              {"the answer names another host",
                               {{1, "00", "01 01 00 00 03 00"}},
                               [&] { return name(0, true); },
                               "fail err=56"},
                              {"nothing was kept",
                               {{1, "00", "00 01 00 00 02 00"}, {3, "00 00", "00 00 4F 4B"}},
                               [&] { return name(0, true); },
                               "ok name=OK length=2"},
                          });
}

// Many threads asking for names while others drop the cache: the cache's guard keeps them
// apart (run under ThreadSanitizer); every answer is one of the model's whole names.
TEST_F(HostsRig, FriendlyNameCacheUnderConcurrentCalls) {
    ASSERT_TRUE(infos);
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run. Even threads
        // ask for host 0 and odd ones for host 1, so four threads compete for each name.
        threads.emplace_back([&, t] {
            std::string text;
            bool all = true;
            // The call stands left of the &&, so it runs in all five rounds even after a failure;
            // with the operands swapped, a false value in all would skip it. (t + i) % 3 is 0 in
            // one or two of the five rounds, so each thread mixes reads that may use the cache
            // with reads that pass it by. For t = 1 that is round 2.
            for (int i = 0; i < 5; ++i)
                all = infos->GetHostFriendlyName(static_cast<std::int16_t>(t % 2), &text,
                                                 (t + i) % 3 != 0) &&
                      all;
            // The vector has its eight elements before the threads start and each thread writes
            // just its own, so no lock is needed. text is the answer of the last round; the
            // earlier rounds are checked for success only.
            results[static_cast<std::size_t>(t)] = all ? text : "failed";
        });
    }
    // The threads write into results by reference, so they must end before it is read. A
    // std::thread that is still joinable when destroyed ends the program.
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(results[static_cast<std::size_t>(t)],
                  t % 2 == 0 ? "Workstation-Office20" : "Laptop");
}

// The simulator's host table: names written in chunks are read back, cookies and OS versions
// stick, and switching to another host makes the device leave.
TEST_F(HostsRig, TheModelsHostTable) {
    ASSERT_TRUE(infos && change);
    std::string text;
    ASSERT_TRUE(infos->GetHostFriendlyName(0, &text, true));
    EXPECT_EQ(text, "Workstation-Office20");
    // The first 14 bytes are "Desktop-Home-2"; the remaining "026" goes to offset 14, which makes
    // 17 characters in all.
    ASSERT_TRUE(infos->SetHostFriendlyNameChunk(
        2, 0, rig_bytes("44 65 73 6B 74 6F 70 2D 48 6F 6D 65 2D 32")));
    ASSERT_TRUE(infos->SetHostFriendlyNameChunk(2, 14, rig_bytes("30 32 36")));
    // Passing false has the name read from the device, so the comparison covers what the two
    // writes stored.
    ASSERT_TRUE(infos->GetHostFriendlyName(2, &text, false));
    EXPECT_EQ(text, "Desktop-Home-2026");
    ASSERT_TRUE(infos->SetHostOSVersion(2, 3, 12, 0x0001, 0x0203));
    std::int16_t host = -1, type = -1;
    std::int32_t major = -1, minor = -1, patch = -1;
    ASSERT_TRUE(infos->GetHostOSVersion(2, &host, &type, &major, &minor, &patch));
    EXPECT_EQ(
        sync_text(
            true,
            {{"host", host}, {"type", type}, {"major", major}, {"minor", minor}, {"patch", patch}}),
        "ok host=2 type=3 major=12 minor=1 patch=515");
    // Host 9 lies outside the three hosts the table reports below, so the read has to fail.
    EXPECT_FALSE(infos->GetHostOSVersion(9, nullptr, nullptr, nullptr, nullptr, nullptr));

    ASSERT_TRUE(change->SetCookie(2, 0x33));
    std::int16_t room = 16;
    std::vector<std::int16_t> cookies(16, -1);
    ASSERT_TRUE(change->GetCookies(&room, cookies.data()));
    // This test did not write entry 0, so its 0x11 shows that the write to host 2 did not land
    // there.
    EXPECT_EQ(cookies[0], 0x11);
    EXPECT_EQ(cookies[2], 0x33);
    EXPECT_EQ(rig.model().hosts().hosts[2].name, "Desktop-Home-2026");

    std::int16_t count = -1, current = -1;
    ASSERT_TRUE(change->GetHostInfo(&count, &current, nullptr));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(current, 0);
    // The current host again: the device stays.
    ASSERT_TRUE(change->SetCurrentHost(0, true));
    EXPECT_TRUE(rig.model().connected());
    // Switching away the device leaves: the request is only written, not answered for sure.
    ASSERT_TRUE(change->SetCurrentHost(1, false));
    // The call returns without waiting for an answer, so a direct check could come before the
    // simulator has handled the request. The current host is read after this wait for the same
    // reason. The switch stands last because the device is gone afterwards.
    EXPECT_TRUE(ombi::testing::eventually([&] { return !rig.model().connected(); }));
    EXPECT_EQ(rig.model().hosts().current, 1);
}

TEST(HostsCodecs, MalformedPayloads) {
    namespace ch = devio::change_host;
    namespace hi = devio::hosts_info;
    struct row {
        const char* name;
        std::string payload;
        // One flag per decoder: true if it accepts the payload. The rows fill them by position, so
        // two swapped flags would still compile.
        bool host_info, cookie_echo, feature_infos, host_infos, block, chunk, os;
    };
    // The shortest accepted row has 2 bytes for host info, cookie echo and name chunk, 4 for
    // feature infos, 6 for host infos, 7 for the OS version and 16 for the block. Longer payloads
    // are accepted too.
    const std::vector<row> rows = {
        {"empty", "", false, false, false, false, false, false, false},
        {"one byte", "01", false, false, false, false, false, false, false},
        {"two bytes", "01 02", true, true, false, false, false, true, false},
        {"four bytes", "01 02 03 04", true, true, true, false, false, true, false},
        {"six bytes", "01 02 03 04 05 06", true, true, true, true, false, true, false},
        {"seven bytes", "01 02 03 04 05 06 07", true, true, true, true, false, true, true},
        {"sixteen bytes", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", true, true, true, true,
         true, true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The bytes go straight to the decoders, without the padding that answers get in the call
        // rows, so a short payload stays short.
        const auto p = rig_bytes(r.payload);
        EXPECT_EQ(ch::decodeHostInfo(p).has_value(), r.host_info);
        EXPECT_EQ(ch::decodeCookieEcho(p).has_value(), r.cookie_echo);
        EXPECT_EQ(hi::decodeFeatureInfos(p).has_value(), r.feature_infos);
        EXPECT_EQ(hi::decodeHostInfos(p).has_value(), r.host_infos);
        EXPECT_EQ(hi::decodeBlock(p).has_value(), r.block);
        EXPECT_EQ(hi::decodeNameChunk(p).has_value(), r.chunk);
        EXPECT_EQ(hi::decodeOSVersion(p).has_value(), r.os);
    }
    // The third byte may be missing: two bytes are enough, and flags then reads as 0.
    EXPECT_EQ(ch::decodeHostInfo(rig_bytes("03 01"))->flags, 0);
    // Host and offset alone make a valid chunk with no name bytes, which is not the same as a
    // failed decode.
    EXPECT_TRUE(hi::decodeNameChunk(rig_bytes("01 02"))->empty());
    EXPECT_FALSE(ch::hostByte(256).has_value());
    EXPECT_FALSE(ch::hostByte(-1).has_value());
    EXPECT_EQ(*ch::hostByte(255), 255);
}

} // namespace
