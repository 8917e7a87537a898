#pragma once

#include <QMetaType>

class QObject;

// What the front end's worker threads (the Bluetooth status watcher, the tray provider, the
// host-information timer) hand to the main window. They call a callback of this form on their
// own thread; the window turns each result into a queued signal, so that its state is touched
// on the GUI thread only.

namespace ombi::frontend {

struct worker_thread_result {
    enum event_code : int {
        APPRESTORE = 1,
        APPEXIT = 2,
        BLUETOOTH_POWER_STATUS = 3,
        BLUETOOTH_PERMISSION_STATUS = 4,
        POST_HOST_INFO_TO_CORVEL = 5,
    };
    event_code event{};
    bool value = false;

    bool operator==(const worker_thread_result& o) const {
        return event == o.event && value == o.value;
    }
};

// The callee must not block: it hands the result over to the GUI thread and returns.
using worker_thread_callback = void (*)(QObject* user_data, worker_thread_result result);

} // namespace ombi::frontend

Q_DECLARE_METATYPE(ombi::frontend::worker_thread_result)
