#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace ombi::util {

// Base of the process-wide singletons (feature flags, settings, router, API servers, ...).
//
// The owner creates the instance with create(), which installs it in the process-wide
// holder and calls on_create() once; destroy() calls on_destroy(), clears the holder and
// deletes the instance. instance() returns null outside that window.
template <typename T>
class singleton {
public:
    virtual ~singleton() = default;
    virtual void on_create() {}
    virtual void on_destroy() {}

    static T* instance() { return holder().load(std::memory_order_acquire); }

    template <typename... Args>
    static T* create(Args&&... args) {
        std::lock_guard<std::mutex> lock(holder_mutex());
        if (T* existing = holder().load(std::memory_order_acquire))
            return existing;
        T* created = new T(std::forward<Args>(args)...);
        holder().store(created, std::memory_order_release);
        created->on_create();
        return created;
    }

    // Installs an instance built elsewhere; the holder takes ownership.
    static T* install(std::unique_ptr<T> created) {
        std::lock_guard<std::mutex> lock(holder_mutex());
        if (holder().load(std::memory_order_acquire))
            return nullptr;
        T* raw = created.release();
        holder().store(raw, std::memory_order_release);
        raw->on_create();
        return raw;
    }

    static void destroy() {
        std::lock_guard<std::mutex> lock(holder_mutex());
        T* current = holder().load(std::memory_order_acquire);
        if (!current)
            return;
        current->on_destroy();
        holder().store(nullptr, std::memory_order_release);
        delete current;
    }

protected:
    singleton() = default;

private:
    static std::atomic<T*>& holder() {
        static std::atomic<T*> value{nullptr};
        return value;
    }
    static std::mutex& holder_mutex() {
        static std::mutex m;
        return m;
    }
};

} // namespace ombi::util
