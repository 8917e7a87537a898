#pragma once

#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

namespace ombi::app_config {

// Decides at start-up whether this process is the only running instance for a key. A
// shared-memory segment shows that an instance runs; a system semaphore makes the
// check-and-create step atomic across processes. The system objects are named by SHA-1
// digests of the key, never by the key itself. Used from one thread.
class single_instance_guard {
public:
    explicit single_instance_guard(const QString& key);
    ~single_instance_guard();
    single_instance_guard(const single_instance_guard&) = delete;
    single_instance_guard& operator=(const single_instance_guard&) = delete;

    // True when this process is now the instance. Call once per guard: a second call on
    // the guard that won gives the instance up and returns false.
    bool try_acquire();
    // Ends this process's hold on the instance (if any).
    void release();

    // 40 lower-case hex digits of SHA-1(key UTF-8 + suffix UTF-8).
    static QString hashed_key(const QString& key, const QString& suffix);

private:
    QString key_;
    QString memory_lock_key_;
    QString shared_memory_key_;
    QSharedMemory shared_memory_;
    QSystemSemaphore memory_lock_;
};

} // namespace ombi::app_config
