// The setup the simulator runs when OMBI_SIM_SCENARIO names no file: enough for every screen
// of both pairing roads. Kept in the scenario format itself, so it is read (and checked) by
// the same parser as any file, and sim/README.md can show it as an example.
//
// The computer's own Bluetooth radio is there and on, so the Bluetooth row reads on.
//
// The Halcyn receiver's mouse runs on a battery that drains and charges: every 20 seconds its
// level moves by 10 to 15 points (from the 80 it starts with), down to 10 (the window's empty
// battery), then charging up to 100 (charge complete) and down again, round after round; both of
// its battery features send their events as the level changes. A script or the window has a battery
// change to watch within a minute of the start.
//
// Only the two receivers and the device paired to each arrive; the devices nearby wait to be
// paired. The Halcyn receiver's unique identifier is the text "5A17C0DE1A2B3C4D", as a real
// one is hexadecimal digits in ASCII: the scenario gives its bytes.

namespace ombi::sim {

extern const char* const k_default_scenario_json;

const char* const k_default_scenario_json = R"json({
  "receivers": [
    {
      "kind": "halcyn",
      "product_id": "0x5A02",
      "name": "USB Receiver",
      "path": "sim:halcyn0",
      "slot_count": 6,
      "paired": [
        {
          "slot": 0, "device_type": 2, "auth_flags": "0x02", "entropy_length": 10,
          "device": {
            "product_id": "0x6A82", "name": "Ombrisk Glide Mouse M7", "device_type": 3,
            "features": [
              { "id": "0x0000" }, { "id": "0x0001", "version": 1 }, { "id": "0x0003", "version": 3 },
              { "id": "0x0005" }, { "id": "0x0020" }, { "id": "0x1000" },
              { "id": "0x1004", "version": 2 }, { "id": "0x1D4B" }
            ],
            "firmware": {
              "unit_id": "0x1A2B3C4D", "model_ids": ["0x6A82", 0, 0], "serial": "2131LZ0A1B2C",
              "entities": [ { "type": 0, "prefix": "MPM", "version": "0x1205", "build": "0x0049",
                              "active": true } ]
            },
            "battery": { "level": 50, "next_level": 30, "state_of_charge": 80 }
          },
          "battery_steps": {
            "repeat": true,
            "steps": [
                { "after_ms": 20000, "level": 70, "next_level": 60, "status": 0, "state_of_charge": 70, "level_bits": "0x04", "charging": 0, "external_power": 0 },
                { "after_ms": 20000, "level": 60, "next_level": 50, "status": 0, "state_of_charge": 60, "level_bits": "0x04", "charging": 0, "external_power": 0 },
                { "after_ms": 20000, "level": 50, "next_level": 40, "status": 0, "state_of_charge": 50, "level_bits": "0x04", "charging": 0, "external_power": 0 },
                { "after_ms": 20000, "level": 40, "next_level": 30, "status": 0, "state_of_charge": 40, "level_bits": "0x04", "charging": 0, "external_power": 0 },
                { "after_ms": 20000, "level": 30, "next_level": 20, "status": 0, "state_of_charge": 30, "level_bits": "0x02", "charging": 0, "external_power": 0 },
                { "after_ms": 20000, "level": 20, "next_level": 10, "status": 0, "state_of_charge": 20, "level_bits": "0x02", "charging": 0, "external_power": 0 },
                { "after_ms": 20000, "level": 10, "next_level": 0, "status": 0, "state_of_charge": 10, "level_bits": "0x01", "charging": 0, "external_power": 0 },
                { "after_ms": 20000, "level": 25, "next_level": 25, "status": 1, "state_of_charge": 25, "level_bits": "0x02", "charging": 1, "external_power": 1 },
                { "after_ms": 20000, "level": 40, "next_level": 40, "status": 1, "state_of_charge": 40, "level_bits": "0x04", "charging": 1, "external_power": 1 },
                { "after_ms": 20000, "level": 55, "next_level": 55, "status": 1, "state_of_charge": 55, "level_bits": "0x04", "charging": 1, "external_power": 1 },
                { "after_ms": 20000, "level": 70, "next_level": 70, "status": 1, "state_of_charge": 70, "level_bits": "0x04", "charging": 1, "external_power": 1 },
                { "after_ms": 20000, "level": 85, "next_level": 85, "status": 1, "state_of_charge": 85, "level_bits": "0x04", "charging": 1, "external_power": 1 },
                { "after_ms": 20000, "level": 100, "next_level": 100, "status": 3, "state_of_charge": 100, "level_bits": "0x08", "charging": 3, "external_power": 1 },
                { "after_ms": 20000, "level": 90, "next_level": 80, "status": 0, "state_of_charge": 90, "level_bits": "0x08", "charging": 0, "external_power": 0 },
                { "after_ms": 20000, "level": 80, "next_level": 70, "status": 0, "state_of_charge": 80, "level_bits": "0x04", "charging": 0, "external_power": 0 }
            ]
          }
        }
      ],
      "nearby": [
        {
          "address": "c2:4e:11:80:3a:01", "device_type": 1, "auth_flags": "0x01",
          "device": {
            "product_id": "0x6A75", "name": "Ombrisk Wave Keys K5", "device_type": 0,
            "features": [
              { "id": "0x0000" }, { "id": "0x0001", "version": 1 }, { "id": "0x0003", "version": 3 },
              { "id": "0x0005" }, { "id": "0x1004", "version": 2 }, { "id": "0x1D4B" },
              { "id": "0x4540" }
            ],
            "firmware": { "unit_id": "0x5E6F7081", "model_ids": ["0x6A75", 0, 0] },
            "battery": { "state_of_charge": 60 },
            "keyboard_layout": 1
          }
        },
        {
          "address": "d4:7a:2e:91:05:b3", "device_type": 2, "auth_flags": "0x02",
          "device": {
            "product_id": "0x6A86", "name": "Ombrisk Pebble Mouse M3", "device_type": 3,
            "features": [
              { "id": "0x0000" }, { "id": "0x0001", "version": 1 }, { "id": "0x0003", "version": 3 },
              { "id": "0x0005" }, { "id": "0x0007" }, { "id": "0x1004", "version": 2 },
              { "id": "0x1D4B" }
            ],
            "firmware": { "unit_id": "0x2C3D4E5F", "model_ids": ["0x6A86", 0, 0] },
            "battery": { "state_of_charge": 70 },
            "friendly_name": { "name": "Pebble", "max_length": 32 }
          }
        }
      ],
      "firmware": [ { "entity": 0, "value1": "0x12", "value2": "0x03", "value3": "0x0045" } ],
      "unique_id": "35413137433044453141324233433444",
      "timings": { "latency_ms": 1 }
    },
    {
      "kind": "varrow",
      "product_id": "0x5A01",
      "name": "USB Receiver",
      "path": "sim:varrow0",
      "slot_count": 6,
      "paired": [
        {
          "slot": 0, "device_type": 1,
          "device": {
            "product_id": "0x6A23", "name": "Ombrisk Desk Keys K2", "device_type": 0,
            "features": [
              { "id": "0x0000" }, { "id": "0x0001", "version": 1 }, { "id": "0x0003", "version": 3 },
              { "id": "0x0005" }, { "id": "0x1000" }, { "id": "0x1D4B" }
            ],
            "firmware": { "unit_id": "0x0B0C0D0E", "model_ids": ["0x6A23", 0, 0] },
            "battery": { "level": 90, "next_level": 50 }
          }
        }
      ],
      "nearby": [
        {
          "address": "e8:13:5c:72:a0:4d", "device_type": 2,
          "device": {
            "product_id": "0x6A87", "name": "Ombrisk Trail Mouse M5", "device_type": 3,
            "features": [
              { "id": "0x0000" }, { "id": "0x0001", "version": 1 }, { "id": "0x0003", "version": 3 },
              { "id": "0x0005" }, { "id": "0x0007" }, { "id": "0x1000" }, { "id": "0x1D4B" }
            ],
            "firmware": { "unit_id": "0x3D4E5F60", "model_ids": ["0x6A87", 0, 0] },
            "battery": { "level": 70, "next_level": 50 }
          }
        }
      ],
      "timings": { "latency_ms": 1 }
    }
  ],
  "bluetooth_radios": [
    { "path": "sim/hci0", "address": "5c:f3:70:0a:1b:2c", "name": "ombi-sim", "powered": true }
  ]
})json";

} // namespace ombi::sim
