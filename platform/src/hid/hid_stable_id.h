#pragma once

#include <string>

namespace ombi::platform::hid::detail {

// The stem of the hidraw backend's paths for a HID device (without "#colNN"): "hidraw:", its
// sysfs path below /sys without the kernel's ".NNNN" instance suffix, lower case, and for a
// device made in software its unique id ("HID_UNIQ") after "@". Shared with the Bluetooth layer,
// which finds the HID device of a path by it.
std::string stable_hid_id(const std::string& hid_syspath, const std::string& uniq);

} // namespace ombi::platform::hid::detail
