/*
 * Keeps total_ equal to the sum of the bytes in held_, moving holders to dropped_ while that sum
 * passes the limit; a key is never in both.
 */
#include "unfinished_budget.h"

#include <algorithm>

namespace ombi::api {

std::vector<unfinished_budget::over> unfinished_budget::hold(const void* holder,
                                                             std::size_t bytes) {
    std::vector<over> out;
    std::lock_guard<std::mutex> lock(mutex_);
    if (dropped_.count(holder))
        return out;
    auto it = held_.find(holder);
    if (it != held_.end()) {
        total_ -= it->second.bytes;
        // Compared before the old count is overwritten; an outgoing report that is equal or larger
        // keeps its old place in the order.
        const bool moved = kind_ == bytes_of::incoming || bytes < it->second.bytes;
        if (bytes == 0) {
            held_.erase(it);
        } else {
            it->second.bytes = bytes;
            if (moved)
                it->second.moved = ++moves_;
        }
    } else if (bytes != 0) {
        held_.emplace(holder, held{bytes, ++moves_});
    }
    total_ += bytes;
    // With limit 100, A at 60 (move 1) and B at 50 (move 2) make 110: A goes, 50 stay.
    while (total_ > limit_ && !held_.empty()) {
        auto still = std::min_element(held_.begin(), held_.end(), [](const auto& a, const auto& b) {
            return a.second.moved < b.second.moved;
        });
        out.push_back({still->first, still->second.bytes});
        total_ -= still->second.bytes;
        dropped_.insert(still->first);
        held_.erase(still);
    }
    return out;
}

void unfinished_budget::release(const void* holder) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Must precede the early return: a dropped holder is not in held_, and its key, if reused,
    // would stay ignored.
    dropped_.erase(holder);
    auto it = held_.find(holder);
    if (it == held_.end())
        return;
    total_ -= it->second.bytes;
    held_.erase(it);
}

std::size_t unfinished_budget::total() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

} // namespace ombi::api
