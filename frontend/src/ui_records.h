#pragma once

#include <memory>

#include <QMetaType>

#include <ombi/devices/record_metatypes.h>
#include <ombi/devices/record_types.h>

namespace ombi::protocol::updates {
class DownloadResult;
} // namespace ombi::protocol::updates

namespace ombi::updates {
// The update manager's status record as the window's signals carry it.
using DownloadResult_Ptr = std::shared_ptr<ombi::protocol::updates::DownloadResult>;
} // namespace ombi::updates

Q_DECLARE_METATYPE(ombi::updates::DownloadResult_Ptr)

namespace ombi::protocol::application {
class Configuration;
} // namespace ombi::protocol::application

namespace ombi::ui_endpoint {
// A "/configuration" record as the window's signal carries it.
using Configuration_Record_Ptr = std::shared_ptr<ombi::protocol::application::Configuration>;
} // namespace ombi::ui_endpoint

Q_DECLARE_METATYPE(ombi::ui_endpoint::Configuration_Record_Ptr)

namespace ombi::ui_endpoint {

// Registers every record pointer that the UI endpoint's signals carry with Qt, under the
// names the window connects with; once per process, from any thread.
void register_record_metatypes();

} // namespace ombi::ui_endpoint
