#pragma once

// The rig every feature class is tested on: a Device over a simulated device whose table is
// [root, feature set, the features under test], the real request engine between them, and
// table rows for what a class does.
//
//   ombi::platform::manual_clock clock;                  // or the real clock
//   devio::testing::feature_rig rig({0x1000}, clock);
//   auto battery = rig.get<devio::IFeature1000BatteryUnifiedLevelStatus>();
//   rig.run_calls(0x1000, {
//       {"level status", {{0, "", "32 1E 00"}},
//        [&] { std::int16_t l, n, s; bool ok = battery->GetBatteryLevelStatus(&l, &n, &s);
//              return devio::testing::sync_text(ok, {{"level", l}, {"next", n}, {"status", s}}); },
//        "ok level=50 next=30 status=0"},
//   });
//
// A call row scripts the device with its exchanges (function, the parameters the request must
// carry, the answer's payload or a Vexil 2.0 error), makes the call and then compares what the
// device received (function, parameters, report id by their length: 0x10 up to 3 parameter
// bytes, 0x11 up to 16, 0x12 beyond; and every report of the length of its id's collection,
// as a HID layer sends it) and the call's result, printed one way: "ok name=value ...", "fail
// err=N" (the error code, the thread's last error or the future's exception). A row without
// exchanges expects the wire to see nothing and still compares the result: a refusal that
// sends nothing must also say it failed. An event row has the device
// notify and compares what the subscriber heard; a foreign row has the device answer another
// program's request (software id `swid`) and compares the same. One rig serves a family of
// rows: make it once per test, not once per row.
//
// A function the feature asks with Cached::Yes is answered from the device's response cache
// after its first request, so only the first row of the same request reaches the wire.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "devio/core/get_feature.h"
#include "devio/runtime/devio_exception.h"
#include "devio/runtime/future.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "support/sim_device.h"

namespace devio::testing {

// One request the call must make and the device's answer to it.
struct rig_exchange {
    int function = 0;
    std::string params; // hex ("01 02"); the request's parameter bytes after these must be 0
    std::string answer; // hex payload the device answers with
    int error = 0;      // instead of the answer: this Vexil 2.0 error number
    int report_id = 0;  // the request's report id, when its zeros past `params` make it longer
};

struct rig_call_row {
    std::string name;
    std::vector<rig_exchange> exchanges;
    std::function<std::string()> call; // makes the call, returns its result printed one way
    std::string expected;
};

struct rig_event_row {
    std::string name;
    int event = 0;
    std::string payload;  // hex
    std::string expected; // what heard() returns afterwards; "" when no event comes
};

struct rig_foreign_row {
    std::string name;
    int function = 0;
    int swid = 0;
    std::string payload; // hex: the answer the other program gets
    std::string expected;
};

// Printing results one way.
using rig_fields = std::vector<std::pair<std::string, long long>>;
// "ok", then " name=value" for each field.
std::string ok_text(const rig_fields& fields);
// "ok a=1 b=2" after success; after failure "fail err=N" with the thread's last error.
std::string sync_text(bool ok, const rig_fields& fields = {});
// "ok" and the fields, or "fail err=N" with the code of the future's DevioException.
template <class T, class Print>
std::string future_text(future<T> pending, Print print) {
    try {
        if constexpr (std::is_void_v<T>) {
            pending.get();
            return "ok";
        } else {
            const T value = pending.get();
            return ok_text(print(value));
        }
    } catch (const DevioException& e) {
        return "fail err=" + std::to_string(static_cast<int>(e.info().code()));
    }
}
inline std::string future_text(future<void> pending) {
    return future_text(std::move(pending), [] { return rig_fields{}; });
}
// What a test's subscriber heard: one text, lines "; "-separated, taken (and cleared) by the rig
// after each event row. Events come on the device's delivery thread.
class rig_heard {
public:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ += (text_.empty() ? "" : "; ") + line;
    }
    std::string take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(text_, {});
    }

private:
    std::mutex mutex_;
    std::string text_;
};

// Bytes as upper-case hex pairs with spaces ("0A FF"), and back.
std::string rig_hex(const std::vector<Byte>& bytes);
std::vector<Byte> rig_bytes(const std::string& hex);

class feature_rig {
public:
    // A device whose table is the root, the feature set and then `features`, at indexes 2, 3,
    // ... in that order, on a simulator with the test data's mouse description otherwise.
    // `versions`, when given, holds the version the table lists for each of `features`
    // (0 otherwise).
    explicit feature_rig(std::vector<std::uint16_t> features,
                         ombi::platform::clock& clock = ombi::platform::real_clock(),
                         const std::vector<std::uint8_t>& versions = {});
    // The same over `base` in place of the mouse description (its feature table replaced), for
    // a model that answers from the description.
    feature_rig(std::vector<std::uint16_t> features, ombi::platform::clock& clock,
                ombi::sim::device_description base, const std::vector<std::uint8_t>& versions = {});

    // The device's feature of interface T; a failed lookup fails the test (and returns null).
    template <class T>
    std::shared_ptr<T> get() {
        std::shared_ptr<T> feature = get_feature<T>(*m_rig.device);
        if (!feature)
            report_missing(readable_type_name(typeid(T)));
        return feature;
    }

    // The index of `feature_id` in the device's table.
    Byte index_of(std::uint16_t feature_id) const;

    void run_calls(std::uint16_t feature_id, const std::vector<rig_call_row>& rows);
    // `heard` returns what the test's subscriber heard since it was last asked, "" for
    // nothing. Subscribe it with the immediate executor: the rig waits for the device to have
    // taken the report, and the subscriber must have heard it by then.
    void run_events(std::uint16_t feature_id, const std::vector<rig_event_row>& rows,
                    const std::function<std::string()>& heard);
    void run_foreign(std::uint16_t feature_id, const std::vector<rig_foreign_row>& rows,
                     const std::function<std::string()>& heard);

    ombi::sim::simulated_device& model() { return *m_rig.model; }
    Device& device() { return *m_rig.device; }

private:
    void report_missing(const std::string& type);
    // Returns once the device has taken every report the simulator sent before the call: a
    // ping's answer comes after them.
    void barrier();

    std::vector<std::uint16_t> m_table;
    sim_device_rig m_rig;
};

} // namespace devio::testing
