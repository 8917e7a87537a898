// The reports of a receiver's channel, as they come off the radio, through notification
// decoding, the discovery-name assembly, every answer decoder of the register commands and
// the log masking. The first byte is the receiver's slot count (1 to 7); then each report is a
// length byte followed by that many bytes. Nothing may be read past a report's end, and every
// decoded field must stay inside what its layout can hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <devio/core/secret_mask.h>
#include <devio/receiver/receiver_notification.h>
#include <devio/receiver/vxl10_command.h>
#include <ombi/fuzzing/scratch_dir.h>

namespace {

using devio::VXL10Command;
using Bytes = std::vector<devio::Byte>;

// Takes one report through the decoder and into the assembler. The caller passes the same
// assembler for each report of an input, so a discovery record can build up over several calls. A
// report that does not decode leaves it untouched.
void check_notification(const Bytes& report, int slots, devio::vexil10::DiscoveryAssembler& a) {
    using devio::vexil10::ReportKind;
    const auto decoded = devio::vexil10::decode_receiver_report(report, slots);
    if (!decoded)
        return;
    OMBI_FUZZ_CHECK(report.size() >= 7 && report.size() <= 20,
                    "decoded a report of " + std::to_string(report.size()) + " bytes");
    OMBI_FUZZ_CHECK(decoded->passkey.size() <= devio::vexil10::max_passkey_length,
                    "passkey of " + std::to_string(decoded->passkey.size()));
    OMBI_FUZZ_CHECK(decoded->device_address.empty() || decoded->device_address.size() == 17,
                    "address " + decoded->device_address);
    OMBI_FUZZ_CHECK(decoded->name_bytes.size() <= 14, "name piece too long");
    // The index is held to 1..slots only for these kinds and for slot reports; other kinds may
    // carry a value that names no slot.
    if (decoded->kind == ReportKind::DeviceConnection ||
        decoded->kind == ReportKind::DeviceDisconnection ||
        decoded->kind == ReportKind::PairedDeviceReport || decoded->slot_report)
        OMBI_FUZZ_CHECK(decoded->device_index >= 1 && decoded->device_index <= slots,
                        "device index of no slot");
    // Clearing comes before the add below, so records gathered before a status report cannot join
    // with what follows it.
    if (decoded->kind == ReportKind::DiscoveryStatus)
        a.clear();
    if (const auto done = a.add(*decoded))
        OMBI_FUZZ_CHECK(done->name.size() <= 255, "name longer than its length byte");
    // The result is dropped: the call is here to run the removal, also with an address that is
    // empty or matches no record.
    if (decoded->kind == ReportKind::PairingStatus)
        a.take_complete(decoded->device_address);
    OMBI_FUZZ_CHECK(a.partial_count() <= devio::vexil10::DiscoveryAssembler::max_entries &&
                        a.complete_count() <= devio::vexil10::DiscoveryAssembler::max_entries,
                    "discovery records beyond their cap");
}

// Every decoder gets the same bytes, whether or not they suit it, so each must cope with an answer
// of any length. The results of the first five go unused; running them is the test.
void check_answer(const Bytes& answer) {
    VXL10Command::decode_pairing_info(answer);
    VXL10Command::decode_halcyn_pairing_info(answer);
    VXL10Command::decode_dfu_control(answer);
    VXL10Command::decode_connection_state(answer);
    VXL10Command::decode_extended_pairing_value(answer);
    if (const auto f = VXL10Command::decode_firmware_info(answer))
        OMBI_FUZZ_CHECK(f->extra.size() == 5, "firmware extra of the wrong size");
    if (const auto c = VXL10Command::decode_activity_counters(answer))
        OMBI_FUZZ_CHECK(c->size() == 6, "activity counters of the wrong size");
    if (const auto u = VXL10Command::decode_unique_identifier(answer))
        OMBI_FUZZ_CHECK(u->size() <= 16, "unique identifier longer than its answer");
    for (int page : {0, 1, 2}) {
        if (const auto n = VXL10Command::decode_name_page(answer, page != 0, page))
            OMBI_FUZZ_CHECK(n->name.size() <= 14, "name page longer than 14");
    }
    // Two digits a byte and one separator between bytes: 3 bytes give 8 characters. Empty is
    // handled apart because 0 * 3 - 1 would wrap around in an unsigned type.
    const std::string text = devio::vexil10::loggable_hex(answer, answer.size(), false);
    OMBI_FUZZ_CHECK(text.size() == (answer.empty() ? 0 : answer.size() * 3 - 1),
                    "log text of the wrong size");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The remainder keeps every byte value usable: 0 gives 1 slot, 6 gives 7, 255 gives 4.
    const int slots = 1 + data[0] % 7;
    devio::vexil10::DiscoveryAssembler assembler;
    std::size_t at = 1;
    while (at < size) {
        const std::size_t length = data[at++];
        // A length beyond the input is cut to what remains: with size 5 and a length byte of 9 at
        // offset 1, 3 bytes are taken. A zero length, or a length byte at the very end, gives an
        // empty report, which is checked too.
        const std::size_t take = length < size - at ? length : size - at;
        const Bytes report(data + at, data + at + take);
        at += take;
        check_notification(report, slots, assembler);
        check_answer(report);
    }
    return 0;
}
