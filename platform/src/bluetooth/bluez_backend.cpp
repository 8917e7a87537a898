#include <memory>

#include "ombi/platform/bluetooth.h"

// The BlueZ backend over sd-bus is still to come; until then a build has only the simulator,
// and choosing "bluez" is refused with a log line (make_backend()).

namespace ombi::platform::bt {

std::shared_ptr<backend> make_bluez_backend() {
    return nullptr;
}

bool make_bluez_backend_available() {
    return false;
}

} // namespace ombi::platform::bt
