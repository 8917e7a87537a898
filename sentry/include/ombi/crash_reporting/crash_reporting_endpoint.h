#pragma once

#include <memory>

#include <ombi/router/endpoint_base.h>

namespace ombi::protocol::crash_reporting {
class UserInfo;
}

namespace ombi::crash_reporting {

// The machine as the crash-report user; empty without the facade.
ombi::protocol::crash_reporting::UserInfo get_user_info();

namespace backend {

// The endpoint "crash_reporting_backend" on the routes under "/crash_reporting/": consent,
// the user information and the manual feedback. Create it after the facade.
std::unique_ptr<ombi::router::endpoint_base> make_endpoint();

} // namespace backend
} // namespace ombi::crash_reporting
