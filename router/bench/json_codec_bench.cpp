// The JSON codec against the protobuf library's own JSON functions with the same options, on
// the envelope of a device arrival. Each pair runs in the same program; the ratios are printed
// after the table (on stderr with --benchmark_format=json, so that stdout is only JSON).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>

#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/protocol/devices.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/message_protocol.h>
#include <ombi/router/router.h>

namespace {

using ombi::protocol::Message;
using ombi::protocol::devices::Device;
using namespace ombi::router;

// Times printing and parsing of one fixed message, first with the router's JSON codec and then
// with the protobuf library, and compares the two. All four benchmarks start from
// device_arrival(), and both parsers read the text the codec printed, so each pair does the same
// job on the same data. The reporter wrapped around the normal output keeps the lowest time per
// benchmark name, from which main prints the ratios after the run. The router runs with the
// arrival route registered for the whole measurement.
constexpr const char* ARRIVAL_PATH = "/devices/arrival";

class arrival_endpoint : public endpoint_base {
public:
    arrival_endpoint() : endpoint_base("devices") {}
    void on_register() override {
        register_broadcast(ARRIVAL_PATH, std::make_shared<Device::Info>());
    }
};

// A device as the device provider announces it: identity, state, kind and names set.
Message device_arrival() {
    Device::Info info;
    info.set_id("dev-0003");
    info.set_pid(0x6b23);
    info.set_state(Device::PRESENT);
    info.set_onboard_mode(true);
    info.set_resources_available(true);
    info.set_connection_type(Device::Interface::WIRELESS);
    info.set_has_wireless_interface(true);
    info.set_configuration_id(7);
    info.set_device_type(Device::MOUSE);
    info.set_device_model("66b23");
    info.set_display_name("Wireless Mouse M3");
    info.set_extended_display_name("Wireless Mouse M3 (Halcyn)");
    info.set_slot_prefix("mouse");
    info.set_receiver("rcv-0001");
    info.set_bus_port(2);
    info.set_unit_id(0x4a1f7c3d);
    info.set_friendly_name("Desk mouse");
    info.set_path("/dev/hidraw3");
    Message m;
    m.set_verb(Message::BROADCAST);
    m.set_path(ARRIVAL_PATH);
    m.set_msg_id("42");
    m.set_origin("OmbiQuen");
    // The payload travels as an Any, so printing it as JSON includes finding the type by its name
    // and writing it as "@type".
    m.mutable_payload()->PackFrom(info);
    return m;
}

// Indentation and fields at their default value add to the text, so dropping either here would
// give the library less to do than the codec and shift the ratio.
google::protobuf::util::JsonPrintOptions print_options() {
    google::protobuf::util::JsonPrintOptions options;
    options.add_whitespace = true;
    options.always_print_primitive_fields = true;
    options.always_print_enums_as_ints = false;
    options.preserve_proto_field_names = false;
    return options;
}

// Codec and message are made before the loop, so the time covers serializing alone; DoNotOptimize
// keeps the unused result from being optimized away.
void json_print(benchmark::State& state) {
    auto codec = message_protocol::create("json");
    const Message m = device_arrival();
    for (auto _ : state)
        benchmark::DoNotOptimize(codec->serialize(m));
}

void protobuf_print(benchmark::State& state) {
    const Message m = device_arrival();
    const auto options = print_options();
    for (auto _ : state) {
        // Made anew in each pass, so that the library pays for its output string as the codec does
        // for the one it returns.
        std::string text;
        benchmark::DoNotOptimize(google::protobuf::util::MessageToJsonString(m, &text, options));
        benchmark::DoNotOptimize(text);
    }
}

void json_parse(benchmark::State& state) {
    auto codec = message_protocol::create("json");
    const std::string text = codec->serialize(device_arrival());
    for (auto _ : state) {
        // A fresh message per pass, so that no pass profits from memory or fields left by the one
        // before.
        Message m;
        // An error marks the run, and ReportRuns() then keeps its time out of the ratios.
        if (!codec->parse(text, m))
            state.SkipWithError("the codec refused its own text");
        benchmark::DoNotOptimize(m);
    }
}

void protobuf_parse(benchmark::State& state) {
    // The codec's own output serves as input, so both parsers read identical bytes; it also has to
    // be text the library accepts.
    const std::string text = message_protocol::create("json")->serialize(device_arrival());
    google::protobuf::util::JsonParseOptions options;
    options.ignore_unknown_fields = false;
    options.case_insensitive_enum_parsing = true;
    for (auto _ : state) {
        Message m;
        if (!google::protobuf::util::JsonStringToMessage(text, &m, options).ok())
            state.SkipWithError("the library refused the text");
        benchmark::DoNotOptimize(m);
    }
}

// Passes everything on to the reporter the flags asked for and keeps the fastest time of
// each benchmark for the ratios.
class ratio_reporter : public benchmark::BenchmarkReporter {
public:
    explicit ratio_reporter(std::unique_ptr<benchmark::BenchmarkReporter> inner)
        : inner_(std::move(inner)) {}

    // The library sets the streams on this outer reporter, so they are handed to the inner one
    // before it writes its first line.
    bool ReportContext(const Context& context) override {
        inner_->SetOutputStream(&GetOutputStream());
        inner_->SetErrorStream(&GetErrorStream());
        return inner_->ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Leaves out means, medians and other aggregates, which come in the same list as the
            // measured runs, and runs that ended in an error.
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const double ns = run.GetAdjustedCPUTime();
            // emplace does not overwrite, so a repetition replaces the stored time only when it is
            // faster: 120, 100 and 110 leave 100.
            auto [it, added] = fastest_.emplace(run.run_name.function_name, ns);
            if (!added && ns < it->second)
                it->second = ns;
        }
        // Everything is passed on, including the runs skipped above, so the table is the one the
        // inner reporter would print alone.
        inner_->ReportRuns(runs);
    }
    void Finalize() override { inner_->Finalize(); }

    // "json print / protobuf print = 0.05 (goal at most 0.25)"
    void print_ratios(std::ostream& out) const {
        const struct {
            const char* ours;
            const char* anchor;
            double goal;
        } pairs[] = {{"json print", "protobuf print", 0.25}, {"json parse", "protobuf parse", 0.5}};
        for (const auto& p : pairs) {
            const auto a = fastest_.find(p.ours), b = fastest_.find(p.anchor);
            // A benchmark excluded by a filter flag or ended by an error has no time; its pair is
            // then left out, and a zero anchor is never divided by.
            if (a == fastest_.end() || b == fastest_.end() || b->second <= 0)
                continue;
            const double ratio = a->second / b->second;
            char line[160];
            // With 300 against 2000 the ratio is 0.150, within a goal of 0.25; at 600 it would be
            // 0.300 and the line would end in MISSED. This is only text: the program's exit code
            // does not depend on it.
            std::snprintf(line, sizeof line, "%s / %s = %.3f (goal at most %.2f)%s\n", p.ours,
                          p.anchor, ratio, p.goal, ratio <= p.goal ? "" : "  MISSED");
            out << line;
        }
    }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> inner_;
    std::map<std::string, double> fastest_;
};

// Matches this exact spelling of the flag; argv[0] is the program's name and is skipped.
bool wants_json(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--benchmark_format=json") == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    ombi::platform::kit::global_logger_mgr::create(ombi::platform::kit::LOG_LEVEL_WARNING, 0,
                                                   "json_codec_bench");
    // Asked before Initialize(), which removes the flags it knows from argv.
    const bool json_output = wants_json(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    router::create("OmbiQuen");
    register_endpoint(std::make_unique<arrival_endpoint>());
    router::instance()->start();

    // Each goal beside its anchor.
    benchmark::RegisterBenchmark("json print", json_print);
    benchmark::RegisterBenchmark("protobuf print", protobuf_print);
    benchmark::RegisterBenchmark("json parse", json_parse);
    benchmark::RegisterBenchmark("protobuf parse", protobuf_parse);

    // Passing a reporter of our own replaces the one the library would pick from the format flag,
    // so that choice is made here.
    std::unique_ptr<benchmark::BenchmarkReporter> inner;
    if (json_output)
        inner = std::make_unique<benchmark::JSONReporter>();
    else
        inner = std::make_unique<benchmark::ConsoleReporter>();
    ratio_reporter reporter(std::move(inner));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Comes after the run, when all times are in.
    reporter.print_ratios(json_output ? std::cerr : std::cout);

    router::instance()->stop();
    router::destroy();
    benchmark::Shutdown();
    return 0;
}
