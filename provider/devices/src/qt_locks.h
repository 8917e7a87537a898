#pragma once

#include <QObject>
#include <QReadWriteLock>

// Qt's read-write lock is taken inside the Qt library, which is not built with
// ThreadSanitizer: under it every access that the lock orders looked like a race. These lockers
// take the same lock and, in a ThreadSanitizer build, tell the sanitizer what they hold, so
// that what the lock orders is seen as ordered (and a real race beside it still shows).
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define OMBI_QT_LOCKS_ANNOTATED 1
#endif

namespace ombi::devices {

class read_locker {
public:
    explicit read_locker(QReadWriteLock* lock) : lock_(lock) {
        announce_lock();
        lock_->lockForRead();
        announced_lock();
    }
    ~read_locker() { unlock(); }
    void unlock() {
        if (!locked_)
            return;
        locked_ = false;
        announce_unlock();
        lock_->unlock();
        announced_unlock();
    }
    read_locker(const read_locker&) = delete;
    read_locker& operator=(const read_locker&) = delete;

private:
#if defined(OMBI_QT_LOCKS_ANNOTATED)
    void announce_lock() {
        __tsan_mutex_pre_lock(lock_, __tsan_mutex_read_lock);
    }
    void announced_lock() {
        __tsan_mutex_post_lock(lock_, __tsan_mutex_read_lock, 0);
    }
    void announce_unlock() {
        __tsan_mutex_pre_unlock(lock_, __tsan_mutex_read_lock);
    }
    void announced_unlock() {
        __tsan_mutex_post_unlock(lock_, __tsan_mutex_read_lock);
    }
#else
    void announce_lock() {}
    void announced_lock() {}
    void announce_unlock() {}
    void announced_unlock() {}
#endif
    QReadWriteLock* const lock_;
    bool locked_ = true;
};

class write_locker {
public:
    explicit write_locker(QReadWriteLock* lock) : lock_(lock) {
        announce_lock();
        lock_->lockForWrite();
        announced_lock();
    }
    ~write_locker() { unlock(); }
    void unlock() {
        if (!locked_)
            return;
        locked_ = false;
        announce_unlock();
        lock_->unlock();
        announced_unlock();
    }
    write_locker(const write_locker&) = delete;
    write_locker& operator=(const write_locker&) = delete;

private:
#if defined(OMBI_QT_LOCKS_ANNOTATED)
    void announce_lock() {
        __tsan_mutex_pre_lock(lock_, 0);
    }
    void announced_lock() {
        __tsan_mutex_post_lock(lock_, 0, 0);
    }
    void announce_unlock() {
        __tsan_mutex_pre_unlock(lock_, 0);
    }
    void announced_unlock() {
        __tsan_mutex_post_unlock(lock_, 0);
    }
#else
    void announce_lock() {}
    void announced_lock() {}
    void announce_unlock() {}
    void announced_unlock() {}
#endif
    QReadWriteLock* const lock_;
    bool locked_ = true;
};

// The same for an order that Qt keeps out of the sanitizer's sight, such as a thread's end
// and the wait for it: what one thread did before handed_over(x) happened before what another
// does after taken_over(x).
#if defined(OMBI_QT_LOCKS_ANNOTATED)
inline void handed_over(void* what) {
    __tsan_release(what);
}
inline void taken_over(void* what) {
    __tsan_acquire(what);
}
#else
inline void handed_over(void*) {}
inline void taken_over(void*) {}
#endif

// A queued Qt call (a signal over a queued connection, or a queued invokeMethod) orders what
// the posting thread did before it with what the slot does: the receiving thread's list of
// posted events is locked on both sides, inside Qt. So whoever posts calls posting(x) just
// before, where x is the object whose signal it emits or whose slot it invokes, and a slot
// that such a call reaches calls delivered(sender(), this) on its first line: sender() for a
// signal, the object itself for an invoke. Only that pair is ordered, so a real race beside a
// delivery still shows. Such slots take their arguments by const reference: a copy Qt made
// on the way in would be read before the slot's first line tells the sanitizer of the order.
inline void posting(const QObject* object) {
    handed_over(const_cast<QObject*>(object));
}
inline void delivered(const QObject* sender, const QObject* self) {
    taken_over(const_cast<QObject*>(sender ? sender : self));
}

} // namespace ombi::devices
