#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>

#include "devio/runtime/devio_exception.h"
#include "devio/runtime/error_code.h"

namespace devio {

// One exception class per nonzero error code, so that callers can catch the failure they
// care about by type. Each fixes its code and adds nothing else; Success and values outside
// the table travel in the plain DevioException.
#define OMBI_DEVIO_ERROR_CODE(value, name)                                                         \
    class DevioException##name : public DevioException {                                           \
    public:                                                                                        \
        explicit DevioException##name(const char* detail = nullptr, std::uint32_t sys = 0)         \
            : DevioException(ErrorCode::name, detail, sys) {}                                      \
        DevioException##name(const DevioException##name&) = default;                               \
        DevioException##name& operator=(const DevioException##name&) = default;                    \
    };
#define OMBI_DEVIO_SKIP_SUCCESS
#include "devio/runtime/error_code_list.h"
#undef OMBI_DEVIO_SKIP_SUCCESS
#undef OMBI_DEVIO_ERROR_CODE

// The typed exception for a record: the class of its innermost code, built from the
// innermost detail and system error (the cause is not carried over); a plain
// DevioException holding the whole record for Success or an unknown code. Resolving a
// nested executor_error also stores it as the calling thread's last error.
std::exception_ptr exception_for_error(ErrorInfo record);

// Throws exception_for_error(record).
[[noreturn]] void throw_for_error(ErrorInfo record);

// Marker bytes (byte 2 of a report) of the device's error responses.
constexpr std::uint8_t vexil10_error_marker = 0x8F;
constexpr std::uint8_t vexil20_error_marker = 0xFF;
// The protocol number of the Brennic transport, whose error bytes mean other things.
constexpr int brennic_protocol = 3;

// The code for a device's error byte, given the marker byte of the response and the
// protocol of the request. nullopt for a marker that is not an error marker.
std::optional<ErrorCode> error_code_for_device_error(std::uint8_t marker, int protocol,
                                                     std::uint8_t error_byte);

// Examines a response report of at least 4 bytes whose byte 2 is an error marker; the
// device's error byte is byte 5. The record holds the code and the error byte as its
// system error, with no detail. A marked report too short to hold the error byte is still
// a failure: it gets the protocol's unknown-error code and system error 0. nullopt when
// the report is not an error response.
std::optional<ErrorInfo> error_from_response(const std::uint8_t* report, std::size_t size,
                                             int protocol);

} // namespace devio
