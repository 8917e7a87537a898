#pragma once

#include "bt_harness.h"

namespace ombi::testing::bt {

// Until the BlueZ backend exists, its rig says so and the suite skips it.
class bluez_harness : public harness {
public:
    std::string unavailable_reason() const override {
        return "the BlueZ backend is not in this build";
    }
    pbt::backend& backend() override { std::abort(); }
    std::string add_radio(pbt::address, const std::string&) override { return {}; }
    std::string add_le_device(const std::string&, pbt::address, const std::string&) override {
        return {};
    }
    void remove_device(const std::string&) override {}
    void notify(const std::string&, const pbt::bytes&) override {}
    void set_value(const std::string&, const pbt::bytes&) override {}
    std::vector<pbt::bytes> writes(const std::string&) override { return {}; }
};

inline std::unique_ptr<harness> make_bluez_harness() {
    return std::make_unique<bluez_harness>();
}

} // namespace ombi::testing::bt
