/*
 * Converts between device reports and GATT characteristic values in both directions. Outgoing
 * reports lose leading header bytes and are padded or trimmed to the form the value needs, or come
 * back refused with an error code. Incoming values get a header and are fitted to the fixed report
 * size.
 */
#include "devio/bluetooth/gatt_framing.h"

#include <algorithm>

namespace devio::bluetooth {

namespace {

constexpr std::size_t headerLength = 2; // report id and device index

GattOutput refusedOutput(ErrorCode why) {
    GattOutput out;
    out.refused = why;
    return out;
}

GattInput framedInput(Byte deviceIndexOrNothing, bool withIndex, const std::vector<Byte>& value) {
    GattInput in;
    in.report.reserve(gattReportLength);
    // A value of exactly gattShortReportLength bytes still gets the short id.
    in.report.push_back(value.size() > gattShortReportLength ? gattLongReportId
                                                             : gattShortReportId);
    if (withIndex)
        in.report.push_back(deviceIndexOrNothing);
    const std::size_t room = gattReportLength - in.report.size();
    // The index byte costs one byte of room. The min also keeps begin() + taken inside a value
    // shorter than that.
    const std::size_t taken = std::min(room, value.size());
    in.report.insert(in.report.end(), value.begin(), value.begin() + taken);
    in.report.resize(gattReportLength, 0);
    // Told as the device sent it, so a value longer than a report still says so.
    in.length = static_cast<unsigned>(
        std::min<std::size_t>(value.size() + (withIndex ? 2 : 1), static_cast<std::size_t>(~0u)));
    return in;
}

} // namespace

GattOutput leValueFromReport(const std::vector<Byte>& report) {
    if (report.size() < headerLength)
        return refusedOutput(ErrorCode::WriteTooShort);
    GattOutput out;
    out.report = report;
    out.value.assign(report.begin() + headerLength, report.end());
    // The value comes out leValueLength bytes long whatever the report held.
    out.value.resize(leValueLength, 0);
    return out;
}

GattOutput variableValueFromReport(const std::vector<Byte>& report) {
    if (report.size() < headerLength)
        return refusedOutput(ErrorCode::WriteTooShort);
    if (report.size() > gattReportLength)
        return refusedOutput(ErrorCode::WriteExceedsCollectionSize);
    GattOutput out;
    out.report = report;
    out.value.assign(report.begin() + headerLength, report.end());
    // One byte is kept, so a payload of 5, 0, 0 becomes 5 and 0, 0 becomes a single 0. A report
    // with only a header gives an empty value.
    while (out.value.size() > 1 && out.value.back() == 0)
        out.value.pop_back();
    return out;
}

GattOutput fixedValueFromReport(const std::vector<Byte>& report) {
    if (report.size() < headerLength)
        return refusedOutput(ErrorCode::WriteTooShort);
    if (report.size() > gattReportLength)
        return refusedOutput(ErrorCode::WriteExceedsCollectionSize);
    GattOutput out;
    out.report = report;
    // Longer reports were refused above, so this only pads, and the value has gattReportLength - 1
    // bytes.
    out.report.resize(gattReportLength, 0);
    out.value.assign(out.report.begin() + 1, out.report.end());
    return out;
}

GattInput reportFromValue(const std::vector<Byte>& value) {
    return framedInput(gattDirectDeviceIndex, true, value);
}

GattInput reportFromFixedValue(const std::vector<Byte>& value) {
    return framedInput(0, false, value);
}

} // namespace devio::bluetooth
