#include "devio/bluetooth/le_bridge.h"

#include "devio/runtime/exceptions.h"

namespace devio::bluetooth {

void throwIfNotAvailable(const bt::result& r) {
    if (r.code == bt::status::not_available)
        throw DevioExceptionFailure(backendNotAvailableText, 0);
}

namespace {

// One promise per call, owned by the callback: a backend that drops the callback without
// calling it leaves a broken promise behind instead of a waiter for ever.
template <class V>
void settle(promise<V>& p, const bt::result& r, V value) {
    try {
        throwIfNotAvailable(r);
        p.set_value(std::move(value));
    } catch (...) {
        p.set_exception(std::current_exception());
    }
}

} // namespace

future<bt::result> leResult(const std::function<void(bt::done_callback)>& start) {
    auto p = std::make_shared<promise<bt::result>>();
    future<bt::result> f = p->get_future();
    start([p](const bt::result& r) { settle(*p, r, r); });
    return f;
}

future<LeOutcome<bt::bytes>> leValue(const std::function<void(bt::value_callback)>& start) {
    auto p = std::make_shared<promise<LeOutcome<bt::bytes>>>();
    auto f = p->get_future();
    start([p](const bt::result& r, const bt::bytes& value) {
        settle(*p, r, LeOutcome<bt::bytes>{r, value});
    });
    return f;
}

future<LeOutcome<std::vector<bt::gatt_service>>>
leServices(const std::function<void(bt::services_callback)>& start) {
    auto p = std::make_shared<promise<LeOutcome<std::vector<bt::gatt_service>>>>();
    auto f = p->get_future();
    start([p](const bt::result& r, const std::vector<bt::gatt_service>& list) {
        settle(*p, r, LeOutcome<std::vector<bt::gatt_service>>{r, list});
    });
    return f;
}

} // namespace devio::bluetooth
