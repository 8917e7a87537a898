/*
 * Decides which completed requests leave an activation record behind, and sends such a record back
 * as a deactivation.
 */
#include "integration_records.h"

#include <ombi/protocol/message.pb.h>
#include <ombi/router/router.h>

namespace ombi::api {

using ombi::protocol::integrations::InstanceInfo;

bool is_qualifying_activation(ombi::router::request& completed, InstanceInfo& info) {
    const ombi::protocol::Message& m = completed.message();
    if (m.verb() != ombi::protocol::Message::SET || m.path() != ACTIVATE_PATH ||
        m.result().code() != ombi::protocol::Result::SUCCESS)
        return false;
    // Unpacked into a local, so that info stays untouched on each path that returns false.
    InstanceInfo candidate;
    if (!completed.try_unpack_payload(candidate))
        return false;
    if (candidate.integration_identification_case() != InstanceInfo::kIntegrationGuid ||
        candidate.integration_guid().empty() || candidate.instance_guid().empty() ||
        candidate.sdk_type() == 0)
        return false;
    info = std::move(candidate);
    return true;
}

void send_deactivation(const InstanceInfo& info) {
    // Without a router nothing is sent, and the caller is not told.
    if (ombi::router::router::instance())
        ombi::router::send_set(DEACTIVATE_PATH, &info);
}

} // namespace ombi::api
