/*
 * Builds device records for screen tests, reads back a navigator's menu ring, and saves pictures
 * of widgets on request. The receiver builders fill a `screens_record` and pass it to
 * `screens_device`, which copies it into a protocol message. The Varrow builder shares one product
 * id with the `screens_varrow_pid` guard, so that record matches the configured id while the guard
 * lives. Pictures depend on environment variables, and the translation must be loaded before the
 * widgets are drawn.
 */
#include "support/screens_records.h"

#include <cstdlib>
#include <filesystem>

#include <QCoreApplication>
#include <QTranslator>

#include <QPixmap>
#include <QWidget>

#include "device_classification.h"

namespace ombi::frontend::testing {

namespace pb = ombi::protocol::devices;

// Each call makes a new message, so changing one record afterwards does not affect another built
// from the same `r`.
ombi::devices::Device_Info_Ptr screens_device(const screens_record& r) {
    auto info = std::make_shared<pb::Device_Info>();
    info->set_id(r.id);
    info->set_display_name(r.name);
    info->set_connection_type(r.connection);
    info->set_pairing_method(r.method);
    info->set_receiver(r.receiver);
    info->set_pid(r.pid);
    info->set_bus_port(r.bus_port);
    info->set_device_type(r.type);
    info->set_state(r.state);
    info->mutable_battery_status()->set_state_of_charge(r.charge);
    info->mutable_battery_status()->set_charging_status(r.charging);
    return info;
}

namespace {
// The guard and `screens_varrow_receiver` must both use this value; the other two builders use
// 0x5a02 and 0x5a03 so that their ids differ from it.
constexpr std::uint16_t screens_varrow_product_id = 0x5a01;
}

// The old id is saved in the initializer list, before the body overwrites it. Nested guards
// therefore restore correctly as long as they are destroyed in reverse order.
screens_varrow_pid::screens_varrow_pid() : saved_(get_varrow_receiver_product_id()) {
    set_varrow_receiver_product_id(screens_varrow_product_id);
}
screens_varrow_pid::~screens_varrow_pid() {
    set_varrow_receiver_product_id(static_cast<std::uint16_t>(saved_));
}

ombi::devices::Device_Info_Ptr screens_halcyn_receiver(const std::string& id,
                                                       const std::string& name) {
    // Only id and name are given here; fields not set below keep the struct's defaults, such as
    // USB, bus port 1 and a charge of 80.
    screens_record r{id, name};
    r.method = pb::Receiver_PairingMethod_HALCYN;
    r.pid = 0x5a02;
    r.type = pb::Device_Type_RECEIVER;
    return screens_device(r);
}

ombi::devices::Device_Info_Ptr screens_varrow_receiver(const std::string& id,
                                                       const std::string& name) {
    screens_record r{id, name};
    r.method = pb::Receiver_PairingMethod_VARROW;
    r.pid = screens_varrow_product_id;
    r.type = pb::Device_Type_RECEIVER;
    return screens_device(r);
}

ombi::devices::Device_Info_Ptr screens_non_varrow_receiver(const std::string& id,
                                                           const std::string& name) {
    screens_record r{id, name};
    // Pairs a Varrow-ready method with a product id other than the guard's, so code that looks at
    // the method alone and code that compares ids can be told apart.
    r.method = pb::Receiver_PairingMethod_VARROW_READY;
    r.pid = 0x5a03;
    r.type = pb::Device_Type_RECEIVER;
    return screens_device(r);
}

std::vector<std::pair<QWidget*, MENU_IDS>> screens_ring(const focus_navigation& navigation,
                                                        MENU_IDS menu) {
    std::vector<std::pair<QWidget*, MENU_IDS>> out;
    // A menu the navigator does not know gives an empty list, the same result as a menu with no
    // entries.
    if (const menu_behavior* ring = navigation.menu(menu))
        for (const auto& entry : ring->ring())
            out.emplace_back(entry->widget.data(), entry->target);
    return out;
}

bool screens_shots_wanted() {
    const char* dir = std::getenv("OMBI_SHOTS_DIR");
    if (!dir || !*dir)
        return false;
    // The static pointer limits loading to one attempt per program run: it stays set even when the
    // load fails, and a second call does not install the translator twice. The translator is never
    // deleted, so the application can use it until the end.
    static QTranslator* translator = nullptr;
    if (const char* qm = std::getenv("OMBI_SHOTS_QM"); qm && !translator) {
        translator = new QTranslator;
        if (translator->load(QString::fromLocal8Bit(qm)))
            QCoreApplication::installTranslator(translator);
    }
    return true;
}

void screens_shot(QWidget& widget, const std::string& name) {
    // Pictures only when asked for: OMBI_SHOTS_DIR names the folder, OMBI_SHOTS_QM an English
    // translation file to draw the texts with.
    const char* dir = std::getenv("OMBI_SHOTS_DIR");
    if (!dir || !*dir)
        return;
    const std::filesystem::path folder = dir;
    // The error code overload keeps a folder that cannot be created from throwing.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // This resizes the caller's widget for good, so sizes measured after a shot can differ from
    // those before it.
    widget.adjustSize();
    widget.grab().save(QString::fromStdString((folder / (name + ".png")).string()));
}

} // namespace ombi::frontend::testing
