/*
 * Builds command reports from a four-byte head and parameters, and extends short input reports
 * with zeros.
 */
#include "devio/core/vexil_report.h"

namespace devio::vexil {

std::vector<Byte> build_command(Byte deviceIndex, Byte featureIndex, Byte function, Byte swid,
                                const std::vector<Byte>& params) {
    std::vector<Byte> report;
    report.reserve(head_length + params.size());
    // The id depends on the whole length, head included.
    report.push_back(report_id_for_length(head_length + params.size()));
    report.push_back(deviceIndex);
    report.push_back(featureIndex);
    report.push_back(function_and_swid(function, swid));
    report.insert(report.end(), params.begin(), params.end());
    return report;
}

std::vector<Byte> pad_input_report(std::vector<Byte> report) {
    // Only grows: a longer report is never cut.
    if (report.size() < padded_input_length)
        report.resize(padded_input_length, 0);
    return report;
}

} // namespace devio::vexil
