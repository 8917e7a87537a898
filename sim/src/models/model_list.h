// The feature models of the simulator, expanded by OMBI_SIM_MODEL(id, name): the model of
// feature `id` is made by `std::unique_ptr<feature_model> make_<name>_model()`, defined in
// model_<id>_<name>.cpp beside this list. One row per line, ascending by id.
// No include guard on purpose: it is expanded several times with different macros.

// clang-format off
OMBI_SIM_MODEL(0x0000, root)
OMBI_SIM_MODEL(0x0001, feature_set)
OMBI_SIM_MODEL(0x0003, firmware_info)
OMBI_SIM_MODEL(0x0005, device_name_type)
OMBI_SIM_MODEL(0x0007, device_friendly_name)
OMBI_SIM_MODEL(0x0020, config_change)
OMBI_SIM_MODEL(0x00C0, dfu_control_c0)
OMBI_SIM_MODEL(0x00C1, dfu_control_c1)
OMBI_SIM_MODEL(0x00C2, dfu_control_c2)
OMBI_SIM_MODEL(0x00C3, dfu_control_c3)
OMBI_SIM_MODEL(0x00D0, dfu)
OMBI_SIM_MODEL(0x1000, battery_level_status)
OMBI_SIM_MODEL(0x1004, unified_battery)
OMBI_SIM_MODEL(0x1814, change_host)
OMBI_SIM_MODEL(0x1815, hosts_infos)
OMBI_SIM_MODEL(0x1D4B, wireless_status)
OMBI_SIM_MODEL(0x1F1F, firmware_properties)
OMBI_SIM_MODEL(0x4540, kb_layout)
OMBI_SIM_MODEL(0x6501, gestures)
OMBI_SIM_MODEL(0x8070, color_led_effects)
OMBI_SIM_MODEL(0x8100, onboard_profiles)
// clang-format on

#undef OMBI_SIM_MODEL
