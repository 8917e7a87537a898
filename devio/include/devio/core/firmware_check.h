#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devio/core/byte.h"
#include "devio/core/firmware_info.h"

// The firmware check of a device object: before a command is written, when armed, the write
// thread reads the firmware information text straight from the device (single uncached
// attempts at feature 0x0003) and compares it with the text the learned data belongs to.
// A different text means the device runs other firmware: everything learned is forgotten
// and the command fails with FwVersionChanged.

namespace devio {

class FirmwareCheck {
public:
    struct Hooks {
        // One attempt of a request on the write thread: no retry, ping, check or cache. True
        // with the answer when it succeeded; false with the thread's last error.
        std::function<bool(const std::vector<Byte>& request, std::vector<Byte>& response)> sendOnce;
        // The device's software id now.
        std::function<int()> swid;
        // The firmware changed: forget what was learned and tell the subscribers. Runs on the
        // write thread and must not wait for the forgetting.
        std::function<void()> onChanged;
        // The device's product id, for the list of ids whose unit identifier reads as 0.
        std::function<unsigned()> pid;
    };

    FirmwareCheck(FirmwareInfoState& state, Hooks hooks);

    // True when the next request may be sent; false with the reason in the last error
    // (FwVersionChanged after a change, or the error of the reading).
    bool wt_do_fwcheck();
    // The text as the device reports it now; empty on failure (the last error says why).
    std::string wt_read_fwinfo();
    std::string wt_read_fwinfo_from_index(std::uint32_t index, std::uint32_t version);
    std::string wt_read_fw_entity(std::uint32_t index, std::uint32_t entity, bool onlyActive,
                                  bool withUnitId, std::uint32_t unitId);

private:
    bool send_once(std::vector<Byte> request, std::vector<Byte>& payload);

    FirmwareInfoState& m_state;
    Hooks m_hooks;
};

} // namespace devio
