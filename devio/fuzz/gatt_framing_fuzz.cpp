// GATT value framing over any bytes, in both directions and every form: a value of any length
// becomes a 20-byte report whose length tells the value's, and a report of any length is
// either refused or framed into a value of its form's size; a PnP ID value of any length gives
// a product id only when it holds one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <devio/bluetooth/gatt_framing.h>
#include <devio/bluetooth/le_device.h>
#include <ombi/fuzzing/scratch_dir.h>

namespace bt = devio::bluetooth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<devio::Byte> bytes(data, data + size);

    for (const bool fixed : {false, true}) {
        const bt::GattInput in =
            fixed ? bt::reportFromFixedValue(bytes) : bt::reportFromValue(bytes);
        OMBI_FUZZ_CHECK(in.report.size() == bt::gattReportLength, "a report is 20 bytes");
        OMBI_FUZZ_CHECK(in.length == size + (fixed ? 1 : 2), "the length tells the value's");
        OMBI_FUZZ_CHECK(in.report[0] == (size > 7 ? 0x11 : 0x10), "the id follows the length");
    }

    // A device information PnP ID value of any length: the product id only from five bytes.
    const std::optional<int> pid = devio::pnpIdProductId(bytes);
    OMBI_FUZZ_CHECK(pid.has_value() == (size >= 5), "a PnP ID needs five bytes");
    if (pid)
        OMBI_FUZZ_CHECK(*pid >= 0 && *pid <= 0xFFFF, "a product id is 16 bits");

    const bt::GattOutput le = bt::leValueFromReport(bytes);
    OMBI_FUZZ_CHECK(le.ok() == (size >= 2), "the LE form takes every report of two bytes");
    if (le.ok())
        OMBI_FUZZ_CHECK(le.value.size() == bt::leValueLength, "an LE value is 18 bytes");

    const bt::GattOutput variable = bt::variableValueFromReport(bytes);
    OMBI_FUZZ_CHECK(variable.ok() == (size >= 2 && size <= 20), "refused outside 2..20 bytes");
    if (variable.ok()) {
        OMBI_FUZZ_CHECK(variable.value.size() <= size - 2, "a value is never longer");
        // What goes out comes back as the report that was written, but for trailing zeros.
        const bt::GattInput back = bt::reportFromValue(variable.value);
        std::vector<devio::Byte> padded = bytes;
        padded.resize(bt::gattReportLength, 0);
        OMBI_FUZZ_CHECK(std::equal(back.report.begin() + 2, back.report.end(), padded.begin() + 2),
                        "a written value reads back as its report");
    }

    const bt::GattOutput fixed = bt::fixedValueFromReport(bytes);
    OMBI_FUZZ_CHECK(fixed.ok() == variable.ok(), "both interface forms refuse alike");
    if (fixed.ok())
        OMBI_FUZZ_CHECK(fixed.value.size() == bt::fixedValueLength && fixed.report.size() == 20,
                        "a fixed value is 19 bytes of the padded report");
    return 0;
}
