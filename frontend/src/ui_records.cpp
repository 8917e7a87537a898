#include "ui_records.h"

#include <mutex>

namespace ombi::ui_endpoint {

void register_record_metatypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The device and receiver records keep the provider's registration, which also gives
        // Device_Info_Ptr both of its names.
        ombi::devices::register_record_metatypes();
        qRegisterMetaType<ombi::updates::DownloadResult_Ptr>("DownloadResult_Ptr");
        qRegisterMetaType<ombi::updates::DownloadResult_Ptr>("ombi::updates::DownloadResult_Ptr");
        QMetaType::registerTypedef("ombi::updates::updater_interface::DownloadResult_Ptr",
                                   QMetaType::type("DownloadResult_Ptr"));
        qRegisterMetaType<Configuration_Record_Ptr>("ombi::ui_endpoint::Configuration_Record_Ptr");
    });
}

} // namespace ombi::ui_endpoint
