/*
 * Gives interface sources a common face: a subclass emits arrival and removal with a shared
 * pointer to the interface, and hears through a slot when one has been rejected. start, stop and
 * that slot do nothing by default, so a subclass overrides what it needs.
 */
#pragma once

#include <memory>

#include <QReadWriteLock>

#include "device_interface.h"
#include "ombi/qt_util/shared_object.h"

namespace ombi::devices {

// What the provider endpoint holds: something that reports interfaces as they come and go.
class device_enumerator : public ombi::qt_util::shared_object<device_enumerator> {
    Q_OBJECT
public:
    using s_ptr = std::shared_ptr<device_enumerator>;

    ~device_enumerator() override = default;

    virtual void start() {}
    virtual void stop() {}

Q_SIGNALS:
    void interface_arrival(ombi::devices::device_interface::s_ptr dev_interface);
    void interface_removal(ombi::devices::device_interface::s_ptr dev_interface);

public Q_SLOTS:
    virtual void
    on_interface_rejected(const ombi::devices::device_interface::s_ptr& dev_interface) {}

protected:
    device_enumerator() = default;
    // Not taken by this class itself; being non-recursive, it must not be locked again by a method
    // called under it.
    mutable QReadWriteLock lock_{QReadWriteLock::NonRecursive};
};

} // namespace ombi::devices

Q_DECLARE_METATYPE(ombi::devices::device_enumerator::s_ptr)
