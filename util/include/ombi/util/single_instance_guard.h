#pragma once

#include <memory>
#include <string>

#include <QString>

namespace ombi::platform {
class named_mutex;
}

namespace ombi::app_config {

// Decides at start-up whether this process is the only running instance for a key. The
// instance holds a lock that the system drops when its holder ends, however it ends (a
// named_mutex in the user's runtime folder), so a killed instance leaves nothing behind that
// could refuse the next start, and no other user's leftovers can collide with it. The lock
// is named by a SHA-1 digest of the key, never by the key itself. Used from one thread.
class single_instance_guard {
public:
    explicit single_instance_guard(const QString& key);
    ~single_instance_guard();
    single_instance_guard(const single_instance_guard&) = delete;
    single_instance_guard& operator=(const single_instance_guard&) = delete;

    // True when this process is now the instance. Call once per guard: a second call on
    // the guard that won gives the instance up and returns false. False too when the lock
    // cannot be made or taken (error() then says why): such a start is not the instance.
    bool try_acquire();
    // Why the last try_acquire() could not decide; empty when it could (won, or lost to another
    // instance).
    const std::string& error() const { return error_; }
    // Ends this process's hold on the instance (if any).
    void release();

    // 40 lower-case hex digits of SHA-1(key UTF-8 + suffix UTF-8).
    static QString hashed_key(const QString& key, const QString& suffix);

private:
    QString key_;
    QString shared_memory_key_;
    std::unique_ptr<ombi::platform::named_mutex> lock_;
    std::string error_;
};

} // namespace ombi::app_config
