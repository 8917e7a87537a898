/*
 * Downloads one object over HTTP into a local file, or merely asks about it when no target is
 * given. A HEAD request comes first and supplies the status and the length; the body is then
 * fetched as a run of range requests, each tried several times, and written at its absolute
 * offset. Callbacks handed to the transport open the file, write the pieces and set flags that the
 * retry loop reads once the exchange has ended. The last status and the announced length are
 * members reset by each download, and the final result is worked out from that status together
 * with the outcome of the transfer.
 */
#include "ombi/ferrin/downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "ombi/ferrin/file_system.h"
#include "ombi/ferrin/log.h"

namespace ferrin {

namespace http = ombi::platform::http;

namespace {

// Content-Length as an unsigned 32-bit decimal: digits first, text after them ignored.
std::optional<std::uint64_t> downloader_length(const std::string& text) {
    // Text that does not start with a digit, such as "-5" or " 12", is refused outright. "12abc"
    // gives 12, because the loop stops at the first other character.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so value is at most 4294967295 before the next multiplication
        // and the 64-bit sum cannot wrap. "4294967295" is accepted, "4294967296" is refused.
        if (value > 0xffffffffull)
            return std::nullopt;
    }
    return value;
}

} // namespace

http::response session_transport::perform(const http::request& request,
                                          const http::body_sink* sink) {
    return session_.perform(request, sink);
}

void dump_headers(const std::map<std::string, std::string>& headers, const std::string& title) {
    for (const auto& [name, value] : headers)
        FERRIN_LOG_DEBUG << title << "[\"" << name << "\"]: \"" << value << "\"";
}

// A transport passed in stays the caller's and must outlive this object; with a null one the
// downloader makes and owns a session. The initializer of transport_ reads own_transport_, so
// own_transport_ has to be declared before it in the class.
Downloader::Downloader(std::string server, std::string path, std::string target,
                       std::uint32_t buffer_size, http_transport* transport,
                       ombi::platform::clock& clock, Options options)
    : server_(std::move(server)), path_(std::move(path)), target_(std::move(target)),
      chunk_size_(std::clamp(buffer_size, min_chunk, max_chunk)),
      own_transport_(transport ? nullptr : std::make_unique<session_transport>()),
      transport_(transport ? transport : own_transport_.get()), clock_(clock), options_(options) {}

// Leaves the target empty, which makes download() stop after the HEAD request and write no file.
Downloader::Downloader(std::string server, std::string path, std::uint32_t buffer_size,
                       http_transport* transport, ombi::platform::clock& clock, Options options)
    : Downloader(std::move(server), std::move(path), std::string(), buffer_size, transport, clock,
                 options) {}

// Every early return before the transfer skips finish(), which is fine because no file has been
// opened by then. The three members are reset first so that a repeated call does not judge itself
// by the previous one.
DownloaderResult Downloader::download(progress_callback progress) {
    last_status_ = 0;
    content_length_ = 0;
    began_file_ = false;
    if (server_.empty() || path_.empty())
        return DownloaderResult::InvalidUrl;

    // The HEAD request and each range request are copies of this one, so address, timeout and
    // redirect rules are the same for all of them.
    http::request base;
    base.headers["connection"] = "keep-alive";
    base.headers["user-agent"] = "ferrin";
    // The slash is added here: server "s" and path "a/b" give "s/a/b".
    base.url = server_ + "/" + path_;
    base.timeout = options_.timeout;
    base.follow_redirects = true;
    base.max_redirects = options_.max_redirects;
    FERRIN_LOG_DEBUG << "url: " << base.url;
    FERRIN_LOG_DEBUG << "timeout: " << options_.timeout.count();

    http::request head = base;
    head.verb = http::method::head;
    const http::response h = transport_->perform(head, nullptr);
    FERRIN_LOG_DEBUG << "HTTP head response, url: " << h.final_url;
    dump_headers(h.headers, "HTTP head response header");
    // An exchange that did not complete (no answer, or a redirect that may not be followed)
    // tells nothing about the object.
    if (!h.ok) {
        FERRIN_LOG_ERROR << "HTTP head response error: " << h.error;
        // Only the HEAD exchange can yield NoInternetConnection; a host that stops resolving
        // during the transfer ends as GenericFailure once the attempts are used up.
        return h.host_unresolved ? DownloaderResult::NoInternetConnection
                                 : DownloaderResult::GenericFailure;
    }
    FERRIN_LOG_DEBUG << "HTTP head status code: " << h.status;
    last_status_ = static_cast<int>(h.status);
    // The length drives the transfer loop and the progress fraction, so without it there is
    // nothing to measure against. This test comes before the status is judged, so it applies to
    // error answers as well.
    const auto announced = h.headers.find("content-length");
    if (announced == h.headers.end()) {
        FERRIN_LOG_ERROR
            << "HTTP response is missing Content-Length! Cannot proceed with download.";
        return DownloaderResult::GenericFailure;
    }
    const auto length = downloader_length(announced->second);
    if (!length) {
        FERRIN_LOG_ERROR << "HTTP response has an unusable Content-Length \"" << announced->second
                         << "\"! Cannot proceed with download.";
        return DownloaderResult::GenericFailure;
    }
    content_length_ = *length;
    // Refuses an object by its announced size before any of its body is requested. The sink in
    // transfer() then holds the body to that announced size, so the two checks together bound the
    // file.
    if (*length > options_.max_size) {
        FERRIN_LOG_ERROR << "HTTP response announces " << *length << " bytes, more than the "
                         << options_.max_size
                         << " this file may have! Cannot proceed with download.";
        return DownloaderResult::GenericFailure;
    }

    DownloaderResult result = DownloaderResult::Success;
    // With an empty target this is a pure check: no range is requested and the HEAD status alone
    // decides the result.
    if ((h.status == 200 || h.status == 206) && !target_.empty())
        result = transfer(base, progress);

    FERRIN_LOG_DEBUG << "Downloader finished. Final HTTP status code: " << last_status_;
    // last_status_ is the HEAD status, or that of the last range request, or the 500 that
    // transfer() puts there when it gives up on a range. Below 400 the transfer's own result
    // stands.
    if (last_status_ < 400)
        return finish(result);
    if (last_status_ == 404)
        return finish(DownloaderResult::NoUpdateAvailable);
    return finish(DownloaderResult::GenericFailure);
}

DownloaderResult Downloader::finish(DownloaderResult result) {
    // began_file_ is true only when this download opened the target, so a failure before that
    // point leaves an existing file alone.
    if (result != DownloaderResult::Success && began_file_ && options_.remove_failed_file) {
        FERRIN_LOG_INFO << "Removing the incomplete " << target_;
        // ENOENT means the file is already gone, which is the state wanted here.
        if (!fileSystem::removeFile(target_) && errno != ENOENT)
            FERRIN_LOG_ERROR << "Cannot remove " << target_ << ": " << std::strerror(errno);
    }
    return result;
}

// Returns with the file closed on every path, since each failure leaves the loops by break and
// reaches the close at the end. Removing a partial file is left to finish().
DownloaderResult Downloader::transfer(const http::request& base,
                                      const progress_callback& progress) {
    DownloaderResult result = DownloaderResult::Success;
    int fd = -1;
    bool target_failed = false;
    std::uint64_t offset = 0;
    // Where the transfer was when it last brought stall_bytes, and when.
    std::uint64_t progress_offset = 0;
    const auto start = clock_.now();
    auto progress_time = start;
    // True (and logged) once the transfer, past min_rate_after, has brought on average fewer
    // than min_rate bytes a second since its start with `bytes` of the object here.
    const auto too_slow = [&](std::uint64_t bytes) {
        // A min_rate of 0 turns the floor off, and a transfer that has all its bytes is not failed
        // for having been slow.
        if (options_.min_rate == 0 || bytes >= content_length_)
            return false;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start);
        // Both sides are scaled by 1000 because elapsed is in milliseconds. With min_rate 1000 and
        // 10 seconds gone, 9999 bytes give 9999000 against 10000000 and are too slow, while 10000
        // bytes pass.
        if (elapsed < options_.min_rate_after ||
            static_cast<double>(bytes) * 1000.0 >=
                static_cast<double>(options_.min_rate) * static_cast<double>(elapsed.count()))
            return false;
        FERRIN_LOG_ERROR << "The download is too slow: " << bytes << " bytes in "
                         << std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()
                         << " seconds, fewer than " << options_.min_rate
                         << " a second on average; giving up at " << bytes << " of "
                         << content_length_ << " bytes";
        return true;
    };
    while (offset < content_length_) {
        http::request get = base;
        // The end of a range is inclusive, hence the -1. With a chunk of 1000 and a length of 2500
        // the ranges are 0-999, 1000-1999 and 2000-2999; the last may reach past the end of the
        // object.
        const std::string range =
            "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + chunk_size_ - 1);
        get.headers["range"] = range;
        FERRIN_LOG_DEBUG << "Getting range: " << range;

        bool accepted = false;
        bool ended = false;
        std::uint64_t received = 0;
        for (int attempt = 1; attempt <= options_.attempts; ++attempt) {
            // Only the bytes still missing are taken: an answer longer than that would make
            // the file larger than announced.
            const std::uint64_t missing = content_length_ - offset;
            // Each attempt starts again at the same offset and writes over what a broken one left
            // there, so bytes of a failed attempt must not be counted.
            received = 0;
            bool too_long = false;
            bool write_failed = false;
            bool slow = false;
            const http::body_sink sink{
                [&](long status, const std::map<std::string, std::string>&) {
                    // Returning before the file is opened keeps an error answer from creating the
                    // target or putting its page into it.
                    if (status >= 400)
                        return false;
                    // The file is opened at the first acceptable answer and the descriptor is then
                    // shared by all later attempts and ranges.
                    if (fd < 0 && !target_failed) {
                        // Within its folder, opened without following a link in its place.
                        fd = fileSystem::createFileForWriting(target_);
                        if (fd < 0) {
                            FERRIN_LOG_ERROR << "Cannot create " << target_ << ": "
                                             << std::strerror(errno);
                            target_failed = true;
                        } else {
                            began_file_ = true;
                        }
                    }
                    return !target_failed;
                },
                [&](const char* data, std::size_t size) {
                    // Written as a subtraction so it cannot overflow; received never exceeds
                    // missing. With 500 missing and 400 received, a piece of 101 is refused whole.
                    // The limit is the rest of the object, not the chunk, so a server that answers
                    // the first range with the entire object completes the download at once.
                    if (size > missing - received) {
                        too_long = true;
                        return false;
                    }
                    // Counts the piece in hand, so the one that completes the object passes
                    // whatever the speed.
                    if (too_slow(offset + received + size)) {
                        slow = true;
                        return false;
                    }
                    if (!fileSystem::writeWhole(fd, data, size,
                                                static_cast<std::int64_t>(offset + received))) {
                        write_failed = true;
                        return false;
                    }
                    received += size;
                    return true;
                }};
            const http::response r = transport_->perform(get, &sink);
            dump_headers(r.headers, "HTTP response header");
            FERRIN_LOG_DEBUG << "HTTP header status code: " << r.status;
            last_status_ = static_cast<int>(r.status);
            // A target that cannot be created and a transfer below the rate floor both end the
            // download without a further attempt.
            if (target_failed) {
                result = DownloaderResult::FailedToCreateTargetPath;
                ended = true;
                break;
            }
            if (slow) {
                result = DownloaderResult::GenericFailure;
                ended = true;
                break;
            }
            bool failed = false;
            // Tested before r.ok so that an error status is not also logged as a transport error
            // or a failed write.
            if (r.status >= 400) {
                failed = true;
            } else if (!r.ok) {
                failed = true;
                if (too_long)
                    FERRIN_LOG_ERROR << "HTTP response is longer than the " << missing
                                     << " bytes still missing";
                else if (write_failed)
                    FERRIN_LOG_ERROR << "Cannot write " << target_ << ": " << std::strerror(errno);
                else
                    FERRIN_LOG_ERROR << "HTTP response error: " << r.error;
            } else if (received == 0) {
                // An empty answer would leave the offset where it is for ever.
                failed = true;
                FERRIN_LOG_ERROR << "HTTP response has an empty body";
            }
            if (!failed) {
                accepted = true;
                break;
            }
            if (attempt == options_.attempts) {
                if (r.status == 0 || r.status < 400) {
                    FERRIN_LOG_ERROR << "HTTP response error: "
                                     << (r.error.empty() ? "no usable answer" : r.error);
                } else {
                    FERRIN_LOG_ERROR << "Exhausted retries";
                }
                // Replaces the real status so that download() reports GenericFailure. A range
                // request answered with 404 would otherwise come out as NoUpdateAvailable,
                // although the HEAD request had found the object.
                last_status_ = 500;
                result = DownloaderResult::GenericFailure;
                ended = true;
                break;
            }
            // A range that fails again and again counts against the floor too.
            if (too_slow(offset)) {
                last_status_ = 500;
                result = DownloaderResult::GenericFailure;
                ended = true;
                break;
            }
            FERRIN_LOG_DEBUG << "Retrying in " << options_.retry_wait.count()
                             << " milliseconds....";
            // Reached only when another attempt follows, as the last one has left the loop above.
            clock_.sleep_for(options_.retry_wait);
        }
        if (ended || !accepted)
            break;
        if (progress)
            progress(static_cast<double>(offset) / static_cast<double>(content_length_));
        // Advances by what arrived, not by the chunk size. If 0-999 was asked for and 600 bytes
        // came, the next range starts at 600.
        offset += received;
        const auto now = clock_.now();
        // The window restarts only when stall_bytes have gathered since its start. With
        // stall_bytes 1000, ranges bringing 600 and then 300 bytes leave it open at 900, and the
        // download is given up if stall_time has passed by then.
        if (offset - progress_offset >= options_.stall_bytes) {
            progress_offset = offset;
            progress_time = now;
        } else if (offset < content_length_ && now - progress_time >= options_.stall_time) {
            FERRIN_LOG_ERROR
                << "The download makes too little progress: " << offset - progress_offset
                << " bytes in "
                << std::chrono::duration_cast<std::chrono::seconds>(now - progress_time).count()
                << " seconds, fewer than " << options_.stall_bytes << " in "
                << std::chrono::duration_cast<std::chrono::seconds>(options_.stall_time).count()
                << "; giving up at " << offset << " of " << content_length_ << " bytes";
            result = DownloaderResult::GenericFailure;
            break;
        }
        if (too_slow(offset)) {
            result = DownloaderResult::GenericFailure;
            break;
        }
    }
    // Inside the loop progress reports the offset before the range just fetched, so this last call
    // is what delivers 1.0 on success. The length test avoids dividing zero by zero.
    if (progress && content_length_ > 0)
        progress(static_cast<double>(offset) / static_cast<double>(content_length_));
    // The descriptor is closed whatever the result, because that test comes second. A write error
    // may surface only at close, and it must turn a success into a failure; an earlier failure
    // keeps its own result.
    if (fd >= 0 && ::close(fd) != 0 && result == DownloaderResult::Success) {
        FERRIN_LOG_ERROR << "Cannot write " << target_ << ": " << std::strerror(errno);
        result = DownloaderResult::GenericFailure;
    }
    return result;
}

} // namespace ferrin
