#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "devio/runtime/devio_exception.h"
#include "devio/runtime/executor.h"
#include "devio/runtime/executor_error.h"
#include "devio/runtime/job.h"
#include "devio/runtime/safe_executor.h"

namespace devio {

template <class T>
class Subscriber;

// Publishes events of the event interface T (a class of pure virtual handlers). Every
// delivery is one job per subscriber on the executor that subscriber named, so the
// producer never waits for a handler and never learns whether it ran.
template <class T>
class Producer {
public:
    using call_type = std::function<void(T*)>;

    Producer() = default;
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;
    // The map is simply dropped: subscribers hold only weak references to us.
    virtual ~Producer() = default;

    // Adds s with executor e unless s is already there (the first executor stays).
    virtual void manual_subscribe(Subscriber<T>* s, const executor& e) {
        bool added = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            added = m_subscribers.emplace(s, e).second;
        }
        // Outside the mutex, so that a hook may post work or block.
        if (added)
            on_subscribe(s);
    }

    virtual void manual_unsubscribe(Subscriber<T>* s) {
        bool removed = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            removed = m_subscribers.erase(s) != 0;
        }
        if (removed)
            on_unsubscribe(s);
    }

    // Delivers one event to a snapshot of the current subscribers. Handler failures of the
    // library's two exception families stay inside the job and are logged; a subscriber
    // whose weak executor has expired is skipped the same way.
    virtual void produce(call_type call, const std::string& description) {
        std::map<Subscriber<T>*, executor> snapshot;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            snapshot = m_subscribers;
        }
        for (auto& entry : snapshot) {
            executor ex = entry.second;
            std::shared_ptr<job::invoker> inv = job::make_invoker();
            T* target = entry.first;
            std::function<void()> work = [call, target, inv, description]() {
                try {
                    inv->invoke([&]() { call(target); });
                } catch (const DevioException& e) {
                    log_handler_failure(description, e.what(), false);
                } catch (const executor_error& e) {
                    log_handler_failure(description, e.what(),
                                        e.code() == executor_errc::capture_expired);
                }
            };
            ex.run_job(job(std::move(work), inv, description));
        }
    }

    virtual int subscriber_count() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_subscribers.size());
    }

protected:
    // Hooks for starting and stopping work lazily; run on the subscribing thread after the
    // producer's mutex is released. They must not subscribe the same subscriber again.
    virtual void on_subscribe(Subscriber<T>* s) {}
    virtual void on_unsubscribe(Subscriber<T>* s) {}

private:
    mutable std::mutex m_mutex;
    std::map<Subscriber<T>*, executor> m_subscribers;
};

// Receives events of T; derive from it and implement T's handlers. It never keeps a
// producer alive, and on destruction leaves every producer that still lives.
template <class T>
class Subscriber : public T {
public:
    Subscriber() = default;
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    // Takes no mutex of its own: it only tells the live producers to forget it.
    virtual ~Subscriber() {
        for (const std::weak_ptr<Producer<T>>& weak : m_producers) {
            if (std::shared_ptr<Producer<T>> producer = weak.lock())
                producer->manual_unsubscribe(this);
        }
    }

    // Subscribing to a producer already subscribed to is a no-op.
    virtual void subscribe(const std::shared_ptr<Producer<T>>& producer, const executor& e) {
        if (!producer)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        std::weak_ptr<Producer<T>> weak = producer;
        if (m_producers.count(weak) != 0)
            return;
        producer->manual_subscribe(this, safe_executor(e));
        m_producers.insert(std::move(weak));
    }

    virtual void unsubscribe(const std::shared_ptr<Producer<T>>& producer) {
        if (!producer)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_producers.find(std::weak_ptr<Producer<T>>(producer));
        if (it == m_producers.end())
            return;
        m_producers.erase(it);
        producer->manual_unsubscribe(this);
    }

private:
    std::mutex m_mutex;
    std::set<std::weak_ptr<Producer<T>>, std::owner_less<std::weak_ptr<Producer<T>>>> m_producers;
};

} // namespace devio
