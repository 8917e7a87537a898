#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <ombi/platform/clock.h>
#include <ombi/platform/http.h>

#include "ombi/ferrin/results.h"

// One object of the update service: a HEAD request (which alone is the availability check),
// then, with a target file, consecutive byte ranges by GET, each retried on its own and written
// to the file as it arrives.

namespace ferrin {

// What the downloader sends its requests through (a fake in tests).
class http_transport {
public:
    virtual ~http_transport() = default;
    virtual ombi::platform::http::response perform(const ombi::platform::http::request& request,
                                                   const ombi::platform::http::body_sink* sink) = 0;
};

// The real one: one HTTP session, so every request of a downloader reuses its connection.
class session_transport : public http_transport {
public:
    ombi::platform::http::response perform(const ombi::platform::http::request& request,
                                           const ombi::platform::http::body_sink* sink) override;

private:
    ombi::platform::http::session session_;
};

void dump_headers(const std::map<std::string, std::string>& headers, const std::string& title);

// The most an update's payload may be. A package is the program's installer or a device's
// firmware: today's are a few MiB to a few hundred; 512 MiB leaves room for the program to
// grow twice over, while a service that announces more (up to the 4 GiB a length may say)
// can neither fill the user's disk with the download folder nor hold a run for days.
inline constexpr std::uint64_t max_payload_size = 512ull << 20;

class IDownloader {
public:
    using progress_callback = std::function<void(double)>;
    virtual DownloaderResult download(progress_callback progress) = 0;
    virtual std::pair<int, std::uint64_t> getStatus() const = 0;
    virtual ~IDownloader() = default;
};

struct DownloaderOptions {
    std::chrono::milliseconds timeout{30000};   // each request, the whole exchange
    std::chrono::milliseconds retry_wait{1000}; // between attempts of one range
    int attempts = 4;                           // per range
    long max_redirects = 50;
    // The largest object that may be fetched: a larger announced length is refused before
    // anything is written (a signature or manifest is far smaller than a package).
    std::uint64_t max_size = max_payload_size;
    // A transfer fails when fewer than stall_bytes have arrived for stall_time (a service
    // that answers each range with a byte would keep it going for ever).
    std::uint64_t stall_bytes = 16384;
    std::chrono::milliseconds stall_time{60000};
    // A transfer fails when, min_rate_after from its start or later, it has brought fewer
    // than min_rate bytes a second on average since its start (a service that answers just
    // above the stall floor would keep a large one going for months); 0: no such floor.
    std::uint64_t min_rate = 8192;
    std::chrono::milliseconds min_rate_after{120000};
    // A failed transfer removes the file it began (else what arrived stays).
    bool remove_failed_file = false;
};

class Downloader : public IDownloader {
public:
    using Options = DownloaderOptions;
    static constexpr std::uint32_t min_chunk = 16384;
    static constexpr std::uint32_t max_chunk = 1048576;

    // A transfer of server + "/" + path to `target`.
    Downloader(std::string server, std::string path, std::string target, std::uint32_t buffer_size,
               http_transport* transport = nullptr,
               ombi::platform::clock& clock = ombi::platform::real_clock(), Options options = {});
    // The check: a HEAD request only.
    Downloader(std::string server, std::string path, std::uint32_t buffer_size,
               http_transport* transport = nullptr,
               ombi::platform::clock& clock = ombi::platform::real_clock(), Options options = {});

    DownloaderResult download(progress_callback progress) override;
    std::pair<int, std::uint64_t> getStatus() const override {
        return {last_status_, content_length_};
    }

    std::uint32_t chunk_size() const { return chunk_size_; }

private:
    DownloaderResult transfer(const ombi::platform::http::request& base,
                              const progress_callback& progress);
    DownloaderResult finish(DownloaderResult result);

    std::string server_;
    std::string path_;
    std::string target_;
    std::uint32_t chunk_size_;
    std::unique_ptr<http_transport> own_transport_;
    http_transport* transport_;
    ombi::platform::clock& clock_;
    Options options_;
    int last_status_ = 0;
    std::uint64_t content_length_ = 0;
    bool began_file_ = false; // this download created or emptied the target
};

} // namespace ferrin
