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

namespace ombi::ui_endpoint {

// Registers every record pointer that the UI endpoint's signals carry with Qt, under the
// names the window connects with; once per process, from any thread.
void register_record_metatypes();

} // namespace ombi::ui_endpoint
