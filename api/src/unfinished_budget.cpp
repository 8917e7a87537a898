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
        total_ -= it->second;
        if (bytes == 0)
            held_.erase(it);
        else
            it->second = bytes;
    } else if (bytes != 0) {
        held_.emplace(holder, bytes);
    }
    total_ += bytes;
    while (total_ > limit_ && !held_.empty()) {
        auto largest =
            std::max_element(held_.begin(), held_.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        out.push_back({largest->first, largest->second});
        total_ -= largest->second;
        dropped_.insert(largest->first);
        held_.erase(largest);
    }
    return out;
}

void unfinished_budget::release(const void* holder) {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped_.erase(holder);
    auto it = held_.find(holder);
    if (it == held_.end())
        return;
    total_ -= it->second;
    held_.erase(it);
}

std::size_t unfinished_budget::total() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

} // namespace ombi::api
