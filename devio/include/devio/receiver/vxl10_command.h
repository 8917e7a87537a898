#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devio/core/byte.h"
#include "devio/core/device_interface.h"
#include "devio/core/pairing_info.h"
#include "devio/runtime/future.h"

// The Vexil 1.0 register commands of a USB receiver. Each one builds its 7- or 20-byte report,
// sends it through the receiver's own request engine (which matches the answer and turns an
// error report into its DevioException) and decodes the answer. The class keeps no state of
// its own except the per-receiver order of register read-modify-writes.
//
// Synchronous commands block the caller and answer true/false with the reason in the
// thread's last error; never call them from a job of the receiver's own queue, which has to
// process the answer. Asynchronous ones return a future that fails with the engine's error.

namespace devio {

class VXL10Command {
public:
    // Sub-ids of register access (byte 2).
    static constexpr Byte set_short_register = 0x80;
    static constexpr Byte get_short_register = 0x81;
    static constexpr Byte set_long_register = 0x82;
    static constexpr Byte get_long_register = 0x83;
    static constexpr Byte error_report = 0x8F;

    // Registers.
    static constexpr Byte register_notification_flags = 0x00;
    static constexpr Byte register_connection_state = 0x02;
    static constexpr Byte register_varrow_pairing = 0xB2;
    static constexpr Byte register_activity = 0xB3;
    static constexpr Byte register_pairing_information = 0xB5;
    static constexpr Byte register_halcyn_discovery = 0xC0;
    static constexpr Byte register_halcyn_pairing = 0xC1;
    static constexpr Byte register_dfu_entry = 0xF0;
    static constexpr Byte register_firmware_info = 0xF4;
    static constexpr Byte register_dfu_control = 0xF5;
    static constexpr Byte register_session = 0xF7;
    static constexpr Byte register_password0 = 0xF8;
    static constexpr Byte register_feature_disable = 0xF9;
    static constexpr Byte register_feature_enable = 0xFA;
    static constexpr Byte register_unique_identifier = 0xFB;

    // Page bases of register 0xB5 (byte 4); a slot is added to each.
    static constexpr Byte page_varrow_pairing = 0x20;
    static constexpr Byte page_extended_pairing = 0x30;
    static constexpr Byte page_varrow_name = 0x40;
    static constexpr Byte page_halcyn_pairing = 0x51;
    static constexpr Byte page_halcyn_name = 0x61;
    // Slots above this would run into the next page block.
    static constexpr int max_slot = 14;

    // Length of the secret values of the session and password registers.
    static constexpr std::size_t secret_length = 16;

    struct DfuControlInfo {
        bool enabled = false;
        std::int32_t param1 = 30;
        std::int32_t param2 = 1;
    };
    struct ReceiverConnectionStateResponse {
        std::int32_t connectedDevices = 0;
        std::int32_t remainingSlots = 0;
    };
    struct ReceiverFirmwareInfo {
        std::int32_t entity = 0;
        std::int32_t value1 = 0;
        std::int32_t value2 = 0;
        std::int32_t value3 = 0;
        std::vector<Byte> extra; // always five bytes
    };
    struct ReceiverPairedDeviceNameResponse {
        std::string name;
        // Total length a Halcyn receiver announces on page 1; 0 on other pages and on Varrow.
        std::int32_t device_name_length = 0;
    };

    using Receiver = std::shared_ptr<IDevice>;

    // ---- Synchronous commands --------------------------------------------------------
    static bool halcyn_perform_discovery(Receiver receiver, std::uint8_t timeout,
                                         std::uint8_t action);
    // `status` may be null; it gets 0 when the read fails.
    static bool halcyn_read_discovery_status(Receiver receiver, std::int32_t* status);
    // `address` must be six two-digit hex pairs joined by ":" (as discovery reports it);
    // anything else fails with Vxl10InvalidParamValue and sends nothing.
    static bool halcyn_pair(Receiver receiver, const std::string& address, std::uint8_t auth_flags,
                            std::uint8_t entropy_length);
    static bool halcyn_cancel_pairing(Receiver receiver);
    static bool halcyn_unpair(Receiver receiver, std::uint8_t device_index);
    static bool open_lock(Receiver receiver);
    static bool open_lock_KV2(Receiver receiver);
    static bool close_lock(Receiver receiver);
    static bool unpair(Receiver receiver, std::uint8_t device_index);
    static bool enter_dfu(Receiver receiver, std::uint8_t device_index, std::uint8_t a,
                          std::uint8_t b, std::uint8_t c);
    // The first 16 bytes of `value` (zero-padded); `reply` gets answer byte 4.
    static bool set_passwd0(Receiver receiver, std::vector<Byte> value, std::uint8_t* reply);
    static bool start_session(Receiver receiver, std::vector<Byte> value, std::uint8_t* reply);
    static bool mdf_get_info(Receiver receiver, std::uint8_t* a, std::uint8_t* b, std::uint8_t* c);
    static bool mdf_disable_features(Receiver receiver, std::uint8_t features);
    static bool mdf_enable_features(Receiver receiver, std::uint8_t features);
    // Six activity counters, one per slot; empty on failure (reason in the last error).
    static std::vector<Byte> read_activity_counters(Receiver receiver);
    // The extended pairing value of device number n (1 to 6, page 0x2F + n): answer bytes 5
    // to 8, most significant first; 0 on failure (reason in the last error). Only an answer
    // for the same page completes the read.
    static std::uint32_t read_extended_pairing_value(Receiver receiver, std::int32_t n);

    // ---- Asynchronous commands -------------------------------------------------------
    static future<PairingInfo> read_pairing_info(Receiver receiver, std::int32_t slot);
    static future<HalcynPairing::Info> halcyn_read_pairing_info(Receiver receiver,
                                                                std::int32_t slot);
    // Page 0 on a Halcyn receiver reads the whole name from its pages.
    static future<ReceiverPairedDeviceNameResponse>
    read_receiver_paired_device_name(Receiver receiver, std::uint32_t slot, std::int32_t page);
    static future<DfuControlInfo> read_dfu_control(Receiver receiver);
    // Completes once the report is written; no answer is awaited.
    static future<void> set_dfu_control(Receiver receiver, std::uint8_t value,
                                        std::vector<Byte> data);
    static future<ReceiverFirmwareInfo> read_receiver_firmware_info(Receiver receiver,
                                                                    std::uint8_t entity);
    static future<std::vector<Byte>> read_unique_identifier_async(Receiver receiver);
    static future<ReceiverConnectionStateResponse>
    read_receiver_connection_state(Receiver receiver);
    static future<void> set_receiver_connection_state(Receiver receiver, std::uint8_t flag);
    // Reads the short register, writes it back with the set bits set and the cleared bits
    // cleared, and skips the write when nothing changes. Bit operations on one receiver run
    // one after the other: the next one reads only after the previous one has written.
    static future<void> short_register_bit_operation_async(Receiver receiver, std::uint8_t reg,
                                                           std::uint8_t set0, std::uint8_t set1,
                                                           std::uint8_t set2, std::uint8_t clear0,
                                                           std::uint8_t clear1,
                                                           std::uint8_t clear2);

    // ---- Building and decoding, for the commands, the bus and tests --------------------
    // Six address bytes in text order, or nothing unless the text is exactly six two-digit
    // hexadecimal pairs joined by ":".
    static std::optional<std::vector<Byte>> address_bytes(const std::string& text);
    static std::vector<Byte> short_command(Byte device_index, Byte sub_id, Byte reg,
                                           const std::vector<Byte>& params = {});
    static std::vector<Byte> long_command(Byte device_index, Byte sub_id, Byte reg,
                                          const std::vector<Byte>& params = {});

    // Decoders of answers as they come from the engine. Each refuses, with a log line and
    // nothing read past the end, an answer too short for the bytes it reads or longer than a
    // long report.
    static std::optional<PairingInfo> decode_pairing_info(const std::vector<Byte>& answer);
    static std::optional<HalcynPairing::Info>
    decode_halcyn_pairing_info(const std::vector<Byte>& answer);
    static std::optional<DfuControlInfo> decode_dfu_control(const std::vector<Byte>& answer);
    static std::optional<ReceiverConnectionStateResponse>
    decode_connection_state(const std::vector<Byte>& answer);
    static std::optional<ReceiverFirmwareInfo>
    decode_firmware_info(const std::vector<Byte>& answer);
    // One name page: Halcyn page 1 (length and 13 characters), other Halcyn pages (14
    // characters), Varrow (length byte 5, at most 14 characters).
    static std::optional<ReceiverPairedDeviceNameResponse>
    decode_name_page(const std::vector<Byte>& answer, bool halcyn, std::int32_t page);
    static std::optional<std::vector<Byte>>
    decode_unique_identifier(const std::vector<Byte>& answer);
    static std::optional<std::vector<Byte>>
    decode_activity_counters(const std::vector<Byte>& answer);
    static std::optional<std::uint32_t>
    decode_extended_pairing_value(const std::vector<Byte>& answer);
};

} // namespace devio
