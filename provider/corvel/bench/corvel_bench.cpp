// The analytics store and uploads beside the least the same work costs, run in one program so
// that each ratio is read from one run:
//   cipher_encrypt_1k: the stored-data cipher sealing a 1 KiB text into its file bytes, against
//   bare_evp_aes_gcm_1k: one reused OpenSSL context sealing the same 1 KiB under a fresh IV
//   (goal: at most 1.2).
//   event_store: one SET "/corvel/event" through the router until its encrypted file and
//   "session.json" are written (the endpoint's broadcast of the added event comes after both),
//   against plain_file_write: the same bytes as a new file plus a rewrite of a file of
//   session.json's size, by bare system calls with the same crash safety (a temporary file,
//   fsync, rename, fsync of the folder), since the store must not lose or half-write an event
//   (goal: at most 1.5).
//   session_start/N: the aggregator's start over a "session.json" of N active events (read, found
//   past the events limit, every event marked pending, written again twice), against
//   session_floor/N: reading the same file, parsing it as JSON and writing it back once with the
//   store's crash safety. N runs 20,000, 40,000, 80,000 and 300,000 (17 MB): the ratio must stay
//   flat and the fitted complexity be O(N), since the start waits for this (it took minutes at
//   300,000 when marking looked every event up among the others).
//   batch_upload_100: from "criteria met" to the answered POST of 100 stored events, against
//   bare_post: a libcurl POST of the same body with the same headers to the same loopback
//   server (goal: at most 2).
//   client_events_rss/N: 120 SET "/corvel/event" of N bytes of id and data through the router, one
//   after the other, with the ingest service not answering, against the process's resident size
//   with the client idle before them: the counters give the resident size over idle once the
//   events have settled (goal: at most 64 MiB for N = 3,900,000, 1 MiB and at the limit, 256 KiB),
//   the answers by code, and the bytes of the store on disk (at most its 32 MiB total).
// Each measured benchmark also takes a baseline sample beside each of its own, so that its
// "ratio" counter compares samples taken under the same load; the ratios go to standard error
// at the end, so that stdout holds only JSON with --benchmark_format=json.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <google/protobuf/any.pb.h>

#include <ombi/corvel/client.h>
#include <ombi/corvel/corvel_endpoint.h>
#include <ombi/corvel/flags.h>
#include <ombi/corvel/global_events.h>
#include <ombi/platform/clock.h>
#include <ombi/platform/file_io.h>
#include <ombi/platform/kit/logger_mgr.h>
#include <ombi/platform/kit/symmetric_cipher.h>
#include <ombi/platform/wall_clock.h>
#include <ombi/protocol/corvel.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/router.h>
#include <ombi/settings/settings.h>
#include <ombi/testing/files.h>
#include <ombi/testing/loopback_http_server.h>
#include <ombi/testing/test_root.h>
#include <ombi/util/app_config.h>

#include "aggregator.h"
#include "cipher.h"
#include "client_config.h"
#include "client_core.h"
#include "flag_rules.h"

namespace {

namespace fs = std::filesystem;
namespace pc = ombi::protocol::corvel;
namespace ge = ombi::corvel::global_events;
using clock_type = std::chrono::steady_clock;
using ombi::protocol::Message;

double bench_us(clock_type::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double bench_median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

[[noreturn]] void bench_fail(const std::string& what) {
    std::fprintf(stderr, "corvel_bench: %s\n", what.c_str());
    std::exit(1);
}

// The medians of each pair, kept for the summary.
std::mutex g_summary_mutex;
std::map<std::string, std::vector<double>> g_ratios;

void bench_record_ratio(const std::string& name, double ours, double floor) {
    if (floor <= 0)
        return;
    std::lock_guard<std::mutex> lock(g_summary_mutex);
    g_ratios[name].push_back(ours / floor);
}

// A password as the endpoint makes one: 2048 bytes, none of them zero.
std::string bench_password() {
    std::string out(2048, '\0');
    for (auto& c : out) {
        unsigned char b = 0;
        while (b == 0)
            if (RAND_bytes(&b, 1) != 1)
                bench_fail("no random bytes");
        c = static_cast<char>(b);
    }
    return out;
}

// ---- the cipher -----------------------------------------------------------------------------

const std::string& bench_text_1k() {
    static const std::string text = [] {
        std::string t = R"({"cat":"ui","id":"click","ts":"2021-12-14T08:28:19Z","data":")";
        t.resize(1024 - 2, 'x');
        return t + "\"}";
    }();
    return text;
}

// The bare floor: one context with the cipher chosen once; per seal a fresh IV, the key, the
// text and the tag.
class bare_gcm {
public:
    bare_gcm() : ctx_(EVP_CIPHER_CTX_new()) {
        if (!ctx_ || RAND_bytes(key_, sizeof key_) != 1 ||
            EVP_EncryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1)
            bench_fail("no AES-256-GCM context");
        out_.resize(bench_text_1k().size() + 16);
    }
    ~bare_gcm() { EVP_CIPHER_CTX_free(ctx_); }
    void seal(const std::string& text) {
        unsigned char iv[12];
        int n = 0, final_n = 0;
        if (RAND_bytes(iv, sizeof iv) != 1 ||
            EVP_EncryptInit_ex(ctx_, nullptr, nullptr, key_, iv) != 1 ||
            EVP_EncryptUpdate(ctx_, out_.data(), &n,
                              reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<int>(text.size())) != 1 ||
            EVP_EncryptFinal_ex(ctx_, out_.data() + n, &final_n) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, 16, out_.data() + text.size()) != 1)
            bench_fail("the bare seal failed");
        benchmark::DoNotOptimize(out_.data());
    }

private:
    EVP_CIPHER_CTX* ctx_;
    unsigned char key_[32];
    std::vector<unsigned char> out_;
};

// The flag stores the cipher reads its password from, for as long as the benchmark runs.
struct cipher_world {
    ombi::corvel::corvel_client_impl core{ombi::corvel::client_environment{}};
    std::unique_ptr<ombi::corvel::encryption::cipher> cipher;
    cipher_world() {
        ombi::corvel::set_option_flag(ombi::corvel::option_flag::password, bench_password());
        cipher = std::make_unique<ombi::corvel::encryption::cipher>();
        if (!cipher->is_initialized())
            bench_fail("the cipher has no key");
    }
};

void bare_evp_aes_gcm_1k(benchmark::State& state) {
    bare_gcm floor;
    const std::string& text = bench_text_1k();
    for (auto _ : state)
        floor.seal(text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void cipher_encrypt_1k(benchmark::State& state) {
    cipher_world w;
    bare_gcm floor;
    const std::string& text = bench_text_1k();
    // Blocks of seals, each beside a block of the floor's, for a ratio under the same load.
    constexpr int block = 64;
    std::vector<double> ours, floors;
    for (auto _ : state) {
        const auto start = clock_type::now();
        for (int i = 0; i < block; ++i)
            benchmark::DoNotOptimize(w.cipher->encrypt_text(text));
        const double us = bench_us(clock_type::now() - start) / block;
        ours.push_back(us);
        state.SetIterationTime(us * 1e-6);
        state.PauseTiming();
        const auto floor_start = clock_type::now();
        for (int i = 0; i < block; ++i)
            floor.seal(text);
        floors.push_back(bench_us(clock_type::now() - floor_start) / block);
        state.ResumeTiming();
    }
    const double p50 = bench_median(ours), floor_p50 = bench_median(floors);
    state.counters["p50_us"] = p50;
    state.counters["floor_p50_us"] = floor_p50;
    state.counters["ratio"] = floor_p50 > 0 ? p50 / floor_p50 : 0;
    bench_record_ratio("cipher_encrypt_1k / bare_evp_aes_gcm_1k (goal 1.2)", p50, floor_p50);
}

// ---- the event store ------------------------------------------------------------------------

// Bare writes of a file, whole or not at all, as any store that must not lose it writes one.
double bench_durable_write(const fs::path& file, const std::string& bytes, bool sync) {
    const auto start = clock_type::now();
    const fs::path temp = file.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        (sync && ::fsync(fd) != 0) || ::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0)
        bench_fail("the floor's write failed: " + file.string());
    if (sync) {
        const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || ::fsync(dir) != 0 || ::close(dir) != 0)
            bench_fail("the floor's folder was not synced");
    }
    return bench_us(clock_type::now() - start);
}

// Counts the added-event broadcasts and wakes whoever waits for the next.
class bench_listener : public ombi::router::endpoint_base {
public:
    bench_listener() : endpoint_base("corvel bench listener") {}
    void on_register() override {
        register_subscription(
            "/corvel/event/broadcasted", [this](const ombi::router::request_ptr& r) {
                pc::BroadcastedEvent e;
                if (r->message().payload().UnpackTo(&e) &&
                    e.event_type() == pc::BroadcastedEvent::ANALYTIC_EVENT_ADDED) {
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        ++added_;
                        saved_ += e.analytic_event_added().saved();
                    }
                    changed_.notify_all();
                }
                return r->complete();
            });
    }
    std::uint64_t added() {
        std::lock_guard<std::mutex> lock(mutex_);
        return added_;
    }
    std::uint64_t saved() {
        std::lock_guard<std::mutex> lock(mutex_);
        return saved_;
    }
    bool wait_beyond(std::uint64_t seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return added_ > seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t added_ = 0;
    std::uint64_t saved_ = 0;
};

// The program's road: a router with the endpoint over a real settings store in a test root.
struct store_world {
    ombi::testing::test_root root;
    ombi::testing::loopback_http_server server;
    bench_listener* listener = nullptr;
    fs::path session_file;
    std::string event_bytes; // one stored event file as the store wrote it
    fs::path floor_folder;
    int floor_files = 0;

    store_world() {
        const fs::path settings_file = root.local_app_data() / "OmbiQuen" / "settings.json";
        fs::create_directories(settings_file.parent_path());
        if (!ombi::testing::write_file(
                settings_file, R"({"analytics":{"enabled":true,"versionNumber":"2019.12"}})"))
            bench_fail("the settings were not written");
        ombi::settings::install(std::make_unique<ombi::settings>(ombi::settings::options{}));
        ombi::router::router_options options;
        options.watchdog_period = std::chrono::milliseconds(0);
        ombi::router::router::create("OmbiQuen", options);
        ombi::router::register_endpoint(ombi::corvel::make_endpoint({0, 0, 0, 0}));
        auto& client = ombi::corvel::corvel_client::instance();
        client.set_option_flag(ombi::corvel::option_flag::ingester_url, server.url(""));
        // Nothing is due while the benchmark stores: an upload would run beside it.
        client.set_status_flag(ombi::corvel::status_flag::maximum_events_per_request,
                               std::uint32_t(100000));
        client.set_status_flag(ombi::corvel::status_flag::maximum_request_size_bytes,
                               std::uint32_t(8000000));
        auto made = std::make_unique<bench_listener>();
        listener = made.get();
        ombi::router::register_endpoint(std::move(made));
        ombi::router::router::instance()->start();

        std::string user;
        if (!client.get_option_flag(ombi::corvel::option_flag::storage_subfolder, user))
            bench_fail("the endpoint set no store");
        const fs::path store = ombi::app_config::analytics_storage_folder() / user;
        session_file = store / "session.json";
        store_one();
        if (listener->saved() != 1)
            bench_fail("the event was not stored");
        for (const auto& entry : fs::recursive_directory_iterator(store / "batch"))
            if (entry.is_regular_file() &&
                (event_bytes = ombi::testing::read_file(entry.path())).empty())
                bench_fail("the stored event was not read back");
        if (event_bytes.rfind("SEFH", 0) != 0)
            bench_fail("the stored event is not encrypted");
        floor_folder = root.temp() / "floor";
        fs::create_directories(floor_folder);
    }
    ~store_world() {
        ombi::router::router::instance()->stop();
        ombi::router::router::destroy();
        ombi::settings::destroy();
        ombi::corvel::corvel_client::destroy();
    }

    double store_one() {
        pc::Event e;
        e.set_category(pc::Event::UI);
        e.set_id("click");
        e.set_data(R"({"control":"pair","dursec":5})");
        Message envelope;
        envelope.set_verb(Message::SET);
        envelope.set_path("/corvel/event");
        envelope.mutable_payload()->PackFrom(e);
        const std::uint64_t seen = listener->added();
        const auto start = clock_type::now();
        ombi::router::router::instance()->send_message(envelope, [](const auto&) {});
        if (!listener->wait_beyond(seen))
            bench_fail("no event was announced");
        return bench_us(clock_type::now() - start);
    }
    // The floor of one stored event with the index at its present size.
    double floor_sample(bool sync) {
        std::error_code ec;
        const auto index_size = fs::file_size(session_file, ec);
        if (ec)
            bench_fail("no session.json");
        const std::string index(index_size, ' ');
        const fs::path file = floor_folder / ("event-" + std::to_string(floor_files++) + ".json");
        return bench_durable_write(file, event_bytes, sync) +
               bench_durable_write(floor_folder / "session.json", index, sync);
    }
};

std::unique_ptr<store_world> g_store;

store_world& bench_store() {
    if (!g_store)
        g_store = std::make_unique<store_world>();
    return *g_store;
}

void plain_file_write(benchmark::State& state) {
    store_world& w = bench_store();
    std::vector<double> samples;
    for (auto _ : state) {
        const double us = w.floor_sample(true);
        samples.push_back(us);
        state.SetIterationTime(us * 1e-6);
    }
    state.counters["p50_us"] = bench_median(samples);
}

void event_store(benchmark::State& state) {
    store_world& w = bench_store();
    std::vector<double> samples, floors, unsynced;
    for (auto _ : state) {
        const double us = w.store_one();
        samples.push_back(us);
        state.SetIterationTime(us * 1e-6);
        state.PauseTiming();
        floors.push_back(w.floor_sample(true));
        unsynced.push_back(w.floor_sample(false));
        state.ResumeTiming();
    }
    const double p50 = bench_median(samples), floor_p50 = bench_median(floors);
    state.counters["p50_us"] = p50;
    state.counters["floor_p50_us"] = floor_p50;
    state.counters["unsynced_floor_p50_us"] = bench_median(unsynced);
    state.counters["ratio"] = floor_p50 > 0 ? p50 / floor_p50 : 0;
    bench_record_ratio("event_store / plain_file_write (goal 1.5)", p50, floor_p50);
}

// ---- uploads --------------------------------------------------------------------------------

// A libcurl POST as plain as one can be: a fresh handle, the body, the headers, the answer
// read and dropped.
double bench_bare_post(const std::string& url, const std::string& body,
                       const std::vector<std::string>& headers) {
    const auto start = clock_type::now();
    CURL* c = curl_easy_init();
    if (!c)
        bench_fail("no curl handle");
    curl_slist* list = nullptr;
    for (const auto& h : headers)
        list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t n, void*) -> size_t { return size * n; });
    long status = 0;
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    if (rc != CURLE_OK || status != 200)
        bench_fail("the bare POST failed");
    return bench_us(clock_type::now() - start);
}

// The client core over a real encrypted store in a test root, uploading to the loopback server.
struct upload_world {
    static constexpr int batch = 100;

    ombi::testing::test_root root;
    ombi::testing::loopback_http_server server;
    std::unique_ptr<ombi::corvel::corvel_client_impl> core;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t added_ = 0, submitted_ = 0, deleted_ = 0;
    std::string body;                 // the last batch's body as the server received it
    std::vector<std::string> headers; // and its headers, but those curl adds by itself

    upload_world() {
        core =
            std::make_unique<ombi::corvel::corvel_client_impl>(ombi::corvel::client_environment{});
        using ombi::corvel::option_flag;
        using ombi::corvel::set_option_flag;
        set_option_flag(option_flag::ingester_url, server.url(""));
        set_option_flag(option_flag::storage_root_folder,
                        (root.program_data() / "analytics").string());
        set_option_flag(option_flag::default_client_config,
                        std::string(ombi::corvel::client_config::default_client_config_text()));
        set_option_flag(option_flag::app_id, std::string("wemb"));
        set_option_flag(option_flag::consent, true);
        set_option_flag(option_flag::password, bench_password());
        ombi::corvel::set_status_flag(ombi::corvel::status_flag::maximum_events_per_request,
                                      std::uint32_t(100000));
        ombi::corvel::set_status_flag(ombi::corvel::status_flag::maximum_request_size_bytes,
                                      std::uint32_t(8000000));
        core->set_global_events_callback([this](std::shared_ptr<ge::global_corvel_event> e) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (dynamic_cast<ge::analytic_event_added*>(e.get()))
                    ++added_;
                else if (dynamic_cast<ge::batch_events_submitted*>(e.get()))
                    ++submitted_;
                else if (dynamic_cast<ge::batch_events_deleted*>(e.get()))
                    ++deleted_;
            }
            changed_.notify_all();
        });
        core->start();
        if (!server.wait_for_requests(1))
            bench_fail("no connectivity check came");
        server.wait_until_answered();
    }
    ~upload_world() { core.reset(); }

    template <typename Done>
    void wait(Done&& done, const char* what) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(30), done))
            bench_fail(what);
    }

    // Stores a batch's events, then times its road from "criteria met" to the handled answer.
    // With `floor_us`, a bare POST of the last body is timed just before, when the store is in
    // the same state (just written) as for the batch.
    double sample(double* floor_us = nullptr) {
        std::uint64_t added = 0, submitted = 0, deleted = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            added = added_;
            submitted = submitted_;
            deleted = deleted_;
        }
        for (int i = 0; i < batch; ++i) {
            ombi::corvel::analytic_event e;
            e.category = "ui";
            e.id = "click";
            e.timestamp = "2021-12-14T08:28:19Z";
            e.data = R"({"control":"pair","dursec":)" + std::to_string(i) + "}";
            core->add_event(e);
        }
        wait([&] { return added_ >= added + batch; }, "the batch's events were not stored");
        if (floor_us)
            *floor_us = bare_sample();
        auto agg = core->aggregator();
        const auto start = clock_type::now();
        agg->on_batch_criteria_met(agg->session(), "events");
        wait([&] { return submitted_ > submitted; }, "the batch was not answered");
        const double us = bench_us(clock_type::now() - start);
        wait([&] { return deleted_ > deleted; }, "the batch's events were not removed");
        const auto all = server.received();
        if (all.empty() || all.back().target != "/ingest")
            bench_fail("the batch did not reach the server");
        body = all.back().body;
        headers.clear();
        for (const auto& [name, value] : all.back().headers)
            if (name != "Host" && name != "Content-Length" && name != "Accept")
                headers.push_back(name + ": " + value);
        return us;
    }
    double bare_sample() { return bench_bare_post(server.url("/ingest"), body, headers); }
};

std::unique_ptr<upload_world> g_upload;

upload_world& bench_upload() {
    if (!g_upload) {
        g_store.reset(); // one client core at a time: the flag stores are the process's
        g_upload = std::make_unique<upload_world>();
        g_upload->sample(); // the first batch gives the body the bare POST sends
    }
    return *g_upload;
}

double g_bare_post_p50 = 0; // of the last bare_post run

void bare_post(benchmark::State& state) {
    upload_world& w = bench_upload();
    std::vector<double> samples;
    for (auto _ : state) {
        const double us = w.bare_sample();
        samples.push_back(us);
        state.SetIterationTime(us * 1e-6);
    }
    g_bare_post_p50 = bench_median(samples);
    state.counters["p50_us"] = g_bare_post_p50;
    state.counters["body_bytes"] = static_cast<double>(w.body.size());
}

void batch_upload_100(benchmark::State& state) {
    upload_world& w = bench_upload();
    std::vector<double> samples, floors;
    for (auto _ : state) {
        double floor = 0;
        const double us = w.sample(&floor);
        samples.push_back(us);
        floors.push_back(floor);
        state.SetIterationTime(us * 1e-6);
    }
    const double p50 = bench_median(samples), floor_p50 = bench_median(floors);
    state.counters["p50_us"] = p50;
    state.counters["floor_p50_us"] = floor_p50;
    state.counters["ratio"] = floor_p50 > 0 ? p50 / floor_p50 : 0;
    bench_record_ratio("batch_upload_100 / bare_post (goal 2.0)", p50, floor_p50);
    bench_record_ratio("batch_upload_100 / bare_post alone, not side by side", p50,
                       g_bare_post_p50);
}

// ---- a large index at the start ------------------------------------------------------------

// "session.json" with `events` active events in four groups, as the store writes it (about 57
// bytes per event).
std::string bench_session_index(std::int64_t events) {
    std::string out = R"({"active":{)";
    for (int g = 0; g < 4; ++g) {
        out += (g ? ",\"" : "\"") + std::string(64, "0123"[g]) + R"(":{"items":[)";
        for (std::int64_t i = g; i < events; i += 4) {
            char id[48];
            std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012llx",
                          static_cast<unsigned long long>(i) & 0xffffffffffffull);
            out += (i >= 4 ? "," : "") + (R"({"id":")" + std::string(id) + R"(","size":300})");
        }
        out += "]}";
    }
    return out + R"(},"last_reset":1639470499,"pending":{}})";
}

struct session_world {
    ombi::testing::test_root root;
    fs::path folder = root.path() / "session_start";
    std::string text;
    explicit session_world(std::int64_t events) : text(bench_session_index(events)) {
        fs::create_directories(folder);
    }
    void plant() const {
        if (!ombi::testing::write_file(folder / "session.json", text))
            bench_fail("the index was not written");
    }
};

double bench_session_floor_sample(const session_world& w) {
    const fs::path file = w.folder / "session.json";
    const auto start = clock_type::now();
    std::string read;
    if (ombi::platform::read_private_file(file, read, 32 * 1024 * 1024) != 0)
        bench_fail("the floor could not read the index");
    const auto doc = nlohmann::json::parse(read);
    benchmark::DoNotOptimize(doc.size());
    const double read_us = bench_us(clock_type::now() - start);
    return read_us + bench_durable_write(file, read, true);
}

double bench_session_start_sample(const session_world& w, std::int64_t events) {
    ombi::corvel::destroy_flag_stores();
    auto agg = std::make_shared<ombi::corvel::aggregator::analytic_event_aggregator>(
        ombi::platform::real_clock(), ombi::platform::real_wall_clock());
    agg->set_storage_folder(w.folder);
    const auto start = clock_type::now();
    agg->start();
    const double us = bench_us(clock_type::now() - start);
    if (agg->session()->active_event_count() != 0 || !agg->session()->has_pending() ||
        ombi::corvel::aggregator::entry_count(
            agg->session()
                ->collect_pending(agg->session()->pending_job_ids())
                ->jobs.begin()
                ->second.groups) != static_cast<std::size_t>(events))
        bench_fail("the start did not mark every event pending");
    return us;
}

void session_floor(benchmark::State& state) {
    const session_world w(state.range(0));
    w.plant();
    std::vector<double> samples;
    for (auto _ : state) {
        const double us = bench_session_floor_sample(w);
        samples.push_back(us);
        state.SetIterationTime(us * 1e-6);
    }
    state.counters["p50_us"] = bench_median(samples);
    state.counters["bytes"] = static_cast<double>(w.text.size());
    state.SetComplexityN(state.range(0));
}

void session_start(benchmark::State& state) {
    const std::int64_t events = state.range(0);
    const session_world w(events);
    std::vector<double> samples, floors;
    for (auto _ : state) {
        state.PauseTiming();
        w.plant();
        floors.push_back(bench_session_floor_sample(w));
        w.plant();
        state.ResumeTiming();
        const double us = bench_session_start_sample(w, events);
        samples.push_back(us);
        state.SetIterationTime(us * 1e-6);
    }
    ombi::corvel::destroy_flag_stores();
    const double p50 = bench_median(samples), floor_p50 = bench_median(floors);
    state.counters["p50_us"] = p50;
    state.counters["floor_p50_us"] = floor_p50;
    state.counters["us_per_event"] = p50 / static_cast<double>(events);
    state.counters["ratio"] = floor_p50 > 0 ? p50 / floor_p50 : 0;
    state.SetComplexityN(events);
    bench_record_ratio("session_start/" + std::to_string(events) + " / session_floor (flat in N)",
                       p50, floor_p50);
}

// ---- what a client's events keep ---------------------------------------------------------

long bench_rss_kib() {
    std::string status;
    if (ombi::platform::read_private_file("/proc/self/status", status, 64 * 1024,
                                          ombi::platform::file_owner::anyone) != 0)
        bench_fail("no /proc/self/status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

void client_events_rss(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    g_store.reset(); // one client core at a time: the flag stores are the process's
    g_upload.reset();
    ombi::testing::test_root root;
    ombi::testing::loopback_http_server service; // reads each request and never answers
    service.set_default_answer(ombi::testing::loopback_answer::no_answer());
    const fs::path settings_file = root.local_app_data() / "OmbiQuen" / "settings.json";
    fs::create_directories(settings_file.parent_path());
    if (!ombi::testing::write_file(settings_file,
                                   R"({"analytics":{"enabled":true,"versionNumber":"2019.12"}})"))
        bench_fail("the settings were not written");
    ombi::settings::install(std::make_unique<ombi::settings>(ombi::settings::options{}));
    ombi::router::router_options options;
    options.watchdog_period = std::chrono::milliseconds(0);
    ombi::router::router::create("OmbiQuen", options);
    ombi::router::register_endpoint(ombi::corvel::make_endpoint({0, 0, 0, 0}));
    ombi::corvel::corvel_client::instance().set_option_flag(ombi::corvel::option_flag::ingester_url,
                                                            service.url(""));
    auto made = std::make_unique<bench_listener>();
    bench_listener* listener = made.get();
    ombi::router::register_endpoint(std::move(made));
    ombi::router::router::instance()->start();

    const auto send = [&](std::size_t bytes) {
        pc::Event e;
        e.set_category(pc::Event::APP);
        e.set_id("sized");
        e.set_data(R"({"s":")" + std::string(bytes - e.id().size() - 8, 'x') + R"("})");
        Message envelope;
        envelope.set_verb(Message::SET);
        envelope.set_path("/corvel/event");
        envelope.mutable_payload()->PackFrom(e);
        auto done = std::make_shared<std::promise<int>>();
        ombi::router::router::instance()->send_message(
            envelope, [done](const ombi::router::request_ptr& r) {
                done->set_value(static_cast<int>(r->result_code()));
            });
        auto answer = done->get_future();
        if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            bench_fail("a SET \"/corvel/event\" was not answered");
        return answer.get();
    };
    // The client idle, with one small event stored.
    send(64);
    if (!listener->wait_beyond(0))
        bench_fail("no event was stored");
    const long idle_kib = bench_rss_kib();
    std::map<int, int> answers;
    long peak_kib = idle_kib;
    for (auto _ : state) {
        for (int i = 0; i < 120; ++i) {
            ++answers[send(size)];
            peak_kib = std::max(peak_kib, bench_rss_kib());
        }
    }
    // Settled: what was taken is stored, the batches made of it wait for the service.
    const auto accepted = static_cast<std::uint64_t>(answers[ombi::protocol::Result::SUCCESS]);
    const auto deadline = clock_type::now() + std::chrono::seconds(60);
    while (listener->added() < accepted + 1 && clock_type::now() < deadline)
        listener->wait_beyond(listener->added());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long settled_kib = bench_rss_kib();
    std::uint64_t store_bytes = 0;
    std::error_code ec;
    for (auto it =
             fs::recursive_directory_iterator(ombi::app_config::analytics_storage_folder(), ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec))
            store_bytes += it->file_size(ec);
    state.counters["rss_idle_mib"] = idle_kib / 1024.0;
    state.counters["rss_peak_over_idle_mib"] = (peak_kib - idle_kib) / 1024.0;
    state.counters["rss_over_idle_mib"] = (settled_kib - idle_kib) / 1024.0;
    // What of it the allocator only keeps for reuse: given back, the rest is what is held.
    malloc_trim(0);
    state.counters["rss_over_idle_trimmed_mib"] = (bench_rss_kib() - idle_kib) / 1024.0;
    state.counters["store_mib"] = static_cast<double>(store_bytes) / (1024.0 * 1024.0);
    state.counters["success"] = answers[ombi::protocol::Result::SUCCESS];
    state.counters["invalid_arg"] = answers[ombi::protocol::Result::INVALID_ARG];
    state.counters["not_ready"] = answers[ombi::protocol::Result::NOT_READY];
    int answered = 0;
    for (const auto& [code, n] : answers)
        answered += n;
    state.counters["answered"] = answered;
    ombi::router::router::instance()->stop();
    ombi::router::router::destroy();
    ombi::settings::destroy();
    ombi::corvel::corvel_client::destroy();
}

} // namespace

int main(int argc, char** argv) {
    ombi::platform::kit::global_logger_mgr::create(ombi::platform::kit::LOG_LEVEL_WARNING, 0,
                                                   "corvel_bench");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::RegisterBenchmark("bare_evp_aes_gcm_1k", bare_evp_aes_gcm_1k);
    benchmark::RegisterBenchmark("cipher_encrypt_1k", cipher_encrypt_1k)
        ->Iterations(5000)
        ->UseManualTime();
    benchmark::RegisterBenchmark("plain_file_write", plain_file_write)
        ->Iterations(100)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("event_store", event_store)
        ->Iterations(100)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    for (auto* b : {benchmark::RegisterBenchmark("session_floor", session_floor),
                    benchmark::RegisterBenchmark("session_start", session_start)})
        b->Arg(20000)
            ->Arg(40000)
            ->Arg(80000)
            ->Arg(300000)
            ->Iterations(5)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Complexity(benchmark::oN);
    benchmark::RegisterBenchmark("bare_post", bare_post)
        ->Iterations(200)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("batch_upload_100", batch_upload_100)
        ->Iterations(20)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("client_events_rss", client_events_rss)
        ->Arg(3900000)
        ->Arg(1024 * 1024)
        ->Arg(ombi::corvel::max_event_bytes)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_store.reset();
    g_upload.reset();
    std::fprintf(stderr, "\nratios of the medians taken side by side (median over repetitions):\n");
    for (const auto& [name, ratios] : g_ratios)
        std::fprintf(stderr, "  %-55s %.2f  (%zu runs)\n", name.c_str(), bench_median(ratios),
                     ratios.size());
    curl_global_cleanup();
    return 0;
}
