#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace ombi::api {

// The bytes the connections of one server hold (of messages not yet whole, or waiting unread),
// against one limit for all of them. Holders are keys the caller picks (a connection's address);
// safe from any thread.
//
// Past the limit the holder that gives way is the one whose bytes have not moved for longest,
// however much it holds: a peer that sends a large message at full speed, or reads a large one
// as fast as it comes, moves at nearly every report and goes only when no other is left, while
// peers that dribble or read nothing have not moved since long before.
class unfinished_budget {
public:
    // What the holders hold, which says what report shows a peer moving (besides the first
    // after it held nothing): of messages being received, every report (each follows bytes
    // that came); of messages waiting for the peer to read them, one of less (it read some).
    enum class bytes_of { incoming, outgoing };

    unfinished_budget(std::size_t limit, bytes_of kind) : limit_(limit), kind_(kind) {}

    struct over {
        const void* holder;
        std::size_t bytes;
    };
    // `holder` holds `bytes` now (0: nothing). Once the total passes the limit, holders are
    // picked, the one unmoving the longest first, until the others fit; each is returned for the
    // caller to close and counts no more until it is released (what it reports meanwhile is
    // ignored).
    std::vector<over> hold(const void* holder, std::size_t bytes);
    // The holder is gone: what it held counts no more.
    void release(const void* holder);

    std::size_t total() const;
    std::size_t limit() const { return limit_; }

private:
    struct held {
        std::size_t bytes = 0;
        std::uint64_t moved = 0; // in the order of all holders' moves
    };

    const std::size_t limit_;
    const bytes_of kind_;
    mutable std::mutex mutex_;
    std::size_t total_ = 0;
    std::uint64_t moves_ = 0;
    std::map<const void*, held> held_;
    std::set<const void*> dropped_;
};

} // namespace ombi::api
