#pragma once

#include <memory>
#include <optional>
#include <string>

#include "device_interface.h"
#include "devio/core/device_interface.h"
#include "devio/runtime/future.h"

namespace ombi::devices {

// An interface that stands for one device of the device I/O library: named after its product
// id, its status follows the connection events the enumerator relays.
class devio_base_interface : public device_interface {
    Q_OBJECT
public:
    explicit devio_base_interface(std::shared_ptr<devio::IDevice> device);
    ~devio_base_interface() override;

    // Under the read lock: callable from any thread.
    std::shared_ptr<devio::IDevice> device() const;

    // The friendly-name read that the interface's first look at the device started, handed
    // over once; after that (or when no look started one) a new read. Any thread.
    devio::future<std::string> take_friendly_name();

Q_SIGNALS:
    void restart();

public Q_SLOTS:
    virtual void on_lost_configuration();
    virtual void on_connect();
    virtual void on_disconnect();
    virtual void on_restart();
    virtual void on_capabilities_added();

protected:
    // Reads the device and fills data and status; ends in _check_connected_state. The caller
    // holds the write lock.
    virtual void _init_interface() = 0;
    // Refreshes the status flags from the device; the caller holds the write lock.
    virtual void _check_connected_state() = 0;
    void _check_ready();
    // Starts the read that take_friendly_name hands over, so that it runs beside the look's
    // own reads; the caller holds the write lock.
    void _start_friendly_name_read();

    const std::shared_ptr<devio::IDevice> device_;

private:
    std::optional<devio::future<std::string>> friendly_name_; // under the lock
};

} // namespace ombi::devices
