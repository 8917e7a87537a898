#include "ombi/util/single_instance_guard.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <ombi/platform/named_mutex.h>

#include "ombi/util/logging.h"

namespace ombi::app_config {

QString single_instance_guard::hashed_key(const QString& key, const QString& suffix) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(key.toUtf8());
    hash.addData(suffix.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

single_instance_guard::single_instance_guard(const QString& key)
    : key_(key), shared_memory_key_(hashed_key(key, QStringLiteral("_sharedmemKey"))),
      lock_(std::make_unique<ombi::platform::named_mutex>("instance-" +
                                                          shared_memory_key_.toStdString())) {
    if (!lock_->valid())
        OMBI_LOG_ERROR("util",
                       "The single-instance lock cannot be opened (%s): this start cannot tell "
                       "whether another instance runs, and does not run as the instance\n",
                       lock_->error().c_str());
}

single_instance_guard::~single_instance_guard() {
    release();
}

bool single_instance_guard::try_acquire() {
    if (lock_->owns()) {
        lock_->unlock();
        return false;
    }
    // Without a lock there is no telling whether another instance runs: a start that ran as the
    // instance all the same would be a second writer of the same settings beside the first.
    if (!lock_->valid()) {
        error_ = lock_->error();
        return false;
    }
    if (lock_->try_lock())
        return true;
    // Lost to another instance, or failed: a lock file replaced that cannot be opened again, or
    // a lock the system refused.
    error_ = lock_->error();
    return false;
}

void single_instance_guard::release() {
    if (lock_->owns())
        lock_->unlock();
}

} // namespace ombi::app_config
