#pragma once

#include <vector>

#include "devio/core/byte.h"
#include "devio/runtime/error_code.h"

// Vexil reports over GATT characteristic values. A device on a GATT link carries the report
// without its first bytes (report id, and for most characteristics the device index), so both
// directions reframe. Three forms are in use:
//
//   - the LE device's characteristic: values of exactly 18 bytes out (the report's bytes from
//     the third, cut or zero-padded); values in are the report's bytes from the third;
//   - the variable-length I/O characteristic of the GATT interface: out, the report's bytes
//     from the third with trailing zeros dropped (one byte is always kept); in, as above;
//   - the fixed-length I/O characteristic of the GATT interface: out, always 19 bytes, the
//     report zero-padded to 20 bytes without its report id; in, the value carries the device
//     index itself.
//
// Values in are outside input: any length is taken, and the report is always 20 bytes, a
// report id chosen by the value's length (long above 7 bytes), the length told with it being
// the value's own length plus the header bytes added (before cutting or padding).

namespace devio::bluetooth {

constexpr std::size_t gattReportLength = 20;
constexpr std::size_t gattShortReportLength = 7;
constexpr Byte gattShortReportId = 0x10;
constexpr Byte gattLongReportId = 0x11;
constexpr Byte gattDirectDeviceIndex = 0xFF;
// The LE device's values, always this long.
constexpr std::size_t leValueLength = 18;
// The fixed-length I/O characteristic's values, always this long.
constexpr std::size_t fixedValueLength = 19;

// A report framed as a characteristic value. `refused` is Success, or the reason the report
// cannot be written (WriteTooShort under two bytes; WriteExceedsCollectionSize above 20 for
// the GATT interface forms); `value` is then empty.
struct GattOutput {
    ErrorCode refused = ErrorCode::Success;
    std::vector<Byte> value;
    // The report as the write's completion event carries it (zero-padded to 20 bytes for the
    // fixed-length form, else as given).
    std::vector<Byte> report;

    bool ok() const { return refused == ErrorCode::Success; }
};

// A characteristic value framed as an input report.
struct GattInput {
    std::vector<Byte> report; // always gattReportLength bytes
    unsigned length = 0;      // the value's length plus the header bytes added
};

GattOutput leValueFromReport(const std::vector<Byte>& report);
GattOutput variableValueFromReport(const std::vector<Byte>& report);
GattOutput fixedValueFromReport(const std::vector<Byte>& report);

// The LE device's and the variable-length characteristic's values: id, 0xFF, the value.
GattInput reportFromValue(const std::vector<Byte>& value);
// The fixed-length characteristic's values: id, the value (its first byte the device index).
GattInput reportFromFixedValue(const std::vector<Byte>& value);

} // namespace devio::bluetooth
