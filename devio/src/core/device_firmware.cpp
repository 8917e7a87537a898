// Stand-in until the firmware check lands: there is nothing to check and no text to show.
#include "devio/core/device.h"
#include "devio/core/exceptions.h"

namespace devio {

bool Device::wt_do_fwcheck() {
    m_need_fwcheck = false;
    return true;
}

std::string Device::firmware_info_text() {
    return {};
}

future<void> Device::load_fwinfo() {
    return make_exceptional_future<void>(
        std::make_exception_ptr(DevioExceptionNoCapability("firmware information not available")));
}

} // namespace devio
