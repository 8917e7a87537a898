// The updater's transfer and signature check beside bare libcurl and OpenSSL doing the same
// work on the same data, run side by side so that their ratios can be read from one run:
//   BM_DownloaderRanged/50MiB/1MiB against BM_CurlSingleGet/50MiB (same loopback server),
//   the same with one range failing once (/retry, its wait on a clock that returns at once),
//   and 128 KiB ranges for the record;
//   BM_AuthenticateFile/50MiB against BM_EvpVerifyFloor/50MiB (EVP digest-verify over 1 MiB
//   reads) and BM_OpensslDgstCli/50MiB (the openssl command).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <ombi/testing/loopback_http_server.h>
#include <ombi/testing/test_root.h>

#include "ombi/ferrin/authenticate.h"
#include "ombi/ferrin/downloader.h"
#include "ombi/ferrin/log.h"
#include "support/jumping_clock.h"
#include "support/signing.h"

namespace {

namespace fs = std::filesystem;
// Times downloads and signature checks over one 50 MiB object that a shared world creates, signs
// and serves from a local server. Each benchmark fetches that world before its timed loop, does
// the whole job once per iteration and reports throughput as iterations times the object's size.
// The downloads also advance the world's count of GETs, from which the retry case works out which
// request to fail, so code that adds a payload GET must add it to that count.
constexpr std::size_t k_size = 50u << 20;

struct bench_world {
    // Declared before the server, so it is destroyed after it: the folder outlives the server that
    // serves it.
    ombi::testing::test_root root;
    ombi::testing::loopback_http_server server;
    ferrin_testing::signing_key key{ferrin_testing::key_kind::rsa2048};
    fs::path object;
    fs::path key_file;
    fs::path raw_signature;
    int gets = 0; // payload GETs so far, to place a fault on the next one

    bench_world() {
        ferrin::Enable(false);
        object = root.temp() / "object.bin";
        std::string data(k_size, '\0');
        // A fixed pattern, the same on every run: bytes 0, 1 and 2 are 0x00, 0x9E and 0x3C, the
        // low byte left after the shift.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((i * 2654435761u) >> 24);
        ferrin_testing::write_signed(key, object, data);
        key_file = root.temp() / "key.pem";
        key.write_public_key(key_file);
        raw_signature = root.temp() / "object.sig";
        // The EVP and command-line checks take the signature as raw bytes, while AuthenticateFile
        // reads the Base64 text in the ".sigx" file.
        ferrin_testing::write_file(raw_signature, key.sign(data));
        server.serve_folder(root.temp());
        // One pass before anything is measured, so that neither side of a ratio pays for the
        // first read of the freshly written file.
        (void)ferrin::AuthenticateFile(object.string(), object.string() + ".sigx",
                                       key_file.string())
            .Authenticate();
    }
};

// Built on the first call and kept until the process exits. Callers take it before their loop, so
// the signing and writing are not timed.
bench_world& world() {
    static bench_world w;
    return w;
}

void downloader_ranged(benchmark::State& state, std::uint32_t chunk, bool retry) {
    bench_world& w = world();
    const fs::path target = w.root.temp() / "download" / "object.part";
    // Rounded up, so a short last range would count: 50 ranges at 1 MiB, 400 at 128 KiB. This
    // holds only while the downloader uses `chunk` as given, so keep it between min_chunk and
    // max_chunk.
    const int ranges = static_cast<int>((k_size + chunk - 1) / chunk);
    for (auto _ : state) {
        if (retry) {
            ombi::testing::loopback_fault fault;
            fault.what = ombi::testing::loopback_fault::kind::status;
            fault.status = 503;
            // Fails the first range of this iteration: after 250 earlier GETs the fault is set on
            // the 251st, and the downloader's next attempt goes through.
            w.server.add_fault("GET", "/object.bin", w.gets + 1, fault);
        }
        ferrin_testing::jumping_clock clock;
        // Without a transport of its own choice the downloader makes its own session, so each
        // iteration pays for a new connection, as the curl benchmark does with its new handle.
        ferrin::Downloader downloader(w.server.url(""), "object.bin", target.string(), chunk,
                                      nullptr, clock);
        if (downloader.download(nullptr) != ferrin::DownloaderResult::Success)
            state.SkipWithError("the download failed");
        // The failed attempt reached the server too, so a retry iteration adds 51 GETs, not 50.
        w.gets += ranges + (retry ? 1 : 0);
    }
    // Counts payload only: five iterations give 262,144,000 bytes, with or without a retry.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

void BM_DownloaderRanged_1MiB(benchmark::State& s) {
    downloader_ranged(s, 1u << 20, false);
}
void BM_DownloaderRanged_1MiB_retry(benchmark::State& s) {
    downloader_ranged(s, 1u << 20, true);
}
void BM_DownloaderRanged_128KiB(benchmark::State& s) {
    downloader_ranged(s, 128u << 10, false);
}

// libcurl ends the transfer with an error when the returned byte count differs from what it passed
// in, so a short write to the file shows up as a failed GET.
std::size_t bench_curl_write(char* data, std::size_t size, std::size_t count, void* user) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(user)) * size;
}

void BM_CurlSingleGet(benchmark::State& state) {
    bench_world& w = world();
    const fs::path target = w.root.temp() / "curl.bin";
    const std::string url = w.server.url("/object.bin");
    for (auto _ : state) {
        std::FILE* out = std::fopen(target.c_str(), "wb");
        CURL* c = curl_easy_init();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, bench_curl_write);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, out);
        if (curl_easy_perform(c) != CURLE_OK)
            state.SkipWithError("the GET failed");
        curl_easy_cleanup(c);
        std::fclose(out);
        // Counted although no fault is placed here, so that a retry run after this one still hits
        // its first range.
        w.gets += 1;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

void BM_AuthenticateFile(benchmark::State& state) {
    bench_world& w = world();
    for (auto _ : state) {
        ferrin::AuthenticateFile check(w.object.string(), w.object.string() + ".sigx",
                                       w.key_file.string());
        if (check.Authenticate() != ferrin::AuthenticateResult::Success)
            state.SkipWithError("no match");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

// The key text and signature are read once, outside the timing; parsing the key, reading the
// object and hashing it are timed.
void BM_EvpVerifyFloor(benchmark::State& state) {
    bench_world& w = world();
    const std::string pem = ferrin_testing::read_file(w.key_file);
    const std::string signature = ferrin_testing::read_file(w.raw_signature);
    std::vector<unsigned char> piece(1u << 20);
    for (auto _ : state) {
        // The BIO reads from `pem` without copying it, so the string must outlive it.
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key);
        std::FILE* in = std::fopen(w.object.c_str(), "rb");
        std::size_t n = 0;
        while ((n = std::fread(piece.data(), 1, piece.size(), in)) > 0)
            EVP_DigestVerifyUpdate(ctx, piece.data(), n);
        std::fclose(in);
        // Only 1 means a match; 0 is a mismatch and other values are errors, so both are reported.
        if (EVP_DigestVerifyFinal(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                                  signature.size()) != 1)
            state.SkipWithError("no match");
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
        BIO_free(bio);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

void BM_OpensslDgstCli(benchmark::State& state) {
    bench_world& w = world();
    // The quotes keep paths with spaces whole. The command exits with 0 only when the signature
    // verifies, so its output can be dropped.
    const std::string command = "openssl dgst -sha256 -verify '" + w.key_file.string() +
                                "' -signature '" + w.raw_signature.string() + "' '" +
                                w.object.string() + "' >/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("the command failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

} // namespace

// Wall time includes waiting for the server, which this thread's CPU time would miss.
BENCHMARK(BM_DownloaderRanged_1MiB)
    ->Name("BM_DownloaderRanged/50MiB/1MiB")
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_DownloaderRanged_1MiB_retry)
    ->Name("BM_DownloaderRanged/50MiB/1MiB/retry")
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_DownloaderRanged_128KiB)
    ->Name("BM_DownloaderRanged/50MiB/128KiB")
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_CurlSingleGet)->Name("BM_CurlSingleGet/50MiB")->UseRealTime()->Iterations(5);
BENCHMARK(BM_AuthenticateFile)->Name("BM_AuthenticateFile/50MiB")->UseRealTime()->Iterations(5);
BENCHMARK(BM_EvpVerifyFloor)->Name("BM_EvpVerifyFloor/50MiB")->UseRealTime()->Iterations(5);
// The work happens in a child process, so only wall time shows its cost, including starting the
// shell and the command.
BENCHMARK(BM_OpensslDgstCli)->Name("BM_OpensslDgstCli/50MiB")->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
