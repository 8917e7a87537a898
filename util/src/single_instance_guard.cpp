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
                       "The single-instance lock cannot be opened (%s): this start runs as the "
                       "instance\n",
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
    // Without a lock there is no telling whether another instance runs; a program that
    // never starts would be worse than two windows.
    if (!lock_->valid())
        return true;
    return lock_->try_lock();
}

void single_instance_guard::release() {
    if (lock_->owns())
        lock_->unlock();
}

} // namespace ombi::app_config
