// Router performance: a synchronous round trip against a bare two-thread ping-pong,
// throughput as more endpoints are busy at once, broadcast fan-out and the JSON codec.
//
// OMBI_BENCH_LOG_THRESHOLD (1-5) sets the logger manager's threshold; by default it is
// Warning, as in a product run with logging off but errors still reported.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/protocol/devices.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/message_protocol.h>
#include <ombi/router/router.h>

namespace {

using ombi::protocol::Message;
using namespace ombi::router;
using clock_type = std::chrono::steady_clock;

class bench_endpoint : public endpoint_base {
public:
    bench_endpoint(std::string name, std::function<void(bench_endpoint&)> routes)
        : endpoint_base(std::move(name)), routes_(std::move(routes)) {}
    void on_register() override { routes_(*this); }

private:
    std::function<void(bench_endpoint&)> routes_;
};

// A little work per request, so that parallel endpoints have something to share out.
void spin_for(std::chrono::nanoseconds span) {
    const auto until = clock_type::now() + span;
    while (clock_type::now() < until) {
    }
}

void report_percentiles(benchmark::State& state, std::vector<double>& samples_ns) {
    if (samples_ns.empty())
        return;
    std::sort(samples_ns.begin(), samples_ns.end());
    state.counters["p50_us"] = samples_ns[samples_ns.size() / 2] / 1000.0;
    state.counters["p99_us"] =
        samples_ns[std::min(samples_ns.size() - 1, samples_ns.size() * 99 / 100)] / 1000.0;
}

// The floor for any hand-off between two threads: a request and an answer over one
// mutex and two condition variables.
void BM_baseline_ping_pong(benchmark::State& state) {
    std::mutex m;
    std::condition_variable to_server, to_client;
    bool request = false, answer = false, done = false;
    std::thread server([&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            to_server.wait(lock, [&] { return request || done; });
            if (done)
                return;
            request = false;
            answer = true;
            to_client.notify_one();
        }
    });
    std::vector<double> samples;
    for (auto _ : state) {
        const auto began = clock_type::now();
        std::unique_lock<std::mutex> lock(m);
        request = true;
        to_server.notify_one();
        to_client.wait(lock, [&] { return answer; });
        answer = false;
        lock.unlock();
        samples.push_back(
            std::chrono::duration<double, std::nano>(clock_type::now() - began).count());
    }
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    to_server.notify_one();
    server.join();
    report_percentiles(state, samples);
}
BENCHMARK(BM_baseline_ping_pong)->UseRealTime();

// A sender waiting on its future for an endpoint that answers at once.
void BM_round_trip(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        const auto began = clock_type::now();
        request_ptr reply = set("/echo")->get();
        benchmark::DoNotOptimize(reply);
        samples.push_back(
            std::chrono::duration<double, std::nano>(clock_type::now() - began).count());
    }
    report_percentiles(state, samples);
}
BENCHMARK(BM_round_trip)->UseRealTime();

// N endpoints, each fed by a sender of its own that keeps a window of requests open.
void BM_throughput(benchmark::State& state) {
    const int endpoints = static_cast<int>(state.range(0));
    constexpr int window = 16;
    constexpr int per_sender = 256;
    for (auto _ : state) {
        std::vector<std::thread> senders;
        for (int i = 0; i < endpoints; ++i)
            senders.emplace_back([i] {
                const std::string path = "/work/" + std::to_string(i);
                std::vector<future_result_ptr> open;
                for (int n = 0; n < per_sender; ++n) {
                    open.push_back(set(path));
                    if (open.size() == window) {
                        for (auto& f : open)
                            f->get();
                        open.clear();
                    }
                }
                for (auto& f : open)
                    f->get();
            });
        for (auto& t : senders)
            t.join();
    }
    state.SetItemsProcessed(state.iterations() * endpoints * per_sender);
}
BENCHMARK(BM_throughput)->Arg(1)->Arg(8)->Arg(32)->UseRealTime()->Unit(benchmark::kMillisecond);

std::atomic<int> broadcast_received{0};

// One broadcast, timed until every subscriber has run its handler.
void BM_broadcast(benchmark::State& state) {
    const int subscribers = static_cast<int>(state.range(0));
    const std::string path = "/fanout/" + std::to_string(subscribers);
    for (auto _ : state) {
        broadcast_received.store(0);
        broadcast(path, nullptr);
        while (broadcast_received.load(std::memory_order_acquire) < subscribers)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * subscribers);
}
BENCHMARK(BM_broadcast)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

Message device_arrival() {
    ombi::protocol::devices::Device::Info info;
    info.set_id("dev-0003");
    Message m;
    m.set_verb(Message::BROADCAST);
    m.set_path("/devices/arrival");
    m.set_msg_id("42");
    m.set_origin("OmbiQuen");
    m.mutable_payload()->PackFrom(info);
    return m;
}

void BM_json_serialize_device_info(benchmark::State& state) {
    auto json = message_protocol::create("json");
    const Message m = device_arrival();
    for (auto _ : state)
        benchmark::DoNotOptimize(json->serialize(m));
}
BENCHMARK(BM_json_serialize_device_info);

void BM_json_parse_device_info(benchmark::State& state) {
    auto json = message_protocol::create("json");
    const std::string text = json->serialize(device_arrival());
    for (auto _ : state) {
        Message m;
        benchmark::DoNotOptimize(json->parse(text, m));
    }
}
BENCHMARK(BM_json_parse_device_info);

void set_up_router() {
    router::create("OmbiQuen");
    register_endpoint(std::make_unique<bench_endpoint>("echo", [](bench_endpoint& e) {
        e.register_set("/echo", [](const request_ptr& r) { return r->complete(); });
        e.register_broadcast("/devices/arrival",
                             std::make_shared<ombi::protocol::devices::Device::Info>());
    }));
    for (int i = 0; i < 32; ++i)
        register_endpoint(
            std::make_unique<bench_endpoint>("worker" + std::to_string(i), [i](bench_endpoint& e) {
                e.register_set("/work/" + std::to_string(i), [](const request_ptr& r) {
                    spin_for(std::chrono::microseconds(20));
                    return r->complete();
                });
            }));
    for (int n : {1, 10, 100})
        for (int i = 0; i < n; ++i)
            register_endpoint(std::make_unique<bench_endpoint>(
                "sub" + std::to_string(n) + "." + std::to_string(i), [n](bench_endpoint& e) {
                    e.register_subscription(
                        "/fanout/" + std::to_string(n), [](const request_ptr& r) {
                            broadcast_received.fetch_add(1, std::memory_order_acq_rel);
                            return r->complete();
                        });
                }));
    router::instance()->start();
}

} // namespace

int main(int argc, char** argv) {
    std::uint32_t threshold = ombi::platform::kit::LOG_LEVEL_WARNING;
    if (const char* t = std::getenv("OMBI_BENCH_LOG_THRESHOLD"))
        threshold = static_cast<std::uint32_t>(std::atoi(t));
    ombi::platform::kit::global_logger_mgr::create(threshold, 0, "router_bench");

    benchmark::Initialize(&argc, argv);
    set_up_router();
    benchmark::RunSpecifiedBenchmarks();
    router::instance()->stop();
    router::destroy();
    benchmark::Shutdown();
    return 0;
}
