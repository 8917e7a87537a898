/*
 * Checks how Downloader fetches an object, by one HEAD and then GETs for consecutive ranges, and
 * what it returns, reports and leaves on disk when an answer is wrong, short, slow or absent. Most
 * tests are tables in which a row gets its own root folder and clock, runs download() and compares
 * the outcome. Real HTTP faults come from a loopback server scripted through fault_at;
 * canned_transport gives answers such a server cannot, and dribbling_transport slow ones, by
 * moving the clock that Downloader is given. Faults and transports have to be in place before
 * download() is called.
 */
#include "ombi/ferrin/downloader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/ferrin/log.h"
#include "ombi/testing/loopback_http_server.h"
#include "ombi/testing/test_root.h"
#include "support/jumping_clock.h"
#include "support/log_text.h"
#include "support/server_log.h"
#include "support/signing.h"

using namespace std::chrono_literals;
using ferrin::Downloader;
using ferrin::DownloaderResult;
using ombi::testing::loopback_fault;
namespace fs = std::filesystem;

namespace {

// Makes content in which a misplaced range shows. The letters run A, H, O, V, C and so on, and
// repeat after 26 bytes, as 7 and 26 share no factor. 16384 divided by 26 leaves 4, so a 16 KiB
// chunk written one chunk too early or too late puts different letters in its place.
std::string downloader_object(std::size_t size) {
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(static_cast<char>('A' + (i * 7) % 26));
    return out;
}

// Joins the reported fractions into one string, so that a row can state the whole sequence and a
// failure prints it in full. Four decimals hide the rounding of the division: 16384 of 40000 bytes
// gives "0.4096 ". No reports give an empty string.
std::string downloader_fractions(const std::vector<double>& values) {
    std::string out;
    for (const double v : values) {
        // Room for a fraction such as "0.4096 ", 7 characters and the terminator; snprintf cuts
        // longer text instead of writing past the end.
        char text[16];
        std::snprintf(text, sizeof text, "%.4f ", v);
        out += text;
    }
    return out;
}

// Picks one request to spoil. The attempt counts from 1 over the requests of that method for the
// object, across ranges: {"GET", 2, ...} in a download of several chunks hits the first try of the
// second range, and the retry of that range is GET 3.
struct fault_at {
    std::string method;
    int attempt;
    loopback_fault fault;
};

// A transport that answers every request with one response, for what a loopback server
// cannot do (a host name that does not resolve, a length it would not announce).
class canned_transport : public ferrin::http_transport {
public:
    explicit canned_transport(ombi::platform::http::response r) : response_(std::move(r)) {}
    // The sink stays unused: a GET gets the same head as the HEAD did and no body bytes, which
    // Downloader has to treat as a range that failed.
    ombi::platform::http::response perform(const ombi::platform::http::request&,
                                           const ombi::platform::http::body_sink*) override {
        // Counts HEAD and GET alike, so a test can prove that no range was asked for.
        ++requests;
        return response_;
    }
    int requests = 0;

private:
    ombi::platform::http::response response_;
};

} // namespace

// Each row is one download from a real server, judged from both ends: the request log fixes the
// number, order and bounds of the requests, while result, status, progress, waits and file show
// the client's side. A change to the retry count, the chunk arithmetic or a request header appears
// here as a changed string.
TEST(DownloaderRanges, AgainstTheFileServer) {
    struct row {
        const char* what;
        std::size_t size;
        std::uint32_t buffer_size;
        std::vector<fault_at> faults;
        DownloaderResult result;
        // The status the downloader holds at the end, which need not be one the server sent: after
        // four 503 answers it is 500, and a redirect that is not followed leaves 0.
        int last_status;
        bool file_whole; // else: no file at all
        std::string log;
        // Begins with 0.0000 once the head is accepted and ranges will follow. Rows that end at
        // the head, or have nothing to fetch, expect an empty string. A failed try adds no entry,
        // even if part of its body arrived.
        std::string progress;
        // Pauses before retries, one for each failed try that is followed by another. Four failed
        // GETs therefore give 3, not 4.
        std::size_t waits;
    };
    // The query has to arrive unchanged in each request line, whereas the faults below are
    // registered for the path without it.
    const std::string q = "/b/pkg.exe?vrn.uv=1";
    const std::string ua = " user-agent=ferrin connection=keep-alive\n";
    // The last byte asked for is the first plus the chunk size less one, whatever the object's
    // end: the third range of 40000 bytes is bytes=32768-49151, and the 7232 bytes that come back
    // finish the file.
    const auto get = [&](const std::string& range) { return "GET " + q + " range=" + range + ua; };
    const std::string head = "HEAD " + q + ua;
    const auto status = [](int s) { return loopback_fault{loopback_fault::kind::status, s}; };
    // Where two rows differ in one detail, that detail decides. A 404 on the head with a length
    // means no update; the same 404 without a length is a general failure. A 204 and a length of 0
    // are successes that ask for no range and make no file. A range answered with 200 ends the
    // transfer, since its body is the whole object.
    const row rows[] = {
        {"one range of the default size",
         1000,
         131072,
         {},
         DownloaderResult::Success,
         206,
         true,
         head + get("bytes=0-131071"),
         "0.0000 1.0000 ",
         0},
        {"three ranges",
         40000,
         16384,
         {},
         DownloaderResult::Success,
         206,
         true,
         head + get("bytes=0-16383") + get("bytes=16384-32767") + get("bytes=32768-49151"),
         "0.0000 0.4096 0.8192 1.0000 ",
         0},
        {"a buffer size of 1 gives 16384",
         20000,
         1,
         {},
         DownloaderResult::Success,
         206,
         true,
         head + get("bytes=0-16383") + get("bytes=16384-32767"),
         "0.0000 0.8192 1.0000 ",
         0},
        {"a range failing three times, then answering",
         1000,
         131072,
         {{"GET", 1, status(503)}, {"GET", 2, status(500)}, {"GET", 3, status(429)}},
         DownloaderResult::Success,
         206,
         true,
         head + get("bytes=0-131071") + get("bytes=0-131071") + get("bytes=0-131071") +
             get("bytes=0-131071"),
         "0.0000 1.0000 ",
         3},
        {"retries exhausted",
         1000,
         131072,
         {{"GET", 1, status(503)},
          {"GET", 2, status(503)},
          {"GET", 3, status(503)},
          {"GET", 4, status(503)}},
         DownloaderResult::GenericFailure,
         500,
         false,
         head + get("bytes=0-131071") + get("bytes=0-131071") + get("bytes=0-131071") +
             get("bytes=0-131071"),
         "0.0000 ",
         3},
        {"404 with a length",
         1000,
         131072,
         {{"HEAD", 1, status(404)}},
         DownloaderResult::NoUpdateAvailable,
         404,
         false,
         head,
         "",
         0},
        {"404 without a length",
         1000,
         131072,
         {{"HEAD", 1, {loopback_fault::kind::status, 404, 0, 0, "", true}}},
         DownloaderResult::GenericFailure,
         404,
         false,
         head,
         "",
         0},
        {"no length on the head",
         1000,
         131072,
         {{"HEAD", 1, {loopback_fault::kind::no_length}}},
         DownloaderResult::GenericFailure,
         200,
         false,
         head,
         "",
         0},
        {"204 carries no object",
         1000,
         131072,
         {{"HEAD", 1, status(204)}},
         DownloaderResult::Success,
         204,
         false,
         head,
         "",
         0},
        {"an empty object", 0, 131072, {}, DownloaderResult::Success, 200, false, head, "", 0},
        {"range ignored: the whole object once",
         40000,
         16384,
         {{"GET", 1, {loopback_fault::kind::ignore_range}}},
         DownloaderResult::Success,
         200,
         true,
         head + get("bytes=0-16383"),
         "0.0000 1.0000 ",
         0},
        {"an empty body is a failed attempt",
         1000,
         131072,
         {{"GET", 1, {loopback_fault::kind::empty_body}}},
         DownloaderResult::Success,
         206,
         true,
         head + get("bytes=0-131071") + get("bytes=0-131071"),
         "0.0000 1.0000 ",
         1},
        {"a body longer than what is missing is a failed attempt",
         1000,
         131072,
         {{"GET", 1, {loopback_fault::kind::longer_body, 0, 10}}},
         DownloaderResult::Success,
         206,
         true,
         head + get("bytes=0-131071") + get("bytes=0-131071"),
         "0.0000 1.0000 ",
         1},
        // Bytes past the announced length in many pieces: the first already passes it.
        {"a body of 200 KiB against 1,000 announced bytes",
         1000,
         131072,
         {{"GET", 1, {loopback_fault::kind::longer_body, 0, 200 * 1024 - 1000}}},
         DownloaderResult::Success,
         206,
         true,
         head + get("bytes=0-131071") + get("bytes=0-131071"),
         "0.0000 1.0000 ",
         1},
        // Here the first pieces fit, and a later one passes the announced length.
        {"a body of 200 KiB against 100,000 announced bytes",
         100000,
         131072,
         {{"GET", 1, {loopback_fault::kind::longer_body, 0, 200 * 1024 - 100000}}},
         DownloaderResult::Success,
         206,
         true,
         head + get("bytes=0-131071") + get("bytes=0-131071"),
         "0.0000 1.0000 ",
         1},
        {"truncated and closed",
         40000,
         16384,
         {{"GET", 2, {loopback_fault::kind::truncate, 0, 0, 100}}},
         DownloaderResult::Success,
         206,
         true,
         head + get("bytes=0-16383") + get("bytes=16384-32767") + get("bytes=16384-32767") +
             get("bytes=32768-49151"),
         "0.0000 0.4096 0.8192 1.0000 ",
         1},
        {"a stall past the time limit",
         1000,
         131072,
         {{"GET", 1, {loopback_fault::kind::stall}}},
         DownloaderResult::Success,
         206,
         true,
         head + get("bytes=0-131071") + get("bytes=0-131071"),
         "0.0000 1.0000 ",
         1},
        {"a redirect to http is not followed",
         1000,
         131072,
         {{"HEAD", 1, {loopback_fault::kind::redirect, 302, 0, 0, "http://127.0.0.1:1/x"}}},
         DownloaderResult::GenericFailure,
         0,
         false,
         head,
         "",
         0},
    };
    // Root and server are made anew for each row, so fault attempts count from 1 again and no file
    // of an earlier row can satisfy the checks.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        ombi::testing::loopback_http_server server;
        const fs::path served = root.temp() / "served";
        const std::string content = downloader_object(r.size);
        ferrin_testing::write_file(served / "b" / "pkg.exe", content);
        server.serve_folder(served);
        // Faults go in before the download starts, as some of them are meant for its very first
        // request, the HEAD.
        for (const fault_at& f : r.faults)
            server.add_fault(f.method, "/b/pkg.exe", f.attempt, f.fault);
        ferrin_testing::jumping_clock clock;
        Downloader::Options options;
        options.timeout = 1500ms; // the stall's limit; every other answer comes at once
        // Neither dl nor deeper exists yet, so a row that ends with a whole file also proves that
        // missing folders are made.
        const fs::path target = root.temp() / "dl" / "deeper" / "pkg.exe.part";
        // The object's path has no leading slash here, yet the expected log has /b/pkg.exe:
        // joining host and path is the downloader's work. With nullptr for the transport, the
        // requests travel over real HTTP to the server above.
        Downloader downloader(server.url(""), "b/pkg.exe?vrn.uv=1", target.string(), r.buffer_size,
                              nullptr, clock, options);
        std::vector<double> progress;
        EXPECT_EQ(downloader.download([&](double f) { progress.push_back(f); }), r.result);
        EXPECT_EQ(downloader.getStatus().first, r.last_status);
        EXPECT_EQ(ferrin_testing::server_log(server), r.log);
        EXPECT_EQ(downloader_fractions(progress), r.progress);
        EXPECT_EQ(clock.sleeps().size(), r.waits);
        // The clock records the pauses, so their length can be checked as well as their number.
        // Each is one second, with no growth from one retry to the next.
        for (const auto wait : clock.sleeps())
            EXPECT_EQ(wait, 1000ms);
        if (r.file_whole) {
            // Compared byte for byte, so a try that failed halfway must leave no trace: in the
            // truncated row the second range is asked for again from 16384, and its partial bytes
            // may not appear twice.
            EXPECT_EQ(ferrin_testing::read_file(target), content);
        } else if (r.result != DownloaderResult::GenericFailure || r.last_status != 500) {
            // Reached by rows that end at the head or have nothing to fetch. The row whose ranges
            // all fail is excluded by its status of 500, so nothing is claimed there about whether
            // a file exists.
            EXPECT_FALSE(fs::exists(target)) << "created only when a range arrives";
        }
        // Bounds a file left by a failed download too, where the comparison of contents above does
        // not apply.
        if (fs::exists(target))
            EXPECT_LE(fs::file_size(target), r.size) << "never larger than announced";
    }
}

TEST(DownloaderRanges, ChunkBounds) {
    // The size is clamped to 16384..1048576 and otherwise used as given, without rounding to a
    // power of two: 0 becomes 16384, 16385 stays 16385 and 1048577 becomes 1048576.
    const std::pair<std::uint32_t, std::uint32_t> rows[] = {
        {0, 16384},       {1, 16384},         {16384, 16384},     {16385, 16385},
        {131072, 131072}, {1048576, 1048576}, {1048577, 1048576}, {5000000, 1048576}};
    for (const auto& [given, used] : rows)
        EXPECT_EQ(Downloader("http://h", "p", "t", given).chunk_size(), used) << given;
}

// Without a target path the same download() is a mere check: it sends the HEAD, fetches no content
// and accepts a null progress callback. An object that is there gives Success, a missing one
// NoUpdateAvailable.
TEST(DownloaderRanges, CheckIsOneHeadRequest) {
    ombi::testing::test_root root;
    ombi::testing::loopback_http_server server;
    ferrin_testing::write_file(root.temp() / "pkg.exe", "x");
    server.serve_folder(root.temp());
    Downloader check(server.url(""), "pkg.exe", 131072);
    EXPECT_EQ(check.download(nullptr), DownloaderResult::Success);
    Downloader missing(server.url(""), "none.exe", 131072);
    EXPECT_EQ(missing.download(nullptr), DownloaderResult::NoUpdateAvailable);
    // One log covers both checks in order, so a GET or a repeated HEAD from either would show
    // here.
    EXPECT_EQ(ferrin_testing::server_log(server),
              "HEAD /pkg.exe user-agent=ferrin connection=keep-alive\n"
              "HEAD /none.exe user-agent=ferrin connection=keep-alive\n");
    // An empty host and an empty path are each enough for InvalidUrl.
    EXPECT_EQ(Downloader("", "p", 1).download(nullptr), DownloaderResult::InvalidUrl);
    EXPECT_EQ(Downloader("http://h", "", 1).download(nullptr), DownloaderResult::InvalidUrl);
}

// Each answer is tried twice, as a check and as a transfer: both judge the length in the head, but
// only the transfer goes on to ask for the bytes.
TEST(DownloaderRanges, HostileHeadAnswers) {
    struct row {
        const char* what;
        ombi::platform::http::response response;
        DownloaderResult result;
        // Left unset, both runs expect result. They part where a length is acceptable but no bytes
        // follow: the check ends in Success, the transfer fails for want of a body.
        std::optional<DownloaderResult> check_result; // when the check ends otherwise
    };
    // Builds a successful head, so that the length alone decides the row.
    const auto answer = [](std::map<std::string, std::string> headers) {
        ombi::platform::http::response r;
        r.ok = true;
        r.status = 200;
        r.headers = std::move(headers);
        return r;
    };
    // Both this and refused carry an error and no headers. They differ in the error text and in
    // host_unresolved, and only this one is reported as a missing internet connection.
    ombi::platform::http::response unresolved;
    unresolved.error = "Could not resolve host";
    unresolved.host_unresolved = true;
    ombi::platform::http::response refused;
    refused.error = "Connection refused";
    // 4294967295 is the largest number 32 bits hold and still passes; 4294967296 is one more and
    // fails. Words and a minus sign must fail as well, instead of being read as 0 or wrapping
    // round to a huge length.
    const row rows[] = {
        {"host does not resolve", unresolved, DownloaderResult::NoInternetConnection},
        {"connection refused", refused, DownloaderResult::GenericFailure},
        {"length not a number", answer({{"content-length", "many"}}),
         DownloaderResult::GenericFailure},
        {"length above 4 GiB", answer({{"content-length", "4294967296"}}),
         DownloaderResult::GenericFailure},
        {"length of 4 GiB less one, answered by an empty body",
         answer({{"content-length", "4294967295"}}), DownloaderResult::GenericFailure,
         DownloaderResult::Success},
        {"negative length", answer({{"content-length", "-1"}}), DownloaderResult::GenericFailure},
    };
    ombi::testing::test_root root;
    // The length parser's own bound, above what any kind of object may be.
    Downloader::Options options;
    // Equal to 4294967295. Under the default limit that length would be refused at once, and its
    // row would not get as far as the empty body.
    options.max_size = 0xffffffffull;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        for (const bool transfer : {false, true}) {
            canned_transport transport(r.response);
            ferrin_testing::jumping_clock clock;
            // An empty target string selects the check, like the constructor that takes no target.
            Downloader downloader("http://updates.invalid", "p",
                                  transfer ? (root.temp() / "t").string() : std::string(), 131072,
                                  &transport, clock, options);
            EXPECT_EQ(downloader.download(nullptr),
                      transfer ? r.result : r.check_result.value_or(r.result))
                << transfer;
            // No bytes arrive from canned_transport, so even the row whose length passes must not
            // leave an empty file behind.
            EXPECT_FALSE(fs::exists(root.temp() / "t"));
        }
    }
}

// a-file is a regular file, so no folder can be made below it. The object itself is served and has
// a length, which leaves the target path as the only reason to fail, and the result must name that
// reason instead of the general failure.
TEST(DownloaderRanges, TargetFolderThatCannotBeMade) {
    ombi::testing::test_root root;
    ombi::testing::loopback_http_server server;
    ferrin_testing::write_file(root.temp() / "pkg.exe", "x");
    ferrin_testing::write_file(root.temp() / "a-file", "");
    server.serve_folder(root.temp());
    Downloader downloader(server.url(""), "pkg.exe", (root.temp() / "a-file" / "x" / "t").string(),
                          131072);
    EXPECT_EQ(downloader.download(nullptr), DownloaderResult::FailedToCreateTargetPath);
}

namespace {

// A service that announces `size` bytes and answers each range with the next step's count of
// bytes (the last step repeated), each answer taking the step's time on the test's clock.
class dribbling_transport : public ferrin::http_transport {
public:
    // One answer: the most bytes it brings and the time it takes.
    struct step {
        std::size_t bytes;
        std::chrono::seconds takes;
    };
    // There must be at least one step, since perform() finds the last one by size() - 1. The clock
    // is held by reference: it has to outlive this object and be the one the Downloader is given,
    // or the steps' time would go unnoticed.
    dribbling_transport(std::uint64_t size, std::vector<step> steps,
                        ombi::platform::manual_clock& clock)
        : size_(size), steps_(std::move(steps)), clock_(clock) {}
    ombi::platform::http::response perform(const ombi::platform::http::request& request,
                                           const ombi::platform::http::body_sink* sink) override {
        ombi::platform::http::response r;
        r.ok = true;
        // The head uses up no step and no time, so both gets and the clock begin to move with the
        // first range.
        if (request.verb == ombi::platform::http::method::head) {
            r.status = 200;
            r.headers["content-length"] = std::to_string(size_);
            return r;
        }
        // With {65536, 0s} and {1, 1s} the first GET takes the burst and later ones the single
        // byte: the index stays at 1 however far gets runs on.
        const step& s = steps_[std::min(gets, steps_.size() - 1)];
        ++gets;
        // Time moves before the body is handed over, so when the bytes reach the downloader the
        // clock already includes what this answer cost.
        clock_.advance(s.takes);
        r.status = 206;
        // Never past the end: "bytes=<first>-<last>".
        const std::string& range = request.headers.at("range");
        // "bytes=" has 6 characters, so in "bytes=65536-1114111" the text from there to the dash
        // is 65536. The range's last byte is not looked at; the step alone sets the length.
        const std::uint64_t first = std::stoull(range.substr(6, range.find('-') - 6));
        // Both numbers are unsigned, so a start beyond the size must give 0 here; subtracting
        // would wrap round to a huge length.
        const std::string body(static_cast<std::size_t>(std::min<std::uint64_t>(
                                   s.bytes, first < size_ ? size_ - first : 0)),
                               'd');
        // The sink can turn down the head or the data. Data is not offered after a refused head,
        // and either refusal makes the request a failed one.
        if (!sink->on_head(206, {}) || !sink->on_data(body.data(), body.size()))
            r.ok = false;
        return r;
    }
    std::size_t gets = 0;

private:
    std::uint64_t size_;
    std::vector<step> steps_;
    ombi::platform::manual_clock& clock_;
};

} // namespace

// The kind of file decides how large it may be: a longer announced length is refused before
// any range is asked for, so nothing is written.
TEST(DownloaderRanges, AnAnnouncedLengthAboveTheMostIsRefusedBeforeWriting) {
    struct row {
        const char* what;
        std::size_t size;
        std::uint64_t max_size;
        DownloaderResult result;
        // Also tells whether the target should exist, since the file appears with the first range
        // that arrives.
        bool asked_for_ranges;
    };
    // The limit itself is allowed: 2048 bytes pass against 2048, and 2049 do not.
    const row rows[] = {
        {"a signature of the most a signature may be", 2048, 2048, DownloaderResult::Success, true},
        {"a signature one byte longer", 2049, 2048, DownloaderResult::GenericFailure, false},
        {"a manifest far too long", 3u << 20, 1u << 20, DownloaderResult::GenericFailure, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        ombi::testing::loopback_http_server server;
        const std::string content = downloader_object(r.size);
        ferrin_testing::write_file(root.temp() / "served" / "pkg.sigx", content);
        server.serve_folder(root.temp() / "served");
        Downloader::Options options;
        options.max_size = r.max_size;
        const fs::path target = root.temp() / "pkg.sigx";
        ferrin_testing::jumping_clock clock;
        Downloader downloader(server.url(""), "pkg.sigx", target.string(), 131072, nullptr, clock,
                              options);
        EXPECT_EQ(downloader.download(nullptr), r.result);
        // A GET anywhere in the log means that the announced length was accepted; after a refusal
        // the log holds the HEAD alone.
        EXPECT_EQ(ferrin_testing::server_log(server).find("GET ") != std::string::npos,
                  r.asked_for_ranges);
        EXPECT_EQ(fs::exists(target), r.asked_for_ranges);
    }
    // What a service may announce and never send: 2 GiB for a signature, and 4 GiB less one
    // for a payload, more than any update may be (the default limit).
    struct announced_row {
        const char* length;
        // Unset keeps the limit that Options is built with, which ties the second row to the
        // default of 536870912 bytes, 512 MiB.
        std::optional<std::uint64_t> max_size;
        const char* line;
    };
    const announced_row announced_rows[] = {
        {"2147483648", 2048,
         "HTTP response announces 2147483648 bytes, more than the 2048 this file may have! Cannot "
         "proceed with download."},
        {"4294967295", std::nullopt,
         "HTTP response announces 4294967295 bytes, more than the 536870912 this file may have! "
         "Cannot proceed with download."},
    };
    for (const announced_row& r : announced_rows) {
        SCOPED_TRACE(r.length);
        ombi::testing::test_root root;
        ombi::platform::http::response announced;
        announced.ok = true;
        announced.status = 200;
        announced.headers["content-length"] = r.length;
        // A canned head can announce 2 GiB without an object of that size having to exist on disk.
        canned_transport transport(announced);
        ferrin_testing::jumping_clock clock;
        Downloader::Options options;
        if (r.max_size)
            options.max_size = *r.max_size;
        Downloader downloader("http://updates.invalid", "pkg", (root.temp() / "t").string(), 131072,
                              &transport, clock, options);
        const std::string log = ferrin_testing::log_of(
            [&] { EXPECT_EQ(downloader.download(nullptr), DownloaderResult::GenericFailure); });
        EXPECT_EQ(transport.requests, 1) << "the head alone";
        EXPECT_FALSE(fs::exists(root.temp() / "t"));
        EXPECT_NE(log.find(r.line), std::string::npos) << log;
    }
}

// A transfer that brings too little for too long ends with the download failure; a slow one
// that still brings enough goes on. Two floors: stall_bytes in each stall_time, and, from two
// minutes on, min_rate bytes a second on average since the start. Time is the test's clock,
// stepped by each answer.
TEST(DownloaderRanges, TooLittleProgressForTooLongEndsTheTransfer) {
    using step = dribbling_transport::step;
    // Zero switches the average floor off. The rows that use it bring 16384 bytes every 59 or 120
    // seconds, at most about 277 bytes a second, so the default floor would end them soon after
    // two minutes and hide what the stall floor does.
    constexpr std::uint64_t no_rate_floor = 0;
    // Taken from the options, but the expected log lines spell out 8192, so a new default needs
    // those texts changed too.
    constexpr std::uint64_t rate_floor = Downloader::Options().min_rate;
    struct row {
        const char* what;
        std::uint64_t min_rate;
        std::uint64_t size;
        std::vector<step> steps;
        DownloaderResult result;
        std::size_t gets;
        std::string log; // "": no line about progress
        // An upper bound on the test's clock, not the exact moment: the rows that are too slow end
        // at 140 s and allow 240 s.
        std::chrono::seconds ends_by;
    };
    // The stall floor looks at the latest window: after a burst of 65536 bytes, sixty single bytes
    // still end the transfer at 60 s, on GET 61. The rate floor looks at the total: 5 x 8704 =
    // 43520 bytes in 140 s is below 140 x 8192 = 1146880, and a first MiB lifts it only to
    // 1092096. The answer before that comes at 112 s, short of two minutes, so the one at 140 s is
    // the first to be judged by rate.
    const row rows[] = {
        {"a byte a second",
         rate_floor,
         1000000,
         {{1, 1s}},
         DownloaderResult::GenericFailure,
         60,
         "The download makes too little progress: 60 bytes in 60 seconds, fewer than 16384 in "
         "60; giving up at 60 of 1000000 bytes",
         60s},
        {"a burst, then a byte a second",
         rate_floor,
         1000000,
         {{65536, 0s}, {1, 1s}},
         DownloaderResult::GenericFailure,
         61,
         "The download makes too little progress: 60 bytes in 60 seconds, fewer than 16384 in "
         "60; giving up at 65596 of 1000000 bytes",
         60s},
        {"the least each minute, without the rate floor",
         no_rate_floor,
         4 * 16384,
         {{16384, 59s}},
         DownloaderResult::Success,
         4,
         "",
         236s},
        {"a range that takes long but brings enough, without the rate floor",
         no_rate_floor,
         4 * 16384,
         {{16384, 120s}},
         DownloaderResult::Success,
         4,
         "",
         480s},
        {"the end comes before the limit",
         rate_floor,
         30,
         {{1, 1s}},
         DownloaderResult::Success,
         30,
         "",
         30s},
        // 8.5 KiB every 28 s passes the stall floor (17 KiB a minute) and would take 70 days.
        {"50 MiB at 8.5 KiB every 28 seconds",
         rate_floor,
         50u << 20,
         {{8704, 28s}},
         DownloaderResult::GenericFailure,
         5,
         "The download is too slow: 43520 bytes in 140 seconds, fewer than 8192 a second on "
         "average; giving up at 43520 of 52428800 bytes",
         240s},
        {"a burst, then 8.5 KiB every 28 seconds: the average since the start",
         rate_floor,
         50u << 20,
         {{1u << 20, 0s}, {8704, 28s}},
         DownloaderResult::GenericFailure,
         6,
         "The download is too slow: 1092096 bytes in 140 seconds, fewer than 8192 a second on "
         "average; giving up at 1092096 of 52428800 bytes",
         240s},
        {"just above the rate floor",
         rate_floor,
         241 * 8704,
         {{8704, 1s}},
         DownloaderResult::Success,
         241,
         "",
         241s},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        ombi::platform::manual_clock clock;
        const auto start = clock.now();
        // Shares its clock with the Downloader below, so the time an answer takes is the time the
        // floors measure.
        dribbling_transport transport(r.size, r.steps, clock);
        const fs::path target = root.temp() / "pkg.exe.part";
        Downloader::Options options;
        options.min_rate = r.min_rate;
        // 1048576 is the largest chunk there is, and the 1 MiB burst needs it to fit into one
        // range.
        Downloader downloader("http://updates.invalid", "pkg.exe", target.string(), 1048576,
                              &transport, clock, options);
        std::size_t reports = 0;
        const std::string log = ferrin_testing::log_of(
            [&] { EXPECT_EQ(downloader.download([&](double) { ++reports; }), r.result); });
        EXPECT_EQ(transport.gets, r.gets);
        EXPECT_LE(reports, r.gets + 1) << "a report per range, and the last";
        EXPECT_LE(clock.now() - start, r.ends_by);
        if (r.log.empty()) {
            // A transfer that succeeds must not have complained on the way either, so both
            // messages have to be absent.
            EXPECT_EQ(log.find("too little progress"), std::string::npos) << log;
            EXPECT_EQ(log.find("too slow"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(r.log), std::string::npos) << log;
        }
    }
}

// Told to, a failed transfer removes the file it began; one it never touched stays.
TEST(DownloaderRanges, AFailedTransferCanRemoveTheFileItBegan) {
    struct row {
        const char* what;
        bool remove;
        std::vector<fault_at> faults;
        bool earlier_file;
        bool file_after;
    };
    const loopback_fault cut{loopback_fault::kind::truncate, 0, 0, 10};
    // One try and three retries are all a range gets, so four faults make the transfer fail for
    // good. With three, the fourth GET would bring the whole object.
    const std::vector<fault_at> cut_each_time = {
        {"GET", 1, cut}, {"GET", 2, cut}, {"GET", 3, cut}, {"GET", 4, cut}};
    const loopback_fault gone{loopback_fault::kind::status, 404};
    // The third row has removal on and a file from before: the failure comes at the head, nothing
    // was begun, and the earlier file must survive. The last row shows that the option does not
    // touch a transfer that succeeded.
    const row rows[] = {
        {"cut each time, removed", true, cut_each_time, false, false},
        {"cut each time, kept", false, cut_each_time, false, true},
        {"an earlier file, not touched by a failed head", true, {{"HEAD", 1, gone}}, true, true},
        {"whole: kept", true, {}, false, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::test_root root;
        ombi::testing::loopback_http_server server;
        ferrin_testing::write_file(root.temp() / "served" / "pkg.sigx", downloader_object(100));
        server.serve_folder(root.temp() / "served");
        for (const fault_at& f : r.faults)
            server.add_fault(f.method, "/pkg.sigx", f.attempt, f.fault);
        const fs::path target = root.temp() / "pkg.sigx";
        if (r.earlier_file)
            ferrin_testing::write_file(target, "earlier");
        ferrin_testing::jumping_clock clock;
        Downloader::Options options;
        options.remove_failed_file = r.remove;
        Downloader downloader(server.url(""), "pkg.sigx", target.string(), 131072, nullptr, clock,
                              options);
        // Success is expected just where no fault was set; which failure the other rows give is
        // left open.
        EXPECT_EQ(downloader.download(nullptr) == DownloaderResult::Success, r.faults.empty());
        EXPECT_EQ(fs::exists(target), r.file_after);
    }
}
