#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace ombi::router {

// The requests of one outside sender (a connection of a local API client), as the router serves
// them. A request of the group is looked at as it comes to the head of its endpoint's queue,
// before its handler runs:
// - while the sender refuses them (what it answered before waits unread: an answer would find
//   no room), it is answered with NOT_READY and the group's text instead, without its handler;
// - once the sender has withdrawn the group (it went), or once the router stops, it is dropped
//   unanswered: nobody waits for it, and nothing works through it.
// A request being served when that happens goes on to its end. Thread-safe.
class request_group {
public:
    explicit request_group(std::string refusal =
                               "not served: what was sent before it waits unread; ask again once "
                               "it is read")
        : refusal_(std::move(refusal)) {}

    void refuse_unserved(bool refuse) { refusing_.store(refuse, std::memory_order_release); }
    bool refusing() const { return refusing_.load(std::memory_order_acquire); }
    // For good.
    void withdraw() { withdrawn_.store(true, std::memory_order_release); }
    bool withdrawn() const { return withdrawn_.load(std::memory_order_acquire); }
    const std::string& refusal() const { return refusal_; }

private:
    const std::string refusal_;
    std::atomic<bool> refusing_{false};
    std::atomic<bool> withdrawn_{false};
};

using request_group_ptr = std::shared_ptr<request_group>;

} // namespace ombi::router
