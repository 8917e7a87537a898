// A device's answer report turned into the library's error and thrown as its typed
// exception. The first input byte picks the protocol of the request; the rest is the report
// as it came off the wire. Every error response must map into its protocol's code range and
// come out as the exception class of that code, carrying the device's error byte.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <typeinfo>

#include <devio/runtime/error_code.h>
#include <devio/runtime/exceptions.h>
#include <ombi/fuzzing/scratch_dir.h>

namespace {

// The codes the device's error bytes of one marker and protocol may map to.
void check_range(std::uint8_t marker, int protocol, devio::ErrorCode code) {
    const int value = static_cast<int>(code);
    if (marker == devio::vexil10_error_marker)
        OMBI_FUZZ_CHECK(value >= devio::Vxl10Success && value <= devio::Vxl10UnknownError,
                        "Vexil 1.0 error outside its codes: " + std::to_string(value));
    else if (protocol == devio::brennic_protocol)
        OMBI_FUZZ_CHECK(value >= devio::BrenppNoError && value <= devio::BrenppUnknownError,
                        "Brennic error outside its codes: " + std::to_string(value));
    else
        OMBI_FUZZ_CHECK(value >= devio::Vxl20NoError && value <= devio::Vxl20UnknownError,
                        "Vexil 2.0 error outside its codes: " + std::to_string(value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const int protocol = static_cast<std::int8_t>(data[0]);
    const std::uint8_t* report = data + 1;
    const std::size_t length = size - 1;

    const auto record = devio::error_from_response(report, length, protocol);
    const bool marked = length >= 4 && (report[2] == devio::vexil10_error_marker ||
                                        report[2] == devio::vexil20_error_marker);
    OMBI_FUZZ_CHECK(record.has_value() == marked, "error responses are not told apart");
    if (!record)
        return 0;

    const devio::ErrorCode code = record->code();
    check_range(report[2], protocol, code);
    OMBI_FUZZ_CHECK(std::string(devio::error_code_name(code)) != "Unknown", "an unnamed code");
    OMBI_FUZZ_CHECK(record->sys() == (length >= 6 ? report[5] : 0u),
                    "the error byte is not kept as the system error");
    if (length >= 6) {
        const auto direct = devio::error_code_for_device_error(report[2], protocol, report[5]);
        OMBI_FUZZ_CHECK(direct && *direct == code, "the two mappings disagree");
    }

    try {
        devio::throw_for_error(*record);
    } catch (const devio::DevioException& e) {
        OMBI_FUZZ_CHECK(e.info().code() == code, "the exception carries another code");
        OMBI_FUZZ_CHECK(code == devio::Success || typeid(e) != typeid(devio::DevioException),
                        "a defined code travels in the plain exception");
        return 0;
    }
    OMBI_FUZZ_CHECK(false, "throw_for_error returned");
    return 0;
}
