#include "ombi/util/single_instance_guard.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace ombi::app_config {
namespace {

// Holds the semaphore for one step.
class semaphore_hold {
public:
    explicit semaphore_hold(QSystemSemaphore& semaphore) : semaphore_(semaphore) {
        semaphore_.acquire();
    }
    ~semaphore_hold() { semaphore_.release(); }
    semaphore_hold(const semaphore_hold&) = delete;
    semaphore_hold& operator=(const semaphore_hold&) = delete;

private:
    QSystemSemaphore& semaphore_;
};

constexpr int SEGMENT_SIZE = 8;

} // namespace

QString single_instance_guard::hashed_key(const QString& key, const QString& suffix) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(key.toUtf8());
    hash.addData(suffix.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

single_instance_guard::single_instance_guard(const QString& key)
    : key_(key), memory_lock_key_(hashed_key(key, QStringLiteral("_memLockKey"))),
      shared_memory_key_(hashed_key(key, QStringLiteral("_sharedmemKey"))),
      shared_memory_(shared_memory_key_),
      memory_lock_(memory_lock_key_, 1, QSystemSemaphore::Open) {
    semaphore_hold hold(memory_lock_);
    // Where segments outlive their processes (System V), a killed instance leaves its
    // segment behind with nobody attached. Attaching and detaching as the last user
    // removes it; while a live instance is attached this changes nothing.
    QSharedMemory leftover(shared_memory_key_);
    leftover.attach(QSharedMemory::ReadWrite);
    leftover.detach();
}

single_instance_guard::~single_instance_guard() {
    release();
}

bool single_instance_guard::try_acquire() {
    if (!shared_memory_.isAttached()) {
        semaphore_hold hold(memory_lock_);
        if (shared_memory_.attach(QSharedMemory::ReadWrite)) {
            shared_memory_.detach();
            return false; // another instance holds the segment
        }
    }
    bool created;
    {
        semaphore_hold hold(memory_lock_);
        created = shared_memory_.create(SEGMENT_SIZE, QSharedMemory::ReadWrite);
    }
    if (created)
        return true;
    semaphore_hold hold(memory_lock_);
    if (shared_memory_.isAttached())
        shared_memory_.detach();
    return false;
}

void single_instance_guard::release() {
    semaphore_hold hold(memory_lock_);
    if (shared_memory_.isAttached())
        shared_memory_.detach();
}

} // namespace ombi::app_config
