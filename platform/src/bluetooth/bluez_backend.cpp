#include <memory>

#include "ombi/platform/bluetooth.h"

namespace ombi::platform::bt {

std::shared_ptr<backend> make_bluez_backend() {
    return nullptr;
}

} // namespace ombi::platform::bt
