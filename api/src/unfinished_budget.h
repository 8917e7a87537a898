#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace ombi::api {

// The bytes the connections of one server hold of messages not yet whole, against one limit
// for all of them. Holders are keys the caller picks (a connection's address); safe from any
// thread.
class unfinished_budget {
public:
    explicit unfinished_budget(std::size_t limit) : limit_(limit) {}

    struct over {
        const void* holder;
        std::size_t bytes;
    };
    // `holder` holds `bytes` now (0: nothing). Once the total passes the limit, the largest
    // holders are picked, largest first, until the others fit; each is returned for the caller
    // to close and counts no more until it is released (what it reports meanwhile is ignored).
    std::vector<over> hold(const void* holder, std::size_t bytes);
    // The holder is gone: what it held counts no more.
    void release(const void* holder);

    std::size_t total() const;
    std::size_t limit() const { return limit_; }

private:
    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::size_t total_ = 0;
    std::map<const void*, std::size_t> held_;
    std::set<const void*> dropped_;
};

} // namespace ombi::api
