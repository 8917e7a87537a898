// The facade's own manager as a deployment runs it: the hardware ids it looks for are the
// deployment file's, so that a deployment's receivers, which carry its maker's ids and not the
// simulator's, are recognised.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devio/core/receiver_interface.h"
#include "devio/facade/cdevio.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/hid_sim.h"
#include "ombi/sim/hid_plug.h"
#include "ombi/sim/simulated_receiver.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/files.h"
#include "ombi/testing/test_root.h"
#include "support/manager_rig.h"
#include "support/receiver_rig.h"

namespace devio {
namespace {

using ombi::testing::eventually;
using testing::arrival_log;

TEST(FacadeDeployment, ReceiversWithTheDeploymentFilesIdsArrive) {
    // The deployment file is written under this root before the facade is made, so its ids are in
    // place when the manager starts looking.
    ombi::testing::test_root root;
    // Ids the simulator's defaults do not have.
    ASSERT_TRUE(ombi::testing::write_file(root.deployment_file(), R"({"hardware": {
        "vendor_id": "0x1a2b",
        "receivers": [{"product_id": "0x3c07", "kind": "halcyn", "slots": 6}],
        "receiver_product_id_range": ["0x3c00", "0x3cff"],
        "gatt_uuid_node": "0a1b2c3d1a2b"}})"));

    const auto backend = ombi::platform::hid::process_sim_backend();
    ASSERT_TRUE(backend) << "the test needs the process's simulator backend";
    ombi::platform::manual_clock clock;
    ombi::sim::receiver_description description =
        testing::receiver_with_mouse(ombi::sim::receiver_kind::halcyn);
    // Written as "0x3c07" in the deployment file; the plug below carries the file's vendor id
    // 0x1A2B likewise. Both must match, or the receiver would not be one the deployment describes.
    description.product_id = 0x3C07;
    auto model =
        std::make_shared<ombi::sim::simulated_receiver>(description, "sim:deployed0", clock);
    auto plug = ombi::sim::hid_plug::attach(*backend, model, 0x1A2B);
    ASSERT_TRUE(plug);

    // No manager factory is passed, so the facade makes its own manager, which is the one under
    // test.
    auto facade = std::make_shared<CDevio>();
    ASSERT_TRUE(facade->persistent_data_directory((root.temp() / "devio_cache").string()));
    for (ConfigItem item : {Usb, Varrow, Bluetooth, Ble, ResetPolicy2})
        ASSERT_TRUE(facade->config_set(item, true)) << config_item_name(item);
    arrival_log arrivals;
    // Subscribed before the first listing is requested, so that no arrival can be missed.
    arrivals.subscribe(IDeviceManager::arrival_removal_producer(facade), immediate_executor());
    facade->internal_job_queue()
        .async([&] { return facade->devices_async(); }, "provider first listing")
        .get();

    EXPECT_TRUE(eventually([&] { return arrivals.size() >= 2; }));
    // The order counts too: the receiver arrives first, then the mouse paired with it.
    EXPECT_EQ(arrivals.events(), (std::vector<std::string>{arrival_log::text("arrive", 0x3C07),
                                                           arrival_log::text("arrive", 0x6A82)}));
    std::shared_ptr<IReceiver> receiver;
    // Arriving with the right product id is not enough: the device must also offer the receiver
    // interface, so the pointer stays null if it was listed as a plain device.
    for (const auto& d : facade->devices())
        if (d->pid() == 0x3C07)
            receiver = std::dynamic_pointer_cast<IReceiver>(d);
    EXPECT_TRUE(receiver) << "the deployment's receiver is no receiver to the facade";

    // Releases the test's own hold on the receiver before the facade shuts down.
    receiver.reset();
    EXPECT_TRUE(facade->shutdown());
    arrivals.unsubscribe(IDeviceManager::arrival_removal_producer(facade));
    facade.reset();
    // Unplugged last, when the facade is gone, so the removal cannot reach a running manager or
    // the recorder.
    plug.reset();
}

} // namespace
} // namespace devio
